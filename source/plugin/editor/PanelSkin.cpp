#include "plugin/editor/PanelSkin.h"

#include "plugin/processor/HostFiles.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <dlfcn.h>
 #include <unistd.h>
#endif
#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX // std::min and std::max stay functions
 #endif
 #include <windows.h>
#endif

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#ifndef VANTREL_SKIN_PAINTER_NAME
 #error "the build names the skin painter's file (VANTREL_SKIN_PAINTER_NAME)"
#endif

namespace wave::panel
{
using wave::skin::Verdict;

juce::String invalidSkinMessageFor (const juce::String& reason)
{
    return "Choose a valid SVG panel skin: " + reason + ".";
}

juce::String refusedSkinMessageFor (const juce::String& reason)
{
    return "The SVG panel skin was refused: " + reason + ".";
}

juce::String slowSkinReason (int deadlineMs)
{
    return "the skin took longer than " + juce::String (std::max (deadlineMs, 0) / 1000.0) + " s to draw";
}

namespace
{
const char* const notPlainXmlReason = "the file is not plain XML (a document type that declares entities, markup the "
                                      "parser would misread, or elements nested deeper than 64 levels)";

SkinPicture refused (const juce::String& message, bool painterUnavailable = false)
{
    SkinPicture picture;
    picture.result = juce::Result::fail (message);
    picture.painterUnavailable = painterUnavailable;
    return picture;
}

SkinPicture unavailable (const juce::String& why)
{
    return refused (refusedSkinMessageFor ("custom skins cannot be drawn here, because " + why), true);
}

//==================================================================================================
// Where the painter is.

// Function statics: a test may set the painter while its own statics are made.
std::mutex& programLock()
{
    static std::mutex lock;
    return lock;
}

juce::File& chosenProgram()
{
    static juce::File program;
    return program;
}

// The file of the binary this code was loaded from: the plug-in's library in a host (the host
// is the process's own executable), the program itself in the standalone program.
juce::File thisBinary()
{
#if JUCE_WINDOWS
    HMODULE module = nullptr;
    if (! ::GetModuleHandleExW (GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                reinterpret_cast<LPCWSTR> (&thisBinary), &module))
        return {};
    std::vector<wchar_t> path (32768);
    const auto length = ::GetModuleFileNameW (module, path.data(), static_cast<DWORD> (path.size()));
    if (length == 0 || length >= path.size())
        return {};
    return juce::File (juce::String (path.data(), static_cast<size_t> (length)));
#elif JUCE_LINUX || JUCE_MAC || JUCE_BSD
    Dl_info info {};
    if (::dladdr (reinterpret_cast<const void*> (&thisBinary), &info) == 0 || info.dli_fname == nullptr)
        return {};
    const auto path = juce::String::fromUTF8 (info.dli_fname);
    // A library loaded by a relative path is named as it was loaded.
    auto file = juce::File::isAbsolutePath (path) ? juce::File (path) : juce::File::getCurrentWorkingDirectory().getChildFile (path);
    return file.isSymbolicLink() ? file.getLinkedTarget() : file;
#else
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
#endif
}

//==================================================================================================
// The painter's working folder: the picture it writes goes into a private folder of its own in
// the temporary directory, removed when the picture has been read. A folder that a process left
// behind when it died while a painter ran is removed by the next load in any process.

const juce::String workFolderPrefix ("Vantrel Skin ");

int processId()
{
#if JUCE_WINDOWS
    return static_cast<int> (::GetCurrentProcessId());
#else
    return static_cast<int> (::getpid());
#endif
}

void removeAbandonedWorkFolders (const juce::File& temporary)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    for (const auto& folder : temporary.findChildFiles (juce::File::findDirectories, false, workFolderPrefix + "*"))
    {
        const auto pid = folder.getFileName().fromFirstOccurrenceOf (workFolderPrefix, false, false).upToFirstOccurrenceOf (" ", false, false);
        const auto id = pid.getIntValue();
        if (id > 0 && pid.containsOnly ("0123456789") && id != processId() && ::kill (id, 0) != 0 && errno == ESRCH)
            folder.deleteRecursively();
    }
#else
    juce::ignoreUnused (temporary);
#endif
}

struct WorkFolder
{
    WorkFolder()
    {
        const auto temporary = juce::File::getSpecialLocation (juce::File::tempDirectory);
        removeAbandonedWorkFolders (temporary);
        folder = temporary.getChildFile (workFolderPrefix + juce::String (processId()) + " "
                                         + juce::String::toHexString (juce::Random::getSystemRandom().nextInt64()));
        if (! wave::plugin::createPrivateFolder (folder))
            folder = juce::File();
    }
    ~WorkFolder()
    {
        if (folder != juce::File())
            folder.deleteRecursively();
    }
    WorkFolder (const WorkFolder&) = delete;
    WorkFolder& operator= (const WorkFolder&) = delete;

