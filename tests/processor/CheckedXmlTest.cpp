// XML from outside before the parser sees it: the check reads the markup as the framework's
// parser does and refuses document types, entities of their own and deep nesting; a state blob
// it refuses changes nothing, even one that would overflow a small host thread's stack.

#include "ProcessorHarness.h"
#include "plugin/processor/CheckedXml.h"

#include <gtest/gtest.h>

#include <functional>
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

juce::MemoryBlock blobOf (const juce::String& text)
{
    // The framework's binary wrapper: magic, length, UTF-8 text and a NUL.
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int) text.getNumBytesAsUTF8() + 1);
    out.write (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
    return out.getMemoryBlock();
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

float wavetableOf (VantrelAudioProcessor& p)
{
    return p.getParameterTree().getParameter ("wavetable")->convertFrom0to1 (p.getParameterTree().getParameter ("wavetable")->getValue());
}
} // namespace

TEST (CheckedXml, ReadsTheMarkupAsTheParserDoesAndRefusesWhatItWouldReadOtherwise)
{
    const juce::String deepest = nested (deepestXmlNesting);
    const juce::String tooDeep = nested (deepestXmlNesting + 1);
    const struct
    {
        const char* what;
        juce::String text;
        bool plain;
    } cases[] {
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
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (isPlainXml (c.text), c.plain);
        if (c.plain)
            EXPECT_NE (juce::parseXML (c.text), nullptr) << "the parser reads what the check accepts";
    }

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
    juce::MemoryBlock saved;
    p->getStateInformation (saved);
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    auto* wavetable = xml->getChildByAttribute ("id", "wavetable");
    ASSERT_NE (wavetable, nullptr);
    wavetable->setAttribute ("value", 77);
    const auto text = xml->toString (juce::XmlElement::TextFormat().withoutHeader().singleLine());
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
