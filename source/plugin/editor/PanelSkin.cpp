#include "plugin/editor/PanelSkin.h"

#include "plugin/processor/PanelTables.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

namespace wave::panel
{
namespace
{
SkinPicture refused (const char* message, juce::String reason)
{
    return { nullptr, juce::Result::fail (message), std::move (reason) };
}

//==================================================================================================
// The strict reader. It reads plain XML only: an optional XML declaration at the start, comments,
// a document type that is nothing but a name, elements with quoted attributes, and text with the
// five predefined entities and character references. Everything else (processing instructions,
// CDATA sections, declarations, entities defined anywhere, a close tag with more than a name,
// stray markup) is refused, and the element tree is built here, so that the renderer is given
// exactly what was read. Text is not kept: no element the panel draws has any.

bool isSpace (char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isAsciiLetter (char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit (char c) noexcept { return c >= '0' && c <= '9'; }
bool isNameStart (char c) noexcept { return isAsciiLetter (c) || c == '_' || c == ':'; }
bool isNameChar (char c) noexcept { return isNameStart (c) || isDigit (c) || c == '-' || c == '.'; }

juce::String utf8 (std::string_view text)
{
    return juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
}

class StrictReader
{
public:
    explicit StrictReader (std::string_view textToRead) : text (textToRead) {}

    std::unique_ptr<juce::XmlElement> read (juce::String& whyNot)
    {
        auto root = readDocument();
        if (root == nullptr)
            whyNot = why.isNotEmpty() ? why : juce::String ("unreadable markup");
        return root;
    }

private:
    struct Open
    {
        std::unique_ptr<juce::XmlElement> element;
        std::string_view name;
        std::vector<std::unique_ptr<juce::XmlElement>> children;
    };

    static constexpr auto npos = std::string_view::npos;
    std::string_view text;
    std::size_t at = 0;
    juce::int64 elements = 0;
    juce::String why;

    std::nullptr_t fail (const char* reason)
    {
        if (why.isEmpty())
            why = reason;
        return nullptr;
    }

    bool refuse (const char* reason)
    {
        fail (reason);
        return false;
    }

    bool startsWith (std::string_view word) const { return text.substr (at, word.size()) == word; }

    void skipSpace()
    {
        while (at < text.size() && isSpace (text[at]))
            ++at;
    }

    bool skipComment()
    {
        const auto end = text.find ("-->", at + 4);
        if (end == npos)
            return refuse ("a comment that is not closed");
        at = end + 3;
        return true;
    }

    bool readName (std::string_view& name)
    {
        const auto from = at;
        if (at >= text.size() || ! isNameStart (text[at]))
            return refuse ("a name that is not a plain XML name");
        while (at < text.size() && isNameChar (text[at]))
            ++at;
        name = text.substr (from, at - from);
        return true;
    }

    // Checks the references in a text or an attribute value and, given `out`, the value with
    // them replaced. Only the five entities of XML and references to a real character are known:
    // an entity defined anywhere else could expand without bound.
    bool decode (std::string_view raw, juce::String* out)
    {
        std::string value;
        for (std::size_t i = 0; i < raw.size(); ++i)
        {
            const char c = raw[i];
            if (c == '<')
                return refuse ("a '<' inside a value");
            if (c != '&')
            {
                if (out != nullptr)
                    value += c;
                continue;
            }

            const auto semicolon = raw.find (';', i);
            if (semicolon == npos || semicolon - i > 12)
                return refuse ("an entity reference");
            const auto name = raw.substr (i + 1, semicolon - i - 1);
            std::uint32_t code = 0;
            if (name == "amp") code = '&';
            else if (name == "lt") code = '<';
            else if (name == "gt") code = '>';
            else if (name == "quot") code = '"';
            else if (name == "apos") code = '\'';
            else if (name.size() >= 2 && name[0] == '#')
            {
                const bool hex = name[1] == 'x';
                const auto digits = name.substr (hex ? 2 : 1);
                if (digits.empty() || digits.size() > 7)
                    return refuse ("a character reference");
                for (const char d : digits)
                {
                    const int v = isDigit (d) ? d - '0' : hex && d >= 'a' && d <= 'f' ? d - 'a' + 10 : hex && d >= 'A' && d <= 'F' ? d - 'A' + 10 : -1;
                    if (v < 0)
                        return refuse ("a character reference");
                    code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t> (v);
                }
                if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) || (code < 0x20 && code != 9 && code != 10 && code != 13))
                    return refuse ("a reference to no character");
            }
            else
                return refuse ("an entity reference other than the five of XML");

            if (out != nullptr)
                value += juce::String::charToString (static_cast<juce::juce_wchar> (code)).toStdString();
            i = semicolon;
        }
        if (out != nullptr)
            *out = utf8 (value);
        return true;
    }

    std::unique_ptr<juce::XmlElement> readDocument()
    {
        if (startsWith ("\xEF\xBB\xBF"))
            at += 3;
        skipSpace();
        if (startsWith ("<?xml") && at + 5 < text.size() && (isSpace (text[at + 5]) || text[at + 5] == '?'))
        {
            const auto end = text.find ("?>", at);
            if (end == npos || text.substr (at + 1, end - at).find ('<') != npos)
                return fail ("an XML declaration that is not closed");
            at = end + 2;
        }

        bool sawDocumentType = false;
        for (;;)
        {
            skipSpace();
            if (startsWith ("<!--"))
            {
                if (! skipComment())
                    return nullptr;
                continue;
            }
            if (startsWith ("<!DOCTYPE") && ! sawDocumentType)
            {
                // Only a bare name: an identifier would name a file to fetch, and an internal
                // subset defines entities.
                sawDocumentType = true;
                at += 9;
                if (at >= text.size() || ! isSpace (text[at]))
                    return fail ("a document type without a name");
                skipSpace();
                std::string_view name;
                if (! readName (name))
                    return nullptr;
                skipSpace();
                if (! startsWith (">"))
                    return fail ("a document type with an identifier or an internal subset");
                ++at;
                continue;
            }
            if (startsWith ("<?"))
                return fail ("a processing instruction");
            break;
        }

        if (! startsWith ("<") || at + 1 >= text.size() || ! isNameStart (text[at + 1]))
            return fail ("no root element");
        auto root = readElements();
        if (root == nullptr)
            return nullptr;

        for (;;)
        {
            skipSpace();
            if (at >= text.size())
                return root;
            if (! startsWith ("<!--"))
                return fail ("markup or text after the root element");
            if (! skipComment())
                return nullptr;
        }
    }

    // The root element and everything in it, without recursion; `at` is at the root's '<'.
    std::unique_ptr<juce::XmlElement> readElements()
    {
        std::vector<Open> stack;
        for (;;)
        {
            ++at; // the start tag's '<'
            std::string_view name;
            if (! readName (name))
                return nullptr;
            if (++elements > SkinLimits::mostElements)
                return fail ("more elements than a panel needs");
            auto element = std::make_unique<juce::XmlElement> (utf8 (name));

            int attributes = 0;
            bool empty = false;
            for (;;)
            {
                const auto before = at;
                skipSpace();
                if (startsWith ("/>"))
                {
                    at += 2;
                    empty = true;
                    break;
                }
                if (startsWith (">"))
                {
                    ++at;
                    break;
                }
                if (at == before)
                    return fail ("an attribute not set apart by white space");
                std::string_view attribute;
                if (! readName (attribute))
                    return nullptr;
                skipSpace();
                if (! startsWith ("="))
                    return fail ("an attribute without a value");
                ++at;
                skipSpace();
                if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
                    return fail ("an attribute value without quotes");
                const char quote = text[at++];
                const auto end = text.find (quote, at);
                if (end == npos)
                    return fail ("an attribute value that is not closed");
                juce::String value;
                if (! decode (text.substr (at, end - at), &value))
                    return nullptr;
                at = end + 1;

                const auto attributeName = utf8 (attribute);
                if (element->hasAttribute (attributeName))
                    return fail ("an attribute given twice");
                if (++attributes > SkinLimits::mostAttributes)
                    return fail ("more attributes on an element than a panel needs");
                element->setAttribute (juce::Identifier (attributeName), value);
            }

            if (empty)
            {
                if (stack.empty())
                    return element;
                stack.back().children.push_back (std::move (element));
            }
            else
            {
                if (static_cast<int> (stack.size()) >= SkinLimits::deepestNesting)
                    return fail ("elements nested deeper than 64 levels");
                stack.push_back ({ std::move (element), name, {} });
            }

            // The content up to the next start tag; close tags end their elements.
            for (;;)
            {
                const auto next = text.find ('<', at);
                if (next == npos)
                    return fail ("an element that is not closed");
                if (! decode (text.substr (at, next - at), nullptr))
                    return nullptr;
                at = next;

                if (startsWith ("<!--"))
                {
                    if (! skipComment())
                        return nullptr;
                    continue;
                }
                if (startsWith ("</"))
                {
                    at += 2;
                    std::string_view closing;
                    if (! readName (closing))
                        return nullptr;
                    skipSpace();
                    if (! startsWith (">"))
                        return fail ("a close tag with more than a name");
                    ++at;
                    if (closing != stack.back().name)
                        return fail ("a close tag that does not match its element");

                    auto open = std::move (stack.back());
                    stack.pop_back();
                    // Prepending is quick; appending would walk the list of children each time.
                    for (auto c = open.children.rbegin(); c != open.children.rend(); ++c)
                        open.element->prependChildElement (c->release());
                    if (stack.empty())
                        return std::move (open.element);
                    stack.back().children.push_back (std::move (open.element));
                    continue;
                }
                if (at + 1 < text.size() && isNameStart (text[at + 1]))
                    break; // the next start tag
                if (startsWith ("<![CDATA["))
                    return fail ("a CDATA section");
                if (startsWith ("<?"))
                    return fail ("a processing instruction");
                return fail ("markup other than elements and comments");
            }
        }
    }
};

//==================================================================================================
// What the renderer reads, read the same way. Each function below answers exactly what the
// framework's SVG renderer computes from the same element tree, so that the checks see the
// values that will be drawn.

float safeFloat (const juce::String& s)
{
    const auto n = s.getFloatValue();
    return std::isnan (n) || std::isinf (n) ? 0.0f : n;
}

// A length with an optional unit; a percentage is of `sizeForProportions`.
float coordLength (const juce::String& s, float sizeForProportions)
{
    auto n = safeFloat (s);
    const auto length = s.length();
    if (length > 2)
    {
        const auto n1 = s[length - 2], n2 = s[length - 1];
        if (n1 == 'i' && n2 == 'n') n *= 96.0f;
        else if (n1 == 'm' && n2 == 'm') n *= 96.0f / 25.4f;
        else if (n1 == 'c' && n2 == 'm') n *= 96.0f / 2.54f;
        else if (n1 == 'p' && n2 == 'c') n *= 15.0f;
        else if (n2 == '%') n *= 0.01f * sizeForProportions;
    }
    return n;
}

bool isStartOfNumber (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::isDigit (c) || c == '-' || c == '+';
}

bool nextNumber (juce::String::CharPointerType& text, juce::String& value, bool allowUnits)
{
    auto s = text;
    while (s.isWhitespace() || *s == ',')
        ++s;
    auto start = s;
    if (isStartOfNumber (*s))
        ++s;
    while (s.isDigit())
        ++s;
    if (*s == '.')
    {
        ++s;
        while (s.isDigit())
            ++s;
    }
    if ((*s == 'e' || *s == 'E') && isStartOfNumber (s[1]))
    {
        s += 2;
        while (s.isDigit())
            ++s;
    }
    if (allowUnits)
        while (s.isLetter())
            ++s;
    if (s == start)
    {
        text = s;
        return false;
    }
    value = juce::String (start, s);
    while (s.isWhitespace() || *s == ',')
        ++s;
    text = s;
    return true;
}

bool nextCoord (juce::String::CharPointerType& s, float& value, bool allowUnits, float sizeForProportions)
{
    juce::String number;
    if (! nextNumber (s, number, allowUnits))
    {
        value = 0;
        return false;
    }
    value = coordLength (number, sizeForProportions);
    return true;
}

juce::AffineTransform parseTransform (juce::String t)
{
    juce::AffineTransform result;
    while (t.isNotEmpty())
    {
        juce::StringArray tokens;
        tokens.addTokens (t.fromFirstOccurrenceOf ("(", false, false).upToFirstOccurrenceOf (")", false, false), ", ", "");
        tokens.removeEmptyStrings (true);

        float numbers[6];
        for (int i = 0; i < 6; ++i)
            numbers[i] = safeFloat (tokens[i]);

        juce::AffineTransform trans;
        if (t.startsWithIgnoreCase ("matrix"))
            trans = juce::AffineTransform (numbers[0], numbers[2], numbers[4], numbers[1], numbers[3], numbers[5]);
        else if (t.startsWithIgnoreCase ("translate"))
            trans = juce::AffineTransform::translation (numbers[0], numbers[1]);
        else if (t.startsWithIgnoreCase ("scale"))
            trans = juce::AffineTransform::scale (numbers[0], numbers[tokens.size() > 1 ? 1 : 0]);
        else if (t.startsWithIgnoreCase ("rotate"))
            trans = juce::AffineTransform::rotation (juce::degreesToRadians (numbers[0]), numbers[1], numbers[2]);
        else if (t.startsWithIgnoreCase ("skewX"))
            trans = juce::AffineTransform::shear (std::tan (juce::degreesToRadians (numbers[0])), 0.0f);
        else if (t.startsWithIgnoreCase ("skewY"))
            trans = juce::AffineTransform::shear (0.0f, std::tan (juce::degreesToRadians (numbers[0])));

        result = trans.followedBy (result);
        t = t.fromFirstOccurrenceOf (")", false, false).trimStart();
    }
    return result;
}

bool isStyleNameChar (juce::juce_wchar c) noexcept
{
    return juce::CharacterFunctions::isLetter (c) || c == '-';
}

// A property's value in a style list ("fill:#123; stroke:none"), found as the renderer finds it.
juce::String styleListValue (const juce::String& list, const juce::String& name)
{
    for (int i = 0;;)
    {
        i = list.indexOf (i, name);
        if (i < 0)
            break;
        if ((i == 0 || ! isStyleNameChar (list[i - 1])) && ! isStyleNameChar (list[i + name.length()]))
        {
            i = list.indexOfChar (i, ':');
            if (i < 0)
                break;
            int end = list.indexOfChar (i, ';');
            if (end < 0)
                end = 0x7ffff;
            return list.substring (i + 1, end).trim();
        }
        ++i;
    }
    return {};
}

juce::String urlTarget (const juce::String& s)
{
    if (s.startsWithIgnoreCase ("url"))
        return s.fromFirstOccurrenceOf ("#", false, false).upToLastOccurrenceOf (")", false, false).trim();
    return {};
}

bool isNone (const juce::String& s) { return s.equalsIgnoreCase ("none"); }

// A colour as the panel may give it: none, a name, #hex, rgb()/rgba()/hsl()/hsla() of short
// plain numbers, or a gradient reference (url(#id), optionally followed by a fallback).
bool isPlainColour (const juce::String& text)
{
    const auto c = text.trim();
    if (c.isEmpty() || isNone (c))
        return true;
    if (c.startsWithChar ('#'))
        return c.length() >= 2 && c.length() <= 9 && c.substring (1).containsOnly ("0123456789abcdefABCDEF");
    if (c.startsWithIgnoreCase ("url"))
        return c.startsWith ("url(#") && c.containsChar (')');
    if (c.startsWith ("rgb") || c.startsWith ("hsl"))
    {
        const auto open = c.indexOfChar ('('), close = c.lastIndexOfChar (')');
        const auto name = c.substring (0, open);
        if (! (name == "rgb" || name == "rgba" || name == "hsl" || name == "hsla") || close != c.length() - 1)
            return false;
        juce::StringArray tokens;
        tokens.addTokens (c.substring (open + 1, close), ",", "");
        if (tokens.size() < 3 || tokens.size() > 4)
            return false;
        for (auto token : tokens)
        {
            token = token.trim();
            if (token.endsWithChar ('%'))
                token = token.dropLastCharacters (1);
            if (token.isEmpty() || token.length() > 8 || ! token.containsOnly ("0123456789.") || token.indexOfChar ('.') != token.lastIndexOfChar ('.'))
                return false;
        }
        return true;
    }
    return c.length() <= 32 && ! c.equalsIgnoreCase ("inherit") && c.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ");
}

bool isFinite (const juce::AffineTransform& t)
{
    for (const float v : { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 })
        if (! std::isfinite (v))
            return false;
    return true;
}

double largestEntry (const juce::AffineTransform& t)
{
    return std::max ({ std::abs ((double) t.mat00), std::abs ((double) t.mat01), std::abs ((double) t.mat10), std::abs ((double) t.mat11) });
}

bool isWithinLimits (juce::Point<float> p)
{
    return std::isfinite (p.x) && std::isfinite (p.y) && std::abs (p.x) <= SkinLimits::largestCoordinate
        && std::abs (p.y) <= SkinLimits::largestCoordinate;
}

bool isWithinLimits (juce::Rectangle<float> r, double margin = 0.0)
{
    const auto m = static_cast<float> (margin);
    return r.isFinite() && isWithinLimits (r.getTopLeft() - juce::Point<float> (m, m)) && isWithinLimits (r.getBottomRight() + juce::Point<float> (m, m));
}

//==================================================================================================
// The checks of an element tree.

// The elements the panel draws, and what the renderer would take for one of its own.
enum class Kind : std::uint8_t { root, group, defs, shape, use, clipPath, gradient, stop, inert };

const char* const rendererNames[] = { "path", "rect", "circle", "ellipse", "line", "polyline", "polygon", "use", "g", "svg",
                                      "text", "image", "switch", "a", "style", "defs", "clipPath", "linearGradient",
                                      "radialGradient", "stop", "tspan", "title", "desc", "metadata" };

bool isShapeName (const juce::String& n)
{
    return n == "path" || n == "rect" || n == "circle" || n == "ellipse" || n == "line" || n == "polyline" || n == "polygon";
}

class SkinChecker
{
public:
    explicit SkinChecker (const juce::XmlElement& rootElement) : root (rootElement) {}

