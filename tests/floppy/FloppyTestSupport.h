#pragma once

// Helpers for the floppy controller tests: a stand-in for the firmware's disk driver that talks
// to the controller only through its registers, scratch folders, image files and the external
// FAT tools.

#include "TestFolders.h"
#include "firmware/Dp8473.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <optional>
#include <thread>
#include <vector>

namespace wave::test
{
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;

// The controller's window in the master's I/O space; the register is the low six bits.
constexpr std::uint32_t fdcWindow = 0xA80000;
constexpr std::uint32_t regDigitalOutput = 5;
constexpr std::uint32_t regMainStatus = 9;
constexpr std::uint32_t regData = 11;
constexpr std::uint32_t regDataMirror = 27;
constexpr std::uint32_t regDigitalInput = 15;
constexpr std::uint32_t regTerminalCount = 43;
constexpr std::uint32_t regClearInterrupt = 49;

constexpr std::uint8_t cmdReadData = 0x46; // MFM bit set, as the firmware issues it
constexpr std::uint8_t cmdWriteData = 0x45;
constexpr std::uint8_t cmdFormatTrack = 0x4D;
constexpr std::uint8_t cmdReadId = 0x4A;
constexpr std::uint8_t cmdSpecify = 0x03;
constexpr std::uint8_t cmdSenseDrive = 0x04;
constexpr std::uint8_t cmdRecalibrate = 0x07;
constexpr std::uint8_t cmdSenseInterrupt = 0x08;
constexpr std::uint8_t cmdSeek = 0x0F;

// Plays the firmware's part: command bytes in, data bytes while the data request is up, result
// bytes out.
struct Driver
{
    firmware::Dp8473& fdc;

    std::uint8_t reg (std::uint32_t number) { return fdc.read (fdcWindow + number); }
    void setReg (std::uint32_t number, std::uint8_t value) { fdc.write (fdcWindow + number, value); }
    std::uint8_t status() { return reg (regMainStatus); }

    // Sends a command, checking that the controller asks for every byte after the first.
    void command (const Bytes& bytes)
    {
        for (std::size_t i = 0; i < bytes.size(); ++i)
        {
            if (i > 0)
                EXPECT_EQ (status(), 0x90) << "before command byte " << i;
            setReg (regData, bytes[i]);
        }
    }

    // Reads result bytes while the controller offers them (and no data request is up).
    Bytes result()
    {
        Bytes out;
        while (out.size() < 16 && status() == 0xD0 && ! fdc.drqAsserted())
            out.push_back (reg (regData));
        return out;
    }

    Bytes readData (std::size_t limit)
    {
        Bytes out;
        while (out.size() < limit && fdc.drqAsserted())
            out.push_back (reg (regData));
        return out;
    }

    void writeData (const Bytes& bytes)
    {
        for (auto b : bytes)
        {
            if (! fdc.drqAsserted())
                break;
            setReg (regData, b);
        }
    }

    void terminalCount() { reg (regTerminalCount); }

    struct Transfer
    {
        Bytes data;
        Bytes result;
    };

    // Read Data of sectors r..eot; `limit` bytes are taken before terminal count.
    Transfer readSectors (int c, int h, int r, int eot, std::size_t limit, int n = 2, int drive = 0)
    {
        command ({ cmdReadData, static_cast<std::uint8_t> ((h << 2) | drive), static_cast<std::uint8_t> (c),
                   static_cast<std::uint8_t> (h), static_cast<std::uint8_t> (r), static_cast<std::uint8_t> (n),
                   static_cast<std::uint8_t> (eot), 0x1B, 0xFF });
        Transfer t;
        t.data = readData (limit);
        if (fdc.drqAsserted())
            terminalCount();
        t.result = result();
        return t;
    }

    Bytes writeSectors (int c, int h, int r, int eot, const Bytes& data, int n = 2, int drive = 0)
    {
        command ({ cmdWriteData, static_cast<std::uint8_t> ((h << 2) | drive), static_cast<std::uint8_t> (c),
                   static_cast<std::uint8_t> (h), static_cast<std::uint8_t> (r), static_cast<std::uint8_t> (n),
                   static_cast<std::uint8_t> (eot), 0x1B, 0xFF });
        writeData (data);
        if (fdc.drqAsserted())
            terminalCount();
        return result();
    }
};

inline Bytes fileBytes (const juce::File& f)
{
    juce::MemoryBlock block;
    if (! f.loadFileAsData (block))
        return {};
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

inline Bytes toBytes (const juce::MemoryBlock& block)
{
    const auto* p = static_cast<const std::uint8_t*> (block.getData());
    return Bytes (p, p + block.getSize());
}

// Every byte differs from its neighbours and every sector from every other one.
inline Bytes patternImage (std::size_t size, std::uint32_t seed = 1)
{
    Bytes image (size);
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& b : image)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t> (x >> 24);
    }
    return image;
}

inline Bytes slice (const Bytes& bytes, std::size_t offset, std::size_t count)
{
    return Bytes (bytes.begin() + static_cast<std::ptrdiff_t> (offset),
                  bytes.begin() + static_cast<std::ptrdiff_t> (offset + count));
}

// Polls until `done` holds or the timeout passes; true when it held.
inline bool waitFor (const std::function<bool()>& done, std::chrono::milliseconds timeout,
                     std::chrono::microseconds interval = std::chrono::microseconds (500))
{
    const auto end = Clock::now() + timeout;
    while (Clock::now() < end)
    {
        if (done())
            return true;
        std::this_thread::sleep_for (interval);
    }
    return done();
}

inline std::uint64_t inodeOf (const juce::File& f)
{
    struct stat st {};
    if (::stat (f.getFullPathName().toRawUTF8(), &st) != 0)
        return 0;
    return static_cast<std::uint64_t> (st.st_ino);
}

// Runs `work` as a user without special rights. Root reads and writes every file and folder
// whatever their permissions, so as root the real and effective user are dropped to "nobody"
// for the call (the saved user stays root, which lets the test return).
inline juce::Result asUnprivilegedUser (const std::function<juce::Result()>& work)
{
    if (::geteuid() != 0)
        return work();

    if (::setresuid (65534, 65534, 0) != 0)
        return juce::Result::fail ("could not drop privileges");
    auto result = work();
    if (::setresuid (0, 0, 0) != 0)
        std::abort();
    return result;
}

// Mounts `file` as a medium without write access.
inline juce::Result mountReadOnly (firmware::Dp8473& fdc, const juce::File& file)
{
    file.setReadOnly (true);
    return asUnprivilegedUser ([&] { return fdc.mount (file); });
}

// Runs a program and waits for it; true when it exits with 0.
inline bool runTool (const juce::StringArray& args, juce::String* output = nullptr)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;
    const auto text = process.readAllProcessOutput();
    if (output != nullptr)
        *output = text;
    return process.waitForProcessToFinish (30000) && process.getExitCode() == 0;
}

inline juce::String mkfsFatPath()
{
    for (auto path : { "/usr/sbin/mkfs.fat", "/sbin/mkfs.fat" })
        if (juce::File (path).existsAsFile())
            return path;
    return {};
}

inline bool haveFatTools()
{
    return mkfsFatPath().isNotEmpty() && juce::File ("/usr/bin/mcopy").existsAsFile();
}
} // namespace wave::test
