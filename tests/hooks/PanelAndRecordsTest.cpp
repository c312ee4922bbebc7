/*
 * These tests poke a machine's RAM by hand, call one host-side operation and compare the bytes,
 * pointers or return value that result. Most of them never run the firmware, so the expected
 * addresses and record layouts are spelled out in each test; the exception is the MIDI test that
 * boots and runs cycles. Pointers and marker bytes have to be in place before the call, because
 * the operations decide from them whether a ring or record is usable. Keyboard and sound-record
 * writes act at once only inside a SteppingScope, so tests that check those bytes without running
 * the board open one first.
 */
#include "Board.h"

#include <optional>

namespace
{
using namespace wave::test;
using Runtime = wave::firmware::MasterFirmwareRuntime;

//==================================================================================================
// Panel event ring

class PanelRing : public Board
{
protected:
    // Both pointers start on the ring's first byte, and equal pointers mean an empty ring. The
    // base fixture has to be set up first, since the pokes go through its board.
    void SetUp() override
    {
        Board::SetUp();
        setPointers (0x055840, 0x055840);
    }

    // The pointers go straight into RAM with no range check, so a test can start anywhere,
    // including at positions the ring code must reject.
    void setPointers (std::uint32_t read, std::uint32_t write)
    {
        pokeLong (0x0551F0, read);
        pokeLong (0x0551F4, write);
    }