    bool check (juce::String& whyNot)
    {
        const bool ok = collect() && checkElements() && walkDocument();
        if (! ok)
            whyNot = why;
        return ok;
    }

private:
    struct Node
    {
        const juce::XmlElement* element;
        int parent;
        Kind kind;
        std::vector<int> children;
        int useTarget = -1;      // a <use>'s shape, a gradient's linked gradient
    };

    const juce::XmlElement& root;
    std::vector<Node> nodes;
    std::unordered_map<juce::String, int> byId;
    juce::String why;

    // The panel's view box, which the renderer's percentages refer to.
    static constexpr float viewBoxW = 2338.0f, viewBoxH = 1042.0f;

    // Work counted as the renderer would do it.
    double paintedArea = 0.0, edgeRows = 0.0;
    juce::int64 built = 0, siblingWork = 0, referenceWork = 0, references = 0, segments = 0, stops = 0, dashes = 0, styleWork = 0;
    std::vector<int> activeClips;

    bool refuse (const juce::String& reason)
    {
        if (why.isEmpty())
            why = reason;
        return false;
    }

    bool spend (juce::int64& counter, juce::int64 amount, juce::int64 limit, const char* what)
    {
        counter += amount;
        return counter <= limit || refuse (juce::String ("more ") + what + " than a panel needs");
    }

