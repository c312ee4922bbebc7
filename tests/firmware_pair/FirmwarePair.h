#pragma once

// The test firmware pair: stub_master.s (w2sys.bin) and stub_voice.s (wdv.sys), synthetic images
// that behave like OS 1.700 as far as the host relies on it. This header names what the stub
// keeps where, builds its host commands, writes the pair into a firmware folder and runs it on a
// master board and three voice boards that share one machine RAM, booted the way the processor
// boots a pair.
//
// A test group uses it by assembling both programs:
//     vantrel_add_gtest(<name> SOURCES ... LIBRARIES vantrel_firmware ...
//         ASM ../firmware_pair/stub_master.s=0x1000 ../firmware_pair/stub_voice.s)
// and including "firmware_pair/FirmwarePair.h" (tests/ is on the include path).

#include "MasterRamAccess.h"
#include "TestBlobs.h"
#include "firmware/FirmwareBundle.h"
#include "firmware/MachineRam.h"
#include "firmware/MasterFirmwareRuntime.h"
#include "firmware/VoiceFirmwareRuntime.h"

#include <juce_core/juce_core.h>
#include <juce_cryptography/juce_cryptography.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

namespace wave::test::pair
{
//==================================================================================================
// The images.

inline constexpr std::size_t masterImageBytes = 302768; // the size of an OS 1.700 master image
inline constexpr std::size_t voiceImageBytes = 12840;   // ... and of its voice image

inline std::vector<std::uint8_t> masterImage() { return loadBlob ("stub_master"); }
inline std::vector<std::uint8_t> voiceImage() { return loadBlob ("stub_voice"); }

// Variants of the master, for a group that assembles them as well (stub_master.s lists them):
// the program-change handler away from where OS 1.700 has it, and with that the version text
// "1.680" (another operating system).
inline std::vector<std::uint8_t> movedProgramChangeMasterImage() { return loadBlob ("stub_master_moved"); }
inline std::vector<std::uint8_t> otherOsMasterImage() { return loadBlob ("stub_master_1680"); }

inline juce::MemoryBlock blockOf (const std::vector<std::uint8_t>& bytes)
{
    return juce::MemoryBlock (bytes.data(), bytes.size());
}

// SHA-256 as lower-case hex, the form `Bundle` compares.
inline juce::String sha256Of (const std::vector<std::uint8_t>& bytes)
{
    return juce::SHA256 (bytes.data(), bytes.size()).toHexString().toLowerCase();
}

// Writes the pair (or the given master with the voice image) as w2sys.bin and wdv.sys into the
// folder; true when both were written.
inline bool writeFirmwareFolder (const juce::File& folder, const std::vector<std::uint8_t>& m = masterImage())
{
    const auto v = voiceImage();
    return ! m.empty() && ! v.empty() && folder.createDirectory().wasOk()
           && folder.getChildFile ("w2sys.bin").replaceWithData (m.data(), m.size())
           && folder.getChildFile ("wdv.sys").replaceWithData (v.data(), v.size());
}

// A bundle that classes this pair as verified: the genuine digests are unknown, so a test hands
// the pair's own digests to Bundle's second constructor.
inline wave::firmware::Bundle verifyingBundle()
{
    return wave::firmware::Bundle (sha256Of (masterImage()), sha256Of (voiceImage()));
}

//==================================================================================================
// What the master stub keeps in its private RAM (machine addresses; all zero after a load).
namespace at
{
inline constexpr std::uint32_t stub = 0x060000;
inline constexpr std::uint32_t magic = stub + 0x00;          // long 'VTFW' once set up
inline constexpr std::uint32_t passes = stub + 0x04;         // long: service-loop passes
inline constexpr std::uint32_t ticks = stub + 0x08;          // long: VIA timer interrupts
inline constexpr std::uint32_t tickCycles = stub + 0x0C;     // long: stamp of the last tick
inline constexpr std::uint32_t bootFlags = stub + 0x10;      // long: the boot* bits below
inline constexpr std::uint32_t initSoundBytes = stub + 0x14; // long: INIT.SND bytes read by the last run
inline constexpr std::uint32_t initPerformanceBytes = stub + 0x18;
inline constexpr std::uint32_t initRuns = stub + 0x1C;       // long: runs of the initialisation routine
inline constexpr std::uint32_t loaderRuns = stub + 0x20;     // long: runs of the voice loader at 0xA1CC
inline constexpr std::uint32_t loaderAcks = stub + 0x24;     // long: boards its last run acknowledged
inline constexpr std::uint32_t afterCallbackCalls = stub + 0x28; // long: calls of 0x10B6
inline constexpr std::uint32_t redraws = stub + 0x2C;        // long: screens drawn
inline constexpr std::uint32_t performanceRecord = stub + 0x30; // long: machine address of the current performance record, 0 none
inline constexpr std::uint32_t soundRecord = stub + 0x34;    // long: machine address of the current sound record, 0 none
inline constexpr std::uint32_t performanceNumber = stub + 0x38; // word: the current performance as the stub read it
inline constexpr std::uint32_t instrument = stub + 0x3A;     // byte: current instrument (performance byte 24, above 7 as 7)
inline constexpr std::uint32_t octaveShift = stub + 0x3B;    // byte: keyboard octave shift -1..1
inline constexpr std::uint32_t screen = stub + 0x3C;         // byte: the Screen shown
inline constexpr std::uint32_t screenArgument = stub + 0x3D; // byte: its first argument
inline constexpr std::uint32_t stepCount = stub + 0x3E;      // word: 69/72 presses, -1 and +1 each
inline constexpr std::uint32_t command = stub + 0x40;        // byte: mailbox command, cleared when done
inline constexpr std::uint32_t commandStatus = stub + 0x41;  // byte: 1 done, 0xFF refused
inline constexpr std::uint32_t commandArguments = stub + 0x42; // 4 words
inline constexpr std::uint32_t commandsDone = stub + 0x4C;   // long
inline constexpr std::uint32_t panelFrozen = stub + 0x50;    // byte
inline constexpr std::uint32_t panelEventCount = stub + 0x54; // long: panel events taken (ring and matrix)
inline constexpr std::uint32_t keyCount = stub + 0x58;       // long: key bytes taken
inline constexpr std::uint32_t midiCount = stub + 0x5C;      // long: MIDI bytes taken
inline constexpr std::uint32_t diskState = stub + 0x60;      // byte: the DiskState below
inline constexpr std::uint32_t diskBytesLeft = stub + 0x64;  // long
inline constexpr std::uint32_t diskBytesRead = stub + 0x68;  // long
inline constexpr std::uint32_t diskByteSum = stub + 0x6C;    // long: sum of the bytes read
inline constexpr std::uint32_t diskResult = stub + 0x70;     // 7 bytes: ST0 ST1 ST2 C H R N
inline constexpr std::uint32_t encoderSums = stub + 0xA0;    // 16 signed words, by encoder id
inline constexpr std::uint32_t sysexStatus = stub + 0xD4;    // byte: status of the last SysEx command
inline constexpr std::uint32_t sysexCommandsDone = stub + 0xD8; // long
inline constexpr std::uint32_t storeCalls = stub + 0xE4;     // long: calls of the store-destination routine
inline constexpr std::uint32_t faderRedraws = stub + 0xE8;   // long: calls of the fader redraw at 0x18D6C
inline constexpr std::uint32_t diskCursor = stub + 0xEC;     // word: disk-menu steps, signed
inline constexpr std::uint32_t editSwitch = stub + 0xEE;     // word: the selected edit switch, 0xFFFF none
inline constexpr std::uint32_t programChanges = stub + 0xF0; // long: program changes through 0x8AC4
inline constexpr std::uint32_t selectionReads = stub + 0xF4; // 4 bytes read there: 0x148806, 0x14880D, 0x148824, 0x054B41
inline constexpr std::uint32_t ignoredSwitches = stub + 0x100; // 128 bytes
inline constexpr std::uint32_t ignoredPresses = stub + 0x200;  // 128 bytes: presses of ignored switches, by id

inline constexpr std::uint32_t panelLog = 0x061000; // 1024 x (type, id, value, source 0 ring / 1 matrix)
inline constexpr std::uint32_t keyLog = 0x062000;   // 4096 key bytes
inline constexpr std::uint32_t midiLog = 0x070000;  // 8192 x (stamp long, byte, 0, 0, 0)
inline constexpr std::uint32_t diskBuffer = 0x080000; // the first 256 KiB of a disk read

// OS 1.700 firmware variables that the stub keeps (see the master runtime for the full list).
inline constexpr std::uint32_t currentPerformance = 0x054B40;
inline constexpr std::uint32_t keyboardButtons = 0x058F78; // + k, k = 0 (switch 3) or 1 (switch 4)
inline constexpr std::uint32_t switches70And71 = 0x058FEA;  // bit 0: 70 taken, bit 1: 71 taken
inline constexpr std::uint32_t shiftState = 0x059869;
inline constexpr std::uint32_t storeDestination = 0x04B1B2;
inline constexpr std::uint32_t descriptors = 0x056618;      // + 16 k: callbacks c1, c2 of panel descriptor k
inline constexpr std::uint32_t screenRoutine = 0x056BB0;
inline constexpr std::uint32_t editPage = 0x056EE9;
inline constexpr std::uint32_t editTarget = 0x056EEA;
inline constexpr std::uint32_t slotValues = 0x056C98;
} // namespace at

inline constexpr std::uint32_t stubMagic = 0x56544657; // 'VTFW'
inline constexpr std::uint32_t bootSetUp = 1, bootInitFilesRead = 2, bootServiceReached = 4, bootLoaderRan = 8;
inline constexpr std::uint32_t timerPeriodCycles = 400000; // the stub's VIA timer 1: every 25 ms
inline constexpr std::size_t midiLogCapacity = 8192;
inline constexpr std::size_t panelLogCapacity = 1024;

// The default edit records inside the master image (where OS 1.700 keeps them).
inline constexpr std::size_t performanceRecordInImage = 41518;
inline constexpr std::size_t soundRecordInImage = 42030;

// Host commands: through the mailbox (Pair::command) or as SysEx (sysex()).
enum class Command : std::uint8_t
{
    selectPerformance = 1,   // a0 = 0..255: the firmware selects it as if chosen on its panel
    pokeSound = 2,           // a0 = byte 0..255 of the current sound record, a1 = value
    pokePerformance = 3,     // a0 = byte 0..511 of the current performance record, a1 = value
    toggleGlide = 4,         // bit 0 of byte 238 of the current sound record flips
    readSectors = 5,         // a0 = cylinder, a1 = head, a2 = first sector (1..), a3 = count: a
                             // Read Data of 512-byte sectors from drive 0, one sector per pass
    showScreen = 6,          // a0 = Screen, a1/a2 = its arguments
    setLed = 7,              // a0 = LED 0..127, a1 = lit
    ignoreSwitch = 8,        // a0 = switch 0..127, a1 = non-zero: its events are taken and dropped
    freezePanel = 9,         // a0 = non-zero: the panel ring is left alone (events stay pending)
    selectInstrument = 10,   // a0 = 0..7 of the current performance
    busy = 11,               // a0: about a0 x 1,000 cycles without looking at any input
    clearLogs = 12,          // the MIDI, key and panel logs start again
    writeCalibration = 13    // filter calibration code of voice v (0x15A680 + 2v) := a0 + v x a1,
                             // 12 bits: what a calibration run on the machine leaves there
};

inline constexpr std::uint8_t commandDone = 1, commandRefused = 0xFF;

enum class Screen : std::uint8_t
{
    play = 0,            // the performance screen 0x0189C4
    instrument = 1,      // instrument edit page a1 (0..3) of target a2 (0..7): 0x013F78, 'I',
                         // page-back/next callbacks 0x13C1C/0x13C34 in descriptors 8/9
    instrumentKeys = 2,  // the same, with 0x1CE84/0x15014 in descriptor 0 and 0x165F2 as
                         // descriptor 7's second callback (instrument buttons act as page switches)
    subScreen = 3,       // descriptors 17 and 18 differ
    bankInstall = 4,     // 0x1F494 in descriptor 17, 0x1F488 in 18
    disk = 5,            // the disk menu: 0x2DCE6 / 0x2DCAA in descriptors 10 / 11
    page = 6             // the page of mode or edit switch a1
};

enum class DiskState : std::uint8_t { idle = 0, reading = 1, done = 2, failed = 3 };

// The SysEx form of a command: F0 7D 56 cmd, each argument as two 7-bit bytes (high, low), F7.
inline std::vector<std::uint8_t> sysex (Command c, std::initializer_list<int> arguments = {})
{
    std::vector<std::uint8_t> bytes { 0xF0, 0x7D, 0x56, static_cast<std::uint8_t> (c) };
    for (const auto a : arguments)
    {
        bytes.push_back (static_cast<std::uint8_t> ((a >> 7) & 0x7F));
        bytes.push_back (static_cast<std::uint8_t> (a & 0x7F));
    }
    bytes.push_back (0xF7);
    return bytes;
}

// The first sector of logical sector `lba` on a 720 KB disk (9 sectors, 2 heads): the cylinder,
// head and sector arguments of Command::readSectors.
inline std::array<int, 3> chsOf720KbSector (int lba)
{
    return { lba / 18, (lba / 9) % 2, lba % 9 + 1 };
}

struct MidiLogEntry
{
    std::uint32_t stamp; // cycles since the stub started its timer, modulo 2^32
    std::uint8_t byte;
};

//==================================================================================================
// The machine: a master board and three voice boards on one shared RAM, as the processor owns them.
class Pair
{
public:
    using Master = wave::firmware::MasterFirmwareRuntime;
    using Voice = wave::firmware::VoiceFirmwareRuntime;

