// The firmware automations of the panel bridge (audio thread, inside the block's firmware
// timeline). The message thread leaves requests (switches the firmware must see pressed, pages
// it must show, instruments it must select); each block takes one small step of each: it pushes
// panel events into the master's event ring, then watches the firmware's RAM, LEDs and LCD until
// the firmware has done what was asked. Nothing waits inside a block, and nothing waits for ever:
// a request the firmware does not take is pressed again a few times and then given up, its
// pending events discarded, so that a firmware that never answers cannot hold the panel.
//
// The RAM words read here are where operating system 1.700 keeps its screen callbacks and panel
// state; the automations run only while that system runs.

#include "dsp/WaveControlMath.h"
#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using wave::panel::performanceInstrumentButtonIds;

// First byte of a panel event. The second byte is the panel id, the third the value: 1 or 0 for a
// switch pressed or released, 64 plus the step for an encoder.
constexpr std::uint8_t switchEvent = 0x80, encoderEvent = 0x90;

// OS 1.700 RAM.
constexpr std::uint32_t descriptor0First = 0x56618, descriptor0Second = 0x5661C, descriptor7Second = 0x5668C;
// These two words are mostly compared with each other: equal means no sub-screen is open,
// different means one is. Only the bank install screen is known by exact values.
constexpr std::uint32_t descriptor17First = 0x56728, descriptor18First = 0x56738;
constexpr std::uint32_t descriptor8First = 0x56698, descriptor9First = 0x566A8;
constexpr std::uint32_t screenRedrawRoutine = 0x56BB0;
constexpr std::uint32_t keyboardButtonStates = 0x58F78;
// Bit 1 (mask 2) tells stepPageSwitch that the firmware has taken switch 71, even if the panel's
// action bit does not show it.
constexpr std::uint32_t switches70And71Taken = 0x58FEA;
constexpr std::uint32_t shiftState = 0x59869;

// The encoders' panel ids, in the order of encoderDeltas.
constexpr std::array<std::uint8_t, 9> encoderIds { 12, 13, 14, 15, 11, 10, 9, 8, 0 };

// Uses up one step of a signed count whatever its direction: 3 becomes 2, -3 becomes -2, and 0
// stays 0.
int towardZero (int count) noexcept { return count > 0 ? count - 1 : (count < 0 ? count + 1 : 0); }

// Adds in 64 bits so that the sum of two ints cannot overflow before it is clamped to the range
// -limit to limit. With a limit of 1024, 1000 + 100 gives 1024.
int addSaturating (int a, int b, int limit) noexcept
{
    return static_cast<int> (std::clamp<long long> ((long long) a + b, -limit, limit));
}
} // namespace

// Builds the word from four single bytes, the most significant first: the bytes 00 01 CE 84 read
// as 0x1CE84. The screen callbacks below are compared in this form.
std::uint32_t VantrelAudioProcessor::firmwareWord (std::uint32_t address) const noexcept
{
    std::uint32_t word = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        word = word << 8 | master.localByte (address + i);
    return word;
}

// Compares the whole LCD picture with a copy taken before a press. Any difference counts, so a
// true result says that something was drawn, not which page is shown.
bool VantrelAudioProcessor::lcdDiffersFrom (const PanelTimeline::LcdCopy& copy) const noexcept
{
    const auto now = master.lcdVideoSnapshot();
    return now != copy;
}

//==================================================================================================
// Before the pending program

void VantrelAudioProcessor::runPanelRequestsBeforeProgram() noexcept
{
    if (! runningFirmwareIs1700())
    {
        // No firmware to carry the requests out: the keyboard-button queue must not fill up.
        while (keyboardButtonQueue.pop())
        {
        }
        return;
    }

    // Runs ahead of the other steps here and pushes its events before the firmware runs, so a key
    // press can be taken within this block.
    stepKeyboardButtons();

    // The instrument entry of the edit target, copied before the firmware runs, for the
    // instrument faders written after it.
    if (const auto page = master.currentInstrumentEditPage())
        lastInstrumentEditPage.store (*page, std::memory_order_release);
    auto& t = panelTimeline;
    // Cleared in each block before a new copy is tried, so that a copy from an earlier block
    // cannot pass for the entry of this one.
    t.entryValid = false;
    if (selectedMode.load (std::memory_order_acquire) == 36 && selectedEdit.load (std::memory_order_acquire) == -1
        && lastInstrumentEditPage.load (std::memory_order_acquire) < 2)
    {
        for (const auto& value : pendingInstrumentFaderValues)
        {
            // The value is only loaded, not taken, because it is still needed when the fader is
            // written later.
            const int w = value.load (std::memory_order_acquire);
            if (w < 0)
                continue;
            // The request packs the program in bits 11 to 18 and the instrument in bits 8 to 10.
            // Program 5 with instrument 3 is 5 * 2048 + 3 * 256 = 11008, plus whatever the low
            // eight bits hold.
            const int program = (w >> 11) & 0xFF, instrument = (w >> 8) & 7;
            const auto performance = master.currentPerformanceId();
            const auto target = master.currentInstrumentEditTarget();
            const auto record = master.currentPerformanceRecordOffset();
            // The copy is made only if the firmware is still on the performance and the instrument
            // the fader was moved for; otherwise the bytes would belong to another entry.
            if (performance == std::optional<std::uint16_t> ((std::uint16_t) program) && target == std::optional<int> (instrument)
                && record.has_value())
            {
                // Instrument entries are 32 bytes each and start 64 bytes into the performance
                // record, so instrument 3 lies at offsets 160 to 191.
                for (std::uint32_t j = 0; j < 32; ++j)
                    t.entryCopy[j] = master.sharedProgramByte (*record + 64 + 32 * (std::uint32_t) instrument + j);
                t.entryPerformance = program;
                t.entryInstrument = instrument;
                t.entryValid = true;
            }
            // Only the first waiting fader value is looked at, whether or not its target matched,
            // since one entry copy serves the block.
            break;
        }
    }

    // Play-page reset: pending 69/72 steps end, and neither switch stays down in the firmware.
    const bool reset = playPageReset.exchange (false, std::memory_order_acq_rel);
    // The play page shows in two ways: mode 39 with no edit page selected, or page 57 on top of
    // mode 39 with no firmware sub-screen open.
    const bool onPlayPage = selectedEdit.load (std::memory_order_acquire) == -1
                            && (selectedMode.load (std::memory_order_acquire) == 39
                                || (page57Active.load (std::memory_order_acquire)
                                    && modeShownOnPage57.load (std::memory_order_acquire) == 39
                                    && ! firmwareSubScreenActive.load (std::memory_order_acquire)));
    // On the play page this runs in each block, so steps requested for another page cannot pile up
    // there. Only an explicit reset also clears the held flags of the two switches.
    if (reset || onPlayPage)
    {
        stepButtonCount.store (0, std::memory_order_release);
        t.stepCount = t.stepRetry = t.stepRepeats = t.stepBlocks = 0;
        t.stepSwitch = -1;
        for (const int id : { 69, 72 })
        {
            master.setPanelButton (id, false);
            master.discardPendingPanelButtonEvents (id);
            master.releasePanelEventLatch (id);
            if (reset)
                heldPanelSwitches[(std::size_t) id].store (false, std::memory_order_release);
        }
    }

    readScreenWords();
    takeOneShotPanelRequests();
    mirrorShift();
}

