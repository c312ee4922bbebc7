#include "firmware/DosFloppyImage.h"

#include "firmware/Dp8473.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

namespace wave::firmware
{
static_assert (DosFloppyImage::largestImageBytes == Dp8473::largestImageBytes, "the drive's largest medium");

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Chain values from 2 to 0xFF7 are followed; 0 (free), 1 and 0xFF8 to 0xFFF end the walk. 0xFF7
// marks a bad cluster, whose data would lie beyond the data area of any floppy, so the walk ends
// there as well.
constexpr std::uint32_t lastDataCluster = 4087;
constexpr std::uint16_t endOfChain = 0xFFF;

constexpr std::size_t largestWaveFile = (std::size_t) DosFloppyImage::dataClusters * DosFloppyImage::clusterBytes;

// A native .WTB file: a 10-byte header whose tenth byte is 'U', then whole 64-byte records.
constexpr std::size_t smallestWavetableFile = 138;
constexpr std::size_t largestWavetableFile = 64138;
constexpr std::uint8_t wavetableMarker = 0x55;

juce::Result fail (const char* message)
{
    return juce::Result::fail (message);
}

juce::File withImageExtension (const juce::File& destination)
{
    return destination.getFileExtension().isEmpty() ? destination.withFileExtension ("img") : destination;
}

// Reads at most `limit` bytes from the start of a file into `out`. The file's own size decides how
// much is read, so that a device node or a growing file cannot make the read endless; a file that
// delivers fewer bytes than its size counts as unreadable.
bool readFileStart (const juce::File& file, std::size_t limit, Bytes& out, juce::int64& fileSize)
{
    out.clear();
    fileSize = file.getSize();

    juce::FileInputStream in (file);
    if (! in.openedOk() || fileSize < 0)
        return false;

    const auto wanted = (std::size_t) std::min<juce::uint64> ((juce::uint64) fileSize, (juce::uint64) limit);

    try
    {
        out.resize (wanted);
    }
    catch (const std::bad_alloc&)
    {
        out.clear();
        return false;
    }

    std::size_t got = 0;
    while (got < wanted)
    {
        const auto chunk = (int) std::min<std::size_t> (wanted - got, 1 << 20);
        const auto n = in.read (out.data() + got, chunk);
        if (n <= 0)
            break;
        got += (std::size_t) n;
    }

    if (got != wanted)
    {
        out.clear();
        return false;
    }
    return true;
}

bool writeImage (const juce::File& destination, const Bytes& image)
{
    // Replacing a folder with the image would delete the folder; that is never what was meant.
    if (destination.isDirectory())
        return false;
    return destination.replaceWithData (image.data(), image.size());
}

void putLe16 (Bytes& image, std::size_t offset, std::uint16_t value)
{
    image[offset] = (std::uint8_t) (value & 0xFF);
    image[offset + 1] = (std::uint8_t) (value >> 8);
}

void putLe32 (Bytes& image, std::size_t offset, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        image[offset + (std::size_t) i] = (std::uint8_t) (value >> (8 * i));
}

// FAT12 packs two 12-bit entries into three bytes: entry c starts at byte c * 3 / 2, an even
// entry taking the whole first byte and the low nibble of the next, an odd entry the high nibble
// of the first byte and the whole next byte.
void putFat12 (Bytes& image, std::size_t fatStart, std::uint32_t cluster, std::uint16_t value)
{
    const auto at = fatStart + cluster * 3 / 2;
    if ((cluster & 1) == 0)
    {
        image[at] = (std::uint8_t) (value & 0xFF);
        image[at + 1] = (std::uint8_t) ((image[at + 1] & 0xF0) | ((value >> 8) & 0x0F));
    }
    else
    {
        image[at] = (std::uint8_t) ((image[at] & 0x0F) | ((value << 4) & 0xF0));
        image[at + 1] = (std::uint8_t) (value >> 4);
    }
}

bool isDosNameCharacter (juce::juce_wchar c)
{
    if (c >= 128)
        return false;
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
        return true;
    return c != 0 && std::strchr ("$%'-_@~`!(){}^#&", (int) c) != nullptr;
}

// Copies the characters of `text` that DOS accepts in a short name into `target`, at most `count`.
void putDosCharacters (const juce::String& text, char* target, int count)
{
    int written = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty() && written < count;)
    {
        const auto c = p.getAndAdvance();
        if (isDosNameCharacter (c))
            target[written++] = (char) c;
    }
}

