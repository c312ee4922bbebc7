#include "Board.h"

#include <functional>

namespace
{
using namespace wave::test;
using Runtime = wave::firmware::MasterFirmwareRuntime;

// The call area 0x0F0000-0x0FFFFF with a pattern in it, so that a call's stub, stack and
// scribbles would show if they were left behind.
class FirmwareCall : public Board
{
protected:
    void SetUp() override
    {
        Board::SetUp();
        boot();
        // The top 256 bytes hold the master's own live stack.
        for (std::uint32_t a = 0x0F0000; a < 0x0FFF00; ++a)
            poke (a, static_cast<std::uint8_t> (a * 7 + (a >> 8)));
        // Behind the return address: NOP, then code that leaves a mark if the call ran on.
        const std::uint8_t runOn[] { 0x4E, 0x71, 0x13, 0xFC, 0x00, 0x5A, 0x00, 0x07, 0xF1, 0x00, 0x60, 0xFE };
        for (std::uint32_t i = 0; i < sizeof (runOn); ++i)
            poke (0x0F0000 + i, runOn[i]);
        scratchBefore = bytesAt (0x0F0000, 0x10000);
        pcBefore = board->processor().programCounter();
        cyclesBefore = board->cyclesSinceLoad();
    }

    void expectMachineUndisturbed()
    {
        EXPECT_EQ (bytesAt (0x0F0000, 0x10000), scratchBefore);
        EXPECT_EQ (board->processor().programCounter(), pcBefore);
        EXPECT_EQ (board->cyclesSinceLoad(), cyclesBefore);
        EXPECT_FALSE (board->usesInstructionInterception());
        EXPECT_EQ (byteAt (runOnMark), 0) << "the call ran on past its return";
    }

    static constexpr std::uint32_t runOnMark = 0x07F100;

    void setDescriptor (std::uint32_t address, std::uint32_t first, std::uint32_t second)
    {
        pokeLong (address, first);
        pokeLong (address + 4, second);
    }

    std::vector<std::uint8_t> scratchBefore;
    std::uint32_t pcBefore = 0;
    std::uint64_t cyclesBefore = 0;
};

TEST_F (FirmwareCall, ScreenRedrawRunsTheCurrentScreensRoutine)
{
    poke (0x056000, 0x5C);
    EXPECT_TRUE (board->redrawCurrentScreenWithFirmware());
    EXPECT_EQ (board->lcdVideoSnapshot()[1], byteAt (0x054B41));
    EXPECT_EQ (byteAt (fw::redrawCount), 1);
    EXPECT_EQ (byteAt (0x056000), 0x5C); // kept across the call
    EXPECT_EQ (board->lcdDisplayPage(), 2); // the routine's own effects on the board stay
    expectMachineUndisturbed();

    pokeLong (0x056BB0, 0x013F78);
    EXPECT_TRUE (board->redrawCurrentScreenWithFirmware());
    EXPECT_EQ (board->lcdVideoSnapshot()[2], 0x13);

    for (const std::uint32_t outside : { 0x000FFFu, 0x050000u, 0x0F0010u })
    {
        pokeLong (0x056BB0, outside);
        EXPECT_FALSE (board->redrawCurrentScreenWithFirmware()) << std::hex << outside;
    }
    EXPECT_EQ (byteAt (fw::redrawCount), 1);
    expectMachineUndisturbed();
}

TEST_F (FirmwareCall, PanelCallbacksRunInOrderEachFollowedByTheCommonRoutine)
{
    setDescriptor (0x07F000, fw::callbackA, fw::callbackB);
    EXPECT_TRUE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "AXBX");
    EXPECT_EQ (byteAt (0x056030), 2); // not kept across a panel action, unlike a screen redraw
    expectMachineUndisturbed();

    for (const auto& [first, second] : { std::pair { fw::callbackA, 0x050000u }, std::pair { 0x000FFFu, fw::callbackB },
                                         std::pair { 0x01000000u | fw::callbackA, fw::callbackB } })
    {
        setDescriptor (0x07F000, first, second);
        EXPECT_FALSE (board->runPanelCallbacksWithFirmware (0x07F000));
    }
    EXPECT_EQ (callbackLogText(), "AXBX");

    // A descriptor that does not lie wholly in the RAM is refused.
    for (const std::uint32_t outside : { 0x1FFFF9u, 0x200000u, 0xFFFFFCu, 0xFFFFFFFFu })
        EXPECT_FALSE (board->runPanelCallbacksWithFirmware (outside)) << std::hex << outside;
    EXPECT_EQ (callbackLogText(), "AXBX");