    const juce::XmlElement& el (int n) const { return *nodes[static_cast<std::size_t> (n)].element; }
    Node& node (int n) { return nodes[static_cast<std::size_t> (n)]; }

    //----------------------------------------------------------------------------------------------
    bool classify (const juce::XmlElement& e, Kind parent, Kind& kind)
    {
        if (parent == Kind::inert)
        {
            kind = Kind::inert;
            return true;
        }
        const auto full = e.getTagName(), local = e.getTagNameWithoutNamespace();
        const bool prefixed = full.containsChar (':');
        if (! prefixed)
        {
            if (isShapeName (full)) kind = Kind::shape;
            else if (full == "use") kind = Kind::use;
            else if (full == "g") kind = Kind::group;
            else if (full == "defs") kind = Kind::defs;
            else if (full == "clipPath") kind = Kind::clipPath;
            else if (full == "linearGradient" || full == "radialGradient") kind = Kind::gradient;
            else if (full == "stop") kind = Kind::stop;
            else if (full == "title" || full == "desc" || full == "metadata") kind = Kind::inert;
            else kind = Kind::root; // not yet known
            if (kind != Kind::root)
            {
                const bool placed = kind == Kind::stop ? parent == Kind::gradient
                                  : parent == Kind::gradient ? false
                                  : parent == Kind::shape || parent == Kind::use ? kind == Kind::inert
                                                                               : true;
                return placed || refuse ("<" + full + "> where the panel does not draw it");
            }
        }
        for (const char* name : rendererNames)
            if (full.equalsIgnoreCase (name) || local.equalsIgnoreCase (name))
                return refuse ("<" + full + ">, which the panel does not draw");
        if (prefixed && parent != Kind::gradient)
        {
            kind = Kind::inert; // an editor's own data, which the renderer skips
            return true;
        }
        return refuse ("<" + full + ">, which the panel does not draw");
    }

