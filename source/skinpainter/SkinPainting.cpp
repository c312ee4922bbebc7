#include "skinpainter/SkinPainting.h"

#include "plugin/processor/CheckedXml.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #define VANTREL_LINKS_POSIX 1
#else
 #define VANTREL_LINKS_POSIX 0
 #include <filesystem>
#endif

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <vector>

namespace wave::skin
{
namespace
{
bool isPanelSize (const juce::XmlElement& root)
{
    juce::StringArray viewBox;
    viewBox.addTokens (root.getStringAttribute ("viewBox"), " ,\t\r\n", {});
    viewBox.removeEmptyStrings();

    return viewBox.size() == 4 && viewBox[0].getDoubleValue() == 0.0 && viewBox[1].getDoubleValue() == 0.0
        && viewBox[2].getDoubleValue() == panelWidth && viewBox[3].getDoubleValue() == panelHeight
        && root.getStringAttribute ("width").getDoubleValue() == panelWidth
        && root.getStringAttribute ("height").getDoubleValue() == panelHeight;
}

// The renderer's way of naming an element: its tag without a namespace prefix.
bool isTag (const juce::XmlElement& e, const char* name)
{
    return e.getTagNameWithoutNamespace() == name;
}

juce::String linkOf (const juce::XmlElement& e)
{
    return e.hasAttribute ("xlink:href") ? e.getStringAttribute ("xlink:href") : e.getStringAttribute ("href");
}

// The images a skin links to, each read once and embedded as a data: URI.
class LinkedImages
{
public:
    explicit LinkedImages (const juce::File& folder) : folder (folder) {}

    // The link for the renderer: a data: URI as it stands, the file it names embedded, or
    // nothing (the image is left out).
    juce::String linkFor (const juce::String& link)
    {
        if (link.startsWith ("data:"))
            return link;
        if (folder == juce::File())
            return {};
        if (const auto known = embedded.find (link); known != embedded.end())
            return known->second;

        auto& result = embedded[link];
        const auto bytes = readLinkedImage (folder, link);
        if (! bytes.has_value() || total + static_cast<std::int64_t> (bytes->getSize()) > largestLinkedImagesBytes)
            return {};
        total += static_cast<std::int64_t> (bytes->getSize());
        // The renderer decodes what it finds: the type named here only has to be one it takes.
        result = "data:image/png;base64," + juce::Base64::toBase64 (bytes->getData(), bytes->getSize());
        return result;
    }

private:
    juce::File folder;
    std::unordered_map<juce::String, juce::String> embedded;
    std::int64_t total = 0;
};

class Rewriter
{
public:
    Rewriter (const juce::XmlElement& root, const juce::File& folder) : images (folder)
    {
        // The element each id names: the first in document order, as the renderer searches
        // (it passes over <defs> elements themselves, not what they hold).
        std::vector<const juce::XmlElement*> pending { &root };
        while (! pending.empty())
        {
            const auto* e = pending.back();
            pending.pop_back();
            if (e->hasAttribute ("id") && ! e->hasTagName ("defs"))
                byId.try_emplace (e->getStringAttribute ("id"), e);
            std::vector<const juce::XmlElement*> children;
            for (const auto* child : e->getChildIterator())
                children.push_back (child);
            pending.insert (pending.end(), children.rbegin(), children.rend());
        }
    }

    std::unique_ptr<juce::XmlElement> copy (const juce::XmlElement& root)
    {
        auto result = copyElement (root, false, 0);
        return overBudget ? nullptr : std::move (result);
    }

private:
    LinkedImages images;
    std::unordered_map<juce::String, const juce::XmlElement*> byId;
    std::vector<const juce::XmlElement*> path; // the originals the copy is inside, and the elements uses named
    int elements = 0;
    bool overBudget = false;

    bool isOnPath (const juce::XmlElement* e) const
    {
        return std::find (path.begin(), path.end(), e) != path.end();
    }

