// vantrel_skin_painter: draws one panel skin into a picture file, for the editor that started it.
//
//     vantrel_skin_painter --skin <file.svg> --picture <file> [--width N]
//                          [--memory-mb N] [--cpu-seconds N] [--wall-seconds N]
//
// It reads and checks the skin as the editor does, parses it with the framework's SVG parser,
// draws it at the width asked (the panel's largest cache width when none is) and writes the
// picture (see SkinFiles.h). Its exit status is the verdict (wave::skin::Verdict).
//
// The framework's renderer trusts its input: some files make it allocate far more memory than
// there is and write through the null pointer it gets back, or draw for minutes. Before it reads
// anything the painter therefore limits itself: its address space, its processor time, and a
// wall-clock alarm (the editor kills it at its own deadline; these end it even if the editor is
// gone). When it falls over, it says why: a fault after an allocation was refused, or with the
// address space nearly used up, is a skin that needs too much memory; the processor-time limit
// or the alarm, one that draws too long; anything else, a skin that could not be drawn. On
// systems without these limits (Windows) the editor's deadline alone bounds it.

#include "skinpainter/SkinFiles.h"
#include "skinpainter/SkinPainting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <unistd.h>
 #define VANTREL_PAINTER_POSIX 1
#else
 #define VANTREL_PAINTER_POSIX 0
#endif

#if JUCE_WINDOWS
 #ifndef NOMINMAX
  #define NOMINMAX // std::min and std::max stay functions
 #endif
 #include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using wave::skin::Verdict;

int exitWith (Verdict v)
{
    return static_cast<int> (v);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool canLimitAddressSpace = false; // the sanitizers reserve address space of their own
#else
constexpr bool canLimitAddressSpace = true;
#endif
} // namespace

#if defined(__SANITIZE_ADDRESS__)
// What the framework leaves allocated when the painter ends is the operating system's to take
// back; a leak report would turn a drawn picture into a failed painter.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0";
}
#endif

namespace
{

#if VANTREL_PAINTER_POSIX
// What the fault handler needs, set before the limits.
std::uint64_t addressSpaceLimit = 0; // bytes; 0: none
long pageBytes = 4096;

// The process's virtual size, read in the way a signal handler may (open, read, close).
std::uint64_t virtualSize() noexcept
{
    #if JUCE_LINUX
    const int fd = ::open ("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    char text[64] = {};
    const auto n = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);
    std::uint64_t pages = 0;
    for (ssize_t i = 0; i < n && text[i] >= '0' && text[i] <= '9'; ++i)
        pages = pages * 10 + std::uint64_t (text[i] - '0');
    return pages * std::uint64_t (pageBytes);
    #else
    return 0;
    #endif
}

void onFault (int signal)
{
    const int error = errno; // the interrupted code's: set by the allocation that was refused
    Verdict verdict = Verdict::crashed;
    if (signal == SIGXCPU || signal == SIGALRM)
        verdict = Verdict::tooSlow;
    else if (error == ENOMEM || (addressSpaceLimit > 0 && virtualSize() + (std::uint64_t (256) << 20) > addressSpaceLimit))
        verdict = Verdict::tooMuchMemory;
    ::_exit (static_cast<int> (verdict));
}

void installFaultHandlers()
{
    // Its own stack, so that a stack overflow is reported too.
    static std::vector<char> alternateStack (std::size_t (1) << 16);
    stack_t stack {};
    stack.ss_sp = alternateStack.data();
    stack.ss_size = alternateStack.size();
    ::sigaltstack (&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFault;
    action.sa_flags = SA_ONSTACK;
    sigemptyset (&action.sa_mask);
    for (const int s : { SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGXCPU, SIGALRM })
        ::sigaction (s, &action, nullptr);

    // A blocked signal mask is inherited from the thread that started the painter.
    sigset_t all;
    sigfillset (&all);
    ::sigprocmask (SIG_UNBLOCK, &all, nullptr);
}

// The files the editor's process had open (its audio devices, its locks) are not the painter's.
void closeInheritedFiles()
{
    #if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    if (::close_range (3, ~0u, 0) == 0)
        return;
    #endif
    rlimit files {};
    const rlim_t highest = ::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                               ? std::min<rlim_t> (files.rlim_cur, 65536)
                               : 65536;
    for (int fd = 3; fd < static_cast<int> (highest); ++fd)
        ::close (fd);
}

void applyLimits (int memoryMiB, int cpuSeconds, int wallSeconds)
{
    pageBytes = ::sysconf (_SC_PAGESIZE);
    if (canLimitAddressSpace && memoryMiB > 0)
    {
        addressSpaceLimit = std::uint64_t (memoryMiB) << 20;
        const rlimit memory { rlim_t (addressSpaceLimit), rlim_t (addressSpaceLimit) };
        ::setrlimit (RLIMIT_AS, &memory);
    }
    if (cpuSeconds > 0)
    {
        const rlimit cpu { rlim_t (cpuSeconds), rlim_t (cpuSeconds + 1) };
        ::setrlimit (RLIMIT_CPU, &cpu);
    }
    if (wallSeconds > 0)
        ::alarm (static_cast<unsigned> (wallSeconds));
}

std::uint32_t peakKiB()
{
    rusage usage {};
    if (::getrusage (RUSAGE_SELF, &usage) != 0)
        return 0;
    #if JUCE_MAC
    return static_cast<std::uint32_t> (usage.ru_maxrss / 1024); // bytes there
    #else
    return static_cast<std::uint32_t> (usage.ru_maxrss);
    #endif
}
#else
void installFaultHandlers() {}
void closeInheritedFiles() {}
void applyLimits (int, int, int) {}
std::uint32_t peakKiB() { return 0; }
#endif

struct Options
{
    juce::File skin, picture;
    int width = wave::skin::largestCacheWidth;
    int memoryMiB = 1536, cpuSeconds = 3, wallSeconds = 4;
};

bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string key = argv[i];
        const auto value = juce::String::fromUTF8 (argv[i + 1]);
        if (key == "--skin")
            o.skin = juce::File (value);
        else if (key == "--picture")
            o.picture = juce::File (value);
        else if (key == "--width")
            o.width = value.getIntValue();
        else if (key == "--memory-mb")
            o.memoryMiB = value.getIntValue();
        else if (key == "--cpu-seconds")
            o.cpuSeconds = value.getIntValue();
        else if (key == "--wall-seconds")
            o.wallSeconds = value.getIntValue();
        else
            return false;
    }
    return argc % 2 == 1 && o.skin != juce::File() && o.picture != juce::File() && o.width >= 1
        && o.width <= wave::skin::largestCacheWidth;
}