    // Every element in document order with its parent and kind, without recursion.
    bool collect()
    {
        nodes.push_back ({ &root, -1, Kind::root, {} });
        std::vector<std::pair<int, const juce::XmlElement*>> pending;
        const auto pushChildren = [&] (int n)
        {
            std::vector<const juce::XmlElement*> children;
            for (auto* c : el (n).getChildIterator())
                children.push_back (c);
            for (auto c = children.rbegin(); c != children.rend(); ++c)
                pending.push_back ({ n, *c });
        };
        pushChildren (0);
        while (! pending.empty())
        {
            const auto [parent, element] = pending.back();
            pending.pop_back();
            Kind kind {};
            if (! classify (*element, node (parent).kind, kind))
                return false;
            const int index = static_cast<int> (nodes.size());
            nodes.push_back ({ element, parent, kind, {} });
            node (parent).children.push_back (index);
            if (! spend (built, 1, SkinLimits::mostElements, "elements"))
                return false;
            pushChildren (index);
        }

        // The renderer finds an id by a search in document order that skips <defs>, and stops at
        // the first element of that id that it can use: the references checked below are only
        // those it can, so that the element found is the one checked.
        for (std::size_t i = 1; i < nodes.size(); ++i)
        {
            const auto id = nodes[i].element->getStringAttribute ("id");
            if (id.isEmpty() || nodes[i].element->hasTagName ("defs"))
                continue;
            byId.emplace (id, static_cast<int> (i)); // the first one is the one found
        }
        built = 0;
        return true;
    }

    int find (const juce::String& id) const
    {
        const auto found = byId.find (id);
        return found == byId.end() ? -1 : found->second;
    }

    // The element a reference names, when it is of the kind the reference needs.
    int target (const juce::String& id, std::initializer_list<Kind> kinds, const char* what)
    {
        const int t = find (id);
        if (t < 0)
        {
            refuse (juce::String (what) + " to a missing element \"#" + id + "\"");
            return -1;
        }
        if (std::find (kinds.begin(), kinds.end(), node (t).kind) == kinds.end())
        {
            refuse (juce::String (what) + " to \"#" + id + "\", which is not an element of its kind");
            return -1;
        }
        return t;
    }

    //----------------------------------------------------------------------------------------------
    // The value of an attribute on one element, as the renderer reads it (the attribute, else the
    // style list), without inheritance.
    juce::String ownStyleValue (int n, const juce::String& name)
    {
        const auto& e = el (n);
        if (e.hasAttribute (name))
            return e.getStringAttribute (name);
        const auto style = e.getStringAttribute ("style");
        styleWork += style.length();
        return style.isNotEmpty() ? styleListValue (style, name) : juce::String();
    }