// Carries one keyboard-button code at a time from push to confirmed state. A code is pushed in one
// block and checked from the next on, because the firmware has to run in between; finished or
// abandoned codes let the loop move on at once.
void VantrelAudioProcessor::stepKeyboardButtons() noexcept
{
    auto& t = panelTimeline;
    // A finished code makes room for the next one in the same block.
    for (int round = 0; round < 64; ++round)
    {
        if (t.keyCode < 0)
        {
            const auto code = keyboardButtonQueue.pop();
            if (! code.has_value())
                return;
            // Bit 0 of the code is the press and bit 1 the button, so code 3 is button 1 pressed
            // and goes out as switch 4, and code 0 is button 0 released on switch 3.
            t.keyCode = *code & 3;
            const int k = t.keyCode >> 1;
            const int pressed = t.keyCode & 1;
            // Without toggling, the state byte must simply follow the press. With toggling, a
            // press while the state is on expects 1 ^ 1 = 0, and a release expects 0 ^ state,
            // which leaves the state as it was.
            t.keyExpected = pressed;
            // A button that toggles (byte 6 + k of the performance) changes state on a press only.
            if (const auto record = master.currentPerformanceRecordOffset();
                record.has_value() && master.sharedProgramByte (*record + 6 + (std::uint32_t) k) != 0)
                t.keyExpected = pressed ^ (master.localByte (keyboardButtonStates + (std::uint32_t) k) != 0 ? 1 : 0);
            master.pushPanelEvent (switchEvent, static_cast<std::uint8_t> (3 + k), static_cast<std::uint8_t> (pressed));
            // The countdown is tested before it is lowered, so 8 lets seven checks pass and pushes
            // again on the eighth. Blocks in which the event is still in the ring do not count.
            t.keyRetry = 8;
            t.keyPushes = 1;
            t.keyBlocks = 0;
            return;
        }

        const int k = t.keyCode >> 1;
        const int pressed = t.keyCode & 1;
        const auto id = static_cast<std::uint8_t> (3 + k);
        // Frees the slot as well as the ring, so that the codes queued behind this one still get
        // their turn.
        const auto giveUp = [&]
        {
            master.discardPendingPanelButtonEvents (id);
            t.keyCode = -1;
        };
        if (++t.keyBlocks > maximumAutomationBlocks)
        {
            giveUp();
            continue;
        }
        // Until the event has left the ring, the state byte cannot reflect it. A toggle button
        // could already show the expected value by chance, so this test comes first.
        if (master.panelEventPending (switchEvent, id, static_cast<std::uint8_t> (pressed)))
            return;
        if (master.localByte (keyboardButtonStates + (std::uint32_t) k) == t.keyExpected)
        {
            // The latch is let go only once the release is confirmed; after a press the button is
            // still down.
            if (pressed == 0)
                master.releasePanelEventLatch (id);
            t.keyCode = -1;
            continue;
        }
        if (t.keyRetry-- < 2)
        {
            if (t.keyPushes >= maximumKeyboardButtonPushes)
            {
                giveUp();
                continue;
            }
            master.pushPanelEvent (switchEvent, id, static_cast<std::uint8_t> (pressed));
            t.keyRetry = 8;
            ++t.keyPushes;
        }
        return;
    }
}

// Turns the firmware's screen callbacks into flags once per block, ahead of the steps that depend
// on them. A callback address identifies a screen, so the flags hold only for this system's
// addresses.
void VantrelAudioProcessor::readScreenWords() noexcept
{
    const auto word = [this] (std::uint32_t address) { return firmwareWord (address); };
    firmwareInstrumentScreenShown.store (word (descriptor0First) == 0x1CE84 && word (descriptor0Second) == 0x15014
                                             && word (descriptor7Second) == 0x165F2,
                                         std::memory_order_release);
    const auto first17 = word (descriptor17First), first18 = word (descriptor18First);
    firmwareSubScreenActive.store (first17 != first18, std::memory_order_release);
    bankInstallScreenReady.store (first18 == 0x1F488 && first17 == 0x1F494, std::memory_order_release);
    firmwareScreenFlagB.store (word (descriptor8First) == 0x13C1C && word (descriptor9First) == 0x13C34,
                               std::memory_order_release);

    // The mode shown before page 57 comes back only when no sub-screen is open and switch 70 is
    // up.
    if (modeRestorePending.load (std::memory_order_acquire) && first17 == first18 && ! master.panelButtonPressed (70))
    {
        modeRestorePending.store (false, std::memory_order_release);
        modeShownOnPage57.store (modeBeforePage57.load (std::memory_order_acquire), std::memory_order_release);
    }
}