    juce::File folder;
};

//==================================================================================================

// The picture the painter wrote, when it is whole and of the size asked.
juce::Image readPicture (const juce::File& file, int width, SkinPicture& figures)
{
    juce::FileInputStream in (file);
    if (! in.openedOk())
        return {};
    std::uint8_t head[wave::skin::PictureHeader::bytes];
    if (in.read (head, sizeof (head)) != static_cast<int> (sizeof (head)))
        return {};
    const auto header = wave::skin::PictureHeader::read (head);
    const int height = wave::skin::pictureHeightFor (width);
    if (! header.has_value() || header->width != static_cast<std::uint32_t> (width) || header->height != static_cast<std::uint32_t> (height)
        || static_cast<std::uint64_t> (in.getTotalLength()) != header->fileBytes())
        return {};

    juce::Image image (juce::Image::RGB, width, height, false, juce::SoftwareImageType());
    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        std::vector<std::uint8_t> row (static_cast<std::size_t> (width) * 3);
        for (int y = 0; y < height; ++y)
        {
            if (in.read (row.data(), static_cast<int> (row.size())) != static_cast<int> (row.size()))
                return {};
            auto* p = pixels.getLinePointer (y);
            for (int x = 0; x < width; ++x, p += pixels.pixelStride)
                reinterpret_cast<juce::PixelRGB*> (p)->setARGB (255, row[std::size_t (x) * 3], row[std::size_t (x) * 3 + 1],
                                                                row[std::size_t (x) * 3 + 2]);
        }
    }
    figures.painterMs = static_cast<int> (header->drawingMs);
    figures.painterPeakBytes = static_cast<juce::int64> (header->peakKiB) * 1024;
    return image;
}
} // namespace

juce::File skinPainterProgram()
{
    {
        const std::lock_guard guard (programLock());
        if (chosenProgram() != juce::File())
            return chosenProgram();
    }
    const auto binary = thisBinary();
    return binary == juce::File() ? juce::File() : binary.getSiblingFile (VANTREL_SKIN_PAINTER_NAME);
}

void setSkinPainterProgram (const juce::File& program)
{
    const std::lock_guard guard (programLock());
    chosenProgram() = program;
}

namespace
{
// The checks before drawing, with the bytes they read.
juce::Result check (const juce::File& file)
{
    juce::String why;
    const auto bytes = wave::skin::readSkinFile (file, why);
    if (! bytes.has_value())
        return juce::Result::fail (invalidSkinMessageFor (why));
    if (! wave::skin::isPlainSkinXml (*bytes))
        return juce::Result::fail (invalidSkinMessageFor (notPlainXmlReason));
    return juce::Result::ok();
}
} // namespace

juce::Result checkSkinBeforeDrawing (const juce::File& file)
{
    return check (file);
}

