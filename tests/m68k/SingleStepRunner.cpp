// Command-line runner for the public 68000 single-step cases.
//
// Usage: m68k_single_step <directory of *.json.bin files>
//
// Every case is loaded into the core (registers, status register, both stack pointers, RAM words)
// on a flat 16 MiB bus, exactly one instruction is executed and the registers, the RAM bytes of
// the final state and the cycle count are compared with the recorded results. Prints one line per
// file and, last, "N passed, N failed" over the cases that must pass. The TAS and TRAPV files
// (flagged unreliable by the data set) and the cases that end in an address error are reported on
// their own lines and do not count as failures. Exits non-zero when any counted case failed.

#include "firmware/M68kCore.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
// One byte for every address the 24-bit bus can reach: 1 << 24 is 16,777,216 bytes. It stays
// allocated for the whole run and goes back to zero between cases through clearMemory.
std::vector<std::uint8_t> memory (1u << 24, 0);
// Masked addresses written since the last clearMemory, by case setup or by the core. An address
// written twice appears twice, which merely zeroes it twice.
std::vector<std::uint32_t> touched;

constexpr std::uint32_t kAddressMask = 0xFFFFFF;

struct State
{
    // The order is that of the record on disk, and regNames and the map in runCase follow it.
    // Index 15 is usp, 16 ssp, 17 sr and 18 pc; changing the order means changing all of these
    // together.
    std::uint32_t regs[19] {}; // d0..d7, a0..a6, usp, ssp, sr, pc
    // Address and 16-bit word pairs; the high byte of the word belongs at the address and the low
    // byte at the next one.
    std::vector<std::pair<std::uint32_t, std::uint16_t>> ram;
};

struct Case
{
    std::string name;
    State initial, final;
    std::uint32_t cycles = 0;
    bool addressError = false;
};

// Little-endian cursor over a whole file held in memory. A read that would pass the end returns
// false and leaves pos where it was. The bytes are held by reference, so the vector must outlive
// the reader.
class Reader
{
public:
    explicit Reader (const std::vector<std::uint8_t>& b) : bytes (b) {}

    bool u32 (std::uint32_t& v)
    {
        if (pos + 4 > bytes.size())
            return false;
        // Bytes 67 45 23 01 give 0x01234567. The casts come before the shifts because a byte
        // promotes to signed int, and shifting 0x80 or more left by 24 would not fit in it.
        v = (std::uint32_t) bytes[pos] | ((std::uint32_t) bytes[pos + 1] << 8) | ((std::uint32_t) bytes[pos + 2] << 16)
            | ((std::uint32_t) bytes[pos + 3] << 24);
        pos += 4;
        return true;
    }

    bool u16 (std::uint16_t& v)
    {
        if (pos + 2 > bytes.size())
            return false;
        v = (std::uint16_t) (bytes[pos] | (bytes[pos + 1] << 8));
        pos += 2;
        return true;
    }

    bool u8 (std::uint8_t& v)
    {
        if (pos + 1 > bytes.size())
            return false;
        v = bytes[pos++];
        return true;
    }

    bool skip (std::size_t n)
    {
        if (pos + n > bytes.size())
            return false;
        pos += n;
        return true;
    }

    bool text (std::string& s, std::size_t n)
    {
        if (pos + n > bytes.size())
            return false;
        s.assign ((const char*) bytes.data() + pos, n);
        pos += n;
        return true;
    }

    // A wrong marker still consumes its four bytes, so the callers give up on a mismatch instead
    // of trying another marker.
    bool expect (std::uint32_t magic)
    {
        std::uint32_t v = 0;
        return u32 (v) && v == magic;
    }

    std::size_t pos = 0;

private:
    const std::vector<std::uint8_t>& bytes;
};

// Reads a size, a marker, 19 registers, two further words, a RAM entry count and then six bytes
// per entry. The size is consumed to keep the cursor aligned but not otherwise used. False means
// the state may be partly filled.
bool readState (Reader& r, State& s)
{
    std::uint32_t size = 0, count = 0, pf = 0;
    if (! r.u32 (size) || ! r.expect (0x01234567))
        return false;
    for (auto& v : s.regs)
        if (! r.u32 (v))
            return false;
    // The two words after the registers are read to move past them and are then dropped; the third
    // is the number of RAM entries.
    if (! r.u32 (pf) || ! r.u32 (pf) || ! r.u32 (count))
        return false;
    s.ram.resize (count);
    // The bindings are references, so the reads fill the resized vector in place.
    for (auto& [address, word] : s.ram)
        if (! r.u32 (address) || ! r.u16 (word))
            return false;
    return true;
}