    // What a boot did, step by step (the counts of the processor's boot).
    struct BootRecord
    {
        bool masterLoaded = false;
        bool initialisationFilesLoaded = false;       // only run for a verified pair
        std::array<bool, 3> voiceLoaded {};
        std::array<int, 3> voiceRunsBeforeWaiting {}; // runs of 100,000 cycles, at most 20
        bool allWaiting = false;
        bool loaderHandoffTried = false, loaderHandoff = false;
        int serviceRounds = 0;                        // rounds of 500,000 cycles, at most 20
        bool allInService = false;
        bool serviceHandoff = false;
        int settleRounds = 0;                         // 40 when all boards reached their service loop
    };

    Pair() : ram (std::make_unique<wave::firmware::MachineRam>())
    {
        master->setSharedRam (ram.get());
        for (int b = 0; b < 3; ++b)
        {
            voices[(std::size_t) b] = std::make_unique<Voice>();
            voices[(std::size_t) b]->setBoardIndex (b);
            voices[(std::size_t) b]->setSharedRam (ram.get());
        }
    }

    Master& board() { return *master; }
    Voice& voice (int b) { return *voices[(std::size_t) b]; }

    // The processor's boot of a pair: `verified` runs the steps only a verified pair gets (the
    // initialisation-file load and both voice-board hand-overs).
    BootRecord boot (bool verified, const std::vector<std::uint8_t>& masterBytes = masterImage(),
                     const std::vector<std::uint8_t>& voiceBytes = voiceImage())
    {
        BootRecord r;
        for (auto& byte : *ram)
            byte.store (0, std::memory_order_relaxed);

        r.masterLoaded = master->loadAndStart (blockOf (masterBytes));
        if (r.masterLoaded)
        {
            master->runCycles (2000000);
            if (verified)
                r.initialisationFilesLoaded = master->runOs1700InitialisationFileLoad();
        }

        bool allLoaded = true;
        for (int b = 0; b < 3; ++b)
            allLoaded &= r.voiceLoaded[(std::size_t) b] = voice (b).loadAndReset (blockOf (voiceBytes));
        if (! allLoaded)
            return r;

        for (int b = 0; b < 3; ++b)
            for (int run = 0; run < 20 && ! voice (b).waitingForMasterAcknowledgement(); ++run)
            {
                voice (b).runCycles (100000);
                ++r.voiceRunsBeforeWaiting[(std::size_t) b];
            }

        r.allWaiting = voice (0).waitingForMasterAcknowledgement() && voice (1).waitingForMasterAcknowledgement()
                       && voice (2).waitingForMasterAcknowledgement();
        if (! r.allWaiting || ! verified)
            return r;

        r.loaderHandoffTried = true;
        r.loaderHandoff = master->runOs1700VoiceBoardLoaderHandoff (3);
        if (! r.loaderHandoff)
            return r;

        for (; r.serviceRounds < 20 && ! allInService(); ++r.serviceRounds)
            for (int b = 0; b < 3; ++b)
                if (! voice (b).reachedServiceLoop())
                    voice (b).runCycles (500000);

        r.allInService = allInService();
        if (! r.allInService)
            return r;

        r.serviceHandoff = master->completeOs1700VoiceBoardServiceHandoff();
        for (; r.settleRounds < 40; ++r.settleRounds)
        {
            master->runCycles (50000);
            for (int b = 0; b < 3; ++b)
                voice (b).runCycles (100000);
        }
        return r;
    }