    std::uint32_t readPointer() const { return longAt (0x0551F0); }
    std::uint32_t writePointer() const { return longAt (0x0551F4); }
};

// The ring covers 0x055840 to 0x055B3F, 768 bytes. Starting at 0x055B3E leaves room for two bytes
// of the three-byte event, so the third lands on the first byte and the write pointer ends at
// 0x055841. The read pointer must not move.
TEST_F (PanelRing, EventsAreAppendedAndWrapAtTheEndOfTheRing)
{
    setPointers (0x055B3E, 0x055B3E);
    board->pushPanelEvent (0x80, 12, 1);
    EXPECT_EQ (bytesAt (0x055B3E, 2), (std::vector<std::uint8_t> { 0x80, 12 }));
    EXPECT_EQ (byteAt (0x055840), 1);
    EXPECT_EQ (writePointer(), 0x055841u);
    EXPECT_EQ (readPointer(), 0x055B3Eu);

    // A pending event has to match in all three bytes, and the search has to follow the wrap just
    // as the append did.
    EXPECT_TRUE (board->panelEventPending (0x80, 12, 1));
    EXPECT_FALSE (board->panelEventPending (0x80, 12, 0));
    EXPECT_FALSE (board->panelEventPending (0x90, 12, 1));
}

TEST_F (PanelRing, AFullRingTakesNoMoreEvents)
{
    // 255 events of three bytes fill 765 of the 768 bytes. One more would bring the write pointer
    // round to the read pointer, and the full ring would then look empty, so the next event has to
    // be dropped whole.
    for (int i = 0; i < 255; ++i)
        board->pushPanelEvent (0x90, static_cast<std::uint8_t> (i), 64);
    EXPECT_EQ (writePointer(), 0x055840u + 765);
    board->pushPanelEvent (0x80, 1, 1);
    EXPECT_EQ (writePointer(), 0x055840u + 765);
    // Checking the byte after the last event shows that the refused event was not partly written
    // either.
    EXPECT_EQ (byteAt (0x055840 + 765), 0);
    EXPECT_TRUE (board->panelEventPending (0x90, 254, 64));
    EXPECT_FALSE (board->panelEventPending (0x80, 1, 1));
}

TEST_F (PanelRing, PointersOutsideTheRingMakeItUnusable)
{
    // The three pairs are pointers never set up, a write pointer one past the last byte (0x055B40)
    // and a read pointer one before the first (0x05583F). One bad pointer is enough to make every
    // ring operation decline.
    for (const auto& [read, write] : { std::pair { 0u, 0u }, std::pair { 0x055840u, 0x055B40u }, std::pair { 0x05583Fu, 0x055840u } })
    {
        setPointers (read, write);
        board->pushPanelEvent (0x80, 1, 1);
        EXPECT_EQ (writePointer(), write);
        EXPECT_FALSE (board->panelEventPending (0x80, 1, 1));
        EXPECT_EQ (board->discardPendingPanelButtonEvents (1), 0);
    }
    // None of the three pushes may have fallen back to writing at the start of the ring.
    EXPECT_EQ (byteAt (0x055840), 0);
}

TEST_F (PanelRing, ScanSkipsStrayBytesAndStopsAtACutOffEvent)
{
    // The scan drops 0x05 because bit 7 is clear, finds the whole event 0x80, 3, 1 and then meets
    // 0x90, 4 with its third byte lacking. The RAM behind it holds 0, so a scan that ran past the
    // write pointer would wrongly match 0x90, 4, 0.
    const std::vector<std::uint8_t> data { 0x05, 0x80, 3, 1, 0x90, 4 };
    for (std::size_t i = 0; i < data.size(); ++i)
        poke (0x055840 + static_cast<std::uint32_t> (i), data[i]);
    setPointers (0x055840, 0x055840 + static_cast<std::uint32_t> (data.size()));

    EXPECT_TRUE (board->panelEventPending (0x80, 3, 1));
    EXPECT_FALSE (board->panelEventPending (0x90, 4, 0)); // cut off by the write pointer
    EXPECT_FALSE (board->panelEventPending (0x05, 0x80, 3)); // a byte without bit 7 is no event
}

TEST_F (PanelRing, DiscardRemovesOneButtonsEventsAndKeepsTheOthersInOrder)
{
    // Six bytes remain before the end, so the first two events lie there and the other two at the
    // start of the ring.
    setPointers (0x055B3A, 0x055B3A); // the events wrap around the end
    board->pushPanelEvent (0x80, 6, 1);
    board->pushPanelEvent (0x80, 7, 1);
    board->pushPanelEvent (0x80, 6, 0);
    board->pushPanelEvent (0x90, 7, 65);

    // Removing button 6's press and release leaves two events, six bytes. They are packed towards
    // the read pointer, which stays put, and fill the ring exactly to its end, so the write
    // pointer wraps to 0x055840.
    EXPECT_EQ (board->discardPendingPanelButtonEvents (6), 2);
    EXPECT_EQ (readPointer(), 0x055B3Au);
    EXPECT_EQ (writePointer(), 0x055840u);
    // Button 7's 0x80 and 0x90 events both survive, still in the order they were pushed.
    EXPECT_EQ (bytesAt (0x055B3A, 6), (std::vector<std::uint8_t> { 0x80, 7, 1, 0x90, 7, 65 }));
    EXPECT_EQ (board->discardPendingPanelButtonEvents (6), 0);
    EXPECT_EQ (board->discardPendingPanelButtonEvents (128), 0);

    // Data that does not end on an event boundary is left alone.
    setPointers (0x055B3A, 0x055841);
    // Seven bytes lie between the pointers, two events and one byte over. Button 7's events would
    // match, but nothing is removed and the write pointer stays.
    EXPECT_EQ (board->discardPendingPanelButtonEvents (7), 0);
    EXPECT_EQ (writePointer(), 0x055841u);
}

//==================================================================================================
// Key ring and MIDI ring (as the stepping thread calls them)

using KeyAndMidiRings = Board;

TEST_F (KeyAndMidiRings, KeyRingIsSetUpWhenTheFirmwareHasNotDoneSo)
{
    // Outside this scope the key byte would wait in the host write queue until the next run, and
    // the RAM checks below would see nothing.
    Runtime::SteppingScope stepping (*board);
    board->pushKeyboardByte (39);
    EXPECT_EQ (byteAt (0x055D00), 39);
    // The write pointer is at 0x055CE0 and the read pointer at 0x055CE4. The first push points
    // both at the buffer start 0x055D00 and then advances only the write pointer.
    EXPECT_EQ (longAt (0x055CE0), 0x055D01u);
    EXPECT_EQ (longAt (0x055CE4), 0x055D00u);
    EXPECT_EQ (byteAt (0x055CF4), 0xFF);
}

TEST_F (KeyAndMidiRings, KeyRingWrapsAndDropsWhenFull)
{
    Runtime::SteppingScope stepping (*board);
    // The buffer is 0x055D00 to 0x055DFF, so a write at the last byte sends the pointer back to
    // the start.
    pokeLong (0x055CE0, 0x055DFF);
    pokeLong (0x055CE4, 0x055D10);
    board->pushKeyboardByte (76);
    EXPECT_EQ (byteAt (0x055DFF), 76);
    EXPECT_EQ (longAt (0x055CE0), 0x055D00u);

    // One position is kept free to tell full from empty, so 256 bytes of buffer hold at most 255
    // keys. Here the write pointer is 0x055D00 and its successor is the read pointer, so key 77 is
    // dropped with the buffer byte and pointer unchanged.
    pokeLong (0x055CE4, 0x055D01);
    board->pushKeyboardByte (77); // the next position would meet the read pointer
    EXPECT_EQ (byteAt (0x055D00), 0);
    EXPECT_EQ (longAt (0x055CE0), 0x055D00u);
}

TEST_F (KeyAndMidiRings, MidiRingWrapsAndDropsWhenFull)
{
    // The ring is 0x0520D0 to 0x0528CF, 2048 bytes, with the write pointer at 0x04DDA4 and the
    // read pointer at 0x04DDA8. No SteppingScope is needed, because MIDI bytes go into the ring
    // directly instead of through the host write queue.
    pokeLong (0x04DDA4, 0x0528CF);
    pokeLong (0x04DDA8, 0x0520D5);
    EXPECT_TRUE (board->pushMidiByte (0, 0x90));
    EXPECT_EQ (byteAt (0x0528CF), 0x90);
    EXPECT_EQ (longAt (0x04DDA4), 0x0520D0u);

    // The write pointer is on the last byte and its successor wraps onto the read pointer, so the
    // ring counts as full. The earlier 0x90 must stay in place.
    pokeLong (0x04DDA4, 0x0528CF);
    pokeLong (0x04DDA8, 0x0520D0);
    EXPECT_FALSE (board->pushMidiByte (0, 0x91)); // refused, so the caller can keep it
    EXPECT_EQ (byteAt (0x0528CF), 0x90);
    EXPECT_EQ (longAt (0x04DDA4), 0x0528CFu);
    EXPECT_EQ (board->read8 (0xB80001) & 1, 0); // not diverted to the serial port either

    // A first argument of 3 or -1 is refused, and the refused byte must not turn up at the other
    // serial address.
    EXPECT_FALSE (board->pushMidiByte (3, 0x92));
    EXPECT_FALSE (board->pushMidiByte (-1, 0x92));
    EXPECT_EQ (board->read8 (0xBC0001) & 1, 0);
}

TEST_F (KeyAndMidiRings, FirmwareTakesMidiBytesInOrderAndAFullRingDropsOnlyTheOverflow)
{
    boot();

    // Pushed faster than the firmware runs: the ring takes 2,047 bytes, the rest is dropped.
    std::vector<std::uint8_t> expected;
    // No cycles run during this loop, so nothing is taken out and the last 53 of the 2100 bytes
    // are refused.
    for (int i = 0; i < 2100; ++i)
    {
        // The values keep bit 7 clear. i * 5 repeats every 128 steps, so i / 128 shifts each round
        // by one; without it, a loss of exactly 128 bytes would go unnoticed.
        const auto byte = static_cast<std::uint8_t> ((i * 5 + i / 128) & 0x7F);
        board->pushMidiByte (0, byte);
        if (i < 2047)
            expected.push_back (byte);
    }
    board->runCycles (2000000);
    // The firmware's log pointer advances once per byte taken, so its distance from the log start
    // must be exactly the ring's capacity of 2047.
    ASSERT_EQ (longAt (fw::midiLogPointer), fw::midiLog + 2047);

    // Fed in blocks with the firmware running in between, nothing is lost.
    for (int block = 0; block < 6; ++block)
    {
        // A block of 500 is well below 2047, and the cycles run after it give the firmware time to
        // empty the ring before the next block.
        for (int i = 0; i < 500; ++i)
        {
            const auto byte = static_cast<std::uint8_t> ((block * 31 + i * 3) & 0x7F);
            board->pushMidiByte (0, byte);
            expected.push_back (byte);
        }
        board->runCycles (500000);
    }
    // The log should hold 2047 + 6 * 500 = 5047 bytes. One byte more is compared against 0, so a
    // stray nonzero byte logged after the last expected one also fails.
    EXPECT_EQ (bytesAt (fw::midiLog, expected.size() + 1), [&] { auto e = expected; e.push_back (0); return e; }());
}

//==================================================================================================
// Pots, latch and action bits

struct PotCase
{
    const char* what;
    // The pot number is also the index of the slot its value is stored in, valid from 0 to 63.
    int pot;
    int channel;
    // The pot's position as a byte, 0 to 255.
    std::uint8_t adc;
    std::uint32_t descriptor; // where the slot's (minimum, maximum, step) lie
    std::uint8_t minimum, maximum, step;
    // The value expected in the pot's slot, or empty when no slot at all may be written.
    std::optional<std::uint8_t> stored;
};

class RelativePot : public Board, public ::testing::WithParamInterface<PotCase> {};

TEST_P (RelativePot, TakesThePotsPositionAsTheParameterValue)
{
    const auto& c = GetParam();
    // Every slot gets the marker 0xEE and the same descriptor, so a write to a wrong slot shows up
    // as a lost marker.
    for (std::uint32_t slot = 0; slot < 64; ++slot)
    {
        poke (0x056C98 + slot, 0xEE);
        pokeLong (0x056074 + 16 * slot, c.descriptor);
    }
    // For 0xFFFFFFFF there is no place to put the bytes, since the next address would wrap to 0.
    if (c.descriptor < 0x100000)
    {
        poke (c.descriptor, c.minimum);
        poke (c.descriptor + 1, c.maximum);
        poke (c.descriptor + 2, c.step);
    }
    // The clamp applies only to setting the position. The row with channel 128 thus has a real pot
    // set on 127, while the call under test still receives 128. Dividing by 255 gives back the
    // same byte, which the next check confirms.
    board->setPanelAnalog (std::clamp (c.channel, 0, 127), c.adc / 255.0f);
    ASSERT_EQ (board->panelAnalogByte (std::clamp (c.channel, 0, 127)), c.adc);

    board->rebaseRelativePanelPot (c.pot, c.channel);

    for (std::uint32_t slot = 0; slot < 64; ++slot)
    {
        const bool target = c.stored.has_value() && static_cast<int> (slot) == c.pot;
        EXPECT_EQ (byteAt (0x056C98 + slot), target ? *c.stored : 0xEE) << "slot " << slot;
    }
}

// Position 200 becomes 100 on the seven-bit scale; a high slot stores 127 - 100 = 27. With range 0
// to 63 it scales to about 49, and step 4 cuts that down to 48. A range whose minimum exceeds its
// maximum, or a descriptor that cannot be read in full, leaves the unscaled 100. The range 100 to
// 200 gives 200 at full position, of which seven bits leave 72.
INSTANTIATE_TEST_SUITE_P (Cases, RelativePot, ::testing::Values (
    PotCase { "full range, low slot", 2, 9, 200, 0x07E000, 0, 127, 0, 100 },
    PotCase { "full range, high slot is reversed", 10, 9, 200, 0x07E000, 0, 127, 0, 27 },
    PotCase { "scaled into a small range", 3, 9, 255, 0x07E000, 10, 19, 0, 19 },
    PotCase { "rounded down to the step", 4, 9, 200, 0x07E000, 0, 63, 4, 48 },
    PotCase { "step 1 does not round", 4, 9, 202, 0x07E000, 0, 63, 1, 50 },
    PotCase { "an empty range is not applied", 5, 9, 200, 0x07E000, 20, 10, 0, 100 },
    PotCase { "a descriptor at the end of the private RAM is not read", 6, 9, 200, 0x0FFFFE, 0, 0, 0, 100 },
    PotCase { "a descriptor address that would wrap is not read", 6, 9, 200, 0xFFFFFFFF, 0, 0, 0, 100 },
    PotCase { "the value keeps seven bits", 7, 9, 255, 0x07E000, 100, 200, 0, 72 },
    PotCase { "pot without a slot", 64, 9, 200, 0x07E000, 0, 127, 0, std::nullopt },
    PotCase { "no such pot", 65, 9, 200, 0x07E000, 0, 127, 0, std::nullopt },
    PotCase { "no such channel", 2, 128, 200, 0x07E000, 0, 127, 0, std::nullopt }),
    [] (const auto& info) { return "case" + std::to_string (info.index); });

// With no firmware loaded the marker in slot 2 has to survive the call.
TEST (RelativePotUnloaded, DoesNothingWithoutFirmware)
{
    const auto boardOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
    auto& board = *boardOwner;
    board.write8 (0x028704 + 2, 2);
    board.write8 (0x056C98 + 2, 0xEE);
    board.rebaseRelativePanelPot (2, 0);
    EXPECT_EQ (board.localByte (0x056C98 + 2), 0xEE);
}

using PanelLatch = Board;

TEST_F (PanelLatch, ReleasingWritesTheIdleRecordOnlyForTheLatchedAction)
{
    // The latch is a six-byte record at 0x058FE4 that starts with the key code of the latched
    // action. Releasing an action replaces the record with these idle bytes only if the code is
    // that action's; otherwise, and for numbers out of range, it returns false and leaves the
    // record as it is.
    const std::vector<std::uint8_t> idle { 0, 0, 0, 0x64, 0, 6 };
    pokeWord (0x058FE4, 5); // action 5's key code
    EXPECT_FALSE (board->releasePanelEventLatch (6));
    EXPECT_FALSE (board->releasePanelEventLatch (87));
    EXPECT_FALSE (board->releasePanelEventLatch (-1));
    EXPECT_EQ (wordAt (0x058FE4), 5);
    EXPECT_TRUE (board->releasePanelEventLatch (5));
    EXPECT_EQ (bytesAt (0x058FE4, 6), idle);

    // Buttons 70 and 71 clear their shared flag once both are up and not held.
    poke (0x058FEA, 1);
    // The record is loaded with 0x66 so that the next checks can tell the two results apart: the
    // release of 71 clears the flag and returns true, while the latch keeps its code.
    pokeWord (0x058FE4, 0x66);
    EXPECT_TRUE (board->releasePanelEventLatch (71));
    EXPECT_EQ (byteAt (0x058FEA), 0);
    EXPECT_EQ (wordAt (0x058FE4), 0x66);

    poke (0x058FEA, 1);
    // With 70 held the flag may not be cleared, so the release succeeds only through the latch.
    // After that the latch is idle, and 71 finds neither a flag it may clear nor a matching code.
    board->setPanelButton (70, true);
    EXPECT_TRUE (board->releasePanelEventLatch (70)); // falls back to the latch: action 70's code
    EXPECT_EQ (byteAt (0x058FEA), 1);
    EXPECT_EQ (bytesAt (0x058FE4, 6), idle);
    EXPECT_FALSE (board->releasePanelEventLatch (71));

    // Let go of early, button 70 still reads as down for its minimum press: the flag stays.
    board->setPanelButton (70, false);
    // This precondition makes the next result meaningful: the button is released, yet it still
    // counts as pressed.
    ASSERT_TRUE (board->panelButtonPressed (70));
    EXPECT_FALSE (board->releasePanelEventLatch (71));
    EXPECT_EQ (byteAt (0x058FEA), 1);
}

TEST_F (PanelLatch, ActionBitsBelongToActionsWithCodesBelowEight)
{
    // Each action with a code below 8 owns one bit of this byte. Releasing action 3 clears bit 3
    // and leaves the others: 0xFF becomes 0xF7.
    poke (0x056ED9, 0xFF);
    EXPECT_TRUE (board->panelActionBitActive (3));
    EXPECT_TRUE (board->releasePanelActionBit (3));
    EXPECT_FALSE (board->panelActionBitActive (3));
    EXPECT_EQ (byteAt (0x056ED9), 0xF7);

    // These actions own no bit, so the release must report false and not clear a bit belonging to
    // another action.
    for (int action : { 8, 69, 86, 87, -1 })
    {
        EXPECT_FALSE (board->releasePanelActionBit (action)) << action;
        EXPECT_FALSE (board->panelActionBitActive (action)) << action;
    }
    EXPECT_EQ (byteAt (0x056ED9), 0xF7);
}

//==================================================================================================
// Records

class Records : public Board
{
protected:
    void SetUp() override
    {
        Board::SetUp();
        // Performance 5 is in the edit copy, instrument 3 selected and using sound 0x92.
        pokeWord (0x054B40, 5);
        // The edit copy counts as current only while this number equals the selected one at
        // 0x054B40 and the byte at offset 48 holds 0x55.
        pokeWord (0x105184, 5);
        poke (0x105600, 0x33); // the performance volume
        poke (0x105600 + 24, 3);
        poke (0x105600 + 48, 0x55);
        // Instrument records are 32 bytes each and start at offset 64, so instrument 3 begins at
        // 64 + 96 = 160. Its sound number is split over two bytes: 0x12 plus 0x80 for the 1 in the
        // second gives 0x92.
        poke (0x105600 + 64 + 3 * 32, 0x12);
        poke (0x105600 + 65 + 3 * 32, 0x01);
        // The eight words name the sound held by each edit slot. Bit 15 marks a slot as empty, so
        // no test starts with an edited sound.
        for (std::uint32_t k = 0; k < 8; ++k)
            pokeWord (0x105186 + 2 * k, 0x8000);
    }

