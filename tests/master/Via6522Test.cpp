#include "firmware/Via6522.h"

#include <gtest/gtest.h>

namespace
{
using wave::firmware::Via6522;

std::uint8_t readReg (Via6522& via, std::uint8_t reg) { return via.read (reg, 0, 0); }

// Latch `latch` and start timer 1 in the given mode.
Via6522 startedTimer (std::uint16_t latch, bool freeRunning)
{
    Via6522 via;
    via.write (Via6522::acr, freeRunning ? 0x40 : 0x00);
    via.write (Via6522::t1cl, static_cast<std::uint8_t> (latch & 0xFF));
    via.write (Via6522::t1ch, static_cast<std::uint8_t> (latch >> 8));
    return via;
}

TEST (Via6522, ResetStateHasTheTimerStoppedAndNothingPending)
{
    Via6522 via;
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), -1);
    EXPECT_EQ (via.advanceCpuCycles (1000000), 0);
    EXPECT_FALSE (via.interruptAsserted());
    EXPECT_EQ (readReg (via, Via6522::ifr), 0x00);
    EXPECT_EQ (readReg (via, Via6522::ier), 0x80);
    EXPECT_EQ (readReg (via, Via6522::t1cl), 0x00);
    EXPECT_EQ (readReg (via, Via6522::t1ll), 0x00);
}

TEST (Via6522, OneShotTimerCountsInViaClocksAndStopsAtExpiry)
{
    auto via = startedTimer (0x0010, false);

    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), 180); // (16 + 2) VIA clocks of 10 CPU cycles
    EXPECT_EQ (readReg (via, Via6522::t1cl), 18);
    EXPECT_EQ (readReg (via, Via6522::t1ch), 0);

    EXPECT_EQ (via.advanceCpuCycles (179), 0);
    EXPECT_EQ (readReg (via, Via6522::t1cl), 1); // one CPU cycle left rounds up to a clock
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), 1);

    EXPECT_EQ (via.advanceCpuCycles (1), 1);
    EXPECT_EQ (readReg (via, Via6522::ifr) & Via6522::timer1Flag, Via6522::timer1Flag);
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), -1);
    EXPECT_EQ (via.advanceCpuCycles (100000), 0); // no second expiry without a restart
    EXPECT_EQ (readReg (via, Via6522::t1cl), 0);
}

struct FreeRunningCase
{
    std::uint16_t latch;
    int before;      // cycles advanced first
    int step;        // then this many in one call
    int expiries;    // expected from the second call
    int counterLeft; // cycles until the next event afterwards
};

class Via6522FreeRunning : public ::testing::TestWithParam<FreeRunningCase> {};

TEST_P (Via6522FreeRunning, ReloadsFromTheLatchAndCarriesTheOvershoot)
{
    const auto& c = GetParam();
    auto via = startedTimer (c.latch, true);
    via.advanceCpuCycles (c.before);
    EXPECT_EQ (via.advanceCpuCycles (c.step), c.expiries);
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), c.counterLeft);
}

INSTANTIATE_TEST_SUITE_P (Cases, Via6522FreeRunning, ::testing::Values (
    FreeRunningCase { 0, 0, 1000, 50, 20 },          // period 20: exactly 50 periods
    FreeRunningCase { 100, 1015, 30, 1, 995 },       // period 1020, counter at 5
    FreeRunningCase { 100, 0, 1019, 0, 1 },          // one cycle short of the first expiry
    FreeRunningCase { 100, 0, 1020 * 7 + 3, 7, 1017 },
    FreeRunningCase { 0xFFFF, 0, 655370, 1, 655370 })); // the longest period

