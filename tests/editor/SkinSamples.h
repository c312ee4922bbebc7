#pragma once

// Skins for the tests, the benchmarks and the fuzz driver's seeds: hostile files that once
// crashed or froze the program, files the framework's renderer cannot draw within a panel's
// limits of memory or time, ordinary files that drawing programs write, and a large legal skin.

#include "WaveAssets.h"

#include <juce_core/juce_core.h>

#include <string>
#include <type_traits>
#include <vector>

namespace wave::test
{
// The panel's size and view box, as a skin's root states them.
inline constexpr const char* panelSizeAttributes = R"~(width="2338" height="1042" viewBox="0 0 2338 1042")~";

// An SVG file: `prologue`, then the root with the SVG and XLink namespaces and `attributes` around
// `body`.
inline juce::String svg (const juce::String& body, const juce::String& attributes = panelSizeAttributes, const juce::String& prologue = {})
{
    return prologue + "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" " + attributes + ">"
         + body + "</svg>";
}

// A skin of the panel's size: its root has `rootAttributes` besides.
inline juce::String skinSvg (const juce::String& body, const juce::String& rootAttributes = {}, const juce::String& prologue = {})
{
    return svg (body, juce::String (panelSizeAttributes) + (rootAttributes.isEmpty() ? juce::String() : " " + rootAttributes), prologue);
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

inline juce::String builtInPanelSkin()
{
    return juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg, WaveAssets::VantrelPanel_svgSize);
}

// Files that every check in front of the framework's renderer once let through and that crashed it
// at once (the program and, in a host, the host): its edge table is sized by the rows a shape
// covers times the most edge points on one of them, and a shallow edge puts up to 256 points on
// one row, so the allocation of tens of gigabytes fails and the null pointer it returns is
// written to.
inline std::vector<SkinSample> crashingSkins()
{
    std::vector<SkinSample> skins;
    const auto add = [&skins] (const char* name, juce::String text) { skins.push_back ({ name, std::move (text) }); };

    // 12,000 shallow segments, back and forth over the same row.
    const auto shallow = "M 100 500" + juce::String::repeatedString (" l255 .9 l-255 -.9", 6000);
    add ("a filled path of 12,000 shallow segments", skinSvg ("<path d=\"" + shallow + "\" fill=\"#ffffff\"/>"));
    add ("a clip path of 12,000 shallow segments",
         skinSvg ("<clipPath id=\"c\"><path d=\"" + shallow + "\"/></clipPath><rect width=\"2338\" height=\"1042\" fill=\"#ffffff\" clip-path=\"url(#c)\"/>"));
    add ("a round-joined stroke over 12,000 back-and-forth steps",
         skinSvg ("<path d=\"M 100 500" + juce::String::repeatedString (" h1 h-1", 12000)
                  + "\" fill=\"none\" stroke=\"#ffffff\" stroke-width=\"1\" stroke-linejoin=\"round\"/>"));

    // The built-in panel as the fuzz driver mutated it (skin target, seed 1, iteration 79919): one
    // run of a stroked path's text repeated 1,223 times without a separator, so that numbers run
    // into each other ("513.61849.4919") and the path turns into short, shallow steps.
    {
        const juce::String before ("M1852.8519 508L1849.4919 508L1849.4919 513.6"), run ("1849.4919 508L1849.4919 513.6");
        const juce::String after ("M1849.4919 510.8L1852.1986 510.8M1857.5746 513.6L1857.5746 508L1854.5879 511.92L1858.5079 511.92");
        const auto mutated = before + juce::String::repeatedString (run, 1223);
        auto panel = builtInPanelSkin();
        if (panel.contains (before + after))
            panel = panel.replace (before + after, mutated + after);
        else // the panel's art has moved on: the mutated path on top of it
            panel = panel.replace ("</svg>", "<path d=\"" + mutated + after + "\" fill=\"none\" stroke=\"#CDD2DA\" stroke-width=\"0.95\"/></svg>");
        add ("the built-in panel with a path's run repeated 1,223 times", panel);
    }
    return skins;
}

// Files that the renderer draws for seconds (at twice the panel's size, as the editor keeps a
// skin's picture): the first three for a few seconds on a current machine (the painter's processor
// time ends them, or it draws them on a much faster one), the last two for half a minute.
inline std::vector<SkinSample> slowSkins()
{
    std::vector<SkinSample> skins;
    const auto add = [&skins] (const char* name, juce::String text) { skins.push_back ({ name, std::move (text) }); };

    Text zigzags;
    for (int i = 0; i < 24; ++i)
    {
        zigzags << "<polyline points=\"";
        for (int x = 0; x < 700; ++x)
            zigzags << (x * 3 % 2338) << "," << (40 * i + x % 2 * 30) << " ";
        zigzags << "\" fill=\"none\" stroke=\"#a08040\" stroke-width=\"1000\" stroke-linejoin=\"round\"/>";
    }
    add ("24 wide round-joined zigzags", skinSvg (zigzags));

    // `count` lines across the panel, 1000 units wide with dashes of 0.2, `spacing` apart from `top`.
    const auto wideDashedLines = [] (int count, int top, int spacing)
    {
        juce::String lines;
        for (int i = 0; i < count; ++i)
            lines << "<line x1=\"0\" y1=\"" << (top + spacing * i) << "\" x2=\"2338\" y2=\"" << (top + 20 + spacing * i)
                  << "\" stroke=\"#fff\" stroke-width=\"1000\" stroke-dasharray=\"0.2 0.2\"/>";
        return skinSvg (lines);
    };

    // 60 radial gradients, and `count` fills of the whole panel taking them in turn.
    const auto radialGradientFills = [] (int count)
    {
        Text fills;
        fills << "<defs>";
        for (int i = 0; i < 60; ++i)
            fills << "<radialGradient id=\"r" << i << "\" cx=\"" << i * 37 << "\" cy=\"" << i * 17
                  << "\" r=\"1500\" gradientUnits=\"userSpaceOnUse\"><stop offset=\"0\" stop-color=\"#402040\" stop-opacity=\"0.5\"/>"
                     "<stop offset=\"1\" stop-color=\"#000\" stop-opacity=\"0.2\"/></radialGradient>";
        fills << "</defs>";
        for (int i = 0; i < count; ++i)
            fills << "<rect width=\"2338\" height=\"1042\" fill=\"url(#r" << i % 60 << ")\"/>";
        return skinSvg (fills);
    };

    add ("five dashed lines 1000 units wide", wideDashedLines (5, 100, 200));
    add ("60 radial gradients over the whole panel", radialGradientFills (60));
    add ("twenty dashed lines 1000 units wide", wideDashedLines (20, 50, 50));
    add ("400 fills of radial gradients over the whole panel", radialGradientFills (400));
    return skins;
}

// What drawing programs write, each of which the renderer draws (or passes over): none may be
// refused.
inline std::vector<SkinSample> ordinarySkins()
{
    std::vector<SkinSample> skins;
    const auto add = [&skins] (const char* name, juce::String text) { skins.push_back ({ name, std::move (text) }); };
    const juce::String png ("data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAAECAIAAAAmkwkpAAAAEElEQVR4nGP4z8AARwzEcQCukw/x0F8jngAAAABJRU5ErkJggg==");

    add ("text", skinSvg (R"~(<text x="100" y="100" font-size="40" fill="#ffffff">VANTREL</text>)~"));
    add ("a style sheet with classes", skinSvg (R"~(<style>.knob{fill:#808080} .a{stroke:#fff}</style><circle class="knob a" cx="50" cy="50" r="20"/>)~"));
    add ("an embedded image", skinSvg ("<image x=\"10\" y=\"10\" width=\"40\" height=\"40\" xlink:href=\"" + png + "\"/>"));
    add ("a filter that nothing uses", skinSvg (R"~(<defs><filter id="f"><feGaussianBlur stdDeviation="3"/></filter></defs><rect width="50" height="50" fill="#123456"/>)~"));
    add ("a filter in use", skinSvg (R"~(<defs><filter id="f"><feGaussianBlur stdDeviation="3"/></filter></defs><rect width="50" height="50" fill="#123456" filter="url(#f)"/>)~"));
    add ("a mask", skinSvg (R"~(<defs><mask id="m"><rect width="100" height="100" fill="#fff"/></mask></defs><rect width="200" height="200" fill="#345678" mask="url(#m)"/>)~"));
    add ("a pattern", skinSvg (R"~(<defs><pattern id="p" width="10" height="10" patternUnits="userSpaceOnUse"><rect width="5" height="5" fill="#fff"/></pattern></defs><rect width="200" height="200" fill="url(#p)"/>)~"));
    add ("a marker", skinSvg (R"~(<defs><marker id="a" markerWidth="10" markerHeight="10" refX="5" refY="5"><circle cx="5" cy="5" r="4" fill="#fff"/></marker></defs><line x1="10" y1="10" x2="300" y2="10" stroke="#fff" marker-end="url(#a)"/>)~"));
    add ("a symbol and a use of it", skinSvg (R"~(<defs><symbol id="s" viewBox="0 0 10 10"><circle cx="5" cy="5" r="5" fill="#00ff00"/></symbol></defs><use xlink:href="#s" x="100" y="100" width="10" height="10"/>)~"));
    add ("a use of a group (an editor's clone)", skinSvg (R"~(<g id="knob"><circle cx="30" cy="30" r="17" fill="#777"/><path d="M30 13 v10" stroke="#fff"/></g><use xlink:href="#knob" x="200"/>)~"));
    add ("a use with a plain href", skinSvg (R"~(<circle id="k" cx="30" cy="30" r="17" fill="#777"/><use href="#k" x="300"/>)~"));
    add ("a document type with a public identifier",
         skinSvg ("<rect width=\"5\" height=\"5\"/>", {},
                  "<?xml version=\"1.0\" standalone=\"no\"?>\n<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd\">\n"));
    add ("a style sheet instruction", skinSvg ("<rect width=\"5\" height=\"5\"/>", {}, "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/css\" href=\"panel.css\"?>\n"));
    add ("RGB() in capitals", skinSvg (R"~(<rect width="50" height="50" fill="RGB(10,200,30)"/>)~"));
    add ("a size in points", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="2338pt" height="1042pt" viewBox="0 0 2338 1042"><rect width="5" height="5"/></svg>)~");
    add ("a size in millimetres", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="2338mm" height="1042mm" viewBox="0 0 2338 1042"><rect width="5" height="5"/></svg>)~");
    add ("the built-in panel", builtInPanelSkin());
    return skins;
}

// Each of these, as first written, crashed the renderer, ran out of memory or time, or got past
// the checks that stood before it.
inline std::vector<SkinSample> hostileSkins()
{
    std::vector<SkinSample> skins = crashingSkins();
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

// A plausible panel of many elements: groups of shapes with transforms, gradients, a clip path,
// dashes and <use> of shapes (by default 40 groups of 140; 50 of 140 make 7,000 elements).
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