    void fillSound (std::uint32_t offset, std::uint8_t value)
    {
        for (std::uint32_t i = 0; i < 256; ++i)
            poke (0x100000 + offset + i, value);
    }
};

TEST_F (Records, PerformanceRecordIsTheEditCopyTheBankRecordOrTheEditRecord)
{
    // Record offsets count from 0x100000, so 0x5600 is the edit copy at 0x105600.
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (5));
    EXPECT_EQ (board->currentPerformanceRecordOffset(), std::optional<std::uint32_t> (0x5600));
    EXPECT_EQ (board->currentPerformanceInstrument(), std::optional<int> (3));

    // Without the 0x55 mark the edit copy is not valid and the lookup falls back to the edit
    // record at 0x5400.
    poke (0x105600 + 48, 0);
    EXPECT_EQ (board->currentPerformanceRecordOffset(), std::optional<std::uint32_t> (0x5400));

    // The number no longer equals the edit copy's 5. The low byte of 0x0105 is 5, which leads to
    // 0x28000 + 5 * 512 = 0x28A00.
    pokeWord (0x054B40, 0x0105); // another number: the bank record of its low byte
    poke (0x128000 + 5 * 512 + 48, 0x55);
    poke (0x128000 + 5 * 512, 0x47);
    poke (0x128000 + 5 * 512 + 24, 0x47); // above 7 counts as 7
    EXPECT_EQ (board->currentPerformanceRecordOffset(), std::optional<std::uint32_t> (0x28A00));
    EXPECT_EQ (board->currentPerformanceInstrument(), std::optional<int> (7));
}