bool readCase (Reader& r, Case& c)
{
    std::uint32_t size = 0, nameLength = 0;
    if (! r.u32 (size) || ! r.expect (0xABC12367))
        return false;
    if (! r.u32 (size) || ! r.expect (0x89ABCDEF) || ! r.u32 (nameLength) || ! r.text (c.name, nameLength))
        return false;
    if (! readState (r, c.initial) || ! readState (r, c.final))
        return false;
    std::uint32_t n = 0;
    if (! r.u32 (size) || ! r.expect (0x456789AB) || ! r.u32 (c.cycles) || ! r.u32 (n))
        return false;
    c.addressError = false;
    // An entry of kind 0 takes 5 bytes, any other kind 1 + 4 + 20 = 25. The next case starts right
    // after the last entry, so a wrong length here would misalign every later case in the file.
    for (std::uint32_t i = 0; i < n; ++i)
    {
        std::uint8_t kind = 0;
        std::uint32_t cycles = 0;
        if (! r.u8 (kind) || ! r.u32 (cycles))
            return false;
        if (kind != 0 && ! r.skip (20))
            return false;
        // A single entry of kind 4 or 5 is enough to mark the whole case as an address error,
        // which main tallies separately.
        if (kind == 4 || kind == 5)
            c.addressError = true;
    }
    return true;
}

// Case setup and the core's write callbacks both store through here. A write that bypassed it
// would not be recorded in touched and would leak into the next case.
void poke (std::uint32_t address, std::uint8_t value)
{
    memory[address & kAddressMask] = value;
    touched.push_back (address & kAddressMask);
}

void clearMemory()
{
    // Zeroing just the recorded bytes avoids wiping 16 MiB for every case.
    for (auto a : touched)
        memory[a] = 0;
    touched.clear();
}

const char* const regNames[19] = { "D0", "D1", "D2", "D3", "D4", "D5", "D6", "D7", "A0", "A1",
                                   "A2", "A3", "A4", "A5", "A6", "USP", "SSP", "SR", "PC" };

// Runs one case; empty result when it matches, else what differed.
std::string runCase (const Case& t, bool stopFile)
{
    // Clearing happens at the start rather than the end, because the comparison below still needs
    // the memory the instruction left behind.
    clearMemory();
    for (const auto& [address, word] : t.initial.ram)
    {
        // The 68000 is big-endian: word 0x4E71 at 0x1000 puts 4E at 0x1000 and 71 at 0x1001.
        poke (address, (std::uint8_t) (word >> 8));
        poke (address + 1, (std::uint8_t) word);
    }
    // Reset has to precede the register writes, so that the values it leaves in the registers are
    // replaced by those of the case.
    m68k_pulse_reset();
    m68k_set_irq (0);
    // The supervisor bit in SR selects which stack pointer acts as A7, so SR goes in before the
    // two pointers, which are then set by name.
    m68k_set_reg (M68K_REG_SR, t.initial.regs[17]);
    m68k_set_reg (M68K_REG_USP, t.initial.regs[15]);
    m68k_set_reg (M68K_REG_SSP, t.initial.regs[16]);
    // The cast relies on the core numbering D0 to D7 and A0 to A6 as 0 to 14. A7 is left out
    // because it is one of the two stack pointers set above.
    for (int i = 0; i < 15; ++i)
        m68k_set_reg ((m68k_register_t) i, t.initial.regs[i]);
    // The initial pc is recorded four bytes ahead as well: a recorded 0x1004 starts execution at
    // 0x1000.
    m68k_set_reg (M68K_REG_PC, t.initial.regs[18] - 4);

    // A budget of one cycle is used up by the first instruction, so the core stops after it and
    // returns the cycles that instruction really took.
    const int cycles = m68k_execute (1);

    std::string diff;
    char buffer[160];
    const m68k_register_t map[19] = { M68K_REG_D0, M68K_REG_D1, M68K_REG_D2, M68K_REG_D3, M68K_REG_D4,
                                      M68K_REG_D5, M68K_REG_D6, M68K_REG_D7, M68K_REG_A0, M68K_REG_A1,
                                      M68K_REG_A2, M68K_REG_A3, M68K_REG_A4, M68K_REG_A5, M68K_REG_A6,
                                      M68K_REG_USP, M68K_REG_SSP, M68K_REG_SR, M68K_REG_PC };
    for (int i = 0; i < 19; ++i)
    {
        std::uint32_t expected = t.final.regs[i];
        // The recorded pc is the prefetch address, four bytes past the next instruction. A STOP
        // that stops leaves the prefetch untouched, so there the recorded pc is the address of
        // the next instruction itself.
        const bool stopped = stopFile && t.final.regs[16] == t.initial.regs[16];
        // An unchanged ssp is taken as the sign that STOP did stop. If it trapped instead, the
        // exception frame lowers ssp and the usual four bytes come off.
        if (i == 18 && ! stopped)
            expected -= 4;
        const std::uint32_t actual = m68k_get_reg (nullptr, map[i]);
        if (actual != expected)
        {
            std::snprintf (buffer, sizeof (buffer), " %s=%08X(want %08X)", regNames[i], actual, expected);
            diff += buffer;
        }
    }
    int ramDiffs = 0;
    for (const auto& [address, word] : t.final.ram)
    {
        for (int k = 0; k < 2; ++k)
        {
            // Masking after adding k makes the second byte of a word at 0xFFFFFF wrap round to
            // address 0.
            const std::uint32_t a = (address + (std::uint32_t) k) & kAddressMask;
            const std::uint8_t want = (std::uint8_t) (k == 0 ? word >> 8 : word);
            // The counter advances on mismatches alone, and the first three are written out.
            // Further ones add nothing to the verdict, since a non-empty diff already fails the
            // case.
            if (memory[a] != want && ramDiffs++ < 3)
            {
                std::snprintf (buffer, sizeof (buffer), " [%06X]=%02X(want %02X)", a, memory[a], want);
                diff += buffer;
            }
        }
    }
    if (cycles != (int) t.cycles)
    {
        std::snprintf (buffer, sizeof (buffer), " cycles=%d(want %u)", cycles, t.cycles);
        diff += buffer;
    }
    return diff;
}

