#include "Board.h"

#include <algorithm>

namespace
{
using namespace wave::test;

constexpr std::uint32_t soundHandle = 0x7001;
constexpr std::uint32_t performanceHandle = 0x7002;
constexpr std::uint32_t notFound = 0xFFFFFFFF; // the stand-in's own disk routines find nothing

//==================================================================================================
// Initialisation files served from the image's default records

using FirmwareBoot = Board;

TEST_F (FirmwareBoot, ReadsTheDefaultRecordsAsItsInitialisationFiles)
{
    EXPECT_TRUE (board->usesInstructionInterception()); // armed by the load
    boot();

    const std::vector<std::uint32_t> results { soundHandle, 256, 0, performanceHandle, 512, 0 };
    ASSERT_EQ (longAt (fw::resultLogPointer), fw::resultLog + 4 * results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ (longAt (fw::resultLog + 4 * static_cast<std::uint32_t> (i)), results[i]) << "call " << i;

    EXPECT_EQ (bytesAt (fw::readArea[0], 256), imageBytes (fw::soundRecordInImage, 256));
    EXPECT_EQ (bytesAt (fw::readArea[1], 512), imageBytes (fw::performanceRecordInImage, 512));
    EXPECT_EQ (byteAt (fw::readArea[0] + 256), 0);
    EXPECT_EQ (byteAt (fw::readArea[1] + 512), 0);

    // Both files read completely and closed: every hook is released.
    EXPECT_FALSE (board->usesInstructionInterception());
}

struct Step
{
    std::uint8_t op; // 1 open, 2 read, 3 close
    std::uint8_t name; // 0 "INIT.SND", 1 "Init.Pfm", 2 "INIT.SNDX", 3 "init.dat"
    std::uint16_t count;
};

struct ScriptCase
{
    const char* what;
    std::vector<Step> steps;
    std::vector<std::uint32_t> results;
    bool hooksStillArmed;
};

class FirmwareFileScript : public Board, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P (FirmwareFileScript, FileCallsAreServedAsExpected)
{
    const auto& c = GetParam();
    std::uint32_t a = fw::script;
    for (const auto& step : c.steps)
    {
        poke (a++, step.op);
        poke (a++, step.name);
        pokeWord (a, step.count);
        a += 2;
    }
    poke (a, 0);
    boot();

    ASSERT_EQ (longAt (fw::resultLogPointer), fw::resultLog + 4 * c.results.size());
    for (std::size_t i = 0; i < c.results.size(); ++i)
        EXPECT_EQ (longAt (fw::resultLog + 4 * static_cast<std::uint32_t> (i)), c.results[i]) << "call " << i;
    EXPECT_EQ (board->usesInstructionInterception(), c.hooksStillArmed);
}

INSTANTIATE_TEST_SUITE_P (Cases, FirmwareFileScript, ::testing::Values (
    ScriptCase { "chunked reads stop at the end of the record",
                 { { 1, 0, 0 }, { 2, 0, 100 }, { 2, 0, 100 }, { 2, 0, 100 }, { 2, 0, 100 }, { 3, 0, 0 } },
                 { soundHandle, 100, 100, 56, 0, 0 }, true },
    ScriptCase { "names are compared in lower case",
                 { { 1, 1, 0 }, { 2, 1, 600 } }, { performanceHandle, 512 }, true },
    ScriptCase { "a longer name and other names are left to the firmware",
                 { { 1, 2, 0 }, { 1, 3, 0 }, { 2, 2, 10 }, { 3, 2, 0 } }, { notFound, notFound, notFound, notFound }, true },
    ScriptCase { "sound closed first: the hooks stay until the performance file is closed",
                 { { 1, 0, 0 }, { 2, 0, 256 }, { 1, 1, 0 }, { 2, 1, 512 }, { 3, 0, 0 } },
                 { soundHandle, 256, performanceHandle, 512, 0 }, true },
    ScriptCase { "sound closed first, then the performance file",
                 { { 1, 0, 0 }, { 2, 0, 256 }, { 1, 1, 0 }, { 2, 1, 512 }, { 3, 0, 0 }, { 3, 1, 0 } },
                 { soundHandle, 256, performanceHandle, 512, 0, 0 }, false },
    ScriptCase { "a file closed before it was read completely keeps the hooks",
                 { { 1, 0, 0 }, { 2, 0, 100 }, { 3, 0, 0 }, { 1, 1, 0 }, { 2, 1, 512 }, { 3, 1, 0 } },
                 { soundHandle, 100, 0, performanceHandle, 512, 0 }, true },
    ScriptCase { "a closed file is no longer served",
                 { { 1, 0, 0 }, { 3, 0, 0 }, { 2, 0, 10 }, { 3, 0, 0 } }, { soundHandle, 0, notFound, notFound }, true },
    ScriptCase { "opening again starts at the beginning",
                 { { 1, 0, 0 }, { 2, 0, 200 }, { 1, 0, 0 }, { 2, 0, 300 } }, { soundHandle, 200, soundHandle, 256 }, true }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (FirmwareBoot, ChunkedReadsDeliverTheRecordContiguously)
{
    const std::vector<Step> steps { { 1, 0, 0 }, { 2, 0, 100 }, { 2, 0, 100 }, { 2, 0, 100 } };
    std::uint32_t a = fw::script;
    for (const auto& step : steps)
    {
        poke (a++, step.op);
        poke (a++, step.name);
        pokeWord (a, step.count);
        a += 2;
    }
    boot();
    EXPECT_EQ (bytesAt (fw::readArea[0], 256), imageBytes (fw::soundRecordInImage, 256));
    EXPECT_EQ (byteAt (fw::readArea[0] + 256), 0);
}

//==================================================================================================
// Boot: the initialisation-file load, the loader stop, the voice-board hand-over, idle loops

TEST_F (FirmwareBoot, InitialisationLoadStopsAtTheLoaderAndTheHandoverEnablesIdleSkipping)
{
    // Refused before the firmware has set its hardware up.
    EXPECT_FALSE (board->runOs1700InitialisationFileLoad());
    boot();

    // A D4 countdown at the second idle loop is not touched before the hand-over: the loop
    // there is a plain branch to itself.
    pokeWord (fw::commandArgument, 5000);
    poke (fw::command, 2);
    board->runCycles (100000);
    ASSERT_EQ (board->processor().programCounter(), 0xBDCCu);
    EXPECT_EQ (board->processor().dataRegister (4) & 0xFFFF, 5000u);

    const auto cycles = board->cyclesSinceLoad();
    pokeLong (fw::resultLogPointer, 0);
    board->pushMidiByte (0, 0x3C);
    ASSERT_TRUE (board->runOs1700InitialisationFileLoad());
    EXPECT_EQ (board->cyclesSinceLoad(), cycles); // run directly, off the clock
    EXPECT_EQ (longAt (fw::midiLogPointer), fw::midiLog); // stopped at the loader, not in service
    EXPECT_EQ (longAt (fw::resultLogPointer), fw::resultLog + 24); // the files were read again
    EXPECT_EQ (bytesAt (fw::readArea[1], 512), imageBytes (fw::performanceRecordInImage, 512));
    EXPECT_FALSE (board->usesInstructionInterception());
    EXPECT_TRUE (board->runOs1700InitialisationFileLoad()); // already done

    EXPECT_FALSE (board->completeOs1700VoiceBoardServiceHandoff());
    ASSERT_TRUE (board->runOs1700VoiceBoardLoaderHandoff (3));
    EXPECT_EQ (bytesAt (0x10508A, 4), (std::vector<std::uint8_t> { 1, 1, 1, 0 }));
    EXPECT_EQ (byteAt (0x1050E5), 3);
    EXPECT_FALSE (board->completeOs1700VoiceBoardServiceHandoff());
    for (std::uint32_t b = 0; b < 3; ++b)
        poke (0x10508E + b, 0xFF);
    EXPECT_TRUE (board->completeOs1700VoiceBoardServiceHandoff());

    // Now the idle loop's counter is skipped by arithmetic: the stand-in never changes D4.
    board->runCycles (20000);
    poke (fw::command, 2);
    board->runCycles (20000);
    ASSERT_EQ (board->processor().programCounter(), 0xBDCCu);
    const auto before = board->cyclesSinceLoad();
    EXPECT_EQ (board->runCycles (100000), 100000);
    EXPECT_EQ (board->processor().dataRegister (4) & 0xFFFF, 0u);
    EXPECT_EQ (board->cyclesSinceLoad() - before, 100000u);

    // A real DBRA countdown at the first idle loop still ends with the counter run out.
    // A new hand-over restarts the firmware at its loader, out of the loop at 0xBDCC.
    ASSERT_TRUE (board->runOs1700VoiceBoardLoaderHandoff (1));
    pokeWord (fw::commandArgument, 30000);
    poke (fw::command, 1);
    pokeWord (fw::idleLoopResult, 0x1234);
    board->runCycles (400000);
    EXPECT_EQ (wordAt (fw::idleLoopResult), 0xFFFF);
}

TEST_F (FirmwareBoot, InitialisationLoadNeedsTheCallOfTheInitialisationRoutine)
{
    boot();
    poke (0x119B, 0x01); // JSR 0x01xxxx instead of 0x02xxxx
    EXPECT_FALSE (board->runOs1700InitialisationFileLoad());
    EXPECT_FALSE (board->runOs1700VoiceBoardLoaderHandoff (1));
}

//==================================================================================================
// Performance selection

using Selection = Board;

TEST_F (Selection, RefusedIdsChangeNothing)
{
    boot();
    const auto generation = board->lcdImageGeneration();
    for (int id : { -1, 256, 1000 })
    {
        EXPECT_FALSE (board->requestPerformanceSelection (id)) << id;
        EXPECT_FALSE (board->performanceSelectionPending());
        EXPECT_EQ (board->lcdImageGeneration(), generation);
        EXPECT_EQ (longAt (0x04DDA4), 0x0520D0u);
    }
    EXPECT_TRUE (board->currentPerformanceId().has_value());
}

TEST_F (Selection, ProgramChangeGoesIntoTheFirmwaresRingWithTheBankFlag)
{
    boot();
    poke (0x148820, 0xF0);
    ASSERT_TRUE (board->requestPerformanceSelection (130));
    EXPECT_EQ (byteAt (0x148820), 0xF1);
    EXPECT_EQ (bytesAt (0x0520D0, 2), (std::vector<std::uint8_t> { 0xC0, 0x02 }));
    EXPECT_EQ (longAt (0x04DDA4), 0x0520D2u);

    ASSERT_TRUE (board->requestPerformanceSelection (5));
    EXPECT_EQ (byteAt (0x148820), 0xF0);
}

TEST_F (Selection, WithoutTheFirmwaresRingTheProgramChangeGoesToSerialPortZero)
{
    // Not booted: the firmware has not set its MIDI ring up.
    ASSERT_TRUE (board->requestPerformanceSelection (129));
    EXPECT_EQ (board->read8 (0xB80003), 0xC0);
    EXPECT_EQ (board->read8 (0xB80003), 0x01);
    EXPECT_EQ (board->read8 (0xB80003), 0x00);
}

TEST_F (Selection, TheDisplayStaysFrozenUntilTheFirmwareHasTakenTheSelection)
{
    boot();
    poke (0xA00000, 0x5A);
    poke (0xBE0001, 0x60); // page 3
    pokeWord (fw::programChangeDelay, 4000);
    poke (0x148806, 0x11);
    poke (0x14880D, 0x22);
    poke (0x148824, 0x33);
    pokeWord (0x054B40, 7);
    poke (0x056000, 0x5C);
    poke (0x0F8000, 0x24);

    const auto generation = board->lcdImageGeneration();
    ASSERT_TRUE (board->requestPerformanceSelection (130));
    EXPECT_GT (board->lcdImageGeneration(), generation);
    EXPECT_TRUE (board->performanceSelectionPending());
    EXPECT_FALSE (board->currentPerformanceId().has_value());
    EXPECT_EQ (board->currentSoundRecordByte (0), 0xFF);

    int slices = 0;
    bool firmwareDrewWhileFrozen = false;
    while (board->performanceSelectionPending() && slices < 200)
    {
        const auto frozen = board->lcdVideoSnapshot();
        ASSERT_EQ (frozen[0], 0x5A) << "slice " << slices;
        ASSERT_EQ (frozen[1], 0x00) << "slice " << slices;
        ASSERT_EQ (board->lcdDisplayPage(), 3) << "slice " << slices;
        firmwareDrewWhileFrozen = firmwareDrewWhileFrozen || board->read8 (0xA00000) == 0xEE;
        board->runCycles (2000);
        ++slices;
    }

    ASSERT_FALSE (board->performanceSelectionPending());
    EXPECT_GT (slices, 10); // the firmware's delay of 40,000 cycles passed under the freeze
    EXPECT_TRUE (firmwareDrewWhileFrozen);
    EXPECT_GT (board->lcdImageGeneration(), generation + 1);

    // Released: the live image with the firmware's redraw of the new performance's screen.
    const auto shown = board->lcdVideoSnapshot();
    EXPECT_EQ (shown[0], 0xEE);
    EXPECT_EQ (shown[1], 130);
    EXPECT_EQ (board->lcdDisplayPage(), 2);
    EXPECT_EQ (byteAt (fw::redrawCount), 1);
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (130));

    // During the selection the firmware read zeros from the three state bytes and no current
    // performance; the redraw's writes to the kept screen state and the scratch area are gone.
    EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0, 0, 0, 0xFF }));
    EXPECT_EQ (byteAt (0x056000), 0x5C);
    EXPECT_EQ (byteAt (0x0F8000), 0x24);
    EXPECT_FALSE (board->usesInstructionInterception());
}