TEST_F (Records, SoundRecordIsTheNewestEditSlotTheChosenBankCopyOrTheEditRecord)
{
    // An all-zero bank record is no record.
    EXPECT_EQ (board->currentSoundRecordOffset(), std::optional<std::uint32_t> (0x5300));

    // Sound 0x92 lies at 0x92 * 256 = 0x9200 within a bank.
    fillSound (0x18000 + 0x92 * 256, 0x0B);
    EXPECT_EQ (board->currentSoundRecordOffset(), std::optional<std::uint32_t> (0x18000 + 0x9200));
    // A nonzero byte here selects the bank at 0x8000 for this sound. That copy is still all zero,
    // so the lookup goes to the edit record instead of returning to the filled bank at 0x18000.
    poke (0x105200 + 0x92, 1);
    EXPECT_EQ (board->currentSoundRecordOffset(), std::optional<std::uint32_t> (0x5300));
    fillSound (0x8000 + 0x92 * 256, 0x0A);
    EXPECT_EQ (board->currentSoundRecordOffset(), std::optional<std::uint32_t> (0x8000 + 0x9200));

    // Slots 2 and 6 both hold sound 0x92 and the higher one wins. Slots are 256 bytes each, which
    // puts slot 6 at 0x5800 + 0x600 = 0x5E00.
    pokeWord (0x105186 + 2 * 2, 0x92);
    pokeWord (0x105186 + 2 * 6, 0x92);
    pokeWord (0x105186 + 2 * 7, 0x8092); // empty slot
    EXPECT_EQ (board->currentSoundRecordOffset(), std::optional<std::uint32_t> (0x5E00));
    EXPECT_EQ (board->performanceInstrumentSoundRecordOffset (3), std::optional<std::uint32_t> (0x5E00));
    EXPECT_EQ (board->performanceInstrumentSoundRecordOffset (8), std::nullopt);
    EXPECT_EQ (board->performanceInstrumentSoundRecordOffset (-1), std::nullopt);
}