    std::unique_ptr<juce::XmlElement> copyElement (const juce::XmlElement& from, bool insideUse, int uses)
    {
        if (from.isTextElement())
            return std::unique_ptr<juce::XmlElement> (juce::XmlElement::createTextElement (from.getText()));
        if (++elements > mostElementsWithUses)
        {
            overBudget = true;
            return nullptr;
        }
        if (isTag (from, "use"))
            return replaceUse (from, uses);

        juce::String imageLink;
        const bool isImage = isTag (from, "image");
        if (isImage)
        {
            imageLink = images.linkFor (linkOf (from));
            if (imageLink.isEmpty())
                return nullptr; // left out
        }

        // A <symbol> is drawn only where a use names it, as a group.
        auto to = std::make_unique<juce::XmlElement> (insideUse && isTag (from, "symbol") && path.back() == &from
                                                          ? juce::String ("g")
                                                          : from.getTagName());
        for (int i = 0; i < from.getNumAttributes(); ++i)
        {
            const auto name = from.getAttributeName (i);
            if (insideUse && name == "id")
                continue; // copies keep no ids: the renderer finds the original first, or only it
            if (isImage && (name == "href" || name == "xlink:href"))
                continue;
            to->setAttribute (juce::Identifier (name), from.getAttributeValue (i));
        }
        if (isImage)
            to->setAttribute ("xlink:href", imageLink);
        else if (from.hasAttribute ("href") && ! from.hasAttribute ("xlink:href"))
            to->setAttribute ("xlink:href", from.getStringAttribute ("href"));

        path.push_back (&from);
        std::vector<std::unique_ptr<juce::XmlElement>> children;
        for (const auto* child : from.getChildIterator())
        {
            if (overBudget)
                break;
            if (auto c = copyElement (*child, insideUse, uses))
                children.push_back (std::move (c));
        }
        path.pop_back();
        // Prepending is quick; appending walks the list of children each time.
        for (auto c = children.rbegin(); c != children.rend(); ++c)
            to->prependChildElement (c->release());
        return to;
    }