TEST_F (Selection, AProgramChangeFromOutsideIsNotFollowed)
{
    boot();
    poke (0x148806, 0x11);
    poke (0x14880D, 0x22);
    poke (0x148824, 0x33);
    pokeWord (0x054B40, 7);
    board->pushMidiByte (0, 0xC0);
    board->pushMidiByte (0, 0x05);
    board->runCycles (20000);
    EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0x11, 0x22, 0x33, 7 }));
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (5));
    EXPECT_EQ (byteAt (fw::redrawCount), 0);
}

// The firmware's handler is followed only for the program number the board itself put into the
// ring, wherever in the ring it landed, and not for a program change from outside queued before it.
struct FollowCase
{
    const char* what;
    std::uint32_t ringPosition; // where the firmware's MIDI ring pointers stand before the request
    bool outsideProgramChangeFirst;
    int cyclesPerRun; // small: the selection completes before the handler has reached its end
    int id = 9;
};

void PrintTo (const FollowCase& c, std::ostream* os) { *os << c.what; }

class SelectionFollow : public Board, public ::testing::WithParamInterface<FollowCase> {};

TEST_P (SelectionFollow, OnlyTheBoardsOwnProgramChangeIsFollowed)
{
    const auto& c = GetParam();
    boot();
    pokeLong (0x04DDA4, c.ringPosition);
    pokeLong (0x04DDA8, c.ringPosition);
    pokeWord (fw::programChangeDelay, 4000);
    poke (0x148806, 0x11);
    poke (0x14880D, 0x22);
    poke (0x148824, 0x33);
    pokeWord (0x054B40, 7);

    if (c.outsideProgramChangeFirst)
    {
        board->pushMidiByte (0, 0xC0);
        board->pushMidiByte (0, 0x05);
    }
    ASSERT_TRUE (board->requestPerformanceSelection (c.id));

    if (c.outsideProgramChangeFirst)
    {
        // The outside program change is handled first, with the firmware's own state bytes.
        for (int i = 0; i < 100 && longAt (fw::midiLogPointer) < fw::midiLog + 2; ++i)
            board->runCycles (200);
        ASSERT_EQ (longAt (fw::midiLogPointer), fw::midiLog + 2);
        board->runCycles (500); // into the handler's delay, past its reads
        EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0x11, 0x22, 0x33, 0xFF }));
        EXPECT_TRUE (board->performanceSelectionPending());
    }

    int ran = 0;
    while (ran < 500000 && board->performanceSelectionPending())
        ran += board->runCycles (c.cyclesPerRun);
    ASSERT_FALSE (board->performanceSelectionPending());
    EXPECT_GT (ran, 40000) << "released before the handler's delay of 40,000 cycles had passed";
    EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0, 0, 0, 0xFF }));
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (c.id));
    EXPECT_EQ (byteAt (fw::redrawCount), 1);

    // Once the handler has finished, the firmware's own program changes see its own state again.
    board->runCycles (50000);
    EXPECT_FALSE (board->usesInstructionInterception());
    board->pushMidiByte (0, 0xC0);
    board->pushMidiByte (0, 0x05);
    board->runCycles (50000);
    EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0x11, 0x22, 0x33, static_cast<std::uint8_t> (c.id) }));
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (5));

    // A second selection starts from scratch: no current performance until it is taken.
    ASSERT_TRUE (board->requestPerformanceSelection (12));
    for (int ran = 0; ran < 500000 && board->performanceSelectionPending(); ran += 5000)
        board->runCycles (5000);
    ASSERT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (bytesAt (fw::selectionReads, 4), (std::vector<std::uint8_t> { 0, 0, 0, 0xFF }));
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (12));
    EXPECT_EQ (byteAt (fw::redrawCount), 2);
}