TEST_F (Records, SoundAndPerformanceBytesAreWrittenIntoTheCurrentRecords)
{
    Runtime::SteppingScope stepping (*board);
    // The bank records are blank and the edit slots empty here, so the current sound is the edit
    // record at 0x105300.
    poke (0x105300 + 17, 0x44);
    EXPECT_EQ (board->currentSoundRecordByte (17), 0x44);
    // An offset past the record reads as 0xFF. A stored byte can have that value too, so the
    // result alone does not signal an error.
    EXPECT_EQ (board->currentSoundRecordByte (256), 0xFF);
    EXPECT_TRUE (board->writeCurrentSoundRecordByte (255, 0x99));
    EXPECT_EQ (byteAt (0x1053FF), 0x99);
    EXPECT_FALSE (board->writeCurrentSoundRecordByte (256, 0x99));

    std::array<std::uint8_t, 256> sound {};
    sound.fill (0x61);
    // Instrument 3 is the selected one, so its sound record is the same 0x105300.
    EXPECT_TRUE (board->installPerformanceInstrumentSoundRecord (3, sound));
    EXPECT_EQ (bytesAt (0x105300, 256), std::vector<std::uint8_t> (256, 0x61));
    EXPECT_FALSE (board->installPerformanceInstrumentSoundRecord (8, sound));

    // This is the last byte of the last instrument, offset 64 + 224 + 31 = 319. One step further
    // in either argument must be refused, or it would write outside that instrument.
    EXPECT_TRUE (board->writePerformanceInstrumentByte (7, 31, 0x21));
    EXPECT_EQ (byteAt (0x105600 + 64 + 7 * 32 + 31), 0x21);
    EXPECT_FALSE (board->writePerformanceInstrumentByte (7, 32, 0x21));
    EXPECT_FALSE (board->writePerformanceInstrumentByte (8, 0, 0x21));

    std::array<std::uint8_t, 512> performance {};
    // The fill also puts 0x55 at offset 48, so the edit copy stays valid after the install and
    // byte 24 then gives the selected instrument.
    performance.fill (0x55);
    performance[0] = 127; // the performance volume: no part of the instrument
    performance[24] = 0x02;
    EXPECT_TRUE (board->installCurrentPerformanceRecord (performance));
    EXPECT_EQ (bytesAt (0x105600, 512), std::vector<std::uint8_t> (performance.begin(), performance.end()));
    EXPECT_EQ (board->currentPerformanceInstrument(), std::optional<int> (2));
    poke (0x105600 + 24, 9); // above 7 counts as 7
    EXPECT_EQ (board->currentPerformanceInstrument(), std::optional<int> (7));
}

