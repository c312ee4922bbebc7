// XML from outside before the parser sees it: the check reads the markup as the framework's
// parser does and refuses document types, entities of their own and deep nesting; a state blob
// it refuses changes nothing, even one that would overflow a small host thread's stack.

#include "ProcessorHarness.h"
#include "plugin/processor/CheckedXml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <string>

using wave::plugin::deepestXmlNesting;
using wave::plugin::isPlainXml;
using wave::test::ProcessorTest;

namespace
{
juce::String nested (int levels, const juce::String& inner = {})
{
    std::string open, close;
    for (int i = 0; i < levels; ++i)
    {
        open += "<a>";
        close += "</a>";
    }
    return juce::String (open) + inner + juce::String (close);
}

// Elements: `count` times `make (i)`, inside <r> ... </r> (with the root's own attributes).
juce::String document (int count, const std::function<std::string (int)>& make, const std::string& rootAttributes = {})
{
    std::string text = "<r" + rootAttributes + ">";
    for (int i = 0; i < count; ++i)
        text += make (i);
    return juce::String (text + "</r>");
}

// ` a0="" a1="" ...`: `count` attributes named from `first` on.
std::string attributes (int count, int first = 0, const char* prefix = "a")
{
    std::string text;
    for (int i = first; i < first + count; ++i)
        text += " " + std::string (prefix) + std::to_string (i) + "=\"\"";
    return text;
}

// The framework's binary wrapper around raw bytes: magic, length, the bytes and a NUL.
juce::MemoryBlock rawBlobOf (const std::string& bytes)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) bytes.size() + 1);
    out.write (bytes.data(), bytes.size());
    out.writeByte (0);
    return out.getMemoryBlock();
}

juce::MemoryBlock blobOf (const juce::String& text)
{
    return rawBlobOf (text.toStdString());
}

// Runs `work` on a thread with a stack of `stackBytes`, as a host's worker thread would.
void onThreadWithStack (std::size_t stackBytes, std::function<void()> work)
{
    struct Worker : juce::Thread
    {
        Worker (std::size_t bytes, std::function<void()> w) : juce::Thread ("host worker", bytes), job (std::move (w)) {}
        void run() override { job(); }
        std::function<void()> job;
    } worker (stackBytes, std::move (work));
    ASSERT_TRUE (worker.startThread());
    ASSERT_TRUE (worker.waitForThreadToExit (60000));
}

// A text and whether the check takes it for plain XML.
struct XmlCase
{
    const char* what;
    juce::String text;
    bool plain;
};

// The check's verdict on each case, and the parser reads what the check accepts.
void expectVerdicts (std::span<const XmlCase> cases)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isPlainXml (c.text), c.plain);
        if (c.plain)
            EXPECT_NE (juce::parseXML (c.text), nullptr) << "the parser reads what the check accepts";
    }
}

float wavetableOf (VantrelAudioProcessor& p)
{
    return p.getParameterTree().getParameter ("wavetable")->convertFrom0to1 (p.getParameterTree().getParameter ("wavetable")->getValue());
}

// The processor's saved state with the wavetable set to 77, as one line of XML without a header,
// for a host to hand back.
void saveWithWavetable77 (VantrelAudioProcessor& p, juce::String& text)
{
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* wavetable = xml->getChildByAttribute ("id", "wavetable");
    ASSERT_NE (wavetable, nullptr);
    wavetable->setAttribute ("value", 77);
    text = xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
}
} // namespace

