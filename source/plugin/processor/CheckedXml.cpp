#include "plugin/processor/CheckedXml.h"

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace wave::plugin
{
namespace
{
using Pointer = juce::String::CharPointerType;

// The characters the parser takes into a tag or attribute name.
bool isNameCharacter (juce::juce_wchar c) noexcept
{
    if (c < 128)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == ':'
               || c == '.';
    return c >= 160 && juce::CharacterFunctions::isLetterOrDigit (c);
}

Pointer endOfName (Pointer p) noexcept
{
    while (isNameCharacter (*p))
        ++p;
    return p;
}

// Past a comment ("<!--" ... "-->") or a processing instruction ("<?" ... "?>") at p, as the
// parser skips them; false when it does not end.
bool skipCommentOrInstruction (Pointer& p) noexcept
{
    const bool comment = p[1] == '!';
    p += comment ? 4 : 2;
    const auto end = p.indexOf (juce::CharPointer_ASCII (comment ? "-->" : "?>"));
    if (end < 0)
        return false;
    p += end + (comment ? 3 : 2);
    return true;
}

bool startsComment (Pointer p) noexcept { return p[0] == '<' && p[1] == '!' && p[2] == '-' && p[3] == '-'; }

// White space, comments and processing instructions between markup, as the parser skips them;
// false at the end of the text or in one that does not end. `passedInstruction`, when given, is
// set when a processing instruction was among them.
bool skipMisc (Pointer& p, bool* passedInstruction = nullptr) noexcept
{
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        if (p.isEmpty())
            return false;
        if (startsComment (p) || (p[0] == '<' && p[1] == '?'))
        {
            if (passedInstruction != nullptr && p[1] == '?')
                *passedInstruction = true;
            if (! skipCommentOrInstruction (p))
                return false;
            continue;
        }
        return true;
    }
}

// Past an entity reference at p ('&'). Only the forms the parser reads without a document type
// and consumes exactly as written: the five predefined names (any case, as the parser compares
// them) and decimal or hexadecimal character references closed by ';'.
bool skipEntity (Pointer& p) noexcept
{
    ++p;
    for (const char* name : { "amp;", "quot;", "apos;", "lt;", "gt;" })
    {
        const auto length = (int) std::strlen (name);
        if (p.compareIgnoreCaseUpTo (juce::CharPointer_ASCII (name), length) == 0)
        {
            p += length;
            return true;
        }
    }
    if (*p != '#')
        return false;
    ++p;
    const bool hex = *p == 'x' || *p == 'X';
    if (hex)
        ++p;
    int digits = 0;
    for (; *p != ';'; ++p)
    {
        const bool digit = hex ? juce::CharacterFunctions::getHexDigitValue (*p) >= 0 : (*p >= '0' && *p <= '9');
        if (! digit || ++digits > (hex ? 8 : 12))
            return false;
    }
    if (digits == 0)
        return false;
    ++p;
    return true;
}

// What the document holds so far, against the breadth bounds.
struct Breadth
{
    bool bounded = true;
    int elements = 0;
    int attributes = 0;
    std::unordered_set<std::string_view> names;

    // A new element or text node; false past the bound.
    bool addElement() noexcept { return ! bounded || ++elements <= mostXmlElements; }

    // A tag or attribute name from `start` to `end`; false when it is one distinct name too many.
    bool addName (Pointer start, Pointer end)
    {
        if (! bounded)
            return true;
        const std::string_view name (start.getAddress(), (std::size_t) (end.getAddress() - start.getAddress()));
        if (names.count (name) != 0)
            return true;
        if ((int) names.size() >= mostXmlNames)
            return false;
        names.insert (name);
        return true;
    }
};

enum class Tag
{
    refused,
    empty,  // "<name .../>"
    opened, // "<name ...>": its content follows
};

// A start tag whose name begins at p (just after '<'): its attributes, each name="value" or
// name='value', separated by white space only.
Tag readStartTag (Pointer& p, Breadth& breadth)
{
    const auto name = p;
    p = endOfName (p);
    if (! breadth.addElement() || ! breadth.addName (name, p))
        return Tag::refused;
    int attributesHere = 0;
    for (;;)
    {
        p.incrementToEndOfWhitespace();
        const auto c = *p;
        if (c == '/' && p[1] == '>')
        {
            p += 2;
            return Tag::empty;
        }
        if (c == '>')
        {
            ++p;
            return Tag::opened;
        }
        if (! isNameCharacter (c))
            return Tag::refused;

        if (breadth.bounded && (++attributesHere > mostXmlAttributesOnAnElement || ++breadth.attributes > mostXmlAttributes))
            return Tag::refused;
        const auto attribute = p;
        p = endOfName (p);
        if (! breadth.addName (attribute, p))
            return Tag::refused;
        p.incrementToEndOfWhitespace();
        if (*p != '=')
            return Tag::refused;
        ++p;
        p.incrementToEndOfWhitespace();
        const auto quote = *p;
        if (quote != '"' && quote != '\'')
            return Tag::refused; // the parser would end the element here and read on as text
        ++p;
        for (;;)
        {
            const auto v = *p;
            if (v == 0)
                return Tag::refused;
            if (v == quote)
            {
                ++p;
                break;
            }
            if (v == '&')
            {
                if (! skipEntity (p))
                    return Tag::refused;
                continue;
            }
            ++p;
        }
    }
}
} // namespace