bool writePicture (const juce::File& file, const juce::Image& image, std::uint32_t drawingMs)
{
    // A new file in the editor's private folder. It is not synchronised to the disk: the editor
    // reads it at once and removes it.
    if (file.exists())
        return false;
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;

    wave::skin::PictureHeader header;
    header.width = static_cast<std::uint32_t> (image.getWidth());
    header.height = static_cast<std::uint32_t> (image.getHeight());
    header.drawingMs = drawingMs;
    header.peakKiB = peakKiB();
    std::uint8_t head[wave::skin::PictureHeader::bytes];
    header.write (head);
    if (! out.write (head, sizeof (head)))
        return false;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    std::vector<std::uint8_t> row (static_cast<std::size_t> (image.getWidth()) * 3);
    for (int y = 0; y < image.getHeight(); ++y)
    {
        const auto* p = pixels.getLinePointer (y);
        for (int x = 0; x < image.getWidth(); ++x, p += pixels.pixelStride)
        {
            const auto& pixel = *reinterpret_cast<const juce::PixelRGB*> (p);
            row[std::size_t (x) * 3] = pixel.getRed();
            row[std::size_t (x) * 3 + 1] = pixel.getGreen();
            row[std::size_t (x) * 3 + 2] = pixel.getBlue();
        }
        if (! out.write (row.data(), row.size()))
            return false;
    }
    return out.getStatus().wasOk();
}

int paint (const Options& o)
{
    const auto start = std::chrono::steady_clock::now();

    juce::String why;
    const auto bytes = wave::skin::readSkinFile (o.skin, why);
    if (! bytes.has_value())
        return exitWith (Verdict::unreadable);
    if (! wave::skin::isPlainSkinXml (*bytes))
        return exitWith (Verdict::notPlainXml);

    const juce::ScopedJuceInitialiser_GUI framework;
    auto prepared = wave::skin::prepareSkin (wave::skin::skinText (*bytes));
    if (prepared.root == nullptr)
        return exitWith (prepared.verdict);

    const auto drawable = wave::skin::buildSkin (*prepared.root);
    prepared.root.reset();
    if (drawable == nullptr)
        return exitWith (Verdict::nothingToDraw);

    const auto image = wave::skin::drawSkin (*drawable, o.width);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - start).count();
    if (! writePicture (o.picture, image, static_cast<std::uint32_t> (ms)))
        return exitWith (Verdict::notWritten);
    return exitWith (Verdict::drawn);
}
} // namespace

int main (int argc, char** argv)
{
#if JUCE_WINDOWS
    // A fault ends the painter without a dialog that would wait for a user.
    ::SetErrorMode (SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#endif
    closeInheritedFiles();
    installFaultHandlers();

    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: vantrel_skin_painter --skin <file.svg> --picture <file> [--width N] [--memory-mb N] "
                              "[--cpu-seconds N] [--wall-seconds N]\n");
        return exitWith (Verdict::usage);
    }
    applyLimits (options.memoryMiB, options.cpuSeconds, options.wallSeconds);

    try
    {
        return paint (options);
    }
    catch (const std::bad_alloc&)
    {
        return exitWith (Verdict::tooMuchMemory);
    }
    catch (...)
    {
        return exitWith (Verdict::crashed);
    }
}