    bool allInService() const
    {
        return voices[0]->reachedServiceLoop() && voices[1]->reachedServiceLoop() && voices[2]->reachedServiceLoop();
    }

    // One stretch of an audio block, as the processor's firmware timeline runs it: the master,
    // then the voice boards that are loaded.
    void runSamples (int samples, double sampleRate = 48000.0)
    {
        master->runForAudioSamples (samples, sampleRate);
        for (auto& v : voices)
            if (v->isLoaded())
                v->runForAudioSamples (samples, sampleRate);
    }

    void pushMidi (std::initializer_list<std::uint8_t> bytes) { pushMidi (std::vector<std::uint8_t> (bytes)); }

    void pushMidi (const std::vector<std::uint8_t>& bytes)
    {
        for (const auto b : bytes)
            master->pushMidiByte (0, b);
    }

    // Hands the stub a command through its mailbox and runs the machine until the stub has
    // carried it out (at most about 50 ms of machine time); returns its status, 0 when it was
    // not carried out.
    std::uint8_t command (Command c, std::initializer_list<int> arguments = {})
    {
        int i = 0;
        for (const auto a : arguments)
            pokeWord (at::commandArguments + 2u * (std::uint32_t) i++, (std::uint16_t) a);
        for (; i < 4; ++i)
            pokeWord (at::commandArguments + 2u * (std::uint32_t) i, 0);

        const auto before = longAt (at::commandsDone);
        poke (at::command, static_cast<std::uint8_t> (c));
        for (int slice = 0; slice < 40 && longAt (at::commandsDone) == before; ++slice)
            runSamples (64);
        return longAt (at::commandsDone) == before ? 0 : byteAt (at::commandStatus);
    }

