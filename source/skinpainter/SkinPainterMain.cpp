// vantrel_skin_painter: draws one panel skin into a picture file, for the editor that started it.
//
//     vantrel_skin_painter --skin <file.svg> --picture <file> [--width N]
//                          [--memory-mb N] [--cpu-seconds N] [--wall-seconds N]
//                          [--report-fd N] [--lock-fd N]
//
// It reads and checks the skin as the editor does, parses it with the framework's SVG parser,
// draws it at the width asked (the panel's largest cache width when none is) and writes the
// picture (see SkinFiles.h). It reports its start and its verdict (wave::skin::Verdict) on the
// report descriptor, and ends with the verdict as its exit status.
//
// The framework's renderer trusts its input: some files make it allocate far more memory than
// there is and write through the null pointer it gets back, or draw for minutes. Before it reads
// anything the painter therefore limits itself: its address space and its processor time (a
// skin that needs more is refused for it, on a quiet machine as on a busy one), and a wall-clock
// alarm well beyond what the editor waits (it ends a painter whose editor is gone). On Linux it
// also ends with the thread that started it. When it falls over, it says why: a fault after an
// allocation was refused, or with the address space nearly used up, is a skin that needs too
// much memory; the processor-time limit, one that draws too long; anything else, a skin that
// could not be drawn. On systems without these limits (Windows) the editor's wait alone bounds it.
//
// The lock descriptor, when given, is the editor's lock on the work folder: the painter only
// keeps it open, so that the folder counts as in use for as long as the painter runs.

#include "skinpainter/SkinFiles.h"
#include "skinpainter/SkinPainting.h"

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <csignal>
 #include <fcntl.h>
 #include <sys/resource.h>
 #include <sys/stat.h>
 #include <unistd.h>
 #define VANTREL_PAINTER_POSIX 1
#else
 #define VANTREL_PAINTER_POSIX 0
#endif

#if JUCE_LINUX
 #include <sys/prctl.h>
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

// The descriptor the verdict is reported on; -1: none.
int reportFd = -1;

#if VANTREL_PAINTER_POSIX
// One byte to the report descriptor, in the way a signal handler may.
void report (std::uint8_t byte) noexcept
{
    if (reportFd < 0)
        return;
    while (::write (reportFd, &byte, 1) < 0 && errno == EINTR)
    {
    }
}
#else
void report (std::uint8_t) noexcept {}
#endif