// The 11-byte space-padded 8.3 directory name of a file on a disk that holds nothing else.
std::array<char, 11> dosNameFor (const juce::File& file)
{
    std::array<char, 11> name;
    name.fill (' ');

    auto base = file.getFileNameWithoutExtension().toUpperCase();
    juce::String kept;
    for (auto p = base.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
        if (isDosNameCharacter (c))
            kept << juce::String::charToString (c);
    }
    if (kept.isEmpty())
        kept = "DISK";
    putDosCharacters (kept, name.data(), 8);

    // A name that ends in a bare dot has no extension either.
    auto extension = file.getFileExtension().trimCharactersAtStart (".").toUpperCase();
    if (extension.isEmpty())
        extension = "SET";
    putDosCharacters (extension, name.data() + 8, 3);
    return name;
}

Bytes buildImage (const char* label)
{
    Bytes image ((std::size_t) DosFloppyImage::imageBytes, 0);

    const std::uint8_t jump[] { 0xEB, 0x3C, 0x90 };
    std::memcpy (image.data(), jump, sizeof (jump));
    std::memcpy (image.data() + 3, "MSDOS5.0", 8);
    std::copy (DosFloppyImage::blankBootParameters.begin(), DosFloppyImage::blankBootParameters.end(), image.begin() + 11);
    image[38] = 0x29;
    putLe32 (image, 39, (std::uint32_t) juce::Time::currentTimeMillis());
    std::memcpy (image.data() + 43, label, 11);
    std::memcpy (image.data() + 54, "FAT12   ", 8);
    image[510] = 0x55;
    image[511] = 0xAA;

    // Entries 0 and 1 of the FAT hold the media descriptor and an end marker.
    putFat12 (image, DosFloppyImage::fatOffset, 0, 0xFF9);
    putFat12 (image, DosFloppyImage::fatOffset, 1, endOfChain);
    return image;
}

void copySecondFat (Bytes& image)
{
    std::memcpy (image.data() + DosFloppyImage::secondFatOffset, image.data() + DosFloppyImage::fatOffset,
                  (std::size_t) DosFloppyImage::fatBytes);
}

bool isNativeWavetable (const juce::File& source, const Bytes& data, juce::int64 size)
{
    return source.getFileExtension().equalsIgnoreCase (".wtb")
        && size >= (juce::int64) smallestWavetableFile
        && size <= (juce::int64) largestWavetableFile
        && (size - 10) % 64 == 0
        && data.size() > 9
        && data[9] == wavetableMarker;
}

// The boot-sector numbers of an image read from outside, widened so that no product overflows.
struct Fat12Layout
{
    std::uint64_t bytesPerSector = 0, sectorsPerCluster = 0, reservedSectors = 0, fats = 0;
    std::uint64_t rootEntries = 0, sectorsPerFat = 0;
    std::uint64_t fatStart = 0, rootStart = 0, rootBytes = 0, dataStart = 0, clusterBytes = 0;
};

std::uint32_t le16 (const Bytes& image, std::size_t offset)
{
    return (std::uint32_t) image[offset] | ((std::uint32_t) image[offset + 1] << 8);
}

std::uint32_t le32 (const Bytes& image, std::size_t offset)
{
    return le16 (image, offset) | (le16 (image, offset + 2) << 16);
}

// The FAT12 entry of a cluster, or end of chain when the entry lies outside the image.
std::uint32_t readFat12 (const Bytes& image, std::uint64_t fatStart, std::uint32_t cluster)
{
    const auto at = fatStart + (std::uint64_t) cluster * 3 / 2;
    if (at + 1 >= image.size())
        return endOfChain;
    const auto pair = le16 (image, (std::size_t) at);
    return (cluster & 1) == 0 ? (pair & 0x0FFF) : (pair >> 4);
}
} // namespace