TEST (CheckedXml, ReadsTheMarkupAsTheParserDoesAndRefusesWhatItWouldReadOtherwise)
{
    const juce::String deepest = nested (deepestXmlNesting);
    const juce::String tooDeep = nested (deepestXmlNesting + 1);
    const XmlCase cases[] {
        { "a saved state's shape", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<WaveState a=\"1\" b='x &amp; &LT; &#65; &#x42;'>"
                                   "<PARAM id=\"wavetable\" value=\"3\"/>\n</WaveState>", true },
        { "comments, instructions and CDATA", "<!-- c --><?pi <b>?><r><!-- <a><a> --><![CDATA[<a><a>]]>t&gt;<?x <a>?></r>", true },
        { "nesting at the bound", deepest, true },
        { "nesting one beyond the bound", tooDeep, false },
        { "deep nesting in text that follows", "<r>" + tooDeep + "</r>", false },
        { "tags inside a CDATA section do not count", nested (deepestXmlNesting - 1, "<![CDATA[" + nested (100) + "]]>"), true },
        { "tags inside a comment do not count", nested (deepestXmlNesting - 1, "<!--" + nested (100) + "-->"), true },
        { "tags inside an attribute value do not count", "<r v=\"" + nested (100).replace ("<", "&lt;") + "\"/>", true },
        { "document type", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", false },
        { "document type after a comment", "<!-- c --><!DOCTYPE r SYSTEM \"/dev/zero\"><r/>", false },
        { "document type inside the element", "<r><!DOCTYPE r></r>", false },
        { "an entity of its own", "<r>&e;</r>", false },
        { "an entity of its own in an attribute", "<r v=\"&e;\"/>", false },
        // Without a document type the parser hands the name of an unknown entity back as text,
        // and text that begins with '<' is read as elements: nesting the check must not miss.
        { "markup hidden in an entity name", "<r>&" + nested (200) + ";</r>", false },
        { "a character reference that swallows an end tag", "<r><a>&#1</a>;</a></r>", false },
        { "an empty character reference", "<r>&#;</r>", false },
        { "an attribute without quotes", "<r v=1><a></a></r>", false },
        { "an attribute without a value", "<r v><a></a></r>", false },
        { "white space after '<'", "<r>< a></a></r>", false },
        { "a comment inside a tag", "<r <!-- c --> v=\"1\"/>", false },
        { "an unended comment", "<r><!-- </r>", false },
        { "an unended end tag", "<r></r", false },
        { "an unended document", "<r><a/>", false },
        { "an unended attribute", "<r v=\"1/>", false },
        { "no element", "   ", false },
        { "text before the element", "x<r/>", false },
        { "an empty document element", "<r/>", true },
        { "trailing text after the document element is not read", "<r/>&e;<<<", true },
    };
    expectVerdicts (cases);

    // A file's bytes as the parser reads a file: byte order marks.
    const juce::String doc = "<r><a/></r>";
    juce::MemoryBlock utf8 ("\xEF\xBB\xBF", 3);
    utf8.append (doc.toRawUTF8(), doc.getNumBytesAsUTF8());
    EXPECT_TRUE (wave::plugin::isPlainXmlFile (utf8));
    const juce::String typed = "<!DOCTYPE r SYSTEM \"/dev/zero\"><r>&x;</r>";
    juce::MemoryBlock doctype ("\xEF\xBB\xBF", 3);
    doctype.append (typed.toRawUTF8(), typed.getNumBytesAsUTF8());
    EXPECT_FALSE (wave::plugin::isPlainXmlFile (doctype));
}

TEST (CheckedXml, BreadthIsBoundedBeforeTheParserSeesIt)
{
    using namespace wave::plugin;
    const auto emptyChild = [] (int) { return std::string ("<a/>"); };
    const auto childAndText = [] (int) { return std::string ("<a/>x"); };
    // Children with 256 attributes each, named a<first>.. from where the last child stopped.
    const auto spread = [] (int total)
    {
        return [total] (int i) { return "<c" + attributes (std::min (mostXmlAttributesOnAnElement, total - i * mostXmlAttributesOnAnElement), i * mostXmlAttributesOnAnElement) + "/>"; };
    };
    const int namesBesideAttributes = 2; // "r" and "c"
    const int perElement = mostXmlAttributesOnAnElement;
    const XmlCase cases[] {
        { "attributes on an element at the bound", document (0, {}, attributes (perElement)), true },
        { "one attribute more", document (0, {}, attributes (perElement + 1)), false },
        { "one attribute more on a child", document (1, [] (int) { return "<c" + attributes (mostXmlAttributesOnAnElement + 1) + "/>"; }), false },
        { "elements at the bound", document (mostXmlElements - 1, emptyChild), true },
        { "one element more", document (mostXmlElements, emptyChild), false },
        { "text runs count as elements", document ((mostXmlElements + 1) / 2, childAndText), false },
        { "CDATA sections count as elements", document (mostXmlElements, [] (int) { return std::string ("<![CDATA[x]]>"); }), false },
        { "distinct names at the bound", document (4, spread (mostXmlNames - namesBesideAttributes)), true },
        { "one distinct name more", document (4, spread (mostXmlNames - namesBesideAttributes + 1)), false },
        { "attributes in all at the bound", document (mostXmlAttributes / perElement, [] (int) { return "<c" + attributes (mostXmlAttributesOnAnElement) + "/>"; }), true },
        { "one attribute more in all", document (mostXmlAttributes / perElement, [] (int) { return "<c" + attributes (mostXmlAttributesOnAnElement) + "/>"; }, attributes (1, 0, "b")), false },
        { "names repeated do not count again", document (mostXmlElements - 1, [] (int i) { return "<a" + attributes (2, i % 3) + "/>"; }), true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isPlainXml (c.text), c.plain);
        if (c.plain)
            EXPECT_NE (juce::parseXML (c.text), nullptr);
    }
}

TEST (CheckedXml, TextThatIsNotWellFormedUtf8IsRefusedBeforeItIsWalked)
{
    // Raw bytes, as a host's blob or a settings file brings them. The framework's UTF-8 pointer
    // steps over as many bytes as a lead byte announces: over the text's end, when they are not there.
    const struct
    {
        const char* what;
        std::string bytes;
        bool plain;
    } cases[] {
        { "a lead byte at the end of the text", "<WaveState>\xF1", false },
        { "a lead byte at the end of an attribute", "<WaveState v=\"\xF1", false },
        { "a lead byte after the document element", "<r/>\xF1", false },
        { "a lead byte without its continuation", "<r v=\"\xC3\"/>", false },
        { "a stray continuation byte", "<r>\x80</r>", false },
        { "an overlong form", "<r>\xE0\x80\xBC</r>", false },
        { "an encoded surrogate", "<r>\xED\xA0\x80</r>", false },
        { "above U+10FFFF", "<r>\xF4\x90\x80\x80</r>", false },
        { "a byte no UTF-8 holds", "<r>\xFF</r>", false },
        { "two, three and four bytes", "<r v=\"\xC3\xA4\xE2\x82\xAC\xF0\x9D\x84\x9E\">\xC3\xA4</r>", true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // In a buffer of exactly its size, so that a read past its end is a read out of bounds.
        auto text = std::make_unique<char[]> (c.bytes.size() + 1);
        std::memcpy (text.get(), c.bytes.c_str(), c.bytes.size() + 1);
        EXPECT_EQ (wave::plugin::isPlainXml (juce::String::CharPointerType (text.get())), c.plain);

        juce::MemoryBlock file (c.bytes.data(), c.bytes.size());
        EXPECT_EQ (wave::plugin::isPlainXmlFile (file), c.plain);

        const auto blob = rawBlobOf (c.bytes);
        EXPECT_EQ (wave::plugin::xmlFromCheckedBinary (blob.getData(), (int) blob.getSize()) != nullptr, c.plain);
        // The text cut at the end of the host's block, without its NUL.
        EXPECT_EQ (wave::plugin::xmlFromCheckedBinary (blob.getData(), (int) blob.getSize() - 1) != nullptr, c.plain);
    }
}

TEST (CheckedXml, TheBinaryWrapperIsReadAsTheFrameworkReadsIt)
{
    juce::XmlElement root ("WaveState");
    root.setAttribute ("x", 5);
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    const auto xml = wave::plugin::xmlFromCheckedBinary (blob.getData(), (int) blob.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getIntAttribute ("x"), 5);

    for (const auto& text : { juce::String ("<!DOCTYPE WaveState><WaveState/>"), "<WaveState>" + nested (5000) + "</WaveState>" })
    {
        const auto b = blobOf (text);
        EXPECT_EQ (wave::plugin::xmlFromCheckedBinary (b.getData(), (int) b.getSize()), nullptr);
    }
    EXPECT_EQ (wave::plugin::xmlFromCheckedBinary (blob.getData(), 8), nullptr);
    EXPECT_EQ (wave::plugin::xmlFromCheckedBinary (nullptr, 100), nullptr);
}

TEST_F (ProcessorTest, ADeeplyNestedOrTypedStateIsRefusedOnASmallHostStackAndChangesNothing)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    ASSERT_FLOAT_EQ (wavetableOf (*p), 1.0f);

    // A state that sets the wavetable to 77, as a host would hand it back.
    juce::String text;
    ASSERT_NO_FATAL_FAILURE (saveWithWavetable77 (*p, text));
    const auto body = text.fromFirstOccurrenceOf (">", true, false).substring (1);
    const auto head = text.upToFirstOccurrenceOf (">", true, false);

    const struct
    {
        const char* what;
        juce::String text;
    } refused[] {
        // 300 KB of nesting: the parser's recursion would overflow a 512 KiB stack many times over.
        { "deep nesting", head + nested (50000) + body },
        { "a document type", "<!DOCTYPE WaveState [<!ENTITY e \"&e;\">]>" + text },
        { "an external document type", "<!DOCTYPE WaveState SYSTEM \"/dev/zero\">" + text },
        { "an entity of its own", head + "&e;" + body },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.what);
        const auto blob = blobOf (r.text);
        onThreadWithStack (512 * 1024, [&] { p->setStateInformation (blob.getData(), (int) blob.getSize()); });
        EXPECT_FLOAT_EQ (wavetableOf (*p), 1.0f);
    }

    // The same state, plain, restores on the same small stack.
    const auto plain = blobOf (text);
    onThreadWithStack (512 * 1024, [&] { p->setStateInformation (plain.getData(), (int) plain.getSize()); });
    EXPECT_FLOAT_EQ (wavetableOf (*p), 77.0f);
}