    // The same with inheritance from the element's ancestors.
    juce::String styleValue (int n, const juce::String& name, const juce::String& defaultValue = {})
    {
        for (int k = n; k >= 0; k = node (k).parent)
            if (const auto v = ownStyleValue (k, name); v.isNotEmpty() || el (k).hasAttribute (name))
                return el (k).hasAttribute (name) ? el (k).getStringAttribute (name, defaultValue) : v;
        return defaultValue;
    }

    bool checkElements()
    {
        for (std::size_t i = 0; i < nodes.size(); ++i)
        {
            const int n = static_cast<int> (i);
            auto& nd = nodes[i];
            if (nd.kind == Kind::inert)
                continue;
            const auto& e = *nd.element;

            for (int a = 0; a < e.getNumAttributes(); ++a)
            {
                const auto name = e.getAttributeName (a);
                const auto value = e.getAttributeValue (a);
                if (value.length() > 65536 && name != "d" && name != "points")
                    return refuse ("an attribute value longer than a panel needs");
                if (name == "style" && value.length() > 4096)
                    return refuse ("a style longer than a panel needs");

                const bool link = name == "href" || name.endsWith (":href");
                if (link)
                {
                    if (nd.kind != Kind::use && nd.kind != Kind::gradient)
                        return refuse ("a link on <" + e.getTagName() + ">");
                    if (! value.startsWithChar ('#') || value.length() < 2)
                        return refuse ("a link outside the picture");
                    if (name != "xlink:href" && value != e.getStringAttribute ("xlink:href", value))
                        return refuse ("two different links on one element");
                    const int t = nd.kind == Kind::use ? target (value.substring (1), { Kind::shape, Kind::use }, "a <use>")
                                                       : target (value.substring (1), { Kind::gradient }, "a gradient link");
                    if (t < 0)
                        return false;
                    nd.useTarget = t;
                    continue;
                }

                if (value.containsIgnoreCase ("url(") && name != "fill" && name != "stroke" && name != "clip-path" && name != "style")
                    return refuse ("a reference in \"" + name + "\", which the panel does not follow");
            }
            if (e.getStringAttribute ("style").containsIgnoreCase ("url("))
            {
                juce::StringArray declarations;
                declarations.addTokens (e.getStringAttribute ("style"), ";", "");
                for (const auto& d : declarations)
                    if (d.containsIgnoreCase ("url("))
                        if (const auto property = d.upToFirstOccurrenceOf (":", false, false).trim();
                            property != "fill" && property != "stroke" && property != "clip-path")
                            return refuse ("a reference in the style \"" + property + "\", which the panel does not follow");
            }

            // Colours and references, as the renderer will read them here.
            for (const char* property : { "fill", "stroke", "stop-color", "clip-path" })
            {
                const auto value = ownStyleValue (n, property);
                if (juce::String (property) != "clip-path" && ! isPlainColour (value))
                    return refuse ("the colour \"" + value.substring (0, 40) + "\"");
                if (const auto id = urlTarget (value); id.isNotEmpty())
                {
                    const bool clip = juce::String (property) == "clip-path";
                    if (target (id, { clip ? Kind::clipPath : Kind::gradient }, clip ? "a clip path" : "a colour") < 0)
                        return false;
                }
                else if (juce::String (property) == "clip-path" && value.isNotEmpty() && ! isNone (value))
                    return refuse ("the clip path \"" + value.substring (0, 40) + "\"");
            }
        }

        // Chains of <use> and of gradient links end soon, and never in a loop.
        for (auto& nd : nodes)
        {
            int length = 0;
            for (int t = nd.useTarget; t >= 0; t = node (t).useTarget)
                if (++length > SkinLimits::longestUseChain)
                    return refuse ("a chain of links longer than 8, or a loop");
        }
        return true;
    }

    //----------------------------------------------------------------------------------------------
    // The document walked as the renderer walks it.

    bool walkDocument()
    {
        auto t = juce::AffineTransform();
        if (root.hasAttribute ("transform") && ! withTransform (0, t))
            return false;
        return walkChildren (0, t, true, 0);
    }

    bool withTransform (int n, juce::AffineTransform& t)
    {
        t = parseTransform (el (n).getStringAttribute ("transform")).followedBy (t);
        if (! isFinite (t) || largestEntry (t) > SkinLimits::largestScale)
            return refuse ("a transform that scales beyond the panel's range");
        return true;
    }

    // A composite takes its children one by one and finds its bounds again after each.
    bool walkChildren (int n, const juce::AffineTransform& t, bool parseClip, int clipDepth)
    {
        juce::int64 made = 0;
        for (const int c : std::vector<int> (node (n).children))
        {
            if (! spend (built, 1, SkinLimits::mostElements, "elements (every reference followed)"))
                return false;
            bool drawable = false;
            if (! walkElement (c, t, clipDepth, drawable))
                return false;
            if (! drawable)
                continue;
            ++made;
            if (! spend (siblingWork, made + 64, SkinLimits::mostSiblingWork, "elements in one group"))
                return false;
            if (parseClip && ! walkClip (c, t, clipDepth))
                return false;
        }
        return true;
    }

    bool walkElement (int n, juce::AffineTransform t, int clipDepth, bool& drawable)
    {
        const auto kind = node (n).kind;
        if (kind != Kind::shape && kind != Kind::use && kind != Kind::group)
            return true;
        drawable = true;
        if (el (n).hasAttribute ("transform") && ! withTransform (n, t))
            return false;
        if (kind == Kind::group)
            return walkChildren (n, t, true, clipDepth);

        int shape = n;
        while (node (shape).kind == Kind::use)
        {
            const int next = node (shape).useTarget;
            if (next < 0)
                return refuse ("a <use> without a target");
            if (! spend (references, 1, SkinLimits::mostReferences, "references")
                || ! spend (referenceWork, next + 1, SkinLimits::mostReferenceWork, "reference searches"))
                return false;
            shape = next;
        }
        juce::Path path;
        shapePath (shape, path);
        return checkShape (n, path, t, clipDepth > 0);
    }