    // A callback may take many slices of the call's budget.
    pokeLong (fw::callbackLogPointer, fw::callbackLog);
    setDescriptor (0x07F000, fw::slowCallback, fw::callbackB);
    EXPECT_TRUE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "SXBX");
}

TEST_F (FirmwareCall, ACallThatWritesNearlyTheWholeWindowLeavesItAsItWas)
{
    // Every byte from 0x0F0100 to 0x0FFDFF written twice, besides the call's own stack, stub and
    // return address: only what stood there before the first write comes back.
    setDescriptor (0x07F000, fw::fillWindow, fw::callbackB);
    EXPECT_TRUE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "XBX");
    EXPECT_EQ (byteAt (0x07F200), 0x33) << "the routine's effects outside the window stay";
    expectMachineUndisturbed();

    // The next call starts from a clean record: a byte the first call wrote, changed since by
    // the master itself, keeps its new value; a short call restores what it wrote as well.
    poke (0x0F2000, 0xA7);
    scratchBefore[0x2000] = 0xA7;
    setDescriptor (0x07F000, fw::callbackA, fw::callbackB);
    EXPECT_TRUE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "XBXAXBX");
    expectMachineUndisturbed();
}

TEST_F (FirmwareCall, TheInitialisationFilesAreServedWheneverTheHookIsArmed)
{
    // The boot has read both files long ago; a call of the firmware's initialisation routine
    // (0x020000 in the stand-in) still gets them from the image's default records.
    pokeLong (fw::resultLogPointer, 0);
    setDescriptor (0x07F000, 0x020000, fw::callbackA);
    EXPECT_TRUE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "XAX");

    const std::vector<std::uint32_t> results { 0x7001, 256, 0, 0x7002, 512, 0 };
    ASSERT_EQ (longAt (fw::resultLogPointer), fw::resultLog + 4 * results.size());
    for (std::size_t i = 0; i < results.size(); ++i)
        EXPECT_EQ (longAt (fw::resultLog + 4 * static_cast<std::uint32_t> (i)), results[i]) << "call " << i;
    expectMachineUndisturbed();
}

TEST_F (FirmwareCall, ARoutineThatNeverReturnsFailsAndLeavesNothingBehind)
{
    setDescriptor (0x07F000, fw::neverReturns, fw::callbackB);
    EXPECT_FALSE (board->runPanelCallbacksWithFirmware (0x07F000));
    EXPECT_EQ (callbackLogText(), "");
    expectMachineUndisturbed();

    // The board still runs its own firmware afterwards.
    board->pushMidiByte (0, 0x3C);
    board->runCycles (5000);
    EXPECT_EQ (byteAt (fw::midiLog), 0x3C);
}

TEST_F (FirmwareCall, PageStepsRunTheirDescriptorsAndReleaseThePageKeys)
{
    setDescriptor (0x056698, fw::pageBack, fw::callbackB);
    setDescriptor (0x0566A8, fw::pageNext, fw::callbackA);

    struct Case { bool next; std::uint16_t latch; const char* log; bool released; };
    const Case cases[] {
        { true, 21 + 0x20, "NXAX", true },  // action 21's key code
        { false, 23 + 0x20, "PXBX", true }, // action 23's key code
        { true, 22 + 0x20, "NXAX", false }, // another key stays latched
    };

    for (const auto& c : cases)
    {
        pokeLong (fw::callbackLogPointer, fw::callbackLog);
        poke (0x059890, 5);
        const std::uint8_t latch[6] { static_cast<std::uint8_t> (c.latch >> 8), static_cast<std::uint8_t> (c.latch), 1, 2, 3, 4 };
        for (std::uint32_t i = 0; i < 6; ++i)
            poke (0x058FE4 + i, latch[i]);

        EXPECT_TRUE (board->navigatePageWithFirmware (c.next));
        EXPECT_EQ (callbackLogText(), c.log);
        EXPECT_EQ (byteAt (0x059890), 0);
        const auto expectedLatch = c.released ? std::vector<std::uint8_t> { 0, 0, 0, 0x64, 0, 6 }
                                              : std::vector<std::uint8_t> (latch, latch + 6);
        EXPECT_EQ (bytesAt (0x058FE4, 6), expectedLatch) << c.log;
    }
    expectMachineUndisturbed();
}