bool isWellFormedUtf8 (const char* bytes, std::size_t size) noexcept
{
    const auto* b = reinterpret_cast<const unsigned char*> (bytes);
    if (b == nullptr)
        return true;
    std::size_t i = 0;
    while (i < size && b[i] != 0)
    {
        const unsigned lead = b[i];
        if (lead < 0x80)
        {
            ++i;
            continue;
        }
        // The length of the sequence and the range of its second byte (which rules out overlong
        // forms, surrogates and values above U+10FFFF).
        std::size_t length = 0;
        unsigned low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        else
            return false;

        if (size - i < length)
            return false;
        if (b[i + 1] < low || b[i + 1] > high)
            return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((b[i + k] & 0xC0) != 0x80)
                return false;
        i += length;
    }
    return true;
}

bool isPlainXml (Pointer p, int deepest)
{
    return isPlainXml (p, XmlAllowance { deepest, false, true });
}

bool isPlainXml (Pointer p, const XmlAllowance& allowance)
{
    const int deepest = allowance.deepest;

    // Every step below moves by whole characters: the text must hold nothing but whole ones.
    if (! isWellFormedUtf8 (p.getAddress(), (std::size_t) -1))
        return false;

    Breadth breadth;
    breadth.bounded = allowance.boundedBreadth;

    // Before the document element: white space, comments and processing instructions (the XML
    // declaration among them). A document type would come here: "<!" that opens no comment is
    // refused, wherever it stands, unless it is allowed, and then only as the parser reads it:
    // once, after the declaration and what may follow it, up to the first '>', with no markup
    // (which would nest) and no internal subset inside.
    if (! skipMisc (p))
        return false;
    if (allowance.documentTypeWithoutDeclarations
        && juce::CharacterFunctions::compareUpTo (p, juce::CharPointer_ASCII ("<!DOCTYPE"), 9) == 0)
    {
        p += 9;
        for (;; ++p)
        {
            const auto c = *p;
            if (c == 0 || c == '<' || c == '[')
                return false;
            if (c == '>')
                break;
        }
        ++p;
        if (! skipMisc (p))
            return false;
    }
    if (*p != '<' || ! isNameCharacter (p[1]))
        return false;
    ++p;
    auto tag = readStartTag (p, breadth);
    if (tag != Tag::opened)
        return tag == Tag::empty;

    // The content of the open elements, one level at a time, without recursion.
    int depth = 1;
    if (depth > deepest)
        return false;
    while (depth > 0)
    {
        // Inside an element the parser skips an instruction only on its way to markup: before
        // text it goes back to where the skipping began, reads the instruction as the end of an
        // empty text, and starts again there, for ever.
        bool passedInstruction = false;
        if (! skipMisc (p, &passedInstruction) || (passedInstruction && *p != '<'))
            return false;

        if (*p == '<')
        {
            const auto next = p[1];
            if (next == '/')
            {
                // The parser takes everything up to the next '>' as the end tag.
                const auto end = p.indexOf ((juce::juce_wchar) '>');
                if (end < 0)
                    return false;
                p += end + 1;
                --depth;
                continue;
            }
            if (next == '!')
            {
                if (juce::CharacterFunctions::compareUpTo (p + 2, juce::CharPointer_ASCII ("[CDATA["), 7) != 0)
                    return false;
                if (! breadth.addElement())
                    return false;
                p += 9;
                for (;; ++p)
                {
                    if (*p == 0)
                        return false;
                    if (*p == ']' && p[1] == ']' && p[2] == '>')
                        break;
                }
                p += 3;
                continue;
            }
            if (! isNameCharacter (next))
                return false;
            ++p;
            tag = readStartTag (p, breadth);
            if (tag == Tag::refused)
                return false;
            if (tag == Tag::opened && ++depth > deepest)
                return false;
            continue;
        }

        // Text up to the next markup; comments inside it are skipped as the parser skips them.
        if (! breadth.addElement())
            return false;
        for (;;)
        {
            const auto c = *p;
            if (c == 0)
                return false;
            if (c == '<')
            {
                if (! startsComment (p))
                    break;
                if (! skipCommentOrInstruction (p))
                    return false;
                continue;
            }
            if (c == '&')
            {
                if (! skipEntity (p))
                    return false;
                continue;
            }
            ++p;
        }
    }
    return true;
}