INSTANTIATE_TEST_SUITE_P (Cases, SelectionFollow, ::testing::Values (
    FollowCase { "ring start", 0x0520D0, false, 5000 },
    FollowCase { "program change in the ring's last byte, number at its start", 0x0528CF, false, 5000 },
    FollowCase { "number in the ring's last byte", 0x0528CE, false, 5000 },
    FollowCase { "a program change from outside is queued first", 0x0520D0, true, 5000 },
    FollowCase { "completed while the handler is still running", 0x0520D0, false, 2 },
    FollowCase { "the current performance selected again", 0x0520D0, false, 5000, 7 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (Selection, ANewRequestReplacesThePendingOneAndKeepsTheFrozenImage)
{
    boot();
    poke (0xA00000, 0x5A);
    ASSERT_TRUE (board->requestPerformanceSelection (3));
    const auto generation = board->lcdImageGeneration();
    poke (0xA00000, 0x77);
    ASSERT_TRUE (board->requestPerformanceSelection (4));
    EXPECT_EQ (board->lcdImageGeneration(), generation);
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0x5A);

    for (int i = 0; i < 50 && board->performanceSelectionPending(); ++i)
        board->runCycles (5000);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (4));
    EXPECT_EQ (byteAt (fw::redrawCount), 1);
}

TEST_F (Selection, AFailedRedrawKeepsTheSelectionPendingUntilItSucceeds)
{
    boot();
    pokeLong (0x056BB0, 0x060000); // outside the firmware's code: no redraw possible
    ASSERT_TRUE (board->requestPerformanceSelection (9));
    for (int i = 0; i < 20; ++i)
        board->runCycles (5000);
    EXPECT_TRUE (board->performanceSelectionPending());
    EXPECT_EQ (wordAt (0x054B40), 9);
    EXPECT_TRUE (board->usesInstructionInterception());

    pokeLong (0x056BB0, 0x0189C4);
    board->runCycles (100);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->lcdVideoSnapshot()[1], 9);
}

