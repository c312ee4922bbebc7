// A stand-in for the skin painter that misbehaves as the test asks (environment variable
// VANTREL_FAKE_PAINTER). It takes the painter's arguments and, unless it is "silent", reports its
// start on the report descriptor as the painter does; then:
//   "signal"               dies by a fault signal without a verdict;
//   "picture-then-signal"  writes a whole picture and dies by a fault signal without a verdict;
//   "hang"                 waits for ever, using no processor time;
//   "undying"              as "hang", and leaves a process of its own that holds its report open
//                          and waits for ever (as a painter stuck in the kernel would hold it),
//                          whose id it adds to the id file as a third line;
//   "garbage"              writes a picture of the wrong size and reports that it drew;
//   "picture"              writes a whole picture of one colour and reports that it drew;
//   "verdict:<n>"          reports verdict n and ends (writing no picture);
//   "no-verdict"           ends without a verdict (status 0);
//   "silent"               ends at once, reporting nothing (a program that is not the painter);
//   "stdin"                draws a picture only when its standard input is at its end at once;
//   "descriptors"          draws a picture only when it holds no descriptor but 0 to 4.
// With VANTREL_FAKE_PAINTER_PID set it first writes its process id and its picture's path into
// that file, one to a line.

#include "skinpainter/SkinFiles.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
std::string argument (int argc, char** argv, const char* key)
{
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], key) == 0)
            return argv[i + 1];
    return {};
}

int reportFd = -1;

void report (std::uint8_t byte)
{
    if (reportFd >= 0)
        [[maybe_unused]] const auto n = ::write (reportFd, &byte, 1);
}

int verdict (wave::skin::Verdict v)
{
    report (static_cast<std::uint8_t> (v));
    return static_cast<int> (v);
}

bool writePicture (const std::string& path, int width, int height)
{
    FILE* f = std::fopen (path.c_str(), "wb");
    if (f == nullptr)
        return false;
    wave::skin::PictureHeader header;
    header.width = static_cast<std::uint32_t> (width);
    header.height = static_cast<std::uint32_t> (height);
    std::uint8_t head[wave::skin::PictureHeader::bytes];
    header.write (head);
    std::fwrite (head, 1, sizeof (head), f);
    const std::vector<std::uint8_t> row (static_cast<std::size_t> (width) * 3, 0x5a);
    for (int y = 0; y < height; ++y)
        std::fwrite (row.data(), 1, row.size(), f);
    return std::fclose (f) == 0;
}

bool holdsOnlyTheGivenDescriptors()
{
    DIR* dir = ::opendir ("/proc/self/fd");
    if (dir == nullptr)
        return false;
    const int own = ::dirfd (dir);
    bool only = true;
    while (const auto* entry = ::readdir (dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = std::atoi (entry->d_name);
        if (fd > 4 && fd != own)
            only = false;
    }
    ::closedir (dir);
    return only;
}
} // namespace

int main (int argc, char** argv)
{
    const auto picture = argument (argc, argv, "--picture");
    const int width = std::atoi (argument (argc, argv, "--width").c_str());
    const auto reportArgument = argument (argc, argv, wave::skin::Report::argument);
    reportFd = reportArgument.empty() ? -1 : std::atoi (reportArgument.c_str());

    if (const char* pidFile = std::getenv ("VANTREL_FAKE_PAINTER_PID"))
        if (FILE* f = std::fopen (pidFile, "w"))
        {
            std::fprintf (f, "%d\n%s\n", static_cast<int> (::getpid()), picture.c_str());
            std::fclose (f);
        }

    const std::string mode = std::getenv ("VANTREL_FAKE_PAINTER") != nullptr ? std::getenv ("VANTREL_FAKE_PAINTER") : "";
    if (mode == "silent")
        return 0;
    report (wave::skin::Report::started);

    const auto crash = []
    {
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
    };
    if (mode == "signal")
        crash();
    const bool whole = (mode == "picture" || mode == "picture-then-signal" || mode == "stdin" || mode == "descriptors")
                    && writePicture (picture, width, wave::skin::pictureHeightFor (width));
    if (mode == "picture-then-signal")
    {
        if (! whole)
            return 1;
        crash();
    }
    if (mode == "undying")
    {
        const pid_t holder = ::fork();
        if (holder == 0)
            for (;;)
                ::pause();
        if (const char* pidFile = std::getenv ("VANTREL_FAKE_PAINTER_PID"))
            if (FILE* f = std::fopen (pidFile, "a"))
            {
                std::fprintf (f, "%d\n", static_cast<int> (holder));
                std::fclose (f);
            }
    }
    if (mode == "hang" || mode == "undying")
        for (;;)
            ::pause();
    if (mode == "garbage")
    {
        return writePicture (picture, width / 2, wave::skin::pictureHeightFor (width / 2)) ? verdict (wave::skin::Verdict::drawn) : 1;
    }
    if (mode == "picture")
        return whole ? verdict (wave::skin::Verdict::drawn) : 1;
    if (mode == "stdin")
    {
        ::fcntl (0, F_SETFL, O_NONBLOCK);
        char byte = 0;
        const auto n = ::read (0, &byte, 1);
        return n == 0 && whole ? verdict (wave::skin::Verdict::drawn) : verdict (wave::skin::Verdict::crashed);
    }
    if (mode == "descriptors")
        return holdsOnlyTheGivenDescriptors() && whole ? verdict (wave::skin::Verdict::drawn) : verdict (wave::skin::Verdict::crashed);
    if (mode.rfind ("verdict:", 0) == 0)
    {
        const int n = std::atoi (mode.c_str() + 8);
        report (static_cast<std::uint8_t> (n));
        return n;
    }
    if (mode == "no-verdict")
        return 0;
    return 99;
}
