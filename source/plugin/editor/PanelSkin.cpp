#include "plugin/editor/PanelSkin.h"

#include "plugin/processor/PanelTables.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace wave::panel
{
namespace
{
SkinPicture refused (const char* message)
{
    return { nullptr, juce::Result::fail (message) };
}

bool startsWithIgnoringCase (std::string_view text, std::size_t at, std::string_view word)
{
    if (text.size() - at < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (text[at + i])) != std::tolower (static_cast<unsigned char> (word[i])))
            return false;
    return true;
}

bool containsIgnoringCase (std::string_view text, std::string_view word)
{
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (startsWithIgnoringCase (text, i, word))
            return true;
    return false;
}

// The end of a tag or declaration that starts at `from`: the position of its closing '>' outside
// quoted attribute values, or npos.
std::size_t endOfTag (std::string_view text, std::size_t from)
{
    char quote = 0;
    for (std::size_t i = from; i < text.size(); ++i)
    {
        const char c = text[i];
        if (quote != 0)
        {
            if (c == quote)
                quote = 0;
        }
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return i;
    }
    return std::string_view::npos;
}

// A number as SVG writes a length in user units: digits with at most one point, optionally
// followed by "px". Other units ("mm", "in", "%") would make the renderer scale the picture.
std::optional<double> plainNumber (juce::String text, bool allowPixels)
{
    text = text.trim();
    if (allowPixels && text.endsWith ("px"))
        text = text.dropLastCharacters (2).trimEnd();
    if (text.startsWithChar ('+'))
        text = text.substring (1);
    if (text.isEmpty() || ! text.containsOnly ("0123456789.") || text.indexOfChar ('.') != text.lastIndexOfChar ('.')
        || text == ".")
        return std::nullopt;
    return text.getDoubleValue();
}

juce::String linkTarget (const juce::XmlElement& e)
{
    for (const char* name : { "xlink:href", "href" })
        if (const auto link = e.getStringAttribute (name).trim(); link.startsWithChar ('#'))
            return link.substring (1);
    return {};
}
} // namespace

bool isSafeSkinMarkup (const juce::String& skinText)
{
    const std::string utf8 = skinText.toStdString();
    const std::string_view text (utf8);
    int depth = 0;

    for (std::size_t i = text.find ('<'); i != std::string_view::npos; i = text.find ('<', i))
    {
        const auto skipPast = [&] (std::string_view terminator)
        {
            const auto end = text.find (terminator, i);
            i = end == std::string_view::npos ? end : end + terminator.size();
            return end != std::string_view::npos;
        };

        if (text.compare (i, 4, "<!--") == 0)
        {
            if (! skipPast ("-->"))
                return false;
        }
        else if (text.compare (i, 9, "<![CDATA[") == 0)
        {
            if (! skipPast ("]]>"))
                return false;
        }
        else if (text.compare (i, 2, "<?") == 0)
        {
            if (! skipPast ("?>"))
                return false;
        }
        else if (startsWithIgnoringCase (text, i, "<!DOCTYPE"))
        {
            // A bare document type is harmless. An external identifier would make a parser fetch
            // a file (a device such as /dev/zero never ends), and an internal subset can define
            // entities that expand without bound.
            const auto end = endOfTag (text, i);
            if (end == std::string_view::npos)
                return false;
            const auto declaration = text.substr (i + 9, end - i - 9);
            if (declaration.find ('[') != std::string_view::npos || containsIgnoringCase (declaration, "SYSTEM")
                || containsIgnoringCase (declaration, "PUBLIC"))
                return false;
            i = end + 1;
        }
        else if (text.compare (i, 2, "<!") == 0)
        {
            return false; // entity or element declarations outside a document type
        }
        else
        {
            const auto end = endOfTag (text, i);
            if (end == std::string_view::npos)
                return false;
            if (text.compare (i, 2, "</") == 0)
                --depth;
            else if (text[end - 1] != '/' && ++depth > SkinLimits::deepestNesting)
                return false;
            i = end + 1;
        }
    }
    return true;
}

