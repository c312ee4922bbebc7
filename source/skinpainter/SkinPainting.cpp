#include "skinpainter/SkinPainting.h"

#include "plugin/processor/CheckedXml.h"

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

class Rewriter
{
public:
    explicit Rewriter (const juce::XmlElement& root)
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

        // A <symbol> is drawn only where a use names it, as a group.
        auto to = std::make_unique<juce::XmlElement> (insideUse && isTag (from, "symbol") && path.back() == &from
                                                          ? juce::String ("g")
                                                          : from.getTagName());
        for (int i = 0; i < from.getNumAttributes(); ++i)
        {
            const auto name = from.getAttributeName (i);
            if (insideUse && name == "id")
                continue; // copies keep no ids: the renderer finds the original first, or only it
            to->setAttribute (juce::Identifier (name), from.getAttributeValue (i));
        }
        if (from.hasAttribute ("href") && ! from.hasAttribute ("xlink:href"))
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

std::unique_ptr<juce::XmlElement> rewriteForRenderer (const juce::XmlElement& root)
{
    return Rewriter (root).copy (root);
}

PreparedSkin prepareSkin (const juce::String& text)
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

    prepared.root = rewriteForRenderer (*parsed);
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