    // Runs the machine until the stub has made two whole service passes, so that everything
    // handed to it before (MIDI, key bytes, panel events, switch edges) has been taken and acted
    // on. An idle pass takes about 5,000 cycles, one that draws a screen about 35,000 more, and
    // each MIDI byte about 700.
    void settle()
    {
        const auto passes = longAt (at::passes);
        for (int i = 0; i < 400 && longAt (at::passes) - passes < 2; ++i)
            runSamples (16);
    }

    // Runs blocks of 64 samples until `done` holds, for at most `blocks` blocks; true when it held.
    template <typename Condition>
    bool runUntil (Condition done, int blocks = 200)
    {
        for (int i = 0; i < blocks && ! done(); ++i)
            runSamples (64);
        return done();
    }

    std::vector<MidiLogEntry> midiLog() const
    {
        const auto count = longAt (at::midiCount);
        const auto first = count > midiLogCapacity ? count - midiLogCapacity : 0;
        std::vector<MidiLogEntry> entries;
        for (auto i = first; i < count; ++i)
        {
            const auto a = at::midiLog + (std::uint32_t) (i % midiLogCapacity) * 8;
            entries.push_back ({ longAt (a), byteAt (a + 4) });
        }
        return entries;
    }

    // Machine RAM as the host reads it, and writes through the master's bus.
    std::uint8_t byteAt (std::uint32_t address) const { return ramByte (*master, address); }
    std::uint16_t wordAt (std::uint32_t address) const { return ramWord (*master, address); }
    std::uint32_t longAt (std::uint32_t address) const { return ramLong (*master, address); }
    void poke (std::uint32_t address, std::uint8_t value) { master->write8 (address, value); }
    void pokeWord (std::uint32_t address, std::uint16_t value) { wave::test::pokeWord (*master, address, value); }
    void pokeLong (std::uint32_t address, std::uint32_t value) { wave::test::pokeLong (*master, address, value); }

private:
    std::unique_ptr<wave::firmware::MachineRam> ram;
    std::unique_ptr<Master> master = std::make_unique<Master>();
    std::array<std::unique_ptr<Voice>, 3> voices;
};
} // namespace wave::test::pair