    bool walkClip (int n, const juce::AffineTransform& t, int clipDepth)
    {
        const auto id = urlTarget (styleValue (n, "clip-path"));
        if (id.isEmpty())
            return true;
        const int clip = target (id, { Kind::clipPath }, "a clip path");
        if (clip < 0)
            return false;
        // The search stops at a clip path that gives the renderer something to clip with, and
        // goes on to the end of the document past an empty one.
        bool drawsSomething = false;
        for (const int c : node (clip).children)
            drawsSomething = drawsSomething || node (c).kind == Kind::shape || node (c).kind == Kind::use || node (c).kind == Kind::group;
        if (! drawsSomething)
            return refuse ("an empty clip path");
        if (! spend (references, 1, SkinLimits::mostReferences, "references")
            || ! spend (referenceWork, clip + 1, SkinLimits::mostReferenceWork, "reference searches"))
            return false;
        if (clipDepth >= SkinLimits::deepestClipNesting)
            return refuse ("clip paths nested deeper than 8");
        if (std::find (activeClips.begin(), activeClips.end(), clip) != activeClips.end())
            return refuse ("a clip path that clips itself");
        activeClips.push_back (clip);
        const bool ok = walkChildren (clip, t, false, clipDepth + 1);
        activeClips.pop_back();
        return ok;
    }

    void shapePath (int n, juce::Path& path)
    {
        const auto& e = el (n);
        const auto tag = e.getTagNameWithoutNamespace();
        const auto len = [&e] (const char* name, float size) { return coordLength (e.getStringAttribute (name), size); };

        if (tag == "path")
        {
            path = juce::Drawable::parseSVGPath (e.getStringAttribute ("d"));
        }
        else if (tag == "rect")
        {
            const bool hasRX = e.hasAttribute ("rx"), hasRY = e.hasAttribute ("ry");
            if (hasRX || hasRY)
            {
                float rx = len ("rx", viewBoxW), ry = len ("ry", viewBoxH);
                if (! hasRX)
                    rx = ry;
                else if (! hasRY)
                    ry = rx;
                path.addRoundedRectangle (len ("x", viewBoxW), len ("y", viewBoxH), len ("width", viewBoxW), len ("height", viewBoxH), rx, ry);
            }
            else
                path.addRectangle (len ("x", viewBoxW), len ("y", viewBoxH), len ("width", viewBoxW), len ("height", viewBoxH));
        }
        else if (tag == "circle")
        {
            const auto cx = len ("cx", viewBoxW), cy = len ("cy", viewBoxH), r = len ("r", viewBoxW);
            path.addEllipse (cx - r, cy - r, r * 2.0f, r * 2.0f);
        }
        else if (tag == "ellipse")
        {
            const auto cx = len ("cx", viewBoxW), cy = len ("cy", viewBoxH), rx = len ("rx", viewBoxW), ry = len ("ry", viewBoxH);
            path.addEllipse (cx - rx, cy - ry, rx * 2.0f, ry * 2.0f);
        }
        else if (tag == "line")
        {
            path.startNewSubPath (len ("x1", viewBoxW), len ("y1", viewBoxH));
            path.lineTo (len ("x2", viewBoxW), len ("y2", viewBoxH));
        }
        else if (tag == "polyline" || tag == "polygon")
        {
            const auto points = e.getStringAttribute ("points");
            auto p = points.getCharPointer();
            juce::Point<float> q;
            const auto coords = [&] { return nextCoord (p, q.x, true, viewBoxW) && nextCoord (p, q.y, true, viewBoxH); };
            if (coords())
            {
                path.startNewSubPath (q);
                while (coords())
                    path.lineTo (q);
            }
        }
    }

    bool checkShape (int n, juce::Path path, const juce::AffineTransform& t, bool clipping)
    {
        path.applyTransform (t);

        juce::int64 count = 0;
        for (juce::Path::Iterator i (path); i.next();)
            ++count;
        if (! spend (segments, count, SkinLimits::mostPathSegments, "path segments"))
            return false;

        const auto bounds = path.getBounds();
        if (! isWithinLimits (bounds))
            return refuse ("a shape beyond the panel's range");

        // Drawing costs by the rows each edge crosses: the renderer traces every edge row by
        // row (a stroke has an edge on either side), and sorts the crossings of each row, so a
        // shape whose edges pile up on the same rows costs more than its share...
        double rows = 0.0;
        for (juce::PathFlatteningIterator i (path); i.next();)
            rows += std::abs ((double) i.y2 - i.y1) + 1.0;
        rows *= stroke (n) ? 2.0 : 1.0;
        edgeRows += rows;
        if (rows > SkinLimits::mostEdgeRowsInAShape || edgeRows > SkinLimits::mostEdgeRows)
            return refuse ("more edges than a panel needs");

        // ...and by the area filled: the panel drawn over a few dozen times at most. A clip
        // path is not filled but traced, line by line.
        const auto covered = bounds.expanded (1.0f).getIntersection ({ 0.0f, 0.0f, pictureWidth, pictureHeight });
        paintedArea += (double) (clipping ? 16.0f : covered.getWidth()) * covered.getHeight() * (stroke (n) ? 2.0 : 1.0);
        if (paintedArea > SkinLimits::mostPaintedPanels * pictureWidth * pictureHeight)
            return refuse ("more painting than a panel needs");

        if (! checkPaint (n, "fill", path))
            return false;

        if (stroke (n))
        {
            if (! checkPaint (n, "stroke", path))
                return false;
            const auto width = std::sqrt (std::abs (t.getDeterminant())) * coordLength (styleValue (n, "stroke-width", "1"), viewBoxW);
            if (! std::isfinite (width) || std::abs (width) > SkinLimits::widestStroke)
                return refuse ("a stroke wider than a panel needs");
            if (! isWithinLimits (bounds, std::abs (width)))
                return refuse ("a stroke beyond the panel's range");
        }

        const auto dashList = styleValue (n, "stroke-dasharray");
        if (dashList.isNotEmpty() && ! dashList.equalsIgnoreCase ("null") && ! isNone (dashList))
        {
            std::vector<float> lengths;
            for (auto p = dashList.getCharPointer();;)
            {
                float value;
                if (! nextCoord (p, value, true, viewBoxW))
                    break;
                lengths.push_back (value);
                p.incrementToEndOfWhitespace();
                if (*p == ',')
                    ++p;
                if (lengths.size() > 64)
                    return refuse ("a dash pattern longer than a panel needs");
            }
            // A single length of zero or less draws the line whole; any other dash or gap below
            // the shortest (the renderer turns zero into a thousandth) would cut it into more
            // pieces than there is memory for.
            const bool whole = lengths.size() == 1 && lengths[0] <= 0.0f;
            if (! lengths.empty() && ! whole)
            {
                const auto shortest = *std::min_element (lengths.begin(), lengths.end());
                if (! (shortest >= SkinLimits::shortestDash))
                    return refuse ("a dash or gap shorter than " + juce::String (SkinLimits::shortestDash) + " units");
                double length = 0.0;
                for (juce::PathFlatteningIterator i (path); i.next();)
                    length += std::hypot ((double) i.x2 - i.x1, (double) i.y2 - i.y1);
                const auto pieces = static_cast<juce::int64> (std::min (1.0e15, length / shortest)) + 1;
                if (pieces > SkinLimits::mostDashesOnAShape)
                    return refuse ("a dash pattern of more pieces than a panel needs");
                if (! spend (dashes, pieces, SkinLimits::mostDashes, "dashes"))
                    return false;
            }
        }
        return styleWork <= SkinLimits::mostStyleText || refuse ("more style text than a panel needs");
    }