int exitWith (Verdict v)
{
    report (static_cast<std::uint8_t> (v));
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

// Not instrumented by the address sanitizer: before `_exit` it would unpoison the stacks, which
// allocates, and the signal may have come while the interrupted code held the allocator's lock.
#if defined(__SANITIZE_ADDRESS__)
__attribute__ ((no_sanitize_address))
#endif
void onFault (int signal)
{
    const int error = errno; // the interrupted code's: set by the allocation that was refused
    Verdict verdict = Verdict::crashed;
    if (signal == SIGXCPU)
        verdict = Verdict::tooSlow;
    else if (signal == SIGALRM)
        verdict = Verdict::outOfTime;
    else if (error == ENOMEM || (addressSpaceLimit > 0 && virtualSize() + (std::uint64_t (256) << 20) > addressSpaceLimit))
        verdict = Verdict::tooMuchMemory;
    report (static_cast<std::uint8_t> (verdict));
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

// The files the editor's process had open (its audio devices, its locks) are not the painter's:
// all but standard input, output and error and the two it was given are closed.
void closeInheritedFiles (int keepA, int keepB)
{
    rlimit files {};
    const rlim_t highest = ::getrlimit (RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                               ? std::min<rlim_t> (files.rlim_cur, 65536)
                               : 65536;
    #if defined(__linux__) && defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // The ranges between the descriptors kept.
    const int low = std::max (std::min (keepA, keepB), 2), high = std::max (std::max (keepA, keepB), 2);
    bool closed = true;
    if (low > 3)
        closed = ::close_range (3, static_cast<unsigned> (low - 1), 0) == 0 && closed;
    if (high > low + 1)
        closed = ::close_range (static_cast<unsigned> (low + 1), static_cast<unsigned> (high - 1), 0) == 0 && closed;
    closed = ::close_range (static_cast<unsigned> (high + 1), ~0u, 0) == 0 && closed;
    if (closed)
        return;
    #endif
    for (int fd = 3; fd < static_cast<int> (highest); ++fd)
        if (fd != keepA && fd != keepB)
            ::close (fd);
}

// On Linux the painter ends with the thread that started it (the editor's process killed or
// crashed); a painter whose parent had gone before this fails at its first report, the pipe's
// other end being closed.
void endWithTheParent()
{
    #if JUCE_LINUX
    ::prctl (PR_SET_PDEATHSIG, SIGKILL);
    #endif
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
void closeInheritedFiles (int, int) {}
void endWithTheParent() {}
void applyLimits (int, int, int) {}
std::uint32_t peakKiB() { return 0; }
#endif

struct Options
{
    juce::File skin, picture;
    int width = wave::skin::largestCacheWidth;
    int memoryMiB = 1536, cpuSeconds = 3, wallSeconds = 90;
    int reportFd = -1, lockFd = -1;
};

// The descriptor an argument names: 3 and above (standard input, output and error are not one).
int descriptorArgument (const juce::String& value)
{
    const int fd = value.getIntValue();
    return value.containsOnly ("0123456789") && value.isNotEmpty() && fd >= 3 && fd < 65536 ? fd : -2;
}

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
        else if (key == wave::skin::Report::argument)
            o.reportFd = descriptorArgument (value);
        else if (key == "--lock-fd")
            o.lockFd = descriptorArgument (value);
        else
            return false;
    }
    return argc % 2 == 1 && o.skin != juce::File() && o.picture != juce::File() && o.width >= 1
        && o.width <= wave::skin::largestCacheWidth && o.reportFd != -2 && o.lockFd != -2;
}

// The report descriptor, found before anything else is done: the other descriptors are closed
// first, and a painter that was started wrongly reports that too.
int reportDescriptor (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp (argv[i], wave::skin::Report::argument) == 0)
            return std::max (descriptorArgument (juce::String::fromUTF8 (argv[i + 1])), -1);
    return -1;
}

int lockDescriptor (int argc, char** argv)
{
    for (int i = 1; i + 1 < argc; i += 2)
        if (std::strcmp (argv[i], "--lock-fd") == 0)
            return std::max (descriptorArgument (juce::String::fromUTF8 (argv[i + 1])), -1);
    return -1;
}

// The picture's rows, one after the other, into `out`: false when one could not be written.
template <typename Write>
bool writeRows (const juce::Image& image, std::uint32_t drawingMs, Write&& write)
{
    wave::skin::PictureHeader header;
    header.width = static_cast<std::uint32_t> (image.getWidth());
    header.height = static_cast<std::uint32_t> (image.getHeight());
    header.drawingMs = drawingMs;
    header.peakKiB = peakKiB();
    std::uint8_t head[wave::skin::PictureHeader::bytes];
    header.write (head);
    if (! write (head, sizeof (head)))
        return false;

    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);
    const auto rowBytes = static_cast<std::size_t> (image.getWidth()) * 3;
    const int rowsAtOnce = static_cast<int> (std::max<std::size_t> (1, (std::size_t (1) << 20) / rowBytes));
    std::vector<std::uint8_t> rows (rowBytes * static_cast<std::size_t> (rowsAtOnce));
    for (int y0 = 0; y0 < image.getHeight(); y0 += rowsAtOnce)
    {
        const int count = std::min (rowsAtOnce, image.getHeight() - y0);
        for (int r = 0; r < count; ++r)
        {
            const auto* p = pixels.getLinePointer (y0 + r);
            auto* row = rows.data() + rowBytes * static_cast<std::size_t> (r);
            for (int x = 0; x < image.getWidth(); ++x, p += pixels.pixelStride)
            {
                const auto& pixel = *reinterpret_cast<const juce::PixelRGB*> (p);
                row[std::size_t (x) * 3] = pixel.getRed();
                row[std::size_t (x) * 3 + 1] = pixel.getGreen();
                row[std::size_t (x) * 3 + 2] = pixel.getBlue();
            }
        }
        if (! write (rows.data(), rowBytes * static_cast<std::size_t> (count)))
            return false;
    }
    return true;
}

bool writePicture (const juce::File& file, const juce::Image& image, std::uint32_t drawingMs)
{
    // A new file in the editor's private work folder, never one that is there already (nor a
    // link). It is not synchronised to the disk: the editor reads it at once and removes it.
#if VANTREL_PAINTER_POSIX
    const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeRows (image, drawingMs, [fd] (const std::uint8_t* data, std::size_t size)
    {
        while (size > 0)
        {
            const auto n = ::write (fd, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false; // a full disk among others
            data += n;
            size -= static_cast<std::size_t> (n);
        }
        return true;
    });
    return ::close (fd) == 0 && written;
#else
    if (file.exists())
        return false;
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;
    const bool written = writeRows (image, drawingMs, [&out] (const std::uint8_t* data, std::size_t size) { return out.write (data, size); });
    out.flush();
    return written && out.getStatus().wasOk();
#endif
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
    // Images the skin links to are read from its own folder (see SkinPainting.h).
    auto prepared = wave::skin::prepareSkin (wave::skin::skinText (*bytes), o.skin.getParentDirectory());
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
    reportFd = reportDescriptor (argc, argv);
    closeInheritedFiles (reportFd, lockDescriptor (argc, argv));
    installFaultHandlers();
    endWithTheParent();

    Options options;
    if (! parse (argc, argv, options))
    {
        std::fprintf (stderr, "usage: vantrel_skin_painter --skin <file.svg> --picture <file> [--width N] [--memory-mb N] "
                              "[--cpu-seconds N] [--wall-seconds N] [--report-fd N] [--lock-fd N]\n");
        report (wave::skin::Report::started);
        return exitWith (Verdict::usage);
    }
    applyLimits (options.memoryMiB, options.cpuSeconds, options.wallSeconds);
    report (wave::skin::Report::started);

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