// Each flag is taken with an exchange, so a request acts once however often it was set before the
// block. The order matters where two flags touch the same state.
void VantrelAudioProcessor::takeOneShotPanelRequests() noexcept
{
    auto& t = panelTimeline;
    // Clears the selection at each stage it can be in: waiting to be pressed, waiting as an edit
    // target, held for the instrument page, and already under way.
    if (instrumentAutomationCancel.exchange (false, std::memory_order_acq_rel))
    {
        releaseInstrumentActionBits();
        pendingInstrumentSelection.store (-1, std::memory_order_release);
        pendingInstrumentEditTarget.store (-1, std::memory_order_release);
        heldEditTarget.store (-1, std::memory_order_release);
        t.selectionSwitch = -1;
    }
    if (pageSwitchCancel.exchange (false, std::memory_order_acq_rel))
    {
        pendingPageSwitch.store (-1, std::memory_order_release);
        // A switch already pressed must be let go by hand here, because stepPageSwitch will no
        // longer reach its release.
        if (t.switchId >= 0)
        {
            master.releasePanelEventLatch (t.switchId);
            master.releasePanelActionBit (t.switchId);
            t.switchId = -1;
        }
    }
    // Comes after the cancel, which would otherwise wipe out the 71 stored here. If both flags are
    // set in one block, switch 71 is still pressed.
    if (page71Restart.exchange (false, std::memory_order_acq_rel))
    {
        master.releasePanelEventLatch (71);
        pendingPageSwitch.store (71, std::memory_order_release);
    }
    if (instrumentEditRequestClear.exchange (false, std::memory_order_acq_rel))
    {
        pendingInstrumentEditTarget.store (-1, std::memory_order_release);
        heldEditTarget.store (-1, std::memory_order_release);
        followFirmwareEditTarget.store (false, std::memory_order_release);
        editTargetDelayRequest.store (false, std::memory_order_release);
    }
    // Ends only the selection under way. One still waiting in pendingInstrumentSelection is kept
    // and starts in a later step.
    if (instrumentButtonsRefresh.exchange (false, std::memory_order_acq_rel))
    {
        releaseInstrumentActionBits();
        t.selectionSwitch = -1;
    }
}

// Compares the firmware's shift state with the editor's and pushes switch 83 until they agree. It
// corrects the state rather than forwarding single presses, so a lost event is made up for by a
// later push.
void VantrelAudioProcessor::mirrorShift() noexcept
{
    auto& t = panelTimeline;
    const bool shift = shiftHeld.load (std::memory_order_acquire);
    // A change resets the countdown to 0, which is below 2, so the first push goes out in this
    // same block. It also grants a fresh number of pushes.
    if (shift != t.lastShift)
    {
        t.lastShift = shift;
        t.shiftRetry = 0;
        t.shiftPushes = 0;
    }
    const bool firmwareShift = master.localByte (shiftState) != 0;
    const auto value = static_cast<std::uint8_t> (shift ? 1 : 0);
    if (firmwareShift == shift || master.panelEventPending (switchEvent, 83, value))
        return;
    if (t.shiftRetry-- < 2)
    {
        t.shiftRetry = 8;
        // When the pushes are used up, the countdown still runs but nothing more is sent until the
        // player changes shift again.
        if (t.shiftPushes < maximumShiftPushes)
        {
            master.pushPanelEvent (switchEvent, 83, value);
            ++t.shiftPushes;
        }
    }
}

//==================================================================================================
// After the pending program, before the firmware runs

void VantrelAudioProcessor::runPanelRequestsAfterProgram() noexcept
{
    if (! runningFirmwareIs1700())
        return;

    // The order of these steps sets when a hand-over is seen. What stepPageSwitch or
    // stepEditTarget posts for a step above it is picked up in the next block, after the firmware
    // has run once more.
    stepInstrumentSelection();
    stepPageRequest();
    // Switch 23 moves one way and any other id the other way. The exchange leaves -1 behind, so a
    // page step is made once, without retries.
    if (const int id = pageStepRequest.exchange (-1, std::memory_order_acq_rel); id >= 0)
        master.navigatePageWithFirmware (id == 23);
    stepPageSwitch();
    stepEditTarget();
    sendPerformanceFaders();
    sendEncoderSteps();
    stepGlideToggle();
    // Sent again in each block for as long as shift is held, unlike the switch event of
    // mirrorShift, which stops once the firmware agrees.
    if (shiftHeld.load (std::memory_order_acquire))
        master.pushKeyboardByte (82);
}

// Selects an instrument by pressing its button: the first block prepares the sound, the next
// presses, and later blocks compare the instrument the firmware shows with the one asked for. The
// step ends on a match, or gives up after too many presses or blocks.
void VantrelAudioProcessor::stepInstrumentSelection() noexcept
{
    auto& t = panelTimeline;
    if (t.selectionSwitch < 0)
    {
        // The request is taken even if it is out of range, so a bad number is dropped instead of
        // being tried again in each block.
        const int i = pendingInstrumentSelection.exchange (-1, std::memory_order_acq_rel);
        if (i < 0 || i > 7)
            return;
        // The sound goes in before the button is pressed, so that the firmware finds the kept
        // sound when it switches.
        installCachedInstrumentSound (i);
        t.selectionSwitch = performanceInstrumentButtonIds[(std::size_t) i];
        t.selectionInstrument = i;
        t.selectionPressed = false;
        t.selectionPressCounter = t.selectionRepressCounter = 0;
        t.selectionPresses = t.selectionBlocks = 0;
        releaseInstrumentActionBits();
        return;
    }

    const auto id = static_cast<std::uint8_t> (t.selectionSwitch);
    const auto giveUp = [&]
    {
        master.discardPendingPanelButtonEvents (id);
        releaseInstrumentActionBits();
        t.selectionSwitch = -1;
    };
    if (++t.selectionBlocks > maximumAutomationBlocks)
    {
        giveUp();
        return;
    }
    if (! t.selectionPressed)
    {
        master.pushPanelEvent (switchEvent, id, 1);
        t.selectionPressed = true;
        // The two countdowns run one after the other: eight blocks of plain waiting, then eight
        // checks. A press without effect is therefore given up in the sixteenth block after it and
        // repeated in the one after.
        t.selectionPressCounter = t.selectionRepressCounter = 8;
        ++t.selectionPresses;
        return;
    }

    const bool editMode = selectedMode.load (std::memory_order_acquire) == 36;
    // In mode 36 the button chooses the edit target, elsewhere the instrument of the performance,
    // so success has to be read from a different place.
    const auto shown = editMode ? master.currentInstrumentEditTarget() : master.currentPerformanceInstrument();
    // The press must have left the ring too. If the instrument was already shown, the match alone
    // would end the step with the press still to come.
    if (! master.panelEventPending (switchEvent, id, 1) && shown == std::optional<int> (t.selectionInstrument))
    {
        master.releasePanelActionBit (id);
        t.selectionSwitch = -1;
        // From here on followEditTarget may pass the firmware's own target changes to the message
        // thread.
        if (editMode)
            followFirmwareEditTarget.store (true, std::memory_order_release);
        return;
    }
    if (t.selectionRepressCounter > 0)
    {
        --t.selectionRepressCounter;
        return;
    }
    if (t.selectionPressCounter-- < 2)
    {
        if (t.selectionPresses >= maximumInstrumentPresses)
        {
            giveUp();
            return;
        }
        releaseInstrumentActionBits();
        t.selectionPressed = false; // pressed again in the next block
    }
}