struct Tally
{
    long passed = 0, failed = 0;
};
} // namespace

extern "C" {
// The core calls these six functions for its bus accesses, so their names and C linkage must match
// what it links against. Reads leave touched alone.
unsigned int m68k_read_memory_8 (unsigned int a) { return memory[a & kAddressMask]; }
unsigned int m68k_read_memory_16 (unsigned int a)
{
    return (unsigned int) (memory[a & kAddressMask] << 8) | memory[(a + 1) & kAddressMask];
}
unsigned int m68k_read_memory_32 (unsigned int a)
{
    // The word at the lower address is the high half: bytes 12 34 56 78 read as 0x12345678.
    return (m68k_read_memory_16 (a) << 16) | m68k_read_memory_16 (a + 2);
}
void m68k_write_memory_8 (unsigned int a, unsigned int v) { poke (a, (std::uint8_t) v); }
void m68k_write_memory_16 (unsigned int a, unsigned int v)
{
    poke (a, (std::uint8_t) (v >> 8));
    poke (a + 1, (std::uint8_t) v);
}
void m68k_write_memory_32 (unsigned int a, unsigned int v)
{
    m68k_write_memory_16 (a, v >> 16);
    m68k_write_memory_16 (a + 2, v & 0xFFFF);
}
}

int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf (stderr, "usage: %s <directory of single-step files> [file prefix [max failures to list]]\n",
                      argv[0]);
        // Status 2 marks a run that could not start, as distinct from 1 for failed cases.
        return 2;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> files;
    // With ec passed in, a directory that cannot be opened gives an empty loop and an error code,
    // handled by the check below, instead of an exception.
    for (const auto& entry : fs::directory_iterator (argv[1], ec))
    {
        const auto name = entry.path().filename().string();
        // The suffix is nine characters long. Testing the size first keeps size() - 9 from
        // wrapping on short names and also rejects a file named just ".json.bin".
        if (name.size() > 9 && name.compare (name.size() - 9, 9, ".json.bin") == 0)
            files.push_back (entry.path());
    }
    if (ec || files.empty())
    {
        std::fprintf (stderr, "no single-step files in %s\n", argv[1]);
        return 2;
    }
    // Directory iteration has no defined order; sorting makes the output comparable between runs.
    std::sort (files.begin(), files.end());
    // Optional: only the files whose names start with a prefix, listing their failing cases.
    const std::string only = argc > 2 ? argv[2] : "";
    // An explicit third argument wins; otherwise a prefix lists up to 20 failures per file, and a
    // run without one lists none.
    const long listFailures = argc > 3 ? std::atol (argv[3]) : (only.empty() ? 0 : 20);
    if (! only.empty())
        files.erase (std::remove_if (files.begin(), files.end(),
                                     [&] (const fs::path& p) { return p.filename().string().rfind (only, 0) != 0; }),
                     files.end());

    m68k_init();
    m68k_set_cpu_type (M68K_CPU_TYPE_68000);

    Tally counted, addressErrors, unreliable;
    std::string unreliableNames;
    for (const auto& path : files)
    {
        std::ifstream in (path, std::ios::binary);
        std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
        Reader r (bytes);
        std::uint32_t count = 0;
        const auto fileName = path.filename().string();
        // A file with a bad header counts as one failure, so it cannot pass unnoticed in the exit
        // status.
        if (! r.expect (0x1A3F5D71) || ! r.u32 (count))
        {
            std::printf ("%s: unreadable\n", fileName.c_str());
            ++counted.failed;
            continue;
        }
        // The dot is part of the match, so a file for another instruction whose name merely begins
        // with the same letters stays counted.
        const bool isUnreliable = fileName.rfind ("TAS.", 0) == 0 || fileName.rfind ("TRAPV.", 0) == 0;
        Tally file;
        long aePassed = 0, aeFailed = 0;
        std::string firstFailure, firstAddressErrorFailure;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            Case t;
            if (! readCase (r, t))
            {
                // Records are found by reading the previous one to its end, so after a broken one
                // the rest of the file is abandoned and counted as a single failure.
                firstFailure = "truncated case record";
                ++file.failed;
                break;
            }
            const std::string diff = runCase (t, fileName.rfind ("STOP.", 0) == 0);
            if (diff.empty())
            {
                ++file.passed;
                if (t.addressError)
                    ++aePassed;
            }
            else
            {
                ++file.failed;
                if (t.addressError)
                    ++aeFailed;
                // In a normal file this slot is kept for failures that count, so an earlier
                // address-error failure cannot hide one; in an unreliable file any failure may
                // fill it.
                if (firstFailure.empty() && (! t.addressError || isUnreliable))
                    firstFailure = t.name + ":" + diff;
                if (firstAddressErrorFailure.empty() && t.addressError)
                    firstAddressErrorFailure = t.name + " (address error):" + diff;
                // file.failed was already incremented, so a limit of 20 prints failures 1 to 20 of
                // this file.
                if (file.failed <= listFailures)
                    std::printf ("  %s%s:%s\n", t.name.c_str(), t.addressError ? " (address error)" : "", diff.c_str());
            }
        }
        std::printf ("%s: %ld passed, %ld failed", fileName.c_str(), file.passed, file.failed);
        if (aePassed + aeFailed > 0)
            std::printf (" (address-error cases %ld/%ld)", aePassed, aePassed + aeFailed);
        if (! firstFailure.empty())
            std::printf (" first: %s", firstFailure.c_str());
        else if (! firstAddressErrorFailure.empty())
            std::printf (" first: %s", firstAddressErrorFailure.c_str());
        std::printf ("\n");

        if (isUnreliable)
        {
            unreliable.passed += file.passed;
            unreliable.failed += file.failed;
            unreliableNames += unreliableNames.empty() ? fileName : ", " + fileName;
        }
        else
        {
            addressErrors.passed += aePassed;
            addressErrors.failed += aeFailed;
            // The file totals include the address-error cases, so they are taken out here: 100
            // passed with 10 of them address errors adds 90 to the counted tally and 10 to the
            // other.
            counted.passed += file.passed - aePassed;
            counted.failed += file.failed - aeFailed;
        }
    }

    // An empty tally reports 100.0 rather than dividing by zero; 3 passed and 1 failed gives 75.0.
    auto rate = [] (const Tally& t) { return t.passed + t.failed > 0 ? 100.0 * (double) t.passed / (double) (t.passed + t.failed) : 100.0; };
    std::printf ("address-error cases (not counted): %ld passed, %ld failed (%.1f%%)\n", addressErrors.passed,
                 addressErrors.failed, rate (addressErrors));
    std::printf ("unreliable files %s (not counted): %ld passed, %ld failed (%.1f%%)\n", unreliableNames.c_str(),
                 unreliable.passed, unreliable.failed, rate (unreliable));
    std::printf ("%ld passed, %ld failed\n", counted.passed, counted.failed);
    return counted.failed > 0 ? 1 : 0;
}