TEST_F (FirmwareCall, DiskMenuStepDropsTheStepButtonsQueuedEventsAndRunsItsDescriptor)
{
    // The action codes of buttons 69 and 72 (10 and 11) index the disk-menu descriptors.
    setDescriptor (0x056618 + 16 * 11, 0x02DCAA, fw::callbackB);
    setDescriptor (0x056618 + 16 * 10, fw::callbackA, fw::callbackB); // not the back callback
    board->pushPanelEvent (0x80, 72, 1);
    board->pushPanelEvent (0x80, 5, 1);
    board->pushPanelEvent (0x80, 72, 0);
    board->pushPanelEvent (0x90, 69, 65);
    pokeWord (0x058FE4, 11);

    EXPECT_FALSE (board->stepDiskMenuWithFirmware (false));
    EXPECT_TRUE (board->panelEventPending (0x90, 69, 65)); // nothing discarded on a refusal
    EXPECT_EQ (wordAt (0x058FE4), 11);

    EXPECT_TRUE (board->stepDiskMenuWithFirmware (true));
    EXPECT_EQ (callbackLogText(), "FXBX");
    EXPECT_EQ (longAt (0x0551F4) - longAt (0x0551F0), 6u);
    EXPECT_EQ (bytesAt (longAt (0x0551F0), 6), (std::vector<std::uint8_t> { 0x80, 5, 1, 0x90, 69, 65 }));
    EXPECT_EQ (wordAt (0x058FE4), 0);
    EXPECT_EQ (byteAt (0x058FE7), 0x64);

    setDescriptor (0x056618 + 16 * 10, 0x02DCE6, fw::callbackA);
    pokeLong (fw::callbackLogPointer, fw::callbackLog);
    EXPECT_TRUE (board->stepDiskMenuWithFirmware (false));
    EXPECT_EQ (callbackLogText(), "RXAX");
    EXPECT_FALSE (board->panelEventPending (0x90, 69, 65)); // button 69's events went too
    expectMachineUndisturbed();
}

struct StoreCase
{
    const char* what;
    std::uint32_t routine;
    std::uint16_t destination;
    bool forward;
    bool result;
    std::uint16_t destinationAfter;
    int routineCalls;
};

class StoreDestination : public FirmwareCall, public ::testing::WithParamInterface<StoreCase> {};

TEST_P (StoreDestination, MovesOnlyWhenTheFirmwareTakesTheNewDestination)
{
    const auto& c = GetParam();
    pokeLong (0x057030, c.routine);
    pokeWord (0x04B1B2, c.destination);

    EXPECT_EQ (board->stepStoreDestinationWithFirmware (c.forward), c.result);
    EXPECT_EQ (wordAt (0x04B1B2), c.destinationAfter);
    EXPECT_EQ (byteAt (fw::storeCalls), c.routineCalls);
    expectMachineUndisturbed();
}

INSTANTIATE_TEST_SUITE_P (Cases, StoreDestination, ::testing::Values (
    StoreCase { "forward", fw::storeDestination, 5, true, true, 6, 1 },
    StoreCase { "back", fw::storeDestination, 5, false, true, 4, 1 },
    StoreCase { "at the top", fw::storeDestination, 255, true, true, 255, 0 },
    StoreCase { "at the bottom", fw::storeDestination, 0, false, true, 0, 0 },
    StoreCase { "high byte set", fw::storeDestination, 0x0105, true, false, 0x0105, 0 },
    StoreCase { "routine ignores it", fw::storeElsewhere, 5, true, false, 5, 1 },
    StoreCase { "routine never returns", fw::neverReturns, 5, true, false, 5, 0 },
    StoreCase { "routine outside the code", 0x060000, 5, true, false, 5, 0 }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

TEST_F (FirmwareCall, FaderValueIsStoredAndRedrawnOnThePerformanceScreenOnly)
{
    board->setPerformanceFaderValue (3, 0x85);
    EXPECT_EQ (byteAt (0x05708B), 0x05);
    EXPECT_EQ (board->lcdVideoSnapshot()[0x103], 0x05);
    EXPECT_EQ (byteAt (0x056010), 0x00); // kept across the call

    EXPECT_FALSE (board->redrawPerformanceFaderWithFirmware (8));
    EXPECT_FALSE (board->redrawPerformanceFaderWithFirmware (-1));
    pokeLong (0x056BB0, 0x013F78);
    board->setPerformanceFaderValue (4, 0x22);
    EXPECT_EQ (byteAt (0x05708C), 0x22);
    EXPECT_EQ (board->lcdVideoSnapshot()[0x104], 0x00);
    EXPECT_FALSE (board->redrawPerformanceFaderWithFirmware (4));
    expectMachineUndisturbed();
}

TEST (FirmwareCallUnloaded, PanelStepsNeedALoadedFirmware)
{
    const auto boardOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
    auto& board = *boardOwner;
    EXPECT_FALSE (board.navigatePageWithFirmware (true));
    EXPECT_FALSE (board.stepDiskMenuWithFirmware (true));
    EXPECT_FALSE (board.stepStoreDestinationWithFirmware (true));
    EXPECT_FALSE (board.requestPerformanceSelection (1));
}
} // namespace