void VantrelAudioProcessor::releaseInstrumentActionBits() noexcept
{
    for (const int id : performanceInstrumentButtonIds)
        master.releasePanelActionBit (id);
}

void VantrelAudioProcessor::installCachedInstrumentSound (int i) noexcept
{
    // The instrument about to be selected gets the sound the processor keeps for it, and the one
    // the firmware shows now goes back into the cache first (edits made on the machine included).
    synchroniseInstrumentSoundSeed();
    const auto index = (std::size_t) i;
    // The cache belongs to one performance. If another one is loaded, or no sound is kept for this
    // instrument, the firmware's own record stays in place.
    if (sync.instrumentCachePerformanceId != factoryProgram.load (std::memory_order_acquire)
        || ! sync.instrumentCachePresent[index])
        return;
    const auto current = master.currentPerformanceInstrument();
    // The shown instrument's record may hold edits newer than the cache, so the cached sound must
    // not be written over it.
    if (current == std::optional<int> (i))
        return;

    if (current.has_value() && *current >= 0 && *current <= 7 && sync.instrumentCachePresent[(std::size_t) *current])
    {
        const auto c = (std::size_t) *current;
        auto& cached = sync.instrumentCache[c];
        // Read before the loop overwrites it. If the cache held 12 and the record says 11, byte 25
        // goes back to 12, but only while the entry is not yet marked as changed.
        const std::uint8_t cachedTable = cached[25];
        for (std::uint32_t b = 0; b < 256; ++b)
            cached[b] = master.currentSoundRecordByte (b);
        // A wavetable byte one below the cached one is a selection that has not caught up.
        if (! sync.instrumentCacheDirty[c] && cached[25] < 127 && cached[25] + 1 == cachedTable)
            cached[25] = cachedTable;
        sync.instrumentCacheDirty[c] = true;
    }

    // Must follow the copy above, which still needs the record of the instrument shown now.
    master.installPerformanceInstrumentSoundRecord (i, std::span<const std::uint8_t, 256> (sync.instrumentCache[index]));
    sync.instrumentCacheDirty[index] = true;
    suspendFirmwareSoundFeedback();
}

// Presses and releases a page switch, then waits for the screen to change. The fields it sets on
// taking a request are also the starting point from which settleScreen judges whether the new page
// has been drawn.
void VantrelAudioProcessor::stepPageRequest() noexcept
{
    auto& t = panelTimeline;
    if (t.requestSwitch < 0)
    {
        const int id = pageRequestSwitch.exchange (-1, std::memory_order_acq_rel);
        if (id < 0 || id > 127)
            return;
        // Mode 39 leads to the play page, where steps of switches 69 and 72 meant for the old page
        // must not arrive late.
        if (id == 39)
        {
            t.stepCount = t.stepRetry = t.stepRepeats = t.stepBlocks = 0;
            t.stepSwitch = -1;
            stepButtonCount.store (0, std::memory_order_release);
            for (const int step : { 69, 72 })
            {
                master.discardPendingPanelButtonEvents (step);
                master.releasePanelEventLatch (step);
            }
        }
        releasePanelPageButtonLatches (master);
        t.requestSwitch = id;
        t.requestPressed = t.requestReleased = false;
        t.requestWait = t.requestSettle = t.requestAttempts = t.requestBlocks = 0;
        // Redraw routine and LCD are recorded before the press, so that a difference later can be
        // put down to it.
        t.requestScreenWord = firmwareWord (screenRedrawRoutine);
        t.requestLcd = master.lcdVideoSnapshot();
        t.settleStartWrites = t.settleLastWrites = master.lcdWritesSinceLoad();
        t.settleQuietSamples = 0;
        t.settleSamples = 0;
        t.settleSeenWrites = t.settleScreenChanged = false;
        // Tells settleScreen that the switch has been taken and that it may begin to measure.
        pageRequestQueued.store (false, std::memory_order_release);
        return;
    }

    const auto id = static_cast<std::uint8_t> (t.requestSwitch);
    if (++t.requestBlocks > maximumAutomationBlocks)
    {
        master.discardPendingPanelButtonEvents (id);
        t.requestSwitch = -1;
        return;
    }
    if (! t.requestPressed)
    {
        master.pushPanelEvent (switchEvent, id, 1);
        t.requestPressed = true;
        // The release follows in the second block after the press for an edit indicator switch and
        // in the eighth for others, provided the firmware has taken the press by then.
        t.requestWait = wave::panel::isEditIndicatorSwitch (id) ? 2 : 8;
        return;
    }
    if (t.requestWait > 0 && --t.requestWait > 0)
        return;

    if (! t.requestReleased)
    {
        if (! master.panelEventPending (switchEvent, id, 1))
        {
            master.pushPanelEvent (switchEvent, id, 0);
            t.requestReleased = true;
            // Allows sixteen checks after the release has left the ring before the whole press is
            // repeated.
            t.requestSettle = 16;
        }
        return;
    }
    if (master.panelEventPending (switchEvent, id, 0))
        return;

    // Either sign is enough: the redraw routine may change before anything is drawn, and a page
    // may be redrawn by the same routine.
    if (firmwareWord (screenRedrawRoutine) != t.requestScreenWord || lcdDiffersFrom (t.requestLcd))
    {
        t.requestSwitch = -1; // the firmware shows another screen
        return;
    }
    if (t.requestSettle-- < 2)
    {
        if (t.requestAttempts >= maximumPageRequestRetries)
        {
            t.requestSwitch = -1;
            return;
        }
        // Counts repeats, not presses, so the switch is pressed at most maximumPageRequestRetries
        // + 1 times.
        ++t.requestAttempts;
        releasePanelPageButtonLatches (master);
        t.requestPressed = t.requestReleased = false;
        t.requestWait = t.requestSettle = 0;
    }
}

