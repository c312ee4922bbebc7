/*
 * Loads a skin's bytes under a size limit, checks and decodes them, and converts the picture
 * header to and from its byte form. The bytes that readSkinFile returns are what isPlainSkinXml
 * judges and skinText turns into a string, so the check can run before anything is parsed. The
 * functions share no state, and a refused read leaves its reason in whyNot, which a successful one
 * does not touch.
 */
#include "skinpainter/SkinFiles.h"

#include "plugin/processor/CheckedXml.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <sys/stat.h>
 #include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <system_error>

namespace wave::skin
{
std::optional<juce::MemoryBlock> readSkinFile (const juce::File& file, juce::String& whyNot)
{
    const auto limit = static_cast<std::size_t> (largestFileBytes);
    const juce::String tooLarge ("the file is larger than 8 MiB"), notAFile ("the file cannot be read as a regular file");
    if (file.getFullPathName().isEmpty())
    {
        whyNot = notAFile;
        return std::nullopt;
    }

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
    {
        whyNot = notAFile;
        return std::nullopt;
    }
    // Closes the descriptor on every return below, refusals included.
    struct Closer
    {
        int fd;
        ~Closer() { ::close (fd); }
    } closer { fd };

    struct stat info {};
    // A negative size has to be refused here, because the cast to unsigned below would turn it
    // into a huge number.
    if (::fstat (fd, &info) != 0 || ! S_ISREG (info.st_mode) || info.st_size < 0)
    {
        whyNot = notAFile;
        return std::nullopt;
    }
    if (static_cast<std::uint64_t> (info.st_size) > limit)
    {
        whyNot = tooLarge;
        return std::nullopt;
    }

    // One byte more than the size: a file that grew while it was read is caught.
    juce::MemoryBlock data (static_cast<std::size_t> (info.st_size) + 1);
    std::size_t got = 0;
    // One read may deliver fewer bytes than asked, so reading goes on until the buffer is full or
    // no more comes; a call interrupted by a signal is repeated.
    while (got < data.getSize())
    {
        const auto n = ::read (fd, static_cast<char*> (data.getData()) + got, data.getSize() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<std::size_t> (n);
    }
    // For a file of 100 bytes the buffer holds 101: a got of 101 means it grew, while 100 or fewer
    // passes.
    if (got > limit || got > static_cast<std::size_t> (info.st_size))
    {
        whyNot = tooLarge;
        return std::nullopt;
    }
    // Cuts off the spare byte, and the unread tail if the file shrank meanwhile.
    data.setSize (got);
    return data;
#else
    std::error_code error;
    const auto path = std::filesystem::path (file.getFullPathName().toStdString());
    if (! std::filesystem::is_regular_file (path, error) || error)
    {
        whyNot = notAFile;
        return std::nullopt;
    }
    const auto size = std::filesystem::file_size (path, error);
    if (error || size > limit)
    {
        whyNot = error ? notAFile : tooLarge;
        return std::nullopt;
    }

    juce::FileInputStream in (file);
    if (! in.openedOk())
    {
        whyNot = notAFile;
        return std::nullopt;
    }
    juce::MemoryBlock data;
    // Asking for one byte beyond the limit tells a file of exactly 8 MiB, which passes, from one
    // that grew past it after the size check.
    if (in.readIntoMemoryBlock (data, static_cast<juce::ssize_t> (limit + 1)) > limit)
    {
        whyNot = tooLarge;
        return std::nullopt;
    }
    return data;
#endif
}

bool isPlainSkinXml (const juce::MemoryBlock& bytes)
{
    return wave::plugin::isPlainXmlFile (bytes, wave::plugin::XmlAllowance { deepestNesting, true, false });
}

juce::String skinText (const juce::MemoryBlock& bytes)
{
    // The cast to int holds for anything readSkinFile returns, at most 8 MiB.
    return juce::String::createStringFromData (bytes.getData(), static_cast<int> (bytes.getSize()));
}

namespace
{
void put32 (std::uint8_t* to, std::uint32_t v) noexcept
{
    // Lowest byte first, whatever the machine's own order: 2338 (0x0922) becomes 22 09 00 00 in
    // hexadecimal.
    for (int i = 0; i < 4; ++i)
        to[i] = static_cast<std::uint8_t> (v >> (8 * i));
}

std::uint32_t get32 (const std::uint8_t* from) noexcept
{
    std::uint32_t v = 0;
    // Starts at the highest byte, so each shift makes room for the next lower one and undoes
    // put32.
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | from[i];
    return v;
}
} // namespace

void PictureHeader::write (std::uint8_t* to) const noexcept
{
    // Copies the eight letters without the terminating zero; with four numbers of four bytes the
    // header fills exactly 24, which the caller must provide.
    std::memcpy (to, magic, 8);
    put32 (to + 8, width);
    put32 (to + 12, height);
    put32 (to + 16, drawingMs);
    put32 (to + 20, peakKiB);
}

std::optional<PictureHeader> PictureHeader::read (const std::uint8_t* from) noexcept
{
    // The caller must supply 24 readable bytes, as no length is passed; the numbers are returned
    // as stored.
    if (std::memcmp (from, magic, 8) != 0)
        return std::nullopt;
    PictureHeader h;
    h.width = get32 (from + 8);
    h.height = get32 (from + 12);
    h.drawingMs = get32 (from + 16);
    h.peakKiB = get32 (from + 20);
    return h;
}
} // namespace wave::skin
