// Loads one skin file the way the editor does (checks and build, then one drawing at the panel's
// size) in a process of its own, under a limit of processor time and, outside sanitizer builds, of
// memory, so that a test can give it a hostile file: a crash, a hang or a runaway allocation ends
// this process, not the test. Prints "accepted <ms> ms to build, <ms> ms to draw" or "refused <ms> <message> | <reason>" and
// exits with 0 (accepted) or 1 (refused).

#include "plugin/editor/PanelSkin.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool limitMemory = false; // the sanitizers reserve address space of their own
#else
constexpr bool limitMemory = true;
#endif

// The process's virtual size in bytes.
rlim_t virtualSize()
{
    std::ifstream statm ("/proc/self/statm");
    unsigned long long pages = 0;
    statm >> pages;
    return static_cast<rlim_t> (pages) * static_cast<rlim_t> (::sysconf (_SC_PAGESIZE));
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: skin_probe <file.svg>\n");
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;

    rlimit cpu { 30, 30 };
    ::setrlimit (RLIMIT_CPU, &cpu);
    if (limitMemory)
    {
        const rlim_t bytes = virtualSize() + (rlim_t (1) << 30); // a gigabyte beyond what the process holds
        rlimit memory { bytes, bytes };
        ::setrlimit (RLIMIT_AS, &memory);
    }

    // Built as the editor's worker builds it, then drawn once at the panel's size.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto picture = wave::panel::loadSkinPicture (juce::File (juce::String::fromUTF8 (argv[1])));
    const auto built = juce::Time::getMillisecondCounterHiRes();
    const auto ms = built - start;

    if (picture.result.wasOk())
    {
        juce::Image image (juce::Image::RGB, 2338, 1042, true, juce::SoftwareImageType());
        {
            juce::Graphics g (image);
            wave::panel::drawPictureInto (g, *picture.drawable, image.getBounds().toFloat());
        }
        std::printf ("accepted %.1f ms to build, %.1f ms to draw\n", ms, juce::Time::getMillisecondCounterHiRes() - built);
        return 0;
    }
    std::printf ("refused %.1f %s | %s\n", ms, picture.result.getErrorMessage().toRawUTF8(), picture.reason.toRawUTF8());
    return 1;
}