TEST_F (Selection, ALoadReleasesAFrozenDisplay)
{
    boot();
    poke (0xA00000, 0x5A);
    ASSERT_TRUE (board->requestPerformanceSelection (9));
    ASSERT_TRUE (board->loadAndStart (juce::MemoryBlock (image.data(), image.size())));
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0);
}

// A caller that keeps MIDI waiting for room arms the selection first and hands its program number
// over later: only that number, wherever it lands, is followed, not a program change before it.
TEST_F (Selection, AProgramNumberHandedOverLaterIsTheOneFollowed)
{
    boot();
    pokeWord (0x054B40, 7);
    poke (0xA00000, 0x5A);
    ASSERT_TRUE (board->beginPerformanceSelection (9));
    EXPECT_EQ (longAt (0x04DDA4), 0x0520D0u) << "nothing is sent when a selection begins";
    EXPECT_TRUE (board->performanceSelectionPending());
    EXPECT_FALSE (board->currentPerformanceId().has_value());

    // A program change that was waiting ahead of the selection's own reaches the firmware first.
    board->pushMidiByte (0, 0xC0);
    board->pushMidiByte (0, 0x05);
    board->runCycles (100000);
    EXPECT_TRUE (board->performanceSelectionPending());
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0x5A);

    ASSERT_TRUE (board->pushMidiByte (0, 0xC0));
    ASSERT_TRUE (board->pushPerformanceSelectionNumber (9));
    for (int i = 0; i < 50 && board->performanceSelectionPending(); ++i)
        board->runCycles (5000);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (9));
    EXPECT_EQ (byteAt (fw::redrawCount), 1);
    EXPECT_EQ (board->abandonedPerformanceSelections(), 0u);
}