    std::unique_ptr<juce::XmlElement> replaceUse (const juce::XmlElement& use, int uses)
    {
        const auto link = linkOf (use);
        if (! link.startsWithChar ('#') || uses >= longestUseChain)
            return nullptr;
        const auto found = byId.find (link.substring (1));
        if (found == byId.end() || found->second == &use || isOnPath (found->second))
            return nullptr; // nothing there, or a loop: SVG draws nothing for it

        auto group = std::make_unique<juce::XmlElement> ("g");
        for (int i = 0; i < use.getNumAttributes(); ++i)
        {
            const auto name = use.getAttributeName (i);
            if (name != "x" && name != "y" && name != "width" && name != "height" && name != "href" && name != "xlink:href")
                group->setAttribute (juce::Identifier (name), use.getAttributeValue (i));
        }
        const auto x = use.getStringAttribute ("x").getFloatValue(), y = use.getStringAttribute ("y").getFloatValue();
        if ((x != 0.0f || y != 0.0f) && std::isfinite (x) && std::isfinite (y))
            group->setAttribute ("transform", (use.getStringAttribute ("transform") + " translate(" + juce::String (x) + " "
                                               + juce::String (y) + ")").trim());

        path.push_back (&use);
        path.push_back (found->second);
        auto copy = copyElement (*found->second, true, uses + 1);
        path.pop_back();
        path.pop_back();
        if (copy != nullptr)
            group->addChildElement (copy.release());
        return group;
    }
};
} // namespace

std::optional<juce::MemoryBlock> readLinkedImage (const juce::File& folder, const juce::String& link, std::int64_t largestBytes)
{
    // A path down from the folder, written with forward slashes: no absolute path, no scheme or
    // drive (a colon), no backslash, no step up.
    if (folder == juce::File() || link.isEmpty() || link.startsWithChar ('/') || link.containsAnyOf (":\\")
        || link.length() > 4096)
        return std::nullopt;
    juce::StringArray steps;
    steps.addTokens (link, "/", {});
    steps.removeEmptyStrings (false);
    steps.removeString (".");
    if (steps.isEmpty() || steps.contains (".."))
        return std::nullopt;

#if VANTREL_LINKS_POSIX
    struct Descriptor
    {
        int fd = -1;
        ~Descriptor()
        {
            if (fd >= 0)
                ::close (fd);
        }
    };
    Descriptor at;
    at.fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (at.fd < 0)
        return std::nullopt;
    // Each step opened from the one before, never through a link; the file itself without
    // waiting (a pipe or a device would otherwise hold the open).
    for (int i = 0; i < steps.size(); ++i)
    {
        const bool last = i == steps.size() - 1;
        const int flags = O_RDONLY | O_NOFOLLOW | O_CLOEXEC | (last ? O_NONBLOCK | O_NOCTTY : O_DIRECTORY);
        Descriptor next;
        next.fd = ::openat (at.fd, steps[i].toRawUTF8(), flags);
        if (next.fd < 0)
            return std::nullopt;
        std::swap (at.fd, next.fd);
    }
    struct stat info {};
    if (::fstat (at.fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0 || info.st_size > largestBytes)
        return std::nullopt;
    juce::MemoryBlock bytes (static_cast<std::size_t> (info.st_size));
    std::size_t got = 0;
    while (got < bytes.getSize())
    {
        const auto n = ::read (at.fd, static_cast<char*> (bytes.getData()) + got, bytes.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t> (n);
    }
    bytes.setSize (got);
    return bytes;
#else
    namespace fs = std::filesystem;
    auto path = fs::path (folder.getFullPathName().toStdString());
    for (const auto& step : steps)
    {
        path /= step.toStdString();
        std::error_code error;
        if (fs::is_symlink (fs::symlink_status (path, error)) || error)
            return std::nullopt;
    }
    std::error_code error;
    if (! fs::is_regular_file (fs::symlink_status (path, error)) || error)
        return std::nullopt;
    const auto size = fs::file_size (path, error);
    if (error || static_cast<std::int64_t> (size) > largestBytes)
        return std::nullopt;
    juce::MemoryBlock bytes;
    if (! juce::File (juce::String (path.string())).loadFileAsData (bytes))
        return std::nullopt;
    return bytes;
#endif
}

std::unique_ptr<juce::XmlElement> rewriteForRenderer (const juce::XmlElement& root, const juce::File& folder)
{
    return Rewriter (root, folder).copy (root);
}

PreparedSkin prepareSkin (const juce::String& text, const juce::File& folder)
{
    PreparedSkin prepared;
    const auto refuse = [&prepared] (Verdict verdict, const char* reason)
    {
        prepared.root.reset();
        prepared.verdict = verdict;
        prepared.reason = reason;
        return std::move (prepared);
    };

    if (! wave::plugin::isPlainXml (text.getCharPointer(), wave::plugin::XmlAllowance { deepestNesting, true, false }))
        return refuse (Verdict::notPlainXml, "not plain XML");
    const auto parsed = juce::XmlDocument (text).getDocumentElement();
    if (parsed == nullptr)
        return refuse (Verdict::notPlainXml, "not XML");
    if (! parsed->getTagName().equalsIgnoreCase ("svg"))
        return refuse (Verdict::notSvg, "the root element is not <svg>");
    if (! isPanelSize (*parsed))
        return refuse (Verdict::wrongSize, "not the panel's size");

    prepared.root = rewriteForRenderer (*parsed, folder);
    if (prepared.root == nullptr)
        return refuse (Verdict::tooMuchMemory, "more elements than a panel may use once every <use> is drawn");
    prepared.root->setAttribute ("width", panelWidth);
    prepared.root->setAttribute ("height", panelHeight);
    return prepared;
}

std::unique_ptr<juce::Drawable> buildSkin (const juce::XmlElement& preparedRoot)
{
    return juce::Drawable::createFromSVG (preparedRoot);
}

juce::Image drawSkin (const juce::Drawable& drawable, int width)
{
    juce::Image image (juce::Image::RGB, width, pictureHeightFor (width), false, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (juce::Colours::black);

    // The picture is mapped by its view box (the content area of the renderer's outer group),
    // as the editor maps its built-in picture: a stroke that pokes out of the frame or a margin
    // left empty does not stretch or shift it.
    auto area = drawable.getDrawableBounds();
    if (const auto* composite = dynamic_cast<const juce::DrawableComposite*> (&drawable))
        if (const auto content = composite->getContentArea(); ! content.isEmpty())
            area = content;
    const auto target = image.getBounds().toFloat();
    const auto transform = area.isEmpty() || ! area.isFinite()
                               ? juce::AffineTransform()
                               : juce::AffineTransform::fromTargetPoints (area.getTopLeft(), target.getTopLeft(), area.getTopRight(),
                                                                          target.getTopRight(), area.getBottomLeft(),
                                                                          target.getBottomLeft());
    drawable.draw (g, 1.0f, transform);
    return image;
}
} // namespace wave::skin