juce::Result DosFloppyImage::createEmpty (const juce::File& destination)
{
    auto image = buildImage ("VANTREL    ");
    copySecondFat (image);
    if (! writeImage (withImageExtension (destination), image))
        return fail ("The blank floppy image could not be written.");
    return juce::Result::ok();
}

bool DosFloppyImage::isBlankImage (const void* data, std::size_t size)
{
    if (data == nullptr || size != (std::size_t) imageBytes)
        return false;
    auto blank = buildImage ("VANTREL    ");
    copySecondFat (blank);
    // Every byte but the volume serial number, which is the time the image was made.
    const auto* bytes = static_cast<const std::uint8_t*> (data);
    constexpr std::size_t serialAt = 39, serialBytes = 4;
    return std::memcmp (bytes, blank.data(), serialAt) == 0
        && std::memcmp (bytes + serialAt + serialBytes, blank.data() + serialAt + serialBytes, size - serialAt - serialBytes) == 0;
}

juce::Result DosFloppyImage::createWithWaveSetup (const juce::File& destination, const juce::File& source)
{
    return createWithWaveFile (destination, source, false);
}

juce::Result DosFloppyImage::createWithWaveWavetable (const juce::File& destination, const juce::File& source)
{
    return createWithWaveFile (destination, source, true);
}

juce::Result DosFloppyImage::createWithWaveFile (const juce::File& destinationChosen, const juce::File& source, bool isWavetable)
{
    const auto destination = withImageExtension (destinationChosen);

    if (destination == source)
        return fail ("Save the disk image to a different file from its source.");
    if (! source.existsAsFile())
        return fail ("The selected file does not exist.");

    // Nothing larger than the data area can go on the disk, so no more than one byte past it is
    // read; the file's own size still decides every test below.
    Bytes data;
    juce::int64 size = 0;
    if (! readFileStart (source, largestWaveFile + 1, data, size) || size == 0)
        return fail ("The file could not be read.");

    if (isWavetable && ! isNativeWavetable (source, data, size))
        return fail ("Select a native .WTB wavetable file (a wavetable record with optional wave data).");
    if ((std::uint64_t) size > largestWaveFile)
        return fail ("The selected file does not fit on a 720 KB DD floppy.");

    auto image = buildImage (isWavetable ? "VANTREL WTB" : "VANTREL SET");

    // The file is alone on the disk: clusters 2 to n + 1, one after the other.
    const auto clusters = (std::uint32_t) ((data.size() + clusterBytes - 1) / clusterBytes);
    for (std::uint32_t c = 2; c < clusters + 2; ++c)
        putFat12 (image, fatOffset, c, c + 1 < clusters + 2 ? (std::uint16_t) (c + 1) : endOfChain);
    copySecondFat (image);

    const auto name = dosNameFor (source);
    std::memcpy (image.data() + rootDirectoryOffset, name.data(), name.size());
    image[rootDirectoryOffset + 11] = 0x20; // archive
    putLe16 (image, rootDirectoryOffset + 26, 2);
    putLe32 (image, rootDirectoryOffset + 28, (std::uint32_t) data.size());

    std::copy (data.begin(), data.end(), image.begin() + dataOffset);

    if (! writeImage (destination, image))
        return fail ("The floppy image could not be written.");
    return juce::Result::ok();
}