TEST (Via6522, NewLatchTakesEffectAtTheNextReloadButCounterHighRestartsAtOnce)
{
    auto via = startedTimer (100, true); // period 1020
    via.advanceCpuCycles (20);
    via.write (Via6522::t1ll, 0);
    via.write (Via6522::t1lh, 0); // period 20 from the next reload on
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), 1000);
    EXPECT_EQ (via.advanceCpuCycles (1000 + 20 * 3), 4);

    via.write (Via6522::t1cl, 0x2C);
    via.write (Via6522::t1ch, 0x01); // latch 300 loaded into the counter
    EXPECT_EQ (via.cpuCyclesUntilTimerEvent(), 3020);

    // The counter writes also land in the latch registers, which read back as written.
    EXPECT_EQ (readReg (via, Via6522::t1ll), 0x2C);
    EXPECT_EQ (readReg (via, Via6522::t1lh), 0x01);
    via.write (Via6522::t1ll, 0x7E);
    EXPECT_EQ (readReg (via, Via6522::t1ll), 0x7E);
    EXPECT_EQ (readReg (via, Via6522::t1cl), 0x2E); // the running count is not the latch
}

TEST (Via6522, InterruptFlagsEnablesAndAcknowledgement)
{
    auto via = startedTimer (0, false);
    via.advanceCpuCycles (20);
    EXPECT_FALSE (via.interruptAsserted()); // flag set but not enabled
    EXPECT_EQ (readReg (via, Via6522::ifr), 0x40);

    via.write (Via6522::ier, 0xC0);
    EXPECT_TRUE (via.interruptAsserted());
    EXPECT_EQ (readReg (via, Via6522::ifr), 0xC0);
    EXPECT_EQ (readReg (via, Via6522::ier), 0xC0);

    EXPECT_EQ (readReg (via, Via6522::t1ch), 0); // the high byte does not acknowledge
    EXPECT_TRUE (via.interruptAsserted());
    readReg (via, Via6522::t1cl); // the low byte does
    EXPECT_FALSE (via.interruptAsserted());

    // Clearing by writing the flag register; bit 7 of the written value is ignored.
    via.write (Via6522::t1ch, 0);
    via.advanceCpuCycles (20);
    EXPECT_TRUE (via.interruptAsserted());
    via.write (Via6522::ifr, 0x80);
    EXPECT_TRUE (via.interruptAsserted());
    via.write (Via6522::ifr, 0x40);
    EXPECT_FALSE (via.interruptAsserted());

    // Writing the latch high byte acknowledges too; disabling masks the flag.
    via.write (Via6522::t1ch, 0);
    via.advanceCpuCycles (20);
    via.write (Via6522::t1lh, 0);
    EXPECT_FALSE (via.interruptAsserted());
    via.write (Via6522::t1ch, 0);
    via.advanceCpuCycles (20);
    via.write (Via6522::ier, 0x7F);
    EXPECT_FALSE (via.interruptAsserted());
    EXPECT_EQ (readReg (via, Via6522::ier), 0x80);
    EXPECT_EQ (readReg (via, Via6522::ifr), 0x40);
}

TEST (Via6522, PortsMixOutputLatchAndPinsByDataDirection)
{
    Via6522 via;
    via.write (Via6522::orb, 0xA5);
    via.write (Via6522::ddrb, 0xF0);
    EXPECT_EQ (via.read (Via6522::orb, 0x00, 0x0F), 0xAF);

    via.write (Via6522::oraNoHandshake, 0x3C);
    via.write (Via6522::ddra, 0x0F);
    EXPECT_EQ (via.read (Via6522::ora, 0x80, 0x00), 0x8C);
    EXPECT_EQ (via.read (Via6522::oraNoHandshake, 0x80, 0x00), 0x8C);
    EXPECT_EQ (via.read (Via6522::ddra, 0, 0), 0x0F);
}

TEST (Via6522, UnmodelledRegistersStoreAndNeverRaiseAFlag)
{
    Via6522 via;
    via.write (Via6522::ier, 0xFF);
    for (const std::uint8_t reg : { Via6522::t2cl, Via6522::t2ch, Via6522::sr, Via6522::pcr })
    {
        via.write (reg, static_cast<std::uint8_t> (0x11 * reg));
        EXPECT_EQ (readReg (via, reg), 0x11 * reg) << "register " << int (reg);
    }
    via.advanceCpuCycles (1000000);
    EXPECT_FALSE (via.interruptAsserted());
    EXPECT_EQ (readReg (via, Via6522::ifr), 0x00);
    EXPECT_EQ (via.read (0x10 | Via6522::pcr, 0, 0), 0x11 * Via6522::pcr); // register number is masked
}
} // namespace
