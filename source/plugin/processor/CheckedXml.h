#pragma once

// XML from outside (a host's state blob, the standalone program's settings file) checked before
// the framework's parser sees it.
//
// The framework's XmlDocument reads elements by recursion, one level of the call stack per level
// of nesting, with no limit: a few kilobytes of nested tags overflow a host thread's stack. It
// also reads a document type: an internal subset defines entities (which may refer to each other
// or to themselves), and an external one is read from any file it names (/dev/zero never ends).
// The check walks the markup iteratively, the way the parser will, and accepts only what the
// parser reads plainly: no document type, no entity but the five predefined ones and character
// references, and elements nested at most a small depth. Markup the parser would read
// differently from the check (or not at all) is refused rather than guessed at.

#include <juce_core/juce_core.h>

#include <memory>

namespace wave::plugin
{
// Elements nested deeper than this are refused. The machine state is two levels deep and the
// settings file three; the bound leaves room and keeps the parser's recursion shallow.
inline constexpr int deepestXmlNesting = 32;

// True when the text (as the parser reads it, up to its first NUL) holds one element the parser
// would read without a document type, without entities other than &amp; &quot; &apos; &lt; &gt;
// and character references, and with elements nested at most `deepest` levels (the document
// element is level 1). Anything else, malformed markup included, is false. Iterative: its use of
// the stack does not grow with the input.
bool isPlainXml (juce::String::CharPointerType text, int deepest = deepestXmlNesting);
bool isPlainXml (const juce::String& text, int deepest = deepestXmlNesting);

// The same for the bytes of a file, read as juce::XmlDocument reads a file (a UTF-8 or UTF-16
// byte order mark, else UTF-8 in place).
bool isPlainXmlFile (const juce::MemoryBlock& fileBytes, int deepest = deepestXmlNesting);

// What else a document may hold. Files that drawing programs write (panel skins) often start
// with a document type that only names the document and its public definition, which declares
// nothing: the parser keeps its text and reads the definition only to expand an entity it does
// not know, and the check refuses every such entity. A document type that declares anything
// (an internal subset, markup of any kind inside it) is still refused.
struct XmlAllowance
{
    int deepest = deepestXmlNesting;
    bool documentTypeWithoutDeclarations = false;
};

bool isPlainXml (juce::String::CharPointerType text, const XmlAllowance& allowance);
bool isPlainXmlFile (const juce::MemoryBlock& fileBytes, const XmlAllowance& allowance);

// The document element of `text`, parsed only when isPlainXml accepts it; null otherwise.
std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text);

// The framework's binary wrapper of XML state (juce::AudioProcessor::copyXmlToBinary: a magic
// number, a length and the UTF-8 text), unwrapped as juce::AudioProcessor::getXmlFromBinary does
// and parsed only when the text is plain XML; null otherwise.
std::unique_ptr<juce::XmlElement> xmlFromCheckedBinary (const void* data, int sizeInBytes);
} // namespace wave::plugin