TEST_F (Records, EditTargetAndPageFollowTheInstrumentScreen)
{
    // This byte names the instrument being edited when it is 0 to 7. At 8 there is no target,
    // unless 0x056ED8 is set, in which case the target is the selected instrument 3.
    poke (0x056EEA, 6);
    EXPECT_EQ (board->currentInstrumentEditTarget(), std::optional<int> (6));
    poke (0x056EEA, 8);
    EXPECT_EQ (board->currentInstrumentEditTarget(), std::nullopt);
    poke (0x056ED8, 1);
    EXPECT_EQ (board->currentInstrumentEditTarget(), std::optional<int> (3));

    EXPECT_EQ (board->currentInstrumentEditPage(), std::nullopt);
    // A page is reported only when this long, the letter 'I' and a cleared 0x056ED8 come together;
    // the checks below take the last two away one at a time.
    pokeLong (0x056BB0, 0x013F78);
    poke (0x056EE8, 'I');
    poke (0x056EE9, 0xFE);
    EXPECT_EQ (board->currentInstrumentEditPage(), std::nullopt); // editing the selected instrument
    poke (0x056ED8, 0);
    EXPECT_EQ (board->currentInstrumentEditPage(), std::optional<int> (2));
    poke (0x056EE8, 'P');
    EXPECT_EQ (board->currentInstrumentEditPage(), std::nullopt);
}

