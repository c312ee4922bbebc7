#pragma once

// Skins for the tests and for the fuzz driver's seeds: hostile files that once crashed or froze the
// program (each must be refused, or drawn within a second), and good ones that must still load.

#include <juce_core/juce_core.h>

#include <string>
#include <type_traits>
#include <vector>

namespace wave::test
{
inline juce::String skinSvg (const juce::String& body, const juce::String& rootAttributes = {}, const juce::String& prologue = {})
{
    return prologue
         + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"2338\" height=\"1042\" "
           "viewBox=\"0 0 2338 1042\""
         + (rootAttributes.isEmpty() ? juce::String() : " " + rootAttributes) + ">" + body + "</svg>";
}

// Long texts are put together in a std::string: appending to a juce::String measures it first.
struct Text
{
    std::string s;
    template <typename T>
    Text& operator<< (const T& v)
    {
        if constexpr (std::is_arithmetic_v<T>)
            s += std::to_string (v);
        else
            s += juce::String (v).toStdString();
        return *this;
    }
    operator juce::String() const { return juce::String::fromUTF8 (s.data(), static_cast<int> (s.size())); }
};

inline juce::String manyRects (int count, const juce::String& extra = {})
{
    Text body;
    for (int i = 0; i < count; ++i)
        body << "<rect x=\"" << (i % 2000) << "\" y=\"" << (i / 2000 % 1000) << "\" width=\"1\" height=\"1\"" << extra << "/>";
    return body;
}

struct SkinSample
{
    const char* name;
    juce::String text;
};

// Each of these, as first written, crashed the renderer, ran out of memory or time, or got past
// the checks that stood before it.
inline std::vector<SkinSample> hostileSkins()
{
    std::vector<SkinSample> skins;
    const auto add = [&skins] (const char* name, juce::String text) { skins.push_back ({ name, std::move (text) }); };

    add ("dash pattern of zero length",
         skinSvg (R"~(<line x1="10" y1="10" x2="900" y2="600" stroke="#ffffff" stroke-width="2" stroke-dasharray="0 0"/>)~"));
    add ("a thousandth dash over 100,000 units",
         skinSvg (R"~(<line x1="0" y1="500" x2="100000" y2="500" stroke="#ffffff" stroke-dasharray="0.001"/>)~"));
    add ("a thousandth dash on the panel",
         skinSvg (R"~(<line x1="0" y1="500" x2="2000" y2="500" stroke="#ffffff" stroke-dasharray="0.001 5"/>)~"));
    add ("clip path loop on the root",
         skinSvg (R"~(<defs><clipPath id="c"><g><rect width="50" height="50"/></g></clipPath></defs><rect width="10" height="10"/>)~",
                  R"~(clip-path="url(#c)")~"));
    add ("clip path loop inside the clip path through a group",
         skinSvg (R"~(<clipPath id="c"><g clip-path="url(#c)"><rect width="50" height="50"/></g></clipPath><rect width="10" height="10" clip-path="url(#c)"/>)~"));
    add ("clip path loop through a style",
         skinSvg (R"~(<clipPath id="c"><g style="clip-path:url(#c)"><rect width="50" height="50"/></g></clipPath><rect width="10" height="10" style="clip-path: url(#c)"/>)~"));
    add ("139,000 rects", skinSvg (manyRects (139000)));
    add ("17,500 rects", skinSvg (manyRects (17500)));
    {
        juce::String body = R"~(<linearGradient id="g"><stop offset="0" stop-color="#000"/></linearGradient>)~";
        add ("40,000 fills of a missing gradient", skinSvg (manyRects (40000, R"~( fill="url(#missing)")~")));
        add ("40,000 fills of the last gradient", skinSvg (manyRects (40000, R"~( fill="url(#g)")~") + body));
    }
    {
        Text body;
        for (int i = 0; i < 40000; ++i)
            body << "<use xlink:href=\"#u" << (i + 1) << "\" id=\"u" << i << "\"/>";
        body << R"~(<rect id="u40000" width="4" height="4"/>)~";
        add ("40,000 forward uses", skinSvg (body));
    }
    {
        Text rules;
        for (int i = 0; i < 20000; ++i)
            rules << ".c" << i << "{fill:#123456}";
        add ("a style of 20,000 rules", skinSvg ("<style>" + juce::String (rules) + "</style>" + manyRects (2000, R"~( class="c19999")~")));
    }
    add ("a style of one rule", skinSvg (R"~(<style>.a{fill:red}</style><rect class="a" width="5" height="5"/>)~"));
    add ("text", skinSvg (R"~(<text x="10" y="40" font-size="30">PANEL</text>)~"));
    add ("text in another case", skinSvg (R"~(<TEXT x="10" y="40">PANEL</TEXT>)~"));
    add ("text with a prefix", skinSvg (R"~(<svg:text x="10" y="40">PANEL</svg:text>)~"));
    add ("image", skinSvg (R"~(<image width="99999" height="99999" xlink:href="data:image/png;base64,AAAA"/>)~"));
    add ("processing instruction and text in an element", skinSvg (R"~(<g><?x?>a</g>)~"));
    {
        // Groups hidden in the quotes of a close tag: a reader that skips quoted text here counts
        // them; the framework's reader nests them.
        add ("groups in the quotes of a close tag", skinSvg (juce::String::repeatedString (R"~(<g></g "<g>">)~", 20000)));
    }
    add ("document type holding <> and entities",
         "<!DOCTYPE svg [<!ENTITY a \"xxxxxxxxxxxxxxxx\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\"><>]>"
             + skinSvg (R"~(<g id="&c;&c;&c;&c;&c;&c;&c;&c;"/>)~"));
    add ("document type with an external identifier", "<!DOCTYPE svg SYSTEM \"/dev/zero\">" + skinSvg ({}));
    {
        juce::String body = R"~(<clipPath id="c0"><rect width="100" height="100"/></clipPath>)~";
        for (int level = 1; level <= 22; ++level)
            body << "<clipPath id=\"c" << level << "\"><g><rect width=\"100\" height=\"100\" clip-path=\"url(#c" << (level - 1)
                 << ")\"/><rect width=\"50\" height=\"50\" clip-path=\"url(#c" << (level - 1) << ")\"/></g></clipPath>";
        body << R"~(<rect width="10" height="10" clip-path="url(#c22)"/>)~";
        add ("clip path used twice at each of 22 levels", skinSvg (body));
    }
    {
        juce::String body = R"~(<g id="a0"><rect width="1" height="1"/></g>)~";
        for (int level = 1; level <= 12; ++level)
            body << "<g id=\"a" << level << "\">" << juce::String::repeatedString ("<use xlink:href=\"#a" + juce::String (level - 1) + "\"/>", 10) << "</g>";
        add ("use of use ten times over, twelve deep", skinSvg (body));
    }
    add ("use of itself", skinSvg (R"~(<use id="u" xlink:href="#u"/>)~"));
    add ("coordinates near INT_MAX", skinSvg (R"~(<rect x="2147483000" y="2147483000" width="600" height="600" fill="#fff"/>)~"));
    add ("a path near INT_MAX", skinSvg (R"~(<path d="M 0 0 L 2147483647 2147483647 L 0 2147483647 Z" fill="#fff"/>)~"));
    add ("relative moves that add up", skinSvg ("<path d=\"M 0 0" + juce::String::repeatedString (" l 9000 9000", 300) + "\" stroke=\"#fff\"/>"));
    add ("a transform that scales a rect past the range",
         skinSvg (R"~(<g transform="scale(100000)"><g transform="scale(100000)"><rect width="1000" height="1000"/></g></g>)~"));
    add ("a stroke wider than the range", skinSvg (R"~(<rect width="10" height="10" stroke="#fff" stroke-width="1e9"/>)~"));
    add ("a gradient near INT_MAX",
         skinSvg (R"~(<linearGradient id="g" gradientUnits="userSpaceOnUse" x1="0" y1="0" x2="2147483000" y2="1"><stop offset="0" stop-color="#000"/><stop offset="1" stop-color="#fff"/></linearGradient><rect width="100" height="100" fill="url(#g)"/>)~"));
    add ("a colour of a huge integer", skinSvg (R"~(<rect width="10" height="10" fill="rgb(-2147483648,0,0)"/>)~"));
    add ("nesting past 64 levels", skinSvg (juce::String::repeatedString ("<g>", 200000) + juce::String::repeatedString ("</g>", 200000)));
    add ("nine thousand rects over the whole panel", skinSvg (juce::String::repeatedString (R"~(<rect width="2338" height="1042" fill="#123"/>)~", 9000)));
    add ("a thousand gradient stops used a thousand times",
         skinSvg ("<linearGradient id=\"g\">" + juce::String::repeatedString ("<stop offset=\"0.5\" stop-color=\"#123\"/>", 1000)
                  + "</linearGradient>" + manyRects (1000, R"~( fill="url(#g)")~")));
    return skins;
}

// A skin as large as the checks allow that is still a plausible panel: groups of shapes with
// transforms, gradients, a clip path, dashes and <use> of shapes.
inline juce::String largeLegalSkin (int groups = 40, int perGroup = 140)
{
    Text body;
    body << R"~(<defs><linearGradient id="face" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#444851"/><stop offset="1" stop-color="#373a42"/></linearGradient>)~"
         << R"~(<radialGradient id="knob" cx="50%" cy="40%" r="60%"><stop offset="0" stop-color="#777"/><stop offset="1" stop-color="#222"/></radialGradient>)~"
         << R"~(<clipPath id="window"><rect x="60" y="0" width="2220" height="620" rx="8"/></clipPath>)~"
         << R"~(<path id="mark" d="M 0 0 l 6 0 l -3 8 z"/></defs>)~"
         << R"~(<rect width="2338" height="1042" fill="url(#face)"/>)~";
    for (int g = 0; g < groups; ++g)
    {
        body << "<g transform=\"translate(" << (60 + (g % 10) * 220) << " " << (20 + (g / 10) * 240) << ")\""
             << (g % 3 == 0 ? " clip-path=\"url(#window)\"" : "") << ">";
        for (int i = 0; i < perGroup; ++i)
        {
            const int x = (i % 20) * 10, y = (i / 20) * 22;
            switch (i % 5)
            {
                case 0: body << "<circle cx=\"" << x << "\" cy=\"" << y << "\" r=\"4\" fill=\"url(#knob)\"/>"; break;
                case 1: body << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"8\" height=\"3\" rx=\"1\" fill=\"#9a9fa8\"/>"; break;
                case 2: body << "<path d=\"M " << x << " " << y << " c 2 -3 5 -3 7 0 s 4 3 6 0\" stroke=\"#ddd\" fill=\"none\" stroke-width=\"0.8\"/>"; break;
                case 3: body << "<line x1=\"" << x << "\" y1=\"" << y << "\" x2=\"" << (x + 9) << "\" y2=\"" << y
                             << "\" stroke=\"#fff\" stroke-dasharray=\"2 1\"/>"; break;
                default: body << "<use xlink:href=\"#mark\" transform=\"translate(" << x << " " << y << ")\" fill=\"#da2e2e\"/>"; break;
            }
        }
        body << "</g>";
    }
    return skinSvg (body);
}
} // namespace wave::test