    bool stroke (int n)
    {
        const auto value = styleValue (n, "stroke");
        return value.isNotEmpty() && ! isNone (value);
    }

    // A fill or stroke: a colour, or a gradient checked for its stops and its geometry.
    bool checkPaint (int n, const char* property, const juce::Path& path)
    {
        const auto id = urlTarget (styleValue (n, property));
        if (id.isEmpty())
            return true;
        const int g = target (id, { Kind::gradient }, "a colour");
        if (g < 0)
            return false;
        if (! spend (references, 1, SkinLimits::mostReferences, "references")
            || ! spend (referenceWork, g + 1, SkinLimits::mostReferenceWork, "reference searches"))
            return false;

        const auto stopsIn = [this] (int gradient)
        {
            juce::int64 count = 0;
            for (auto* e : el (gradient).getChildWithTagNameIterator ("stop"))
            {
                juce::ignoreUnused (e);
                ++count;
            }
            return count;
        };
        juce::int64 count = stopsIn (g);
        if (const int linked = node (g).useTarget; linked >= 0)
        {
            // The search would go on past a linked gradient without stops.
            const auto linkedStops = stopsIn (linked);
            if (linkedStops == 0)
                return refuse ("a link to a gradient without stops");
            if (! spend (references, 1, SkinLimits::mostReferences, "references")
                || ! spend (referenceWork, linked + 1, SkinLimits::mostReferenceWork, "reference searches"))
                return false;
            count += linkedStops;
        }
        if (count > SkinLimits::mostStopsInAGradient)
            return refuse ("a gradient with more stops than a panel needs");
        if (! spend (stops, count + 2, SkinLimits::mostGradientStops, "gradient stops"))
            return false;
        return checkGradientGeometry (g, path);
    }

    bool checkGradientGeometry (int g, const juce::Path& path)
    {
        const auto& e = el (g);
        const bool radial = e.hasTagNameIgnoringNamespace ("radialGradient");
        float width = viewBoxW, height = viewBoxH, dx = 0.0f, dy = 0.0f;
        const bool userSpace = e.getStringAttribute ("gradientUnits").equalsIgnoreCase ("userSpaceOnUse");
        if (! userSpace)
        {
            const auto b = path.getBounds();
            dx = b.getX();
            dy = b.getY();
            width = b.getWidth();
            height = b.getHeight();
        }
        const auto at = [&] (const char* name, const char* fallback, float size, float offset)
        {
            const auto text = e.getStringAttribute (name, fallback);
            return userSpace ? offset + coordLength (text, size) : offset + size * coordLength (text, 1.0f);
        };

        juce::Point<float> p1, p2;
        if (radial)
        {
            p1 = { at ("cx", "50%", width, dx), at ("cy", "50%", height, dy) };
            p2 = p1 + juce::Point<float> (coordLength (e.getStringAttribute ("r", "50%"), width), 0.0f);
        }
        else
        {
            p1 = { at ("x1", "0%", width, dx), at ("y1", "0%", height, dy) };
            p2 = { at ("x2", "100%", width, dx), at ("y2", "0%", height, dy) };
            if (p1 == p2)
                return true; // drawn in one colour
        }

        const auto transform = parseTransform (e.getStringAttribute ("gradientTransform"));
        if (! isFinite (transform) || largestEntry (transform) > SkinLimits::largestScale
            || (radial && std::abs (transform.getDeterminant()) < 1.0e-6f))
            return refuse ("a gradient transform beyond the panel's range");

        auto q1 = p1.transformedBy (transform), q2 = p2.transformedBy (transform);
        if (! radial)
        {
            const juce::Point<float> perpendicular = juce::Point<float> (p2.y - p1.y, p1.x - p2.x)
                                                         .transformedBy (transform.withAbsoluteTranslation (0, 0));
            const auto scale = perpendicular.getDotProduct (q2 - q1) / perpendicular.getDotProduct (perpendicular);
            q2 = q2 - perpendicular * scale;
        }
        if (! isWithinLimits (q1) || ! isWithinLimits (q2) || ! isWithinLimits (p1) || ! isWithinLimits (p2)
            || ! (q1.getDistanceFrom (q2) >= SkinLimits::shortestGradient))
            return refuse ("a gradient beyond the panel's range");
        return true;
    }
};

bool isAtPanelSize (const juce::XmlElement& root)
{
    juce::StringArray viewBox;
    viewBox.addTokens (root.getStringAttribute ("viewBox"), " ,\t\r\n", {});
    viewBox.removeEmptyStrings();

    // A number as SVG writes a length in user units: digits with at most one point, optionally
    // followed by "px". Other units ("mm", "in", "%") would make the renderer scale the picture.
    const auto is = [] (juce::String text, double value, bool allowPixels)
    {
        text = text.trim();
        if (allowPixels && text.endsWith ("px"))
            text = text.dropLastCharacters (2).trimEnd();
        if (text.startsWithChar ('+'))
            text = text.substring (1);
        if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.') || text == ".")
            return false;
        return text.getDoubleValue() == value;
    };

    return viewBox.size() == 4 && is (viewBox[0], 0.0, false) && is (viewBox[1], 0.0, false) && is (viewBox[2], pictureWidth, false)
        && is (viewBox[3], pictureHeight, false) && is (root.getStringAttribute ("width"), pictureWidth, true)
        && is (root.getStringAttribute ("height"), pictureHeight, true);
}
} // namespace

std::unique_ptr<juce::XmlElement> readSkinMarkup (const juce::String& text, juce::String& whyNot)
{
    const std::string bytes = text.toStdString();
    return StrictReader (bytes).read (whyNot);
}

bool isSafeSkinDocument (const juce::XmlElement& root, juce::String& whyNot)
{
    return SkinChecker (root).check (whyNot);
}

SkinPicture skinPictureFromText (const juce::String& text)
{
    juce::String why;
    const auto root = readSkinMarkup (text, why);
    if (root == nullptr)
        return refused (invalidSkinMessage, why);
    if (! root->getTagName().equalsIgnoreCase ("svg"))
        return refused (invalidSkinMessage, "the root element is not <svg>");
    if (! isAtPanelSize (*root))
        return refused (skinSizeMessage, "not the panel's size");
    if (! isSafeSkinDocument (*root, why))
        return refused (invalidSkinMessage, why);

    auto drawable = juce::Drawable::createFromSVG (*root);
    if (drawable == nullptr)
        return refused (unrenderableSkinMessage, "nothing to draw");
    return { std::move (drawable), juce::Result::ok(), {} };
}

namespace
{
// The bytes of a skin file when it is a regular file of at most the largest size. On POSIX
// systems the file is opened without waiting (a pipe or a device would otherwise block the open
// or never end) and checked through the open descriptor, so it cannot be swapped for something
// else between the check and the read; the size is checked again while reading.
std::optional<juce::MemoryBlock> readSkinFile (const juce::File& file)
{
    const auto limit = static_cast<std::size_t> (SkinLimits::largestFileBytes);
    if (file.getFullPathName().isEmpty())
        return std::nullopt;

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto close = [fd] { ::close (fd); };

    struct stat info {};
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0 || static_cast<std::size_t> (info.st_size) > limit)
    {
        close();
        return std::nullopt;
    }