TEST_F (Records, NothingIsAnsweredWhileASelectionIsPendingOrWithoutFirmware)
{
    Runtime::SteppingScope stepping (*board);
    // No cycles are run in this test, so the selection stays pending throughout the checks.
    ASSERT_TRUE (board->requestPerformanceSelection (1));
    EXPECT_EQ (board->currentPerformanceId(), std::nullopt);
    EXPECT_EQ (board->currentPerformanceRecordOffset(), std::nullopt);
    EXPECT_EQ (board->currentSoundRecordOffset(), std::nullopt);
    EXPECT_EQ (board->currentSoundRecordByte (0), 0xFF);
    EXPECT_FALSE (board->writeCurrentSoundRecordByte (0, 1));
    EXPECT_FALSE (board->writePerformanceInstrumentByte (0, 0, 1));
    std::array<std::uint8_t, 512> performance {};
    EXPECT_FALSE (board->installCurrentPerformanceRecord (performance));
    poke (0x056EEA, 6);
    EXPECT_EQ (board->currentInstrumentEditTarget(), std::optional<int> (6)); // needs only a firmware

    const auto unloadedOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
    auto& unloaded = *unloadedOwner;
    EXPECT_EQ (unloaded.currentPerformanceId(), std::nullopt);
    EXPECT_EQ (unloaded.currentInstrumentEditTarget(), std::nullopt);
    EXPECT_EQ (unloaded.currentInstrumentEditPage(), std::nullopt);
    EXPECT_EQ (unloaded.currentSoundRecordByte (0), 0xFF);
}