// Presses a switch, waits until the firmware shows that it took it, holds it until the LCD changes
// or a wait runs out, and then releases it. Unlike stepPageRequest, it relies on the action bit
// and not on the screen alone.
void VantrelAudioProcessor::stepPageSwitch() noexcept
{
    auto& t = panelTimeline;
    if (t.switchId < 0)
    {
        const int id = pendingPageSwitch.exchange (-1, std::memory_order_acq_rel);
        if (id < 0 || id > 127)
            return;
        t.switchLcd = master.lcdVideoSnapshot();
        // The bit must be clear before the press, or an older press would be mistaken for this one
        // being taken.
        master.releasePanelActionBit (id);
        t.switchId = id;
        t.switchPressed = t.switchTaken = t.switchReleased = false;
        t.switchWait = t.switchRestarts = t.switchBlocks = 0;
        return;
    }

    const auto id = static_cast<std::uint8_t> (t.switchId);
    // Frees latch and action bit too, so that the given-up switch does not stay down.
    const auto drop = [&]
    {
        master.discardPendingPanelButtonEvents (id);
        master.releasePanelEventLatch (id);
        master.releasePanelActionBit (id);
        t.switchId = -1;
        // What waited for page 71 to be left must not wait for ever: it goes ahead as if it had.
        if (id == 71)
            leavePage71();
    };
    // A press the firmware took from the ring without acting on it waits only this long.
    if (++t.switchBlocks > maximumAutomationBlocks)
    {
        drop();
        return;
    }

    if (! t.switchPressed)
    {
        master.pushPanelEvent (switchEvent, id, 1);
        t.switchPressed = true;
        t.switchWait = 0;
        return;
    }

    if (! t.switchTaken)
    {
        if (master.panelActionBitActive (id) || (id == 71 && (master.localByte (switches70And71Taken) & 2) != 0))
        {
            t.switchTaken = true;
            // Holds the switch for up to 32 more blocks while the LCD is unchanged. Switch 71 gets
            // no such wait and is released in this same block.
            t.switchWait = id == 71 ? 0 : 32;
        }
        else
        {
            // Counts only blocks in which the press still sits in the ring. At the eighth it is
            // replaced by a new one, up to maximumPageSwitchRestarts times.
            if (master.panelEventPending (switchEvent, id, 1) && ++t.switchWait >= 8)
            {
                if (t.switchRestarts >= maximumPageSwitchRestarts)
                {
                    drop();
                    return;
                }
                ++t.switchRestarts;
                master.discardPendingPanelButtonEvents (id);
                master.pushPanelEvent (switchEvent, id, 1);
                t.switchWait = 0;
            }
            return;
        }
    }

    if (! t.switchReleased)
    {
        const bool changed = lcdDiffersFrom (t.switchLcd);
        if (! changed && t.switchWait > 0)
        {
            --t.switchWait;
            return;
        }
        // Sets the flag here at once instead of leaving it to readScreenWords in the next block.
        // With page 57 active, the mode shown on it no longer applies.
        if (changed && firmwareWord (descriptor17First) != firmwareWord (descriptor18First))
        {
            firmwareSubScreenActive.store (true, std::memory_order_release);
            if (page57Active.load (std::memory_order_acquire))
                modeShownOnPage57.store (-1, std::memory_order_release);
        }
        master.pushPanelEvent (switchEvent, id, 0);
        t.switchReleased = true;
        return;
    }

    if (master.panelEventPending (switchEvent, id, 0))
        return;
    master.releasePanelActionBit (id);
    if (id == 71)
        leavePage71();
    t.switchId = -1;
}

// Reached both when switch 71 completes and when it is dropped, so what was put off goes ahead
// either way.
void VantrelAudioProcessor::leavePage71() noexcept
{
    // Page 71 has been left: the mode the player chose meanwhile, and the program that waited.
    if (deferredModeSwitchPending.exchange (false, std::memory_order_acq_rel))
    {
        const int mode = deferredModeSwitch.load (std::memory_order_acquire);
        // Both flags keep settleScreen waiting until stepPageRequest takes the switch in the next
        // block and clears the queued one.
        pageRequestActive.store (true, std::memory_order_release);
        pageRequestQueued.store (true, std::memory_order_release);
        pageRequestSwitch.store (mode, std::memory_order_release);
        if (mode == 36)
            editTargetDelayRequest.store (true, std::memory_order_release);
    }
    if (const int program = deferredProgramSelection.exchange (-1, std::memory_order_acq_rel); program >= 0)
    {
        int none = -1;
        // Fills the slot only if it is empty. A program chosen since then is newer and must win
        // over the deferred one.
        pendingProgramSelection.compare_exchange_strong (none, program, std::memory_order_acq_rel);
    }
}

