/*
 * Drives a voice board's runtime from outside, through its loader, its cycle counts and byte reads
 * and writes in its address space, and checks what comes back. A board takes its index and shared
 * RAM first, then an image, and only then runs. Two assembled programs do the work: a stopped one,
 * which makes cycle counts exact and leaves the mailboxes alone, and a live one, which counts
 * timer ticks and answers the hand-shake. State travels between boards, and between a board and
 * the test playing the master, through bytes of one shared RAM.
 */
#include "firmware/VoiceFirmwareRuntime.h"

#include "TestBlobs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

using wave::firmware::MachineRam;
using wave::firmware::VoiceFirmwareRuntime;

namespace
{
// The three mailbox groups hold one byte per board, at the base address plus the board index:
// board 2 announces itself at 0x105088.
constexpr std::uint32_t readyMailbox = 0x105086;
constexpr std::uint32_t acknowledgeMailbox = 0x10508A;
constexpr std::uint32_t serviceMailbox = 0x10508E;
constexpr std::uint32_t boardNumberByte = 0x2000;  // voice_program.s keeps its board number here
// A big-endian long in local RAM, so each board has its own at the same address.
constexpr std::uint32_t localTickCounter = 0x2004; // ... and counts timer ticks here
constexpr std::uint32_t sharedTickCounters = 0x106000; // ... and here, one long per board

// A `wdv.sys` image: the 32-byte header the loader skips, then the program body.
juce::MemoryBlock imageWithBody (const std::vector<std::uint8_t>& body)
{
    // The array is 32 bytes whatever its text, the rest being zeros, so an empty body gives an
    // image of exactly 32 bytes.
    juce::MemoryBlock image;
    const char header[32] = "voice board test image";
    image.append (header, sizeof (header));
    image.append (body.data(), body.size());
    return image;
}

juce::MemoryBlock programImage (const std::string& name)
{
    return imageWithBody (wave::test::loadBlob (name));
}

std::unique_ptr<MachineRam> makeMachineRam()
{
    // The tests rely on zeros at the start: bytes that nothing has written are expected to read 0.
    // The RAM reaches at least to 0x1FFFFF, two megabytes, which is too much to put on the stack.
    return std::make_unique<MachineRam>();
}

std::uint8_t sharedByte (const MachineRam& ram, std::uint32_t address)
{
    // Relaxed order is enough here, as these tests read on the same thread that steps the boards.
    return ram[address].load (std::memory_order_relaxed);
}

std::uint32_t sharedLong (const MachineRam& ram, std::uint32_t address)
{
    // The lowest address is the most significant byte, as on the 68000: bytes 00 00 8F FE give
    // 0x00008FFE.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        value = (value << 8) | sharedByte (ram, address + i);
    return value;
}

std::uint32_t boardLong (VoiceFirmwareRuntime& board, std::uint32_t address)
{
    // Reads go through the board's own memory map, so an address below 0x10000 gives its local
    // RAM, where sharedLong would give the shared bytes hidden beneath it.
    std::uint32_t value = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        value = (value << 8) | board.read8 (address + i);
    return value;
}

std::unique_ptr<VoiceFirmwareRuntime> makeBoard (int index, MachineRam* ram)
{
    // The index must come before any load, since a loaded board refuses a new one. The board gets
    // a plain pointer to the RAM, so callers declare the RAM first and it is destroyed last.
    auto board = std::make_unique<VoiceFirmwareRuntime>();
    // An ASSERT cannot stand here: it returns without a value, which a function with a result does
    // not allow.
    EXPECT_TRUE (board->setBoardIndex (index));
    board->setSharedRam (ram);
    return board;
}
} // namespace

//==================================================================================================
TEST (VoiceBoard, BoardIndexSetsTheStatusByteUntilLoaded)
{
    VoiceFirmwareRuntime board;
    EXPECT_EQ (board.read8 (0x800001), 0x06);

    // Of the low three status bits, the one numbered by the index is clear: index 0 gives 0x06, 1
    // gives 0x05, 2 gives 0x03. The cases share one board, so their order matters: a refused index
    // must leave the status of the case before it.
    struct Case { int index; bool accepted; std::uint8_t status; };
    const Case cases[] { { 1, true, 0x05 }, { 3, false, 0x05 }, { 2, true, 0x03 }, { -1, false, 0x03 }, { 0, true, 0x06 } };
    for (const auto& c : cases)
    {
        EXPECT_EQ (board.setBoardIndex (c.index), c.accepted) << c.index;
        EXPECT_EQ (board.read8 (0x800001), c.status) << c.index;
    }

    ASSERT_TRUE (board.setBoardIndex (1));
    ASSERT_TRUE (board.loadAndReset (programImage ("stopped_program")));
    EXPECT_FALSE (board.setBoardIndex (2));
    EXPECT_EQ (board.read8 (0x800001), 0x05);
}