SkinPicture loadSkinPicture (const juce::File& file, SkinRequest request)
{
    request.width = std::clamp (request.width, 1, wave::skin::largestCacheWidth);
    if (const auto checked = check (file); checked.failed())
        return refused (checked.getErrorMessage());

    const auto program = skinPainterProgram();
    if (program == juce::File() || ! program.existsAsFile())
        return unavailable ("the program that draws them (" + juce::String (VANTREL_SKIN_PAINTER_NAME) + ") is missing beside Vantrel");

    const WorkFolder work;
    if (work.folder == juce::File())
        return unavailable ("no private folder for the picture could be made in the temporary folder");
    const auto pictureFile = work.folder.getChildFile ("picture.rgb");

    // The painter limits itself before it reads the skin; these are the limits it is given. Its
    // own alarm and processor-time limit end it a little after the deadline even if this
    // process is gone by then; here it is killed at the deadline.
    const int deadlineSeconds = (std::max (request.deadlineMs, 0) + 999) / 1000;
    const juce::StringArray arguments { program.getFullPathName(),
                                        "--skin", file.getFullPathName(),
                                        "--picture", pictureFile.getFullPathName(),
                                        "--width", juce::String (request.width),
                                        "--memory-mb", juce::String (SkinLimits::painterMemoryMiB),
                                        "--cpu-seconds", juce::String (std::max (SkinLimits::painterCpuSeconds, deadlineSeconds + 1)),
                                        "--wall-seconds", juce::String (deadlineSeconds + 2) };

    juce::ChildProcess painter;
    if (! painter.start (arguments, 0))
        return unavailable ("the program that draws them could not be started");

    if (! painter.waitForProcessToFinish (std::max (request.deadlineMs, 0)))
    {
        painter.kill();
        painter.waitForProcessToFinish (10000); // collects it, so that no finished process is left behind
        return refused (refusedSkinMessageFor (slowSkinReason (request.deadlineMs)));
    }

    switch (static_cast<int> (painter.getExitCode()))
    {
        case static_cast<int> (Verdict::drawn):
            break; // also what a painter ended by a signal reads as: only a whole picture counts
        case static_cast<int> (Verdict::unreadable):
            return refused (invalidSkinMessageFor ("the file cannot be read as a regular file of at most 8 MiB"));
        case static_cast<int> (Verdict::notPlainXml):
            return refused (invalidSkinMessageFor (notPlainXmlReason));
        case static_cast<int> (Verdict::notSvg):
            return refused (invalidSkinMessageFor ("its root element is not <svg>"));
        case static_cast<int> (Verdict::wrongSize):
            return refused (skinSizeMessage);
        case static_cast<int> (Verdict::nothingToDraw):
            return refused (unrenderableSkinMessage);
        case static_cast<int> (Verdict::tooMuchMemory):
            return refused (refusedSkinMessageFor (memorySkinReason));
        case static_cast<int> (Verdict::tooSlow):
            return refused (refusedSkinMessageFor (slowSkinReason (request.deadlineMs)));
        case static_cast<int> (Verdict::usage):
        case 255: // the program could not be run at all
            return unavailable ("the program that draws them could not be started");
        default:
            return refused (refusedSkinMessageFor (brokenSkinReason));
    }

    SkinPicture picture;
    picture.image = readPicture (pictureFile, request.width, picture);
    if (! picture.image.isValid())
        return refused (refusedSkinMessageFor (brokenSkinReason));
    return picture;
}

//==================================================================================================

std::vector<juce::Image> pictureLevels (const juce::Image& widest, int smallestWidth)
{
    std::vector<juce::Image> levels;
    if (! widest.isValid())
        return levels;
    levels.push_back (widest);
    while (levels.back().getWidth() > std::max (smallestWidth, 1))
    {
        const auto& from = levels.back();
        const int w = (from.getWidth() + 1) / 2, h = std::max (1, (from.getHeight() + 1) / 2);
        juce::Image to (juce::Image::RGB, w, h, false, juce::SoftwareImageType());
        {
            const juce::Image::BitmapData src (from, juce::Image::BitmapData::readOnly);
            const juce::Image::BitmapData dst (to, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < h; ++y)
            {
                const int y0 = std::min (2 * y, from.getHeight() - 1), y1 = std::min (2 * y + 1, from.getHeight() - 1);
                for (int x = 0; x < w; ++x)
                {
                    const int x0 = std::min (2 * x, from.getWidth() - 1), x1 = std::min (2 * x + 1, from.getWidth() - 1);
                    const auto* a = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y0));
                    const auto* b = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y0));
                    const auto* c = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x0, y1));
                    const auto* d = reinterpret_cast<const juce::PixelRGB*> (src.getPixelPointer (x1, y1));
                    const auto mean = [] (int p, int q, int r, int s) { return static_cast<juce::uint8> ((p + q + r + s + 2) / 4); };
                    reinterpret_cast<juce::PixelRGB*> (dst.getPixelPointer (x, y))
                        ->setARGB (255, mean (a->getRed(), b->getRed(), c->getRed(), d->getRed()),
                                   mean (a->getGreen(), b->getGreen(), c->getGreen(), d->getGreen()),
                                   mean (a->getBlue(), b->getBlue(), c->getBlue(), d->getBlue()));
                }
            }
        }
        levels.push_back (std::move (to));
    }
    return levels;
}

const juce::Image& pictureLevelFor (const std::vector<juce::Image>& levels, float width)
{
    for (auto level = levels.rbegin(); level != levels.rend(); ++level)
        if (static_cast<float> (level->getWidth()) >= width - 0.5f)
            return *level;
    return levels.front();
}

//==================================================================================================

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