// Keeps an edit target until the firmware shows an instrument page, then hands it to
// stepInstrumentSelection. Pressed earlier, the button would act on whatever page was still
// showing.
void VantrelAudioProcessor::stepEditTarget() noexcept
{
    auto& t = panelTimeline;
    if (editTargetDelayRequest.exchange (false, std::memory_order_acq_rel))
        t.editTargetDelay = 8;
    if (const int target = pendingInstrumentEditTarget.exchange (-1, std::memory_order_acq_rel); target >= 0 && target <= 7)
    {
        heldEditTarget.store (target, std::memory_order_release);
        t.editTargetWait = 0;
    }

    // While the mode is another one or a page switch is unfinished, neither countdown moves, so a
    // long page change does not use up the target's waiting time.
    const int held = heldEditTarget.load (std::memory_order_acquire);
    if (held < 0 || selectedMode.load (std::memory_order_acquire) != 36
        || deferredModeSwitchPending.load (std::memory_order_acquire) || t.switchId >= 0
        || pendingPageSwitch.load (std::memory_order_acquire) >= 0)
        return;
    if (t.editTargetDelay > 0)
    {
        --t.editTargetDelay;
        return;
    }
    if (master.currentInstrumentEditPage().has_value())
    {
        pendingInstrumentSelection.store (held, std::memory_order_release);
        heldEditTarget.store (-1, std::memory_order_release);
    }
    else if (++t.editTargetWait > maximumEditTargetWait)
        heldEditTarget.store (-1, std::memory_order_release); // the firmware never showed an instrument page
}

void VantrelAudioProcessor::sendPerformanceFaders() noexcept
{
    // One value per fader per block: the newest the editor left.
    for (int i = 0; i < 8; ++i)
    {
        // The exchange marks the value as sent. If the fader moved several times since the last
        // block, the values in between are skipped.
        const int v = pendingPerformanceFaderValues[(std::size_t) i].exchange (-1, std::memory_order_acq_rel);
        if (v < 0)
            continue;
        const auto value = static_cast<std::uint8_t> (std::min (v, 127));
        // The fader position is set even if its destination sends no MIDI below.
        master.setPerformanceFaderValue (i, value);

        // Each fader has two bytes, layer and destination, so fader 3 uses 0x540E and 0x540F.
        const int layer = master.sharedProgramByte (0x5408 + 2 * (std::uint32_t) i);
        const int destination = master.sharedProgramByte (0x5409 + 2 * (std::uint32_t) i) & 0x7F;
        // Skips a fader without a usable controller number or with a layer above 7, which would
        // index past the eight layers.
        if (destination >= 117 || (layer & 0x78) != 0)
            continue;
        // Layer 2 has its channel at 0x5442 + 64 = 0x5482. A stored 0 counts as channel 1, and
        // channel 3 gives the status byte 0xB2. Destination 6 then becomes controller 7.
        const int channel = std::clamp (master.sharedProgramByte (0x5442 + 32 * (std::uint32_t) (layer & 7)) & 0x7F, 1, 16);
        feedFirmwareMidi (static_cast<std::uint8_t> (0xB0 | (channel - 1)));
        feedFirmwareMidi (static_cast<std::uint8_t> (destination + 1));
        feedFirmwareMidi (value);
    }
}

void VantrelAudioProcessor::sendEncoderSteps() noexcept
{
    // At most a few events per encoder and block: the firmware's event ring holds 256 events, and
    // a fast knob's remaining steps wait for the next block.
    for (std::size_t e = 0; e < encoderIds.size(); ++e)
    {
        // Taking the count leaves 0 behind, so steps the editor adds from now on are gathered
        // separately and joined with the remainder below.
        int d = encoderDeltas[e].exchange (0, std::memory_order_acq_rel);
        // The editor moved the parameter of the knob as well: the firmware's step is awaited.
        if (d != 0)
            parameterSync.encoderMirrored |= e == 8 ? wavetableRecordMask : envelopeRecordMask;
        for (int events = 0; d != 0 && events < maximumEncoderEventsPerBlock; ++events)
        {
            // One event carries at most 63 steps. A count of 100 goes out as 127 (63 steps) and
            // then 101 (37 steps); the value stays within 1 to 127, with 64 as no movement.
            const int s = std::clamp (d, -63, 63);
            master.pushPanelEvent (encoderEvent, encoderIds[e], static_cast<std::uint8_t> (64 + s));
            d -= s;
        }
        if (d == 0)
            continue;
        auto& delta = encoderDeltas[e];
        int current = delta.load (std::memory_order_relaxed);
        // The remainder is added, not stored, because new steps may have arrived since the
        // exchange. A failed attempt reloads the current value and tries again.
        while (! delta.compare_exchange_weak (current, addSaturating (current, d, encoderStepLimit), std::memory_order_acq_rel))
        {
        }
    }
}

// Presses switch 6 once for each toggle asked for and watches bit 0 of sound byte 238 to see it
// take effect. Toggles run one at a time, since two overlapping presses could not be told apart by
// a single bit.
void VantrelAudioProcessor::stepGlideToggle() noexcept
{
    auto& t = panelTimeline;
    t.glidePresses = std::clamp (t.glidePresses + glideTogglePressCount.exchange (0, std::memory_order_acq_rel), 0, 64);
    const int bit = master.currentSoundRecordByte (238) & 1;

    // Uses up one toggle whether or not it worked. If two were waiting, the second starts in the
    // next block.
    const auto finish = [&]
    {
        t.glideInProgress = false;
        t.glideExpected = -1;
        t.glidePresses = std::max (t.glidePresses - 1, 0);
    };
    const auto press = [&]
    {
        // Holds the bit as it was before the press. The toggle has worked as soon as the bit
        // differs from it.
        t.glideExpected = bit;
        t.glideReleasePushed = false;
        glideWatchRestart.store (true, std::memory_order_release);
        master.pushPanelEvent (switchEvent, 6, 1);
    };

    if (! t.glideInProgress)
    {
        // A page request comes first: its switch changes the page, and the toggle waits until it
        // is done.
        const bool pageRequestWaiting = pageRequestQueued.load (std::memory_order_acquire)
                                        || pageRequestSwitch.load (std::memory_order_acquire) >= 0 || t.requestSwitch >= 0;
        if (t.glidePresses <= 0 || pageRequestWaiting)
            return;
        master.discardPendingPanelButtonEvents (6);
        master.releasePanelEventLatch (6);
        t.glideBlocks = t.glideRounds = t.glideLifetime = 0;
        t.glideInProgress = true;
        press();
        return;
    }

    if (++t.glideLifetime > maximumAutomationBlocks)
    {
        master.discardPendingPanelButtonEvents (6);
        master.releasePanelEventLatch (6);
        finish();
        return;
    }

    if (bit == t.glideExpected)
    {
        if (master.panelEventPending (switchEvent, 6, t.glideReleasePushed ? 0 : 1))
            return;
        if (! t.glideReleasePushed)
        {
            // The switch stays down for sixteen blocks after the firmware took the press. Only
            // then is it released to make a new attempt.
            if (++t.glideBlocks > 15)
            {
                master.pushPanelEvent (switchEvent, 6, 0);
                t.glideReleasePushed = true;
                t.glideBlocks = 0;
            }
            return;
        }
        master.releasePanelEventLatch (6);
        // With the first press included, the switch is pressed at most eight times for one toggle.
        if (++t.glideRounds < 8)
            press();
        else
            finish(); // the firmware never showed the change
        return;
    }

    // The bit has changed, so no further press may follow or it would change back. What remains is
    // to release the switch and wait until that is taken.
    if (! t.glideReleasePushed)
    {
        master.pushPanelEvent (switchEvent, 6, 0);
        t.glideReleasePushed = true;
    }
    else if (! master.panelEventPending (switchEvent, 6, 0))
    {
        master.releasePanelEventLatch (6);
        finish();
    }
}