TEST (VoiceBoard, MemoryMapKeepsEveryRegionApart)
{
    auto ram = makeMachineRam();
    VoiceFirmwareRuntime board;
    board.setSharedRam (ram.get());

    // One address per probe; mapped ones must read back their own value afterwards, so any two
    // regions that overlapped would show.
    const std::uint32_t mapped[] { 0x000000, 0x000010, 0x00FFFF, 0x010000, 0x010010, 0x1FFFFF,
                                   0x600000, 0x600010, 0x61FFFF, 0x880000, 0x880010, 0x88FFFF,
                                   0x8A0000, 0x8A0010, 0x8AFFFF, 0x980000, 0x980010, 0x98FFFF };
    // Most of these sit right at the edge of a mapped region, and 0x800000 and 0x800002 lie on
    // either side of the status byte, which must answer at its own address alone.
    const std::uint32_t unmapped[] { 0x200000, 0x5FFFFF, 0x620000, 0x7FFFFF, 0x800000, 0x800002,
                                     0x87FFFF, 0x890000, 0x8B0000, 0x97FFFF, 0x990000, 0xFFFFFF };

    // Every write comes before the first read; checking each address straight after writing it
    // would not reveal a later write landing on the same byte.
    std::uint8_t value = 1;
    for (const auto address : mapped)
        board.write8 (address, value++);
    for (const auto address : unmapped)
        board.write8 (address, 0x12);
    // The status byte is read-only: it must still give board 0's 0x06 below.
    board.write8 (0x800001, 0x00);

    value = 1;
    for (const auto address : mapped)
        EXPECT_EQ (board.read8 (address), value++) << std::hex << address;
    for (const auto address : unmapped)
        EXPECT_EQ (board.read8 (address), 0xFF) << std::hex << address;
    EXPECT_EQ (board.read8 (0x800001), 0x06);

    // The local RAM hides the bottom of the shared RAM; above it the board writes the shared RAM.
    EXPECT_EQ (sharedByte (*ram, 0x000010), 0);
    EXPECT_EQ (sharedByte (*ram, 0x00FFFF), 0);
    // Shared RAM is indexed by the board's own address, with no offset: 0x010000 is the fourth
    // probe and holds 4, 0x1FFFFF is the sixth and holds 6.
    EXPECT_EQ (sharedByte (*ram, 0x010000), 4);
    EXPECT_EQ (sharedByte (*ram, 0x1FFFFF), 6);
}