bool isSafeSkinDocument (const juce::XmlElement& root)
{
    // Every element in document order (the order in which the renderer looks an id up), with
    // its parent; built without recursion.
    struct Node
    {
        const juce::XmlElement* element;
        int parent;
        std::vector<int> children;
        int linked = -1;
    };
    std::vector<Node> nodes;
    std::vector<std::pair<const juce::XmlElement*, int>> pending { { &root, -1 } };

    while (! pending.empty())
    {
        const auto [element, parent] = pending.back();
        pending.pop_back();

        if (element->getTagNameWithoutNamespace().equalsIgnoreCase ("image"))
            return false; // an embedded picture of any size would be decoded

        const int index = static_cast<int> (nodes.size());
        nodes.push_back ({ element, parent, {}, -1 });
        if (parent >= 0)
            nodes[static_cast<std::size_t> (parent)].children.push_back (index);

        if (static_cast<juce::int64> (nodes.size()) > SkinLimits::largestExpandedElements)
            return false;

        // Children are pushed last first, so that they come off in document order.
        std::vector<const juce::XmlElement*> children;
        for (auto* child : element->getChildIterator())
            if (! child->isTextElement())
                children.push_back (child);
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            pending.push_back ({ *c, index });
    }

    std::unordered_map<juce::String, int> firstWithId;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        if (const auto id = nodes[i].element->getStringAttribute ("id"); id.isNotEmpty())
            firstWithId.emplace (id, static_cast<int> (i));

    for (auto& node : nodes)
    {
        const auto target = linkTarget (*node.element);
        if (target.isEmpty())
            continue;
        const auto found = firstWithId.find (target);
        if (found == firstWithId.end())
            continue;
        node.linked = found->second;

        // A <use> of itself or of an element that contains it never ends.
        for (int a = static_cast<int> (&node - nodes.data()); a >= 0; a = nodes[static_cast<std::size_t> (a)].parent)
            if (a == node.linked)
                return false;
    }

    // The number of elements once every link is followed, counted without recursion. A link
    // back into an element being counted is a loop; a count past the limit is an expansion
    // that would take the renderer too long (links of links multiply).
    enum class State : std::uint8_t { unseen, counting, counted };
    std::vector<State> state (nodes.size(), State::unseen);
    std::vector<juce::int64> expanded (nodes.size(), 0);
    std::vector<int> stack { 0 };

    while (! stack.empty())
    {
        const int n = stack.back();
        auto& node = nodes[static_cast<std::size_t> (n)];
        auto& s = state[static_cast<std::size_t> (n)];

        if (s == State::counted)
        {
            stack.pop_back();
            continue;
        }

        if (s == State::unseen)
        {
            s = State::counting;
            for (int c : node.children)
                stack.push_back (c);
            if (node.linked >= 0)
            {
                if (state[static_cast<std::size_t> (node.linked)] == State::counting)
                    return false;
                stack.push_back (node.linked);
            }
            continue;
        }

        // Everything below this element is counted.
        juce::int64 total = 1;
        for (int c : node.children)
            total += expanded[static_cast<std::size_t> (c)];
        if (node.linked >= 0)
            total += expanded[static_cast<std::size_t> (node.linked)];
        expanded[static_cast<std::size_t> (n)] = std::min (total, SkinLimits::largestExpandedElements + 1);
        if (total > SkinLimits::largestExpandedElements)
            return false;
        s = State::counted;
        stack.pop_back();
    }
    return true;
}

SkinPicture skinPictureFromText (const juce::String& text)
{
    if (! isSafeSkinMarkup (text))
        return refused (invalidSkinMessage);

    juce::XmlDocument document (text);
    const auto root = document.getDocumentElement();
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("svg") || ! isSafeSkinDocument (*root))
        return refused (invalidSkinMessage);

    juce::StringArray viewBox;
    viewBox.addTokens (root->getStringAttribute ("viewBox"), " ,\t\r\n", {});
    viewBox.removeEmptyStrings();

    const auto is = [] (const juce::String& text, double value, bool allowPixels)
    {
        const auto number = plainNumber (text, allowPixels);
        return number.has_value() && *number == value;
    };

    if (viewBox.size() != 4 || ! is (viewBox[0], 0.0, false) || ! is (viewBox[1], 0.0, false)
        || ! is (viewBox[2], pictureWidth, false) || ! is (viewBox[3], pictureHeight, false)
        || ! is (root->getStringAttribute ("width"), pictureWidth, true)
        || ! is (root->getStringAttribute ("height"), pictureHeight, true))
        return refused (skinSizeMessage);

    auto drawable = juce::Drawable::createFromSVG (*root);
    if (drawable == nullptr)
        return refused (unrenderableSkinMessage);
    return { std::move (drawable), juce::Result::ok() };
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
        return refused (invalidSkinMessage);
    return skinPictureFromText (juce::String::createStringFromData (data->getData(), static_cast<int> (data->getSize())));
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