// Another operating system keeps nothing where OS 1.700 does: with the layout off, no operation
// reads a record there or writes a byte anywhere in the machine's RAM.
TEST_F (Records, WithoutTheOs1700LayoutNothingIsReadOrWrittenAtItsAddresses)
{
    // Inside the scope a wrongly accepted write would reach RAM at once and show in the
    // comparison, instead of waiting in the queue.
    Runtime::SteppingScope stepping (*board);
    pokeLong (0x0551F0, 0x055840); // the panel and key rings set up as OS 1.700 would have them
    pokeLong (0x0551F4, 0x055840);
    pokeLong (0x055CE0, 0x055D00);
    pokeLong (0x055CE4, 0x055D00);
    poke (0x056EEA, 6);
    // The lookup has to work before the layout is switched off, or the empty answers afterwards
    // would prove nothing.
    ASSERT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (5));
    ASSERT_TRUE (board->hasOs1700Layout());

    board->setOs1700Layout (false);
    // The snapshot covers 2 MiB and is taken after all pokes, so any later difference comes from
    // the operations under test.
    const auto before = bytesAt (0, 0x200000);

    EXPECT_EQ (board->currentPerformanceId(), std::nullopt);
    EXPECT_EQ (board->currentPerformanceRecordOffset(), std::nullopt);
    EXPECT_EQ (board->currentPerformanceInstrument(), std::nullopt);
    EXPECT_EQ (board->currentSoundRecordOffset(), std::nullopt);
    EXPECT_EQ (board->currentInstrumentEditTarget(), std::nullopt);
    EXPECT_EQ (board->currentInstrumentEditPage(), std::nullopt);
    EXPECT_EQ (board->currentSoundRecordByte (0), 0xFF);
    EXPECT_EQ (board->filterCalibrationCode (0), 2048);

    const std::array<std::uint8_t, 256> sound {};
    const std::array<std::uint8_t, 512> performance {};
    // The sizes are those of full banks: 256 sounds of 256 bytes and 256 performances of 512.
    const std::vector<std::uint8_t> soundBank (65536, 0x11), performanceBank (131072, 0x22);
    EXPECT_FALSE (board->writeCurrentSoundRecordByte (0, 1));
    EXPECT_FALSE (board->writePerformanceInstrumentByte (0, 0, 1));
    EXPECT_FALSE (board->installCurrentPerformanceRecord (performance));
    EXPECT_FALSE (board->installPerformanceInstrumentSoundRecord (3, sound));
    EXPECT_FALSE (board->installEditRecords (sound, performance));
    EXPECT_FALSE (board->installSoundBank (soundBank));
    EXPECT_FALSE (board->installPerformanceBank (performanceBank));
    EXPECT_FALSE (board->requestPerformanceSelection (9));
    EXPECT_FALSE (board->beginPerformanceSelection (9));
    EXPECT_FALSE (board->performanceSelectionPending());
    // Several of these calls return nothing, so for them the RAM comparison at the end is the only
    // check.
    board->setPerformanceFaderValue (0, 99);
    board->setPanelAnalog (0, 1.0f);
    board->rebaseRelativePanelPot (0, 0);
    board->setFilterCalibrationCode (0, 0x123);
    board->pushPanelEvent (0x80, 6, 1);
    EXPECT_FALSE (board->panelEventPending (0x80, 6, 1));
    board->pushKeyboardByte (13);
    EXPECT_FALSE (board->releasePanelEventLatch (6));
    EXPECT_FALSE (board->releasePanelActionBit (6));
    EXPECT_FALSE (board->redrawCurrentScreenWithFirmware());
    EXPECT_FALSE (board->navigatePageWithFirmware (true));
    EXPECT_FALSE (board->stepStoreDestinationWithFirmware (true));
    EXPECT_FALSE (board->redrawPerformanceFaderWithFirmware (0));

    EXPECT_TRUE (bytesAt (0, 0x200000) == before) << "a byte of the machine's RAM changed";

    // Switching the layout back on is enough to get answers again, because the records were left
    // untouched.
    board->setOs1700Layout (true);
    EXPECT_EQ (board->currentPerformanceId(), std::optional<std::uint16_t> (5));
}

TEST (PanelAnalog, ValuesAreClampedAndRoundedToEvenBytes)
{
    const auto boardOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
    auto& board = *boardOwner;
    // The value times 255 is rounded, and a half goes to the even neighbour: 127.5 gives 128, 25.5
    // gives 26, but 76.5 gives 76. The last one depends on the product being a float; in double
    // precision 0.3f lands just above the half.
    const std::pair<float, std::uint8_t> cases[] { { 0.5f, 128 }, { 2.0f, 255 }, { -1.0f, 0 }, { 1.0f, 255 },
                                                   { 0.0f, 0 }, { 0.1f, 26 }, { 0.3f, 76 } };
    for (const auto& [value, expected] : cases)
    {
        board.setPanelAnalog (5, value);
        EXPECT_EQ (board.panelAnalogByte (5), expected) << value;
    }
    board.setPanelAnalog (128, 1.0f);
    board.setPanelAnalog (-1, 1.0f);
    EXPECT_EQ (board.panelAnalogByte (128), 0);
    EXPECT_EQ (board.panelAnalogByte (-1), 0);
    // Channel 127 is still 0, so the write to 128 was ignored and not moved onto the last channel.
    EXPECT_EQ (board.panelAnalogByte (127), 0);
}

TEST (FilterCalibration, CodesAreTwelveBitsPerVoice)
{
    const auto boardOwner = std::make_unique<Runtime>(); // several MiB: not on the stack
    auto& board = *boardOwner;
    // Only the low twelve bits are kept, so 0xF123 becomes 0x123, stored high byte first.
    board.setFilterCalibrationCode (0, 0xF123);
    EXPECT_EQ (board.sharedProgramByte (0x5A680), 0x01);
    EXPECT_EQ (board.sharedProgramByte (0x5A681), 0x23);
    EXPECT_EQ (board.filterCalibrationCode (0), 0x123);
    board.setFilterCalibrationCode (47, 0x0FFF);
    EXPECT_EQ (board.filterCalibrationCode (47), 0xFFF);
    // Two bytes for each of voices 0 to 47 take 96 bytes. Voice 48 would start at offset 96, where
    // 0x0555 would leave a 5.
    board.setFilterCalibrationCode (48, 0x0555);
    EXPECT_EQ (board.sharedProgramByte (0x5A680 + 96), 0x00);
    // A voice out of range reads as 2048, the middle of the twelve-bit range.
    for (int voice : { 48, -1, 1000 })
        EXPECT_EQ (board.filterCalibrationCode (voice), 2048) << voice;
}
} // namespace