//==================================================================================================
TEST (VoiceBoard, LoaderAcceptsOnlyImagesOfTheVoiceProgramsShape)
{
    const auto validBody = [] (std::size_t size)
    {
        // The pattern makes leftovers visible: byte 0x900 becomes 3, which is neither a cleared 0
        // nor the 0x99 written by the earlier use of the board.
        std::vector<std::uint8_t> body (size);
        for (std::size_t i = 0; i < size; ++i)
            body[i] = std::uint8_t (i * 7 + 3);
        // The two reset vectors, stack pointer 0x00008FFE and program counter 0x00000400. A body
        // of 7 bytes gets them cut short.
        const std::uint8_t vectors[] { 0x00, 0x00, 0x8F, 0xFE, 0x00, 0x00, 0x04, 0x00 };
        std::copy_n (std::begin (vectors), std::min (size, sizeof (vectors)), body.begin());
        if (size > 0x401)
        {
            body[0x400] = 0x60; // bra.s to itself at the program counter
            body[0x401] = 0xFE;
        }
        return body;
    };

    // The sizes in the names include the 32-byte header: 40 bytes is a body of just the two
    // vectors, and 65,568 is a body that fills the 64 KB of local RAM exactly.
    struct Case { const char* name; std::vector<std::uint8_t> body; bool loads; };
    std::vector<Case> cases {
        { "39 bytes", validBody (7), false },
        { "40 bytes", validBody (8), true },
        { "65,568 bytes", validBody (0x10000), true },
        { "65,569 bytes", validBody (0x10001), false },
        { "no header", {}, false },
        { "stack pointer 0x8FFC", validBody (64), false },
        { "program counter 0x402", validBody (64), false },
    };
    // These two indices follow the order of the list above, so a case inserted earlier must move
    // them too.
    cases[5].body[3] = 0xFC;
    cases[6].body[7] = 0x02;

    for (const auto& c : cases)
    {
        auto ram = makeMachineRam();
        auto board = makeBoard (1, ram.get());
        // Marks around the place where the loader copies the body, 0x100000 to 0x10FFFF at most:
        // one just below it, one just above it and one well clear of it.
        ram->at (0x0FFFFF).store (0xA5);
        ram->at (0x110000).store (0x5A);
        ram->at (0x150000).store (0x77);

        // A board that has run before: every region holds something.
        ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));
        board->runCycles (1000);
        for (const std::uint32_t address : { 0x000900u, 0x00FFFFu, 0x600000u, 0x880000u, 0x8A0000u, 0x980012u })
            board->write8 (address, 0x99);

        const auto image = imageWithBody (c.body);
        EXPECT_EQ (board->loadAndReset (image), c.loads) << c.name;
        // A refused image also unloads the program that was there before; the board does not fall
        // back to it.
        EXPECT_EQ (board->isLoaded(), c.loads) << c.name;

        // Whatever the outcome, the board's own memory starts over and the shared RAM is kept.
        EXPECT_EQ (board->read8 (0x000900), c.loads && c.body.size() > 0x900 ? c.body[0x900] : 0) << c.name;
        for (const std::uint32_t address : { 0x600000u, 0x880000u, 0x8A0000u, 0x980012u })
            EXPECT_EQ (board->read8 (address), 0) << c.name << " " << std::hex << address;
        EXPECT_EQ (sharedByte (*ram, 0x0FFFFF), 0xA5) << c.name;
        EXPECT_EQ (sharedByte (*ram, 0x150000), 0x77) << c.name;

        if (c.loads)
        {
            // For the full body this is 0xFFFF, whose byte is 0xFC, so a copy that stopped one
            // byte short would show in both places.
            const auto last = std::uint32_t (c.body.size() - 1);
            EXPECT_EQ (board->read8 (0), 0x00) << c.name;
            EXPECT_EQ (board->read8 (last), c.body.back()) << c.name;
            EXPECT_EQ (sharedByte (*ram, 0x100000 + last), c.body.back()) << c.name;
            EXPECT_EQ (sharedLong (*ram, 0x100000), 0x00008FFEu) << c.name;
            EXPECT_EQ (sharedByte (*ram, 0x110000), 0x5A) << c.name; // just past a full body
            EXPECT_GT (board->runCycles (100), 0) << c.name;
        }
        else
        {
            EXPECT_EQ (board->read8 (0x00FFFF), 0) << c.name;
            EXPECT_EQ (board->runCycles (1000), 0) << c.name;
            EXPECT_FALSE (board->waitingForMasterAcknowledgement()) << c.name;
            EXPECT_FALSE (board->reachedServiceLoop()) << c.name;
        }
    }
}

TEST (VoiceBoard, ABoardWithoutSharedRamClearsItsOwnOnLoad)
{
    auto board = std::make_unique<VoiceFirmwareRuntime>();
    ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));
    // The same byte survives a load when the shared RAM is attached from outside; here it belongs
    // to the board alone and must be cleared.
    board->write8 (0x150000, 0x77);
    ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));
    EXPECT_EQ (board->read8 (0x150000), 0);
    EXPECT_EQ (board->read8 (0x100400), 0x4E); // the copy of the body: stop #0x2700 at 0x400
}

//==================================================================================================
TEST (VoiceBoard, RunsNothingWithoutCyclesOrProgram)
{
    auto board = std::make_unique<VoiceFirmwareRuntime>();
    EXPECT_EQ (board->runCycles (1000), 0);
    EXPECT_EQ (board->runForAudioSamples (480, 48000.0), 0);

    ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));
    EXPECT_EQ (board->runCycles (0), 0);
    EXPECT_EQ (board->runCycles (-5), 0);
    EXPECT_EQ (board->runForAudioSamples (0, 48000.0), 0);
    EXPECT_EQ (board->runForAudioSamples (-1, 48000.0), 0);
    EXPECT_EQ (board->runForAudioSamples (480, 0.0), 0);
    EXPECT_EQ (board->runForAudioSamples (480, -48000.0), 0);
    // NaN compares false with everything, so a guard written as rate <= 0 would let it through.
    EXPECT_EQ (board->runForAudioSamples (480, std::nan ("")), 0);

    // None of these left a fraction behind.
    EXPECT_EQ (board->runForAudioSamples (480, 48000.0), 160000);
}