TEST_F (Selection, ASelectionTheFirmwareNeverCompletesIsGivenUpAfterItsBound)
{
    boot();
    pokeLong (0x056BB0, 0x060000); // outside the firmware's code: the screen can never be redrawn
    poke (0xA00000, 0x5A);
    const auto start = board->cyclesSinceLoad();
    ASSERT_TRUE (board->requestPerformanceSelection (9));
    poke (0xA00000, 0x77);

    const auto bound = Runtime::selectionTimeoutCycles;
    while (board->cyclesSinceLoad() - start < bound - 200000)
        board->runCycles (100000);
    EXPECT_TRUE (board->performanceSelectionPending()) << "given up before its bound";
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0x5A);

    while (board->performanceSelectionPending() && board->cyclesSinceLoad() - start < bound + 400000)
        board->runCycles (100000);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->abandonedPerformanceSelections(), 1u);
    EXPECT_FALSE (board->usesInstructionInterception());

    // The display and the records follow the firmware again, which took the program itself.
    EXPECT_NE (board->read8 (0xA00000), 0x5A);
    EXPECT_EQ (board->lcdVideoSnapshot()[0], board->read8 (0xA00000));
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (9));
}
// The bound is the firmware's time to complete a selection, counted from the moment its program
// number reaches the MIDI ring, not from the request: a number that waited behind other bytes for
// longer than the bound still gets the whole bound. A number that never reaches the ring gives
// the selection up after the longer bound of its own.
TEST_F (Selection, TheBoundCountsFromTheNumbersArrivalInTheRing)
{
    boot();
    pokeLong (0x056BB0, 0x060000); // the screen can never be redrawn: the selection never completes
    const auto bound = Runtime::selectionTimeoutCycles;

    ASSERT_TRUE (board->beginPerformanceSelection (9));
    const auto requested = board->cyclesSinceLoad();
    while (board->cyclesSinceLoad() - requested < bound + bound / 2)
        board->runCycles (100000);
    ASSERT_TRUE (board->performanceSelectionPending()) << "given up before its number reached the ring";

    ASSERT_TRUE (board->pushMidiByte (0, 0xC0));
    ASSERT_TRUE (board->pushPerformanceSelectionNumber (9));
    const auto placed = board->cyclesSinceLoad();
    while (board->cyclesSinceLoad() - placed < bound - 200000)
        board->runCycles (100000);
    EXPECT_TRUE (board->performanceSelectionPending()) << "given up before its bound";
    while (board->performanceSelectionPending() && board->cyclesSinceLoad() - placed < bound + 400000)
        board->runCycles (100000);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->abandonedPerformanceSelections(), 1u);

    // Never handed over: given up after the longer bound, the display released.
    poke (0xA00000, 0x5A);
    ASSERT_TRUE (board->beginPerformanceSelection (10));
    poke (0xA00000, 0x77);
    const auto again = board->cyclesSinceLoad();
    while (board->cyclesSinceLoad() - again < Runtime::selectionPlacementTimeoutCycles - 200000)
        board->runCycles (100000);
    EXPECT_TRUE (board->performanceSelectionPending());
    EXPECT_EQ (board->lcdVideoSnapshot()[0], 0x5A);
    while (board->performanceSelectionPending()
           && board->cyclesSinceLoad() - again < Runtime::selectionPlacementTimeoutCycles + 400000)
        board->runCycles (100000);
    EXPECT_FALSE (board->performanceSelectionPending());
    EXPECT_EQ (board->abandonedPerformanceSelections(), 2u);
    EXPECT_EQ (board->lcdVideoSnapshot()[0], board->read8 (0xA00000));
}
} // namespace