TEST (CheckedXml, AnInstructionBeforeTextInsideAnElementIsRefused)
{
    // The framework's parser goes back to the instruction before such text and reads it again,
    // for ever: a state or a settings file holding one would hang the thread that restores it.
    for (const char* text : { "<a><?x?>b</a>", "<a> <?x?> <!-- c --> b</a>", "<a>b<?x?>c</a>" })
        EXPECT_FALSE (isPlainXml (juce::String (text))) << text;
    for (const char* text : { "<a><?x?><b/></a>", "<a><?x?></a>", "<?x?><a>b</a>", "<a><!-- c -->b</a>" })
        EXPECT_TRUE (isPlainXml (juce::String (text))) << text;
}

TEST_F (ProcessorTest, AStateTooBroadToReadQuicklyIsRefusedAndWhatTheStateDoesNotDefineIsDropped)
{
    auto p = makeProcessor();
    p->prepareToPlay (48000.0, 256);
    ASSERT_FLOAT_EQ (wavetableOf (*p), 1.0f);

    juce::String saved;
    ASSERT_NO_FATAL_FAILURE (saveWithWavetable77 (*p, saved));
    const auto text = saved.toStdString();
    const auto headEnd = text.find ('>');
    ASSERT_NE (headEnd, std::string::npos);
    const auto withRootAttributes = [&] (const std::string& more) { return text.substr (0, headEnd) + more + text.substr (headEnd); };
    const auto withChildrenFirst = [&] (const std::string& more) { return text.substr (0, headEnd + 1) + more + text.substr (headEnd + 1); };

    // The sizes at which a host stalled: 100k attributes made every later save take half a
    // minute, 1M names in decreasing order a minute and a half to restore, 400k distinct tag
    // names a quarter of a minute.
    std::string decreasing;
    for (int i = 999999; i >= 0; --i)
        decreasing += " n" + std::to_string (i) + "=\"1\"";
    std::string tags;
    for (int i = 0; i < 400000; ++i)
        tags += "<t" + std::to_string (i) + "/>";
    const struct
    {
        const char* what;
        std::string text;
    } refused[] {
        { "100k attributes", withRootAttributes (attributes (100000, 0, "x")) },
        { "1M names in decreasing order", withRootAttributes (decreasing) },
        { "400k distinct tag names", withChildrenFirst (tags) },
    };
    for (const auto& r : refused)
    {
        SCOPED_TRACE (r.what);
        const auto blob = rawBlobOf (r.text);
        EXPECT_GT (blob.getSize(), 1000000u);
        p->setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_FLOAT_EQ (wavetableOf (*p), 1.0f);
    }

    // Within the bounds: what the state does not define is dropped on restore, so that no save
    // carries it on.
    const auto broad = withChildrenFirst ("<Extra a=\"1\"/><PARAM id=\"noSuchParameter\" value=\"1\"/>")
                           .replace (headEnd, 0, attributes (200, 0, "unknown") + " ecoMode=\"1\"");
    const auto blob = rawBlobOf (std::string (broad).replace (broad.find ("id=\"wavetable\""), 0, "colour=\"red\" "));
    p->setStateInformation (blob.getData(), (int) blob.getSize());
    EXPECT_FLOAT_EQ (wavetableOf (*p), 77.0f);

    juce::MemoryBlock again;
    p->getStateInformation (again);
    const auto out = juce::AudioProcessor::getXmlFromBinary (again.getData(), (int) again.getSize());
    ASSERT_NE (out, nullptr);
    for (int i = 0; i < out->getNumAttributes(); ++i)
    {
        EXPECT_FALSE (out->getAttributeName (i).startsWith ("unknown")) << out->getAttributeName (i);
        EXPECT_NE (out->getAttributeName (i), "ecoMode");
    }
    EXPECT_EQ (out->getNumChildElements(), (int) p->getParameters().size());
    for (auto* child : out->getChildIterator())
    {
        EXPECT_EQ (child->getTagName(), "PARAM");
        EXPECT_EQ (child->getNumAttributes(), 2) << child->getStringAttribute ("id");
        EXPECT_NE (p->getParameterTree().getParameter (child->getStringAttribute ("id")), nullptr);
    }
    EXPECT_EQ (out->getChildByAttribute ("id", "wavetable")->getIntAttribute ("value"), 77);
}