// A stopped processor burns exactly the cycles it is given, so the board's count shows.
TEST (VoiceBoard, AudioSamplesBecomeCyclesWithTheFractionCarried)
{
    auto board = std::make_unique<VoiceFirmwareRuntime>();
    ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));

    EXPECT_EQ (board->runCycles (40000), 40000); // two timer ticks, whose cycles are the timer's
    EXPECT_EQ (board->runForAudioSamples (480, 48000.0), 160000);

    // A sample lasts 333.33 cycles, and the part below one cycle is carried. Three samples make
    // 1000 exactly, but a double holds the quotient slightly short, so the carry stays just under
    // 1: the total is 999 after three calls and 1333 after four. A change in the order of the
    // arithmetic can move the 334s.
    const int expected[] { 333, 333, 333, 334, 333, 333, 334, 333 };
    for (std::size_t i = 0; i < std::size (expected); ++i)
        EXPECT_EQ (board->runForAudioSamples (1, 48000.0), expected[i]) << "call " << i + 1;

    // A new load starts without a carried fraction.
    ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));
    EXPECT_EQ (board->runForAudioSamples (1, 48000.0), 333);
    EXPECT_EQ (board->runForAudioSamples (1, 48000.0), 333);
    EXPECT_EQ (board->runForAudioSamples (1, 48000.0), 333);
    // The carry is in cycles and outlives a change of rate: 16,000,000 / 44,100 is 362.81, and the
    // nearly whole cycle left by the three calls before lifts the result from 362 to 363.
    EXPECT_EQ (board->runForAudioSamples (1, 44100.0), 363);
}

TEST (VoiceBoard, TheTimerTicksEvery16000Cycles)
{
    auto ram = makeMachineRam();
    auto board = makeBoard (0, ram.get());
    ASSERT_TRUE (board->loadAndReset (programImage ("voice_program")));

    // The tick comes at the end of the slice that reaches it; a slice overshoots by at most the
    // last instruction, so tick k lands within a few dozen cycles after 16000 * k.
    struct Step { int cycles; std::uint32_t ticks; };
    // The cycles add up over the steps to 15900, 16200, 31800, 32100, 72100 and 172100. Each total
    // keeps at least 100 cycles from a tick, which leaves room for the overshoot of the slices.
    const Step steps[] { { 15900, 0 }, { 300, 1 }, { 15600, 1 }, { 300, 2 }, { 40000, 4 }, { 100000, 10 } };
    for (const auto& s : steps)
    {
        EXPECT_GE (board->runCycles (s.cycles), s.cycles);
        EXPECT_EQ (boardLong (*board, localTickCounter), s.ticks) << s.cycles;
        EXPECT_EQ (sharedLong (*ram, sharedTickCounters), s.ticks) << s.cycles;
    }
}

//==================================================================================================
TEST (VoiceBoard, HandshakeStatesComeFromTheMailboxAndTheControlPage)
{
    struct Case
    {
        const char* name;
        std::uint8_t ready, acknowledged, service, stateHigh, stateLow;
        bool waiting, inService;
    };
    // Waiting takes a ready byte of exactly 0xFF with no acknowledgement and no service. Service
    // takes ready and service at 0xFF and a control page word of 0x0004, high byte first; the
    // acknowledgement does not count towards it.
    const Case cases[] {
        { "announced", 0xFF, 0x00, 0x00, 0, 0, true, false },
        { "not announced", 0xFE, 0x00, 0x00, 0, 0, false, false },
        { "acknowledged", 0xFF, 0x01, 0x00, 0, 0, false, false },
        { "in service", 0xFF, 0x01, 0xFF, 0, 4, false, true },
        { "service byte without acknowledgement", 0xFF, 0x00, 0xFF, 0, 4, false, true },
        { "state word little-endian", 0xFF, 0x01, 0xFF, 4, 0, false, false },
        { "state word 0x0104", 0xFF, 0x01, 0xFF, 1, 4, false, false },
        { "service without ready", 0x00, 0x01, 0xFF, 0, 4, false, false },
    };

    for (const auto& c : cases)
    {
        auto ram = makeMachineRam();
        auto board = makeBoard (2, ram.get());
        ASSERT_TRUE (board->loadAndReset (programImage ("stopped_program")));

        // The other boards' mailboxes say the opposite, and must not count.
        for (std::uint32_t other = 0; other < 2; ++other)
        {
            ram->at (readyMailbox + other).store (0xFF);
            ram->at (serviceMailbox + other).store (c.service == 0xFF ? 0x00 : 0xFF);
        }
        // The bytes are set after the load because loading clears the control page, and a body
        // longer than 0x5086 bytes would be copied over the mailboxes.
        ram->at (readyMailbox + 2).store (c.ready);
        ram->at (acknowledgeMailbox + 2).store (c.acknowledged);
        ram->at (serviceMailbox + 2).store (c.service);
        board->write8 (0x980012, c.stateHigh);
        board->write8 (0x980013, c.stateLow);

        EXPECT_EQ (board->waitingForMasterAcknowledgement(), c.waiting) << c.name;
        EXPECT_EQ (board->reachedServiceLoop(), c.inService) << c.name;
    }

    // Without a program the board is in no state at all.
    auto ram = makeMachineRam();
    auto board = makeBoard (0, ram.get());
    // With a program loaded, this byte alone would mean waiting, and the two writes below would
    // mean service.
    ram->at (readyMailbox).store (0xFF);
    EXPECT_FALSE (board->waitingForMasterAcknowledgement());
    ram->at (serviceMailbox).store (0xFF);
    board->write8 (0x980013, 4);
    EXPECT_FALSE (board->reachedServiceLoop());
}

