// A stand-in for the skin painter that misbehaves as the test asks (environment variable
// VANTREL_FAKE_PAINTER): "signal" dies by a fault signal without a word; "hang" waits for ever;
// "garbage" writes a picture of the wrong size and says it drew; "picture" writes a whole picture
// of one colour; "exit:<n>" ends with that status. With VANTREL_FAKE_PAINTER_PID set it first
// writes its process id into that file. It takes the painter's arguments.

#include "skinpainter/SkinFiles.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
} // namespace

int main (int argc, char** argv)
{
    if (const char* pidFile = std::getenv ("VANTREL_FAKE_PAINTER_PID"))
        if (FILE* f = std::fopen (pidFile, "w"))
        {
            std::fprintf (f, "%d", static_cast<int> (::getpid()));
            std::fclose (f);
        }

    const std::string mode = std::getenv ("VANTREL_FAKE_PAINTER") != nullptr ? std::getenv ("VANTREL_FAKE_PAINTER") : "";
    const auto picture = argument (argc, argv, "--picture");
    const int width = std::atoi (argument (argc, argv, "--width").c_str());

    if (mode == "signal")
    {
        std::signal (SIGSEGV, SIG_DFL);
        std::raise (SIGSEGV);
    }
    if (mode == "hang")
        for (;;)
            ::pause();
    if (mode == "garbage")
        return writePicture (picture, width / 2, wave::skin::pictureHeightFor (width / 2)) ? 0 : 1;
    if (mode == "picture")
        return writePicture (picture, width, wave::skin::pictureHeightFor (width)) ? 0 : 1;
    if (mode.rfind ("exit:", 0) == 0)
        return std::atoi (mode.c_str() + 5);
    return 99;
}