//==================================================================================================
// After the firmware has run

void VantrelAudioProcessor::runPanelRequestsAfterFirmware (int numSamples) noexcept
{
    if (! runningFirmwareIs1700())
        return;
    // Runs after the firmware so that the LCD writes of this block are already counted.
    settleScreen (numSamples);
    followEditTarget();
    stepSwitches69And72();

    auto& t = panelTimeline;
    // Steps up and down cancel out here, and the limit keeps a long turn within 1024. One step is
    // carried out per block.
    t.storeCount = addSaturating (t.storeCount, storeDestinationStepCount.exchange (0, std::memory_order_acq_rel), 1024);
    if (t.storeCount != 0)
    {
        master.stepStoreDestinationWithFirmware (t.storeCount > 0);
        t.storeCount = towardZero (t.storeCount);
    }
    expireExpectedProgram();
}

// Decides when the page asked for has been drawn and clears pageRequestActive. It looks for writes
// to the LCD, a changed screen, and then a stretch of quiet, measured in samples so that the block
// size does not matter.
void VantrelAudioProcessor::settleScreen (int numSamples) noexcept
{
    auto& t = panelTimeline;
    if (! pageRequestActive.load (std::memory_order_acquire))
        return;
    if (pageRequestQueued.load (std::memory_order_acquire))
    {
        // A queued request waits for its switch (posted now, or once page 71 has been left). One
        // that nothing will ever post (the disk bank install queues one without a switch) is let
        // go, so that the panel and the LCD view do not wait for it for ever.
        const bool somethingWillPost = pageRequestSwitch.load (std::memory_order_acquire) >= 0
                                       || deferredModeSwitchPending.load (std::memory_order_acquire)
                                       || page71Restart.load (std::memory_order_acquire)
                                       || pendingPageSwitch.load (std::memory_order_acquire) >= 0 || t.switchId >= 0;
        // Any source that may still post a switch sets the count back to 0, so only an unbroken
        // run of blocks without one lets the request go.
        t.orphanQueuedBlocks = somethingWillPost ? 0 : t.orphanQueuedBlocks + 1;
        if (t.orphanQueuedBlocks <= maximumEditTargetWait)
            return;
        pageRequestQueued.store (false, std::memory_order_release);
        t.orphanQueuedBlocks = 0;
        // Measuring starts here, as no stepPageRequest will take this request and set the starting
        // point.
        t.settleStartWrites = t.settleLastWrites = master.lcdWritesSinceLoad();
        t.settleQuietSamples = 0;
        t.settleSamples = 0;
        t.settleSeenWrites = t.settleScreenChanged = false;
        t.requestScreenWord = firmwareWord (screenRedrawRoutine);
        t.requestLcd = master.lcdVideoSnapshot();
    }

    const int samples = std::max (numSamples, 0);
    // Once seen, a change is remembered, even if the screen later returns to the picture it
    // started from.
    if (! t.settleScreenChanged)
        t.settleScreenChanged = firmwareWord (screenRedrawRoutine) != t.requestScreenWord || lcdDiffersFrom (t.requestLcd);
    const auto writes = master.lcdWritesSinceLoad();
    if (writes == t.settleLastWrites)
        t.settleQuietSamples = addSaturating (t.settleQuietSamples, samples, 1 << 30);
    t.settleSamples += samples;

    const bool requestWaiting = pageRequestSwitch.load (std::memory_order_acquire) >= 0 || t.requestSwitch >= 0;
    // Half a second, about 24000 samples at 48 kHz, and never fewer than 512.
    const int quietEnough = std::max (512, wave::dsp::roundedSampleCount (sampleRate * 0.5));
    // Two ways to settle: a changed screen with more than 511 writes and more than 511 quiet
    // samples after them, or half a second of quiet with no request waiting, which covers a page
    // that was already shown.
    bool settled = (t.settleSeenWrites && t.settleScreenChanged && t.settleQuietSamples > 511
                    && writes - t.settleStartWrites > 511)
                   || (! requestWaiting && t.settleQuietSamples >= quietEnough);
    // In mode 36 the page is not finished until the instrument has been selected too, as that
    // draws the screen again.
    if (selectedMode.load (std::memory_order_acquire) == 36
        && (pendingInstrumentSelection.load (std::memory_order_acquire) >= 0
            || heldEditTarget.load (std::memory_order_acquire) >= 0 || t.selectionSwitch >= 0))
        settled = false;
    // A screen that never stops drawing still lets the panel go after a few seconds.
    if (! requestWaiting && (double) t.settleSamples > sampleRate * 4.0)
        settled = true;
    // The four-second limit comes after the mode 36 rule and overrides it, but it does not
    // override a request that is still waiting.
    if (settled)
        pageRequestActive.store (false, std::memory_order_release);

    // New writes start the quiet time again from 0, so the pauses between the parts of a drawing
    // do not add up.
    if (writes != t.settleLastWrites)
    {
        t.settleLastWrites = writes;
        t.settleQuietSamples = 0;
        t.settleSeenWrites = true;
    }
}