// Three boards on one shared RAM, stepped one after the other as the machine steps them, with
// the test playing the master: each board finds its own number, keeps its local RAM to itself
// and moves through the hand-shake when its timer says so.
TEST (VoiceBoard, ThreeBoardsHandshakeWithTheMasterThroughSharedRam)
{
    auto ram = makeMachineRam();
    std::array<std::unique_ptr<VoiceFirmwareRuntime>, 3> boards;
    // All boards are loaded before any runs, as each load copies its body to the same place in the
    // shared RAM.
    for (int b = 0; b < 3; ++b)
    {
        boards[std::size_t (b)] = makeBoard (b, ram.get());
        ASSERT_TRUE (boards[std::size_t (b)]->loadAndReset (programImage ("voice_program")));
    }

    // In the acknowledged state the master has answered but the board has not yet acted on it, so
    // both queries give false.
    enum State { running, waiting, acknowledged, inService };
    struct Step
    {
        int untilCycle;                  // every board has run this many cycles
        std::array<bool, 3> acknowledge; // the master acknowledges these boards first
        std::array<State, 3> states;
        std::uint32_t ticks;
    };
    // Ticks fall every 16000 cycles and the steps stop on either side of them. The boards announce
    // themselves at tick 3, cycle 48000. Board 1 is acknowledged at 49000, passes tick 4 still out
    // of service and enters it at tick 5, cycle 80000; the others, acknowledged at 81000, do so at
    // tick 7, cycle 112000.
    const Step steps[] {
        { 47800, { false, false, false }, { running, running, running }, 2 },
        { 49000, { false, false, false }, { waiting, waiting, waiting }, 3 },
        { 79500, { false, true, false }, { waiting, acknowledged, waiting }, 4 },
        { 81000, { false, false, false }, { waiting, inService, waiting }, 5 },
        { 111500, { true, false, true }, { acknowledged, inService, acknowledged }, 6 },
        { 113000, { false, false, false }, { inService, inService, inService }, 7 },
        { 200000, { false, false, false }, { inService, inService, inService }, 12 },
    };

    int done = 0;
    for (const auto& step : steps)
    {
        for (std::uint32_t b = 0; b < 3; ++b)
            if (step.acknowledge[b])
                ram->at (acknowledgeMailbox + b).store (1);

        for (auto& board : boards)
            board->runCycles (step.untilCycle - done);
        // This counts the cycles asked for, not those run, so small overshoots remain; the steps
        // stop at least 200 cycles from a tick to allow for them.
        done = step.untilCycle;

        for (std::uint32_t b = 0; b < 3; ++b)
        {
            auto& board = *boards[b];
            const auto state = step.states[b];
            const auto where = "board " + std::to_string (b) + " at " + std::to_string (step.untilCycle);

            // All three boards read the same address and each must find its own number, which
            // shared storage could not give.
            EXPECT_EQ (board.read8 (boardNumberByte), b) << where;
            EXPECT_EQ (boardLong (board, localTickCounter), step.ticks) << where;
            EXPECT_EQ (sharedLong (*ram, sharedTickCounters + 4 * b), step.ticks) << where;

            // The ready byte stays at 0xFF once announced, through acknowledgement and service.
            EXPECT_EQ (sharedByte (*ram, readyMailbox + b), state == running ? 0x00 : 0xFF) << where;
            EXPECT_EQ (sharedByte (*ram, serviceMailbox + b), state == inService ? 0xFF : 0x00) << where;
            EXPECT_EQ (board.waitingForMasterAcknowledgement(), state == waiting) << where;
            EXPECT_EQ (board.reachedServiceLoop(), state == inService) << where;
        }
    }

    // The boards' local RAM hid the bottom of the shared RAM from all of them.
    EXPECT_EQ (sharedByte (*ram, boardNumberByte), 0);
    EXPECT_EQ (sharedLong (*ram, localTickCounter), 0u);
}