juce::Result DosFloppyImage::readWaveSetup (const juce::File& imageFile, SetupFile& out)
{
    out.data.reset();
    out.name = {};

    // Only a regular file (a pipe or a device would block the read or never end it) of a size a
    // floppy can have is read: a huge file would take seconds and its size in memory before the
    // boot sector could refuse it.
    std::error_code error;
    const auto path = std::filesystem::path (imageFile.getFullPathName().toStdString());
    if (imageFile == juce::File() || ! std::filesystem::is_regular_file (path, error))
        return fail ("The floppy image could not be read.");
    if (const auto bytes = std::filesystem::file_size (path, error); ! error && bytes > largestImageBytes)
        return fail (tooLargeMessage);

    Bytes image;
    juce::int64 fileSize = 0;
    if (! readFileStart (imageFile, (std::size_t) largestImageBytes + 1, image, fileSize) || image.size() < 512)
        return fail ("The floppy image could not be read.");
    if (image.size() > largestImageBytes) // it grew since
        return fail (tooLargeMessage);

    const std::uint64_t size = image.size();

    Fat12Layout l;
    l.bytesPerSector = le16 (image, 11);
    l.sectorsPerCluster = image[13];
    l.reservedSectors = le16 (image, 14);
    l.fats = image[16];
    l.rootEntries = le16 (image, 17);
    l.sectorsPerFat = le16 (image, 22);

    if (l.bytesPerSector < 128 || l.sectorsPerCluster == 0 || l.reservedSectors == 0 || l.fats == 0
        || l.rootEntries == 0 || l.sectorsPerFat == 0)
        return fail ("The floppy image has an invalid FAT12 layout.");

    l.fatStart = l.reservedSectors * l.bytesPerSector;
    l.rootStart = (l.sectorsPerFat * l.fats + l.reservedSectors) * l.bytesPerSector;
    l.rootBytes = l.rootEntries * 32;
    l.dataStart = l.rootStart + (l.rootBytes + l.bytesPerSector - 1) / l.bytesPerSector * l.bytesPerSector;
    l.clusterBytes = l.sectorsPerCluster * l.bytesPerSector;

    if ((l.sectorsPerFat + l.reservedSectors) * l.bytesPerSector > size || l.rootStart + l.rootBytes > size
        || l.dataStart > size)
        return fail ("The floppy image FAT12 structures are truncated.");

    // The root directory: 0xE5 marks a deleted entry, 0 the end; volume labels, subdirectories
    // and long-name entries (which carry the label bit) are not files.
    std::size_t entry = 0;
    bool found = false;
    for (std::uint64_t i = 0; i < l.rootEntries; ++i)
    {
        const auto at = (std::size_t) (l.rootStart + i * 32);
        if (image[at] == 0x00)
            break;
        if (image[at] == 0xE5 || (image[at + 11] & 0x18) != 0)
            continue;
        if (std::memcmp (image.data() + at + 8, "SET", 3) == 0)
        {
            entry = at;
            found = true;
            break;
        }
    }
    if (! found)
        return fail ("The floppy image contains no .SET file.");

    const auto firstCluster = le16 (image, entry + 26);
    const auto fileBytes = (std::uint64_t) le32 (image, entry + 28);
    if (firstCluster < 2 || fileBytes == 0)
        return fail ("The .SET directory entry is invalid.");

    // The size in the entry is only a claim: never reserve more than the image could hold.
    Bytes file;
    file.reserve ((std::size_t) std::min (fileBytes, size));

    // A chain that comes back to a cluster it has already passed is broken: a file never holds
    // one cluster twice. The walk stops there, and at the end of the data area in any case.
    std::vector<bool> visited (lastDataCluster + 1, false);
    const auto visitLimit = (size - l.dataStart) / l.clusterBytes + 1;
    std::uint64_t visits = 0;

    auto cluster = firstCluster;
    while (cluster <= lastDataCluster && ! visited[cluster] && visits < visitLimit)
    {
        visited[cluster] = true;
        ++visits;

        const auto at = l.dataStart + (std::uint64_t) (cluster - 2) * l.clusterBytes;
        if (at >= size)
            break;

        const auto take = std::min ({ fileBytes - file.size(), l.clusterBytes, size - at });
        file.insert (file.end(), image.begin() + (std::ptrdiff_t) at, image.begin() + (std::ptrdiff_t) (at + take));
        if (file.size() >= fileBytes)
            break;

        const auto next = readFat12 (image, l.fatStart, cluster);
        if (next < 2 || next > lastDataCluster)
            break;
        cluster = next;
    }

    if (file.size() < fileBytes)
        return fail ("The .SET cluster chain is incomplete.");

    // Copied into a terminated buffer so that a stray lead byte in the name cannot make the
    // decoder read on into the extension.
    char name[12] {};
    std::memcpy (name, image.data() + entry, 8);
    out.data.replaceAll (file.data(), file.size());
    out.name = juce::String (juce::CharPointer_UTF8 (name), juce::CharPointer_UTF8 (name + 8)).trimEnd() + ".SET";
    return juce::Result::ok();
}
} // namespace wave::firmware