void VantrelAudioProcessor::followEditTarget() noexcept
{
    // The selection writes host parameters, so the message thread makes it.
    if (selectedMode.load (std::memory_order_acquire) != 36 || ! followFirmwareEditTarget.load (std::memory_order_acquire))
        return;
    const auto target = master.currentInstrumentEditTarget();
    if (! target.has_value() || *target < 0 || *target > 7)
        return;
    const auto* published = performanceSnapshot.acquire();
    // Without a snapshot the selection counts as -1, so any valid target is passed on. Otherwise a
    // target that is already selected causes no request.
    const int selected = published != nullptr ? published->selectedInstrument : -1;
    if (*target != selected)
        followEditTargetRequest.store (*target, std::memory_order_release);
}

// Turns a signed count into single steps, one at a time. The disk menu is asked first to take the
// step itself; otherwise switch 72 is pressed for a positive count and 69 for a negative one.
void VantrelAudioProcessor::stepSwitches69And72() noexcept
{
    auto& t = panelTimeline;
    t.stepCount = addSaturating (t.stepCount, stepButtonCount.exchange (0, std::memory_order_acq_rel), 1024);

    if (t.stepSwitch < 0)
    {
        if (t.stepCount == 0)
            return;
        if (! master.stepDiskMenuWithFirmware (t.stepCount > 0))
        {
            t.stepSwitch = t.stepCount > 0 ? 72 : 69;
            master.pushPanelEvent (switchEvent, static_cast<std::uint8_t> (t.stepSwitch), 1);
            t.stepRetry = t.stepRepeats = t.stepBlocks = 0;
        }
        // The step is used up here, when it starts. One that is given up later is not put back.
        t.stepCount = towardZero (t.stepCount);
        return;
    }

    const auto id = static_cast<std::uint8_t> (t.stepSwitch);
    const auto drop = [&]
    {
        master.discardPendingPanelButtonEvents (id);
        t.stepSwitch = -1;
    };
    // A true result ends the step without a release event being pushed.
    if (master.releasePanelEventLatch (id))
    {
        t.stepSwitch = -1;
        return;
    }
    if (++t.stepBlocks > maximumAutomationBlocks)
    {
        drop();
        return;
    }
    if (master.panelEventPending (switchEvent, id, 1))
        return;
    // Counts blocks after the press has left the ring. The sixteenth without a result presses
    // again, up to maximumStepRepeats times.
    if (++t.stepRetry > 15)
    {
        if (t.stepRepeats >= maximumStepRepeats)
        {
            drop();
            return;
        }
        master.pushPanelEvent (switchEvent, id, 1);
        t.stepRetry = 0;
        ++t.stepRepeats;
    }
}

void VantrelAudioProcessor::expireExpectedProgram() noexcept
{
    // The bank switch tells the processor which program the firmware is about to show; a firmware
    // that never shows it must not keep every later program change of its own from being reported.
    auto& t = panelTimeline;
    int expected = expectedFirmwareProgram.load (std::memory_order_acquire);
    // A different number starts its own lifetime, so it does not inherit the blocks its
    // predecessor waited.
    if (expected != t.expectedProgram)
    {
        t.expectedProgram = expected;
        t.expectedProgramBlocks = 0;
        return;
    }
    // The exchange clears only the number that expired. If another has been stored since the load,
    // it stays.
    if (expected >= 0 && ++t.expectedProgramBlocks > expectedProgramLifetime)
        expectedFirmwareProgram.compare_exchange_strong (expected, -1, std::memory_order_acq_rel);
}

//==================================================================================================
// Resets

void VantrelAudioProcessor::resetPanelAutomationState() noexcept
{
    // A new program: every automation of the panel starts afresh.
    auto& t = panelTimeline;
    // Setting the switch ids to -1 and this flag to false is enough, because each step resets its
    // own counters when it starts.
    t.glideInProgress = false;
    t.glidePresses = 0;
    t.glideExpected = -1;
    t.selectionSwitch = -1;
    t.editTargetDelay = t.editTargetWait = 0;
    t.requestSwitch = -1;
    t.switchId = -1;
    // Requests already handed over are cleared too, or the old program's instrument would be
    // selected in the new one.
    pendingInstrumentSelection.store (-1, std::memory_order_release);
    pendingInstrumentEditTarget.store (-1, std::memory_order_release);
}

void VantrelAudioProcessor::resetPanelForColdStart() noexcept
{
    // The machine is held: the audio thread's state may be set from here.
    panelTimeline = PanelTimeline {};
    // Presses queued for the machine before the start must not be played into the new one.
    while (keyboardButtonQueue.pop())
    {
    }

    for (auto* value : { &selectedLfo, &waveEnvelopePage, &filterSelection, &instrumentButtonMode, &oscillatorOctave1,
                         &oscillatorOctave2, &storeDestinationStepCount, &lastInstrumentEditPage })
        value->store (0, std::memory_order_release);
    for (auto& delta : encoderDeltas)
        delta.store (0, std::memory_order_release);
    // Mode 39 with edit -1 is what runPanelRequestsBeforeProgram takes for the play page, so the
    // first block starts without pending 69 or 72 steps.
    selectedMode.store (39, std::memory_order_release);
    selectedEdit.store (-1, std::memory_order_release);
    deferredModeSwitch.store (39, std::memory_order_release);
    modeBeforePage57.store (39, std::memory_order_release);
    // For these values -1 means none, while 0 would be a valid mode or instrument.
    modeShownOnPage57.store (-1, std::memory_order_release);
    followEditTargetRequest.store (-1, std::memory_order_release);
    for (auto* flag : { &instrumentAutomationCancel, &instrumentEditRequestClear, &instrumentButtonsRefresh,
                        &pageSwitchCancel, &firmwareInstrumentScreenShown, &firmwareSubScreenActive,
                        &firmwareScreenFlagB, &bankInstallScreenReady, &wavetableStepMode })
        flag->store (false, std::memory_order_release);
    for (auto& held : heldPanelSwitches)
        held.store (false, std::memory_order_release);
}