    juce::MemoryBlock data (static_cast<std::size_t> (info.st_size) + 1);
    std::size_t got = 0;
    while (got < data.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t> (n);
    }
    close();
    if (got > limit || got > static_cast<std::size_t> (info.st_size))
        return std::nullopt; // the file grew while it was read
    data.setSize (got);
    return data;
#else
    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, error) || error)
        return std::nullopt;
    const auto size = std::filesystem::file_size (path, error);
    if (error || size > limit)
        return std::nullopt;

    juce::FileInputStream in (file);
    if (! in.openedOk())
        return std::nullopt;
    juce::MemoryBlock data;
    if (in.readIntoMemoryBlock (data, static_cast<juce::ssize_t> (limit + 1)) > limit)
        return std::nullopt;
    return data;
#endif
}
} // namespace

SkinPicture loadSkinPicture (const juce::File& file)
{
    const auto data = readSkinFile (file);
    if (! data.has_value())
        return refused (invalidSkinMessage, "not a regular file of at most 8 MiB");
    return skinPictureFromText (juce::String::createStringFromData (data->getData(), static_cast<int> (data->getSize())));
}

SkinPicture loadAndDrawSkin (const juce::File& file, int deadlineMs)
{
    struct Job
    {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        SkinPicture picture;
    };
    const auto job = std::make_shared<Job>();

    // The worker builds the picture and draws it once at the panel's size, as the panel cache
    // will. It owns what it makes until it hands it over; a picture handed over after the
    // caller stopped waiting goes with the last reference to the job.
    const auto work = [job, file]
    {
        auto picture = loadSkinPicture (file);
        if (picture.drawable != nullptr)
        {
            juce::Image image (juce::Image::RGB, static_cast<int> (pictureWidth), static_cast<int> (pictureHeight), true,
                               juce::SoftwareImageType());
            juce::Graphics g (image);
            drawPictureInto (g, *picture.drawable, image.getBounds().toFloat());
        }
        const std::lock_guard guard (job->lock);
        job->picture = std::move (picture);
        job->finished = true;
        job->done.notify_all();
    };

    try
    {
        std::thread (work).detach();
    }
    catch (const std::system_error&)
    {
        work(); // no thread to be had: the checks bound the work, so it is done here
    }

    std::unique_lock wait (job->lock);
    if (! job->done.wait_for (wait, std::chrono::milliseconds (std::max (deadlineMs, 0)), [&job] { return job->finished; }))
        return refused (slowSkinMessage, "not drawn within " + juce::String (deadlineMs) + " ms");
    return std::move (job->picture);
}

juce::Rectangle<float> pictureArea (const juce::Drawable& drawable)
{
    if (const auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
        if (const auto area = composite->getContentArea(); ! area.isEmpty())
            return area;
    return drawable.getDrawableBounds();
}

juce::AffineTransform pictureTransform (const juce::Drawable& drawable, juce::Rectangle<float> target)
{
    const auto area = pictureArea (drawable);
    if (area.isEmpty() || ! area.isFinite())
        return juce::AffineTransform::translation (target.getX(), target.getY());
    return juce::AffineTransform::fromTargetPoints (area.getTopLeft(), target.getTopLeft(), area.getTopRight(),
                                                    target.getTopRight(), area.getBottomLeft(), target.getBottomLeft());
}

void drawPictureInto (juce::Graphics& g, const juce::Drawable& drawable, juce::Rectangle<float> target, float opacity)
{
    drawable.draw (g, opacity, pictureTransform (drawable, target));
}

} // namespace wave::panel