bool isPlainXml (const juce::String& text, int deepest)
{
    return isPlainXml (text.getCharPointer(), deepest);
}

bool isPlainXmlFile (const juce::MemoryBlock& fileBytes, int deepest)
{
    return isPlainXmlFile (fileBytes, XmlAllowance { deepest, false });
}

bool isPlainXmlFile (const juce::MemoryBlock& fileBytes, const XmlAllowance& allowance)
{
    // As juce::XmlDocument reads a file: text of up to two bytes is no document; a UTF-16 text
    // (by its byte order mark) is converted; anything else is read in place as UTF-8, after its
    // byte order mark, up to the first NUL.
    if (fileBytes.getSize() <= 2)
        return false;
    juce::MemoryBlock text (fileBytes);
    text.append ("", 1);
    const auto* chars = static_cast<const char*> (text.getData());
    if (juce::CharPointer_UTF16::isByteOrderMarkBigEndian (chars) || juce::CharPointer_UTF16::isByteOrderMarkLittleEndian (chars))
        return isPlainXml (juce::String::createStringFromData (text.getData(), (int) text.getSize()).getCharPointer(), allowance);
    if (juce::CharPointer_UTF8::isByteOrderMark (chars))
        chars += 3;
    return isPlainXml (Pointer (chars), allowance);
}

std::unique_ptr<juce::XmlElement> parseCheckedXml (const juce::String& text)
{
    if (! isPlainXml (text))
        return {};
    return juce::XmlDocument (text).getDocumentElement();
}

std::unique_ptr<juce::XmlElement> xmlFromCheckedBinary (const void* data, int sizeInBytes)
{
    // The framework's wrapper, read as juce::AudioProcessor::getXmlFromBinary reads it.
    constexpr juce::uint32 magic = 0x21324356;
    if (data == nullptr || sizeInBytes <= 8 || juce::ByteOrder::littleEndianInt (data) != magic)
        return {};
    const auto length = (int) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (length <= 0)
        return {};
    // The text is checked as bytes before it becomes a string: the string's own copy would read
    // past the host's block behind a lead byte at its end.
    const auto* text = static_cast<const char*> (data) + 8;
    const auto textBytes = juce::jmin (sizeInBytes - 8, length);
    if (! isWellFormedUtf8 (text, (std::size_t) textBytes))
        return {};
    return parseCheckedXml (juce::String::fromUTF8 (text, textBytes));
}
} // namespace wave::plugin
