// The processor's side of the front panel (message thread): switch presses and releases, the LEDs
// the processor owns, the eight performance instruments (select, mute, solo), the host side of
// the panel faders and the encoders. What has to happen inside the firmware is left as a request
// that the firmware timeline carries out over the next audio blocks
// (PluginProcessorPanelTimeline.cpp).

#include "plugin/processor/PanelTables.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>
#include <cmath>

namespace
{
using wave::panel::editIndicators;
using wave::panel::performanceInstrumentButtonIds;

// The mode switches: the eight main modes, then pages 58 and 57.
constexpr std::array<int, 10> modeSwitchIds { 38, 33, 35, 34, 32, 37, 36, 39, 58, 57 };

// The search covers all ten ids, so pages 58 and 57 pass here but fail isMainModeSwitch.
// setPanelButton relies on the difference: locking applies to all ten, while the shared mode
// bookkeeping further down is for the eight main modes alone.
bool isModeSwitch (int id) noexcept
{
    return std::find (modeSwitchIds.begin(), modeSwitchIds.end(), id) != modeSwitchIds.end();
}

// Only the first eight entries count, so the order of modeSwitchIds matters: 58 and 57 must stay
// at the end. panelLedOverride also pairs its eight mode LEDs with these entries by position.
bool isMainModeSwitch (int id) noexcept
{
    return std::find (modeSwitchIds.begin(), modeSwitchIds.begin() + 8, id) != modeSwitchIds.begin() + 8;
}

bool isStepSwitch (int id) noexcept { return id == 69 || id == 72; }

std::uint32_t systemMilliseconds() noexcept { return juce::Time::getMillisecondCounter(); }

// Turns a raw parameter value into an index from 0 to count - 1. With a count of 4, 2.6 gives 3
// and 7.0 is held at 3. A missing parameter and a value that is not finite both give 0, and the
// finite test comes first because lround has no defined result for NaN.
int roundedChoice (const std::atomic<float>* value, int count) noexcept
{
    if (value == nullptr)
        return 0;
    const float v = value->load (std::memory_order_relaxed);
    return std::isfinite (v) ? std::clamp (static_cast<int> (std::lround (v)), 0, count - 1) : 0;
}

// The quick-edit values and drive always come from the host parameters; a quick value too small
// to hear is stored as exactly 0.
void takeQuickEdit (wave::parameters::Snapshot& target, const wave::parameters::Snapshot& tree) noexcept
{
    const auto quiet = [] (float v) { return std::abs (v) < 1.0e-6f ? 0.0f : v; };
    target.quickAttack = quiet (tree.quickAttack);
    target.quickDecay = quiet (tree.quickDecay);
    target.quickSustain = quiet (tree.quickSustain);
    target.quickRelease = quiet (tree.quickRelease);
    target.quickPitchMod = quiet (tree.quickPitchMod);
    target.quickTimbre = quiet (tree.quickTimbre);
    target.quickTimbreMod = quiet (tree.quickTimbreMod);
    target.quickWavescan = quiet (tree.quickWavescan);
    target.drive = tree.drive;
}
} // namespace

//==================================================================================================
// The performance

template <typename Change>
bool VantrelAudioProcessor::changePerformanceSnapshot (Change&& change)
{
    // The panel changes a performance that exists; without one it does nothing. The change may
    // run more than once (another writer got in between): it reads the record it is handed only.
    if (currentPerformanceSnapshot() == nullptr)
        return false;
    modifyPerformanceSnapshot (std::forward<Change> (change));
    // True means only that a performance was there to change. What the change itself returned is
    // not passed on, so a caller cannot tell from this whether the record differs afterwards.
    return true;
}

int VantrelAudioProcessor::getSelectedPerformanceInstrument() const
{
    // The record is fetched once and held, so the null test and the read concern the same
    // performance even when another thread publishes a new one in between.
    const auto current = performanceSnapshot.current();
    return current != nullptr ? current->selectedInstrument : -1;
}

// An index outside 0 to 7 and a missing performance both count as inactive. Callers can therefore
// pass an unchecked instrument number and index the layers only after this has said yes.
bool VantrelAudioProcessor::isPerformanceInstrumentActive (int instrument) const
{
    if (instrument < 0 || instrument > 7)
        return false;
    const auto current = performanceSnapshot.current();
    return current != nullptr && current->layers[(std::size_t) instrument].active != 0;
}

// Builds the layer's new sound from several sources and assigns it in one go at the end, since
// fields of the old layer sound are still read on the way. The index is not checked here: the
// caller must pass 0 to 7 and its own copy of the performance.
void VantrelAudioProcessor::storeLiveSoundIntoLayer (PerformanceSnapshot& performance, int index) const
{
    auto& layer = performance.layers[(std::size_t) index];
    const auto tree = wave::parameters::readSnapshot (parameters);

    // The firmware's record of this instrument is the truer source while the firmware edits it.
    auto source = tree;
    // The firmware's record counts only when both its program and its instrument match. One left
    // over from another program or another instrument would otherwise overwrite this layer with a
    // foreign sound.
    if (const auto firmware = firmwareSelectedSound.current();
        firmware != nullptr && firmware->performanceId == factoryProgram.load (std::memory_order_acquire)
        && firmware->instrument == index)
        source = firmware->sound;
    // This has to follow the choice of source: a firmware record taken above replaced the whole
    // sound, its quick-edit values and drive included.
    takeQuickEdit (source, tree);

    source.oscillator1Octave = oscillatorOctave1.load (std::memory_order_acquire);
    source.oscillator2Octave = oscillatorOctave2.load (std::memory_order_acquire);

    // Fields without a host parameter, and the layer's place in the mix, stay the layer's own.
    keepFieldsWithoutHostParameter (source, layer.sound);
    source.output = layer.sound.output;
    source.circuitAge = layer.sound.circuitAge;
    layer.sound = source;
}

// Makes an instrument the one the host parameters describe: the live sound is saved into the old
// layer, the new layer's sound is written to the parameters, then the firmware is asked to follow.
// Selecting the current instrument again skips the sound exchange, still asks the firmware and
// returns true. False means an index out of range, no performance, or an instrument that may not
// be selected.
bool VantrelAudioProcessor::selectPerformanceInstrument (int instrument)
{
    const juce::ScopedLock state (stateLock); // a save on another thread reads what this changes
    // Host parameters are written here: message thread only (the timeline asks through
    // followEditTargetRequest).
    if (instrument < 0 || instrument > 7)
        return false;
    const auto current = performanceSnapshot.current();
    if (current == nullptr)
        return false;

    const bool inEditMode = selectedMode.load (std::memory_order_acquire) == 36;
    const auto editTarget = master.currentInstrumentEditTarget();
    // An inactive instrument can be selected in one case only: mode 36 is on and the firmware is
    // already editing that very instrument. Elsewhere only active ones qualify.
    const bool eligible = current->layers[(std::size_t) instrument].active != 0
                          || (inEditMode && editTarget.has_value() && *editTarget == instrument);
    if (! eligible)
        return false;

    if (current->selectedInstrument != instrument)
    {
        // The live sound goes back into the old layer, read before the parameters change.
        auto updated = *current;
        const int previous = updated.selectedInstrument;
        if (previous >= 0 && previous <= 7)
            storeLiveSoundIntoLayer (updated, previous);
        // The clamp merely keeps the index valid when nothing was selected: with a previous value
        // of -1 the reference names layer 0, and the same range test inside the change below keeps
        // it from being used.
        const auto& oldLayer = updated.layers[(std::size_t) std::clamp (previous, 0, 7)];
        const auto& sound = current->layers[(std::size_t) instrument].sound;

        suspendFirmwareSoundFeedback();
        // The count rises by two for each switch, for example 4, 5, 6. While it is 5 the
        // parameters may hold a mixture of the old and the new sound. Both increments must stay on
        // the same path, because a missing second one would leave the count odd after the switch.
        instrumentSwitchSequence.fetch_add (1, std::memory_order_acq_rel); // odd: parameters in flux
        std::atomic_thread_fence (std::memory_order_release); // what follows is seen only with it
        wave::parameters::writeSnapshot (parameters, sound, false);
        captureSyncBaseline();
        // The octaves have no place among the host parameters written above, so they are set
        // apart. The range of -2 to 2 matches the five LEDs per oscillator in panelLedOverride; a
        // value outside it would light none of them.
        oscillatorOctave1.store (std::clamp (sound.oscillator1Octave, -2, 2), std::memory_order_release);
        oscillatorOctave2.store (std::clamp (sound.oscillator2Octave, -2, 2), std::memory_order_release);
        // Only the old layer's sound and the selection go into the record as it stands now.
        // Publishing the whole copy made earlier would undo a mute, a solo or another layer's
        // change that a different writer made since.
        modifyPerformanceSnapshot ([&] (PerformanceSnapshot& performance)
        {
            if (previous >= 0 && previous <= 7)
                performance.layers[(std::size_t) previous].sound = oldLayer.sound;
            performance.selectedInstrument = instrument;
        });
        instrumentSwitchSequence.fetch_add (1, std::memory_order_acq_rel); // even again
    }

    // The firmware follows, unless the player holds an instrument button (the firmware then
    // sees that button itself).
    const bool buttonHeld = std::any_of (performanceInstrumentButtonIds.begin(), performanceInstrumentButtonIds.end(),
                                         [this] (int id) { return isPanelSwitchHeld (id); });
    if (! buttonHeld && master.isLoaded())
    {
        instrumentButtonsRefresh.store (true, std::memory_order_release);
        const auto shown = inEditMode ? editTarget : master.currentPerformanceInstrument();
        // A request is posted only when the firmware shows something else. If it already shows
        // instrument 3 and 3 is selected, -1 is stored, which also withdraws an older request
        // still waiting. When the firmware reports no instrument, the request is posted.
        pendingInstrumentSelection.store (shown.has_value() && *shown == instrument ? -1 : instrument,
                                          std::memory_order_release);
    }
    return true;
}

// What the button does depends on instrumentButtonMode: 0 selects the instrument, 1 flips its
// mute, and 2 solos it. An inactive instrument is refused in all three modes, even where
// selectPerformanceInstrument alone would accept it.
bool VantrelAudioProcessor::pressPerformanceInstrumentButton (int instrument)
{
    const juce::ScopedLock state (stateLock); // a save on another thread reads what this changes
    if (! isPerformanceInstrumentActive (instrument))
        return false;

    const int mode = instrumentButtonMode.load (std::memory_order_acquire);
    if (mode == 0)
        return selectPerformanceInstrument (instrument);

    return changePerformanceSnapshot ([&] (PerformanceSnapshot& performance)
    {
        auto& layer = performance.layers[(std::size_t) instrument];
        // The layer is tested again because the record handed in may be newer than the one checked
        // at the top, and the instrument may have become inactive in it.
        if (layer.active == 0)
            return false;
        if (mode == 1)
            layer.muted = layer.muted != 0 ? 0 : 1;
        else
        {
            // Solo is exclusive: every layer's mark is cleared before this one is set. Pressing
            // the button of the soloed instrument again leaves it soloed;
            // togglePerformanceSoloMode and togglePerformanceMuteMode are what clear it.
            for (auto& other : performance.layers)
                other.solo = 0;
            layer.solo = 1;
        }
        return true;
    });
}

// Entering mute mode, from selection or from solo mode, clears the solos and keeps the mutes.
// Leaving it clears both, so no instrument stays silent once the buttons select again. The mode
// moves only after the record was changed, and not at all without a performance.
void VantrelAudioProcessor::togglePerformanceMuteMode()
{
    const juce::ScopedLock state (stateLock); // a save on another thread reads what this changes
    const int mode = instrumentButtonMode.load (std::memory_order_acquire);
    if (changePerformanceSnapshot ([mode] (PerformanceSnapshot& performance)
        {
            for (auto& layer : performance.layers)
            {
                layer.solo = 0;
                if (mode == 1)
                    layer.muted = 0;
            }
            return true;
        }))
        instrumentButtonMode.store (mode == 1 ? 0 : 1, std::memory_order_release);
}

// Unlike the mute toggle, this clears mutes and solos in both directions. Going from mode 1 to
// mode 2 therefore drops the mutes, and solo mode starts with all active instruments sounding
// until a button is pressed.
void VantrelAudioProcessor::togglePerformanceSoloMode()
{
    const juce::ScopedLock state (stateLock); // a save on another thread reads what this changes
    const int mode = instrumentButtonMode.load (std::memory_order_acquire);
    if (changePerformanceSnapshot ([] (PerformanceSnapshot& performance)
        {
            for (auto& layer : performance.layers)
                layer.solo = layer.muted = 0;
            return true;
        }))
        instrumentButtonMode.store (mode == 2 ? 0 : 2, std::memory_order_release);
}

//==================================================================================================
// Panel faders and encoders

void VantrelAudioProcessor::beginPanelFaderGesture (int fader, bool bound)
{
    // JUCE expects each begin of a gesture to be matched by an end. endPanelFaderGesture makes the
    // same tests, so a caller that passes the same fader and the same bound value to both gets a
    // balanced pair or nothing at all.
    if (! bound || fader < 0 || fader > 7)
        return;
    if (auto* parameter = parameters.getParameter (wave::parameters::performanceFader[fader]))
        parameter->beginChangeGesture();
}

void VantrelAudioProcessor::endPanelFaderGesture (int fader, bool bound)
{
    if (! bound || fader < 0 || fader > 7)
        return;
    if (auto* parameter = parameters.getParameter (wave::parameters::performanceFader[fader]))
        parameter->endChangeGesture();
}

// The value is the parameter's normalised one, from 0 to 1, not the 0 to 127 that
// movePerformanceFaderFromPanel hands to the timeline. A fader out of range or a missing parameter
// reads as 0.
float VantrelAudioProcessor::getPanelFaderValue (int fader) const
{
    if (fader < 0 || fader > 7)
        return 0.0f;
    if (auto* parameter = parameters.getParameter (wave::parameters::performanceFader[fader]))
        return std::clamp (parameter->getValue(), 0.0f, 1.0f);
    return 0.0f;
}

void VantrelAudioProcessor::addEncoderSteps (int encoder, int steps) noexcept
{
    if (encoder < 0 || encoder >= (int) encoderDeltas.size() || steps == 0)
        return;
    // However fast a knob turns, the steps waiting for the firmware stay within a bound.
    auto& delta = encoderDeltas[(std::size_t) encoder];
    // The new steps are bounded before they are added, and the sum is formed in long long, so even
    // the largest int cannot overflow it. At the limit, further steps the same way are dropped,
    // while a step back takes effect at once.
    const auto bounded = static_cast<int> (std::clamp<long long> (steps, -encoderStepLimit, encoderStepLimit));
    int current = delta.load (std::memory_order_relaxed);
    // When another thread changes the count in between, the exchange fails, loads the newer count
    // into current, and the sum is formed afresh. Steps are thus neither lost nor counted twice
    // when the count is taken away meanwhile.
    while (! delta.compare_exchange_weak (current,
                                          static_cast<int> (std::clamp<long long> ((long long) current + bounded,
                                                                                   -encoderStepLimit, encoderStepLimit)),
                                          std::memory_order_acq_rel))
    {
    }
}

//==================================================================================================
// Switches

bool VantrelAudioProcessor::isPanelSwitchHeld (int id) const noexcept
{
    // The range tests must stand before the array access: they stop the expression early for an id
    // outside the 128 switches, which then reads as not held.
    return id >= 0 && id < 128 && heldPanelSwitches[(std::size_t) id].load (std::memory_order_acquire);
}

// Marks a page request as active and queued for the timeline. While a deferred mode switch is
// waiting, the id is not stored, so the page named in pageRequestSwitch stays as it was and
// deferredModeSwitch names the destination.
void VantrelAudioProcessor::postPageRequest (int id) noexcept
{
    pageRequestActive.store (true, std::memory_order_release);
    pageRequestQueued.store (true, std::memory_order_release);
    if (! deferredModeSwitchPending.load (std::memory_order_acquire))
        pageRequestSwitch.store (id, std::memory_order_release);
}

void VantrelAudioProcessor::stepChoiceParameter (const char* id, int count)
{
    // The firmware gets the press too and steps its own copy: the host's step waits for it.
    panelMirroredRecordParameters.fetch_or (recordParameterMask (id), std::memory_order_acq_rel);
    auto* parameter = parameters.getParameter (id);
    const auto* value = parameters.getRawParameterValue (id);
    if (parameter == nullptr || value == nullptr)
        return;
    // The choice wraps round: with a count of 4, choice 3 steps to 0. roundedChoice has already
    // forced the value into range, so the sum is at most count before the remainder is taken.
    const int next = (roundedChoice (value, count) + 1) % count;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) next));
}

void VantrelAudioProcessor::stepWavetableParameter (int step)
{
    // The firmware gets the step press too (stepButtonCount): the host's step waits for it.
    panelMirroredRecordParameters.fetch_or (wavetableRecordMask, std::memory_order_acq_rel);
    auto* parameter = parameters.getParameter ("wavetable");
    const auto* value = parameters.getRawParameterValue ("wavetable");
    if (parameter == nullptr || value == nullptr)
        return;
    const float v = value->load (std::memory_order_relaxed);
    // Here the clamp comes before the rounding, so lround sees nothing outside 1 to 128, and a
    // value that is not finite counts as table 1. The step stops at the ends rather than wrapping:
    // table 128 stepped up stays at 128.
    const int current = std::isfinite (v) ? static_cast<int> (std::lround (std::clamp (v, 1.0f, 128.0f))) : 1;
    parameter->setValueNotifyingHost (parameter->convertTo0to1 ((float) std::clamp (current + step, 1, 128)));
}

void VantrelAudioProcessor::togglePanelProgramBank()
{
    // The firmware switches banks itself (the press reaches it): the processor follows with the
    // performance of the other bank, and does not report the firmware's change back as a new one.
    const juce::ScopedLock state (stateLock);
    // Moves 128 places within 256 programs, so the place inside the bank is kept: program 5
    // becomes 133, and 133 becomes 5 again.
    const int program = (factoryProgram.load (std::memory_order_acquire) + 128) % 256;
    factoryProgram.store (program, std::memory_order_release);
    expectedFirmwareProgram.store (program, std::memory_order_release);
    parameters.state.setProperty ("factoryProgram", program, nullptr);
    applyFactoryProgram (program, false);
    notifyHostOfProgramChange();
}

// Handles one press or release in stages, and their order matters. Keyboard switches, refusals,
// locked modes and store steps come first; releases then leave early, so everything after that
// point deals with presses. A press first updates the processor's pages and requests, and last
// decides whether the firmware sees it. False means the event was refused, true that it was
// handled, even if nothing changed.
bool VantrelAudioProcessor::setPanelButton (int id, bool down)
{
    // Ids come from the editor's tables and from skins: nothing outside the 128 switches indexes
    // anything. The master ignores such a release.
    if (id < 0 || id > 127)
    {
        master.setPanelButton (id, false);
        return false;
    }
    auto& held = heldPanelSwitches[(std::size_t) id];
    const juce::ScopedLock state (stateLock); // a save on another thread reads the page state

    // A firmware other than OS 1.700 keeps its screens elsewhere: its switches go straight to it.
    if (master.isLoaded() && ! runningFirmwareIs1700())
    {
        held.store (down, std::memory_order_release);
        master.setPanelButton (id, down);
        return true;
    }

    // A refusal clears both sides, the processor's held flag and the master's switch, so a refused
    // press cannot leave the switch down in either of them.
    const auto refuse = [&]
    {
        held.store (false, std::memory_order_release);
        master.setPanelButton (id, false);
        return false;
    };
    const auto load = [] (const auto& atom) { return atom.load (std::memory_order_acquire); };
    const auto set = [] (auto& atom, auto value) { atom.store (value, std::memory_order_release); };

    // The keyboard buttons never reach the switch matrix from here: the timeline presses them
    // until the firmware shows the state asked for.
    if (id == 3 || id == 4)
    {
        if (down == load (held))
            return true;
        // The queued number carries switch and direction: switch 3 gives 0 for up and 1 for down,
        // switch 4 gives 2 and 3. The held flag changes only after the push succeeded; otherwise
        // the repeat test above would take a later attempt for one already done.
        if (! keyboardButtonQueue.push (static_cast<std::uint8_t> (2 * id - 6 + (down ? 1 : 0))))
            return false;
        set (held, down);
        return true;
    }

    // A manual octave change cancels an automatic one.
    if (down && (id == 12 || id == 73))
    {
        set (requestedKeyboardOctaveShift, 2);
        set (keyboardOctaveShiftHoldoff, 0);
    }

    // This and the sub-screen flag are read once, before the code below changes the flags behind
    // them. The decisions further down then rest on the state at the moment of the press.
    const bool late71 = id == 71 && (load (page57Active) || load (deferredModeSwitchPending));
    const bool subScreen = load (firmwareSubScreenActive);

    // On a firmware sub-screen only its own switches act.
    if (down && subScreen)
    {
        // Switches 70 and 71 always pass, so a sub-screen can be left. The step switches need page
        // 57, and 21 and 23 need page 57 or the second screen flag. Only presses are tested: a
        // release must get through, or a switch pressed before the sub-screen appeared would stay
        // held.
        const bool allowed = (isStepSwitch (id) && load (page57Active)) || id == 70 || id == 71
                             || ((id == 21 || id == 23) && (load (page57Active) || load (firmwareScreenFlagB)));
        if (! allowed)
            return refuse();
    }

    // Modes that lock the others out until they are left.
    if (down && isModeSwitch (id))
    {
        const int mode = load (selectedMode);
        if ((mode == 32 || mode == 34 || mode == 57 || mode == 58) && id != mode)
        {
            // The press is not finished here: it runs on through the rest of the method, so the
            // panel shows the new mode at once while the firmware's page change waits. Switch 35,
            // a sub-screen or a change already waiting leads to a refusal instead. In modes 32, 34
            // and 58 every other mode switch is refused.
            if (mode == 57 && ! subScreen && ! load (deferredModeSwitchPending) && id != 35 && id != 57)
            {
                // On page 57 a mode waits until the firmware has left its page 71.
                set (deferredModeSwitch, id);
                // The flag is stored after the id it refers to. With release and acquire order, a
                // thread that sees the flag set also sees the switch to change to.
                set (deferredModeSwitchPending, true);
                set (page71Restart, true);
            }
            else
                return refuse();
        }
    }

    // The step switches on a store sub-screen move the store destination.
    if (isStepSwitch (id) && subScreen && load (page57Active))
    {
        // Both the press and the release end here, and the master is told "up" for both, so the
        // firmware never sees the step switch itself. Only the press moves the count, by -1 for
        // switch 69 and by 1 for switch 72.
        set (wavetableStepMode, false);
        set (held, down);
        master.setPanelButton (id, false);
        if (down)
            storeDestinationStepCount.fetch_add (id == 69 ? -1 : 1, std::memory_order_acq_rel);
        return true;
    }

    if (! down)
    {
        // Set by the press of switch 70 that left mode 32 or 34. The exchange takes the flag and
        // clears it in one step, so one press leads to one return to the play page.
        const bool backToPlay = id == 70 && returnToPlayOnRelease70.exchange (false, std::memory_order_acq_rel);
        set (held, false);
        if ((id == 70 || id == 71) && load (calibrationCaptureArmed))
            set (calibrationCaptureEnding, true);
        // A step switch is left out because its press never went down in the master: the press
        // path counts it and returns before the last call.
        if (! isStepSwitch (id))
            master.setPanelButton (id, false);
        if (backToPlay)
        {
            // The request for page 39 comes after the switch was let go in the master. It is
            // written out rather than posted through postPageRequest, which would withhold the id
            // while a deferred mode switch is waiting.
            set (pageRequestActive, true);
            set (pageRequestQueued, true);
            set (pageRequestSwitch, 39);
        }
        return true;
    }

    // Changes only what the panel shows as selected, with -1 for no edit page. The firmware's own
    // page has to be requested separately, as the callers below do through a flag or a deferred
    // switch.
    const auto toPlayPage = [&]
    {
        set (selectedMode, 39);
        set (selectedEdit, -1);
    };

    if (id == 70 || id == 71)
    {
        // This uses the sub-screen state read at the top, since the live flag is cleared a few
        // lines further on. Switch 71 withdraws such a restore.
        if (id == 70 && subScreen && load (page57Active))
            set (modeRestorePending, true);
        if (id == 71)
            set (modeRestorePending, false);
        set (pageSwitchCancel, true);
        set (firmwareSubScreenActive, false);

        // These are copied before the branches below alter them: page 58 is cleared and toPlayPage
        // overwrites the selected mode, yet both old values are still needed afterwards.
        const bool had58 = load (page58Active);
        const int modeNow = load (selectedMode);
        const bool inPlayLike = modeNow == 32 || modeNow == 34;
        const bool returnsToPlay = load (bankInstallReturnsToPlay);

        if (id == 70)
        {
            // Leaving mode 32 or 34 with switch 70 ends the bank install's claim to return to
            // play. The panel shows the play page at once, but the firmware is asked for it only
            // when the switch is released, through the flag set here.
            if (returnsToPlay && ! had58 && inPlayLike)
            {
                set (bankInstallReturnsToPlay, false);
                set (page58Active, false);
                set (returnToPlayOnRelease70, true);
                toPlayPage();
            }
        }
        else
        {
            if (returnsToPlay && load (bankInstallScreenReady))
            {
                set (bankInstallDueTime, std::uint64_t { 0 }); // the armed bank install is due now
                if (load (page57Active))
                    toPlayPage();
            }
            else
            {
                const bool was58 = page58Active.exchange (false, std::memory_order_acq_rel);
                // The install screen is not ready, so switch 71 here abandons the armed install: a
                // pending value of 0 means none, since mountDiskImage arms with a count that
                // starts above 0.
                if (returnsToPlay && (had58 || inPlayLike))
                {
                    set (bankInstallReturnsToPlay, false);
                    set (bankInstallPending, std::uint64_t { 0 });
                }
                set (returnToPlayOnRelease70, false);
                if (load (page57Active) || was58 || inPlayLike)
                    toPlayPage();
            }
            // Page 57 is left through a deferred switch to 39, since the firmware has to get off
            // its page 71 first. The page flag is cleared last because the tests above still
            // depend on it.
            if (load (page57Active))
            {
                set (deferredModeSwitch, 39);
                set (deferredModeSwitchPending, true);
                set (page71Restart, true);
                set (page57Active, false);
            }
        }
    }

    // Becomes true when the processor handles the press itself or replaces it with a request.
    // Without it the firmware would act on the raw switch as well, and the action could happen
    // twice.
    bool takenOver = false;
    if (! isStepSwitch (id))
        set (wavetableStepMode, false);
    // The switch counts as held only now, after every refusal. This also comes before the
    // instrument handling, where selectPerformanceInstrument looks for held instrument buttons.
    set (held, true);
    if (id == 6)
    {
        glideTogglePressCount.fetch_add (1, std::memory_order_acq_rel);
        takenOver = true;
    }
    if (late71)
        takenOver = true;

    // Pages and selections the processor keeps.
    if (id == 58)
    {
        set (page57Active, false);
        set (page58Active, true);
        set (selectedMode, 58);
        set (selectedEdit, -1);
    }
    else if (id == 57)
    {
        set (page58Active, false);
        set (page57Active, true);
        // Pressing 57 while already on page 57 must not store 57 as the mode to go back to, so the
        // earlier mode is kept.
        if (const int mode = load (selectedMode); mode != 57)
            set (modeBeforePage57, mode);
        set (modeShownOnPage57, -1);
        set (modeRestorePending, false);
        set (selectedMode, 57);
        set (selectedEdit, -1);
    }
    else if (id == 29 && load (page57Active) && load (shiftHeld))
    {
        set (calibrationCaptureArmed, true);
        set (calibrationCaptureEnding, false);
        set (calibrationPushRequested, true);
        set (page57Active, false);
    }
    else if (isMainModeSwitch (id))
    {
        // Only the page and calibration flags are cleared here. The selected mode is stored
        // further down, so the instrument rules in between still see the mode that was on before
        // this press.
        set (page58Active, false);
        set (page57Active, false);
        set (calibrationCaptureArmed, false);
        set (calibrationCaptureEnding, false);
        if (id == 39)
            set (playPageReset, true);
    }
    else if (id == 0 || id == 1)
    {
        auto& octave = id == 0 ? oscillatorOctave1 : oscillatorOctave2;
        // The octave climbs by one and wraps: -2, -1, 0, 1, 2, then -2 again. The clamp first
        // brings a stored value into that cycle.
        const int now = std::clamp (load (octave), -2, 2);
        set (octave, now >= 2 ? -2 : now + 1);
    }
    else if (id == 2)
        set (selectedLfo, load (selectedLfo) > 0 ? 0 : 1);
    else if (id == 75)
        set (filterSelection, load (filterSelection) > 0 ? 0 : 1);
    else if (id == 14)
        set (waveEnvelopePage, (std::clamp (load (waveEnvelopePage), 0, 2) + 1) % 3);
    else if (id == 5)
        stepChoiceParameter (wave::parameters::lfoShape[load (selectedLfo) > 0 ? 1 : 0], 6);
    else if (id == 7)
        stepChoiceParameter (wave::parameters::lfoSync[load (selectedLfo) > 0 ? 1 : 0], 3);
    else if (id == 43)
        stepChoiceParameter ("filterMode", 4);

    // Instruments and the program bank.
    const int mode = load (selectedMode);
    const bool playIdle = mode == 39 && load (selectedEdit) == -1;
    // The lambda keeps the shared pointer alive while the set is examined, so a set replaced on
    // another thread cannot vanish during the test.
    const bool setValid = [this] { const auto s = currentPerformanceSet(); return isUsableSet (s.get()); }();
    const int instrument = wave::panel::performanceInstrumentForSwitch (id);

    if ((id == 24 || id == 78) && (mode == 36 || playIdle) && setValid)
    {
        if (id == 24)
            togglePerformanceMuteMode();
        else
            togglePerformanceSoloMode();
    }
    else if (instrument >= 0 && mode == 36 && setValid)
    {
        // In mode 36 an instrument button takes one of three routes. On the firmware's instrument
        // screen it is passed on as a page switch. Otherwise an active instrument becomes the edit
        // target directly, unless the panel is following the firmware's target. What remains goes
        // through an ordinary instrument selection, with any edit request cleared first.
        if (load (firmwareInstrumentScreenShown))
        {
            set (instrumentAutomationCancel, true);
            set (pendingPageSwitch, id);
        }
        else if (isPerformanceInstrumentActive (instrument) && ! load (followFirmwareEditTarget))
            set (pendingInstrumentEditTarget, instrument);
        else
        {
            set (instrumentEditRequestClear, true);
            set (instrumentButtonsRefresh, true);
            set (pendingInstrumentSelection, instrument);
        }
        takenOver = true;
    }
    else if (instrument >= 0 && mode != 36 && ! playIdle)
    {
        set (pendingPageSwitch, id);
        takenOver = true;
    }
    else if (playIdle && setValid && instrument >= 0)
    {
        const bool selecting = load (instrumentButtonMode) == 0;
        // An inactive instrument makes this false, and the press is then not marked as taken over
        // here, so the firmware can still receive it.
        if (pressPerformanceInstrumentButton (instrument))
        {
            // Only a selection concerns the firmware; muting and soloing are the processor's.
            if (selecting)
            {
                // selectPerformanceInstrument leaves the firmware alone while an instrument button
                // is held, and this button already counts as held. The request therefore has to be
                // posted here.
                set (instrumentButtonsRefresh, true);
                set (pendingInstrumentSelection, instrument);
            }
            takenOver = true;
        }
    }
    else if (playIdle && setValid && id == 44)
        togglePanelProgramBank();

    // Modes and edit pages.
    if (isMainModeSwitch (id) && id != 35)
    {
        // Switch 35 is kept out: it still posts its page request below, but the selected mode and
        // edit page stay as they were.
        set (selectedMode, id);
        set (selectedEdit, -1);
        set (followFirmwareEditTarget, false);
        if (id == 36)
        {
            set (editTargetDelayRequest, true);
            const auto current = performanceSnapshot.current();
            if (current != nullptr)
            {
                // Editing starts with the selected instrument if it is active, else with the
                // lowest active one. With 5 selected but inactive, and 2 and 6 active, the target
                // is 2. If none is active, no target is requested.
                const int selected = current->selectedInstrument;
                if (selected >= 0 && selected <= 7 && current->layers[(std::size_t) selected].active != 0)
                    set (pendingInstrumentEditTarget, selected);
                else
                    for (int n = 0; n < 8; ++n)
                        if (current->layers[(std::size_t) n].active != 0)
                        {
                            set (pendingInstrumentEditTarget, n);
                            break;
                        }
            }
        }
        else
            set (instrumentAutomationCancel, true);
    }
    // Pressing the switch of the edit page already shown closes it, back to -1; any other edit
    // switch replaces it.
    if (wave::panel::isEditIndicatorSwitch (id))
        set (selectedEdit, load (selectedEdit) == id ? -1 : id);
    // The mode tested for switch 31 is the one read before this press. These switches reach the
    // firmware as page requests, never as raw presses.
    if (isMainModeSwitch (id) || wave::panel::isEditIndicatorSwitch (id) || (id == 31 && (mode == 36 || mode == 37)))
    {
        postPageRequest (id);
        takenOver = true;
    }
    if (id == 21 || id == 23)
    {
        set (pageStepRequest, id);
        takenOver = true;
    }

    // The step switches: programs on the play page, else one step of the firmware's own.
    if (isStepSwitch (id))
    {
        const int step = id == 69 ? -1 : 1;
        // The play page also counts when page 57 is on and shows mode 39 on it. An open edit page
        // rules both out, and the step then belongs to that page.
        const bool onPlayPage = load (selectedEdit) == -1
                                && (load (selectedMode) == 39 || (load (page57Active) && load (modeShownOnPage57) == 39));
        if (onPlayPage)
            stepFactoryPerformance (step);
        else
        {
            if (load (wavetableStepMode))
                stepWavetableParameter (step);
            // Steps are summed rather than flagged, so quick presses are not lost: two presses of
            // 72 and one of 69 leave a net step of 1. With wavetableStepMode on, the host
            // parameter moves by the same step.
            stepButtonCount.fetch_add (step, std::memory_order_acq_rel);
        }
        return true;
    }

    // A press the processor took over reaches the firmware as a release, which leaves its switch up.
    master.setPanelButton (id, ! takenOver);
    return true;
}

void VantrelAudioProcessor::releasePanelPageButtonLatches (wave::firmware::MasterFirmwareRuntime& board) noexcept
{
    static constexpr int pageSwitches[] { 38, 33, 35, 34, 32, 37, 36, 39, 31, 8,  17, 86, 60,
                                          67, 9,  18, 59, 66, 10, 19, 61, 62, 64, 65, 63, 11 };
    // Works on the board it is handed and leaves the processor's page state and held flags alone.
    // Switches 57 and 58 are not in the list, so their latches stay as they are.
    for (const int id : pageSwitches)
        board.releasePanelEventLatch (id);
}

void VantrelAudioProcessor::carryOutPanelRequests()
{
    // The firmware's edit target moved while the panel follows it: select that instrument here,
    // where host parameters may be written.
    const int target = followEditTargetRequest.exchange (-1, std::memory_order_acq_rel);
    // The request was made on another thread and may be out of date by now. If the panel has left
    // mode 36 or stopped following, it is dropped for good, since the exchange above has already
    // cleared it.
    if (target >= 0 && target <= 7 && selectedMode.load (std::memory_order_acquire) == 36
        && followFirmwareEditTarget.load (std::memory_order_acquire))
        selectPerformanceInstrument (target);
}

//==================================================================================================
// LEDs

void VantrelAudioProcessor::setLedBlinkClock (LedBlinkClock clock) noexcept
{
    ledBlinkClock.store (clock, std::memory_order_release);
}

std::uint32_t VantrelAudioProcessor::ledBlinkMilliseconds() const noexcept
{
    // The pointer is loaded once, so the null test and the call use the same clock. Storing a null
    // clock brings back the system's.
    const auto clock = ledBlinkClock.load (std::memory_order_acquire);
    return clock != nullptr ? clock() : systemMilliseconds();
}

// Packs two bits per instrument, which panelLedOverride maps to LEDs 96 to 111. Instrument 3 has
// bits 6 and 7, hence LEDs 102 and 103. Inactive instruments leave both bits dark, and without a
// performance all are dark.
std::uint16_t VantrelAudioProcessor::getInstrumentLeds() const
{
    const auto current = performanceSnapshot.current();
    if (current == nullptr)
        return 0;

    const int mode = instrumentButtonMode.load (std::memory_order_acquire);
    // A solo mark on an inactive layer is ignored. Otherwise it would make every active instrument
    // look silenced by a solo that nobody hears.
    const bool anySolo = std::any_of (current->layers.begin(), current->layers.end(),
                                      [] (const auto& layer) { return layer.active != 0 && layer.solo != 0; });
    // The phase changes every 350 ms: dark from 0 to 349, lit from 350 to 699, and so on. Only the
    // selected instrument in mode 0 uses it.
    const bool blinkOn = ((ledBlinkMilliseconds() / 350) & 1) != 0;

    std::uint16_t bits = 0;
    for (int k = 0; k < 8; ++k)
    {
        const auto& layer = current->layers[(std::size_t) k];
        if (layer.active == 0)
            continue;
        bool even = false, odd = false;
        if (mode == 0)
        {
            if (k == current->selectedInstrument)
                even = odd = blinkOn;
            else
                even = true;
        }
        else
        {
            // In mute and solo mode exactly one of the pair is lit: the even bit for an instrument
            // that sounds, the odd one for a silent one. With only instrument 1 soloed, an unmuted
            // instrument 2 gets the odd bit.
            const bool sounds = layer.muted == 0 && (! anySolo || layer.solo != 0);
            even = sounds;
            odd = ! sounds;
        }
        bits = static_cast<std::uint16_t> (bits | (even ? 1u << (2 * k) : 0u) | (odd ? 1u << (2 * k + 1) : 0u));
    }
    return bits;
}

// Returns true when the processor decides this LED, with its state in lit. False leaves lit
// untouched and the firmware's own LED counts. The first matching test wins, so an id may be
// claimed only once. The instrument bits come from the caller, so that reading the whole panel
// computes them once.
bool VantrelAudioProcessor::panelLedOverride (int id, std::uint16_t instrumentLeds, bool& lit) const
{
    const auto load = [] (const auto& atom) { return atom.load (std::memory_order_acquire); };
    const auto is = [&] (bool value) { lit = value; return true; };
    // Gives the position of the LED in a list, or -1. The position is the value the LED stands
    // for, so the order within the lists below must not change.
    const auto indexIn = [id] (std::initializer_list<int> list)
    {
        int i = 0;
        for (const int led : list)
        {
            if (led == id)
                return i;
            ++i;
        }
        return -1;
    };

    if (id == 59)
        return is (load (instrumentButtonMode) == 2);
    if (id == 43)
        return is (load (instrumentButtonMode) == 1);
    if (id >= 96 && id <= 111)
        return is ((instrumentLeds >> (id - 96)) & 1);

    if (const int i = indexIn ({ 39, 23, 40 }); i >= 0 || id == 34)
    {
        // In mode 38 only LED 34 is lit and the three page LEDs are dark. In other modes LED 34 is
        // dark, because its position is -1, and one of the three shows the page.
        if (load (selectedMode) == 38)
            return is (id == 34);
        return is (i >= 0 && i == std::clamp (load (waveEnvelopePage), 0, 2));
    }
    if (const int i = indexIn ({ 64, 69, 21, 74, 26, 10, 22, 51 }); i >= 0)
    {
        const int shown = load (modeShownOnPage57);
        // While page 57 shows another mode, that mode's LED is lit instead of the selected one.
        // LED 87 below covers the remaining case, page 57 with no mode shown.
        const int effective = load (page57Active) && shown >= 0 ? shown : load (selectedMode);
        return is (modeSwitchIds[(std::size_t) i] == effective);
    }
    // Positions 0 to 4 stand for octaves -2 to 2, so the middle LED, 25, is lit at octave 0. The
    // second oscillator works the same way.
    if (const int i = indexIn ({ 65, 1, 25, 73, 9 }); i >= 0)
        return is (load (oscillatorOctave1) == i - 2);
    if (const int i = indexIn ({ 60, 44, 76, 28, 12 }); i >= 0)
        return is (load (oscillatorOctave2) == i - 2);
    for (const auto& row : editIndicators)
        if (row.ledId == id)
            return is (load (selectedEdit) == row.switchId);
    if (id == 8 || id == 24)
        return is ((load (selectedLfo) > 0) == (id == 24));

    const int lfo = load (selectedLfo) > 0 ? 1 : 0;
    if (const int i = indexIn ({ 67, 19, 72, 66, 2, 49 }); i >= 0)
        return is (i == roundedChoice (parameters.getRawParameterValue (wave::parameters::lfoShape[lfo]), 6));
    if (const int i = indexIn ({ 0, 5, 37, 45 }); i >= 0)
        return is (i == roundedChoice (parameters.getRawParameterValue ("filterMode"), 4));
    if (id == 41 || id == 53)
        return is ((load (filterSelection) > 0) == (id == 53));
    if (id == 17 || id == 56)
    {
        const auto* value = parameters.getRawParameterValue (wave::parameters::lfoSync[lfo]);
        const float v = value != nullptr ? value->load (std::memory_order_relaxed) : 0.0f;
        const long s = std::isfinite (v) ? std::lround (std::clamp (v, -4.0f, 4.0f)) : 0;
        // Value 1 lights LED 17, and 2 or more lights LED 56. At 0 or below both stay dark. The
        // earlier clamp keeps lround within a small range.
        return is (id == 17 ? s == 1 : std::clamp (s, 0L, 2L) == 2);
    }
    if (id == 84 || id == 85)
        return is ((load (factoryProgram) >= 128) == (id == 85));
    if (const int i = indexIn ({ 33, 3, 82, 83, 62, 46, 88 }); i >= 0)
    {
        // Runs parallel to the LED list above: LED 33 follows switch 16, LED 3 follows switch 71.
        // An entry added to one must be added to the other at the same place.
        static constexpr int heldSwitches[] { 16, 71, 70, 42, 41, 40, 47 };
        return is (isPanelSwitchHeld (heldSwitches[i]));
    }
    if (id == 52)
        return is (load (page58Active));
    if (id == 87)
        return is (load (page57Active) && load (modeShownOnPage57) < 0);

    // Without a firmware nothing selects another mixer setting: the selector shows the one that
    // plays, the first, as every other selector shows its own.
    const auto& mixer = wave::panel::mixerSelectLeds;
    if (const auto at = std::find (mixer.begin(), mixer.end(), id); at != mixer.end() && ! master.isLoaded())
        return is (at == mixer.begin());
    return false;
}

bool VantrelAudioProcessor::panelLedsAreTheFirmwares() const noexcept
{
    // A firmware other than OS 1.700 shows its own LEDs: the processor keeps no page state for it.
    return master.isLoaded() && ! runningFirmwareIs1700();
}

bool VantrelAudioProcessor::getPanelLed (int id) const
{
    if (id >= 0 && id < 128 && ! panelLedsAreTheFirmwares())
    {
        // The instrument bits need the performance and the blink clock, so they are fetched only
        // for the sixteen LEDs that use them. An id outside 0 to 127 goes straight to the master.
        const std::uint16_t instruments = id >= 96 && id <= 111 ? getInstrumentLeds() : 0;
        if (bool lit = false; panelLedOverride (id, instruments, lit))
            return lit;
    }
    return master.panelLed (id);
}

std::bitset<128> VantrelAudioProcessor::getPanelLeds() const
{
    std::bitset<128> leds;
    const bool firmwares = panelLedsAreTheFirmwares();
    // Fetched once for the whole panel, so all instrument LEDs come from the same performance and
    // the same blink phase. Separate getPanelLed calls could straddle a change of phase.
    const auto instruments = firmwares ? std::uint16_t { 0 } : getInstrumentLeds();
    for (int id = 0; id < 128; ++id)
    {
        bool lit = false;
        if (firmwares || ! panelLedOverride (id, instruments, lit))
            lit = master.panelLed (id);
        leds[(std::size_t) id] = lit;
    }
    return leds;
}

//==================================================================================================
// The panel's state for the editor, and what its wheels, knobs and faders hand to the timeline

VantrelAudioProcessor::PanelPage VantrelAudioProcessor::getPanelPage() const noexcept
{
    // The fields are loaded one after another, not as one unit, so a change made on another thread
    // meanwhile can show in some fields and not yet in others.
    PanelPage page;
    page.selectedMode = selectedMode.load (std::memory_order_acquire);
    page.selectedEdit = selectedEdit.load (std::memory_order_acquire);
    page.selectedLfo = selectedLfo.load (std::memory_order_acquire);
    page.waveEnvelopePage = waveEnvelopePage.load (std::memory_order_acquire);
    page.filterSelection = filterSelection.load (std::memory_order_acquire);
    page.instrumentButtonMode = instrumentButtonMode.load (std::memory_order_acquire);
    page.factoryProgram = factoryProgram.load (std::memory_order_acquire);
    page.lastInstrumentEditPage = lastInstrumentEditPage.load (std::memory_order_acquire);
    return page;
}

int VantrelAudioProcessor::getPanelWheel (int wheel) const noexcept
{
    switch (wheel)
    {
        case 0: return pitchBendValue.load (std::memory_order_relaxed);
        case 1: return modWheelValue.load (std::memory_order_relaxed);
        case 2: return freeWheelValue.load (std::memory_order_relaxed);
        default: return 0;
    }
}

void VantrelAudioProcessor::setPanelWheel (int wheel, int value) noexcept
{
    switch (wheel)
    {
        // The pitch wheel has the 14-bit range of MIDI pitch bend, where 8192 is the centre; the
        // other two have the 7-bit controller range. A wheel number other than 0 to 2 changes
        // nothing.
        case 0: pitchBendValue.store (std::clamp (value, 0, 16383), std::memory_order_release); break;
        case 1: modWheelValue.store (std::clamp (value, 0, 127), std::memory_order_release); break;
        case 2: freeWheelValue.store (std::clamp (value, 0, 127), std::memory_order_release); break;
        default: break;
    }
}

void VantrelAudioProcessor::setPanelGlideRate (int value) noexcept
{
    pendingGlideRate.store (std::clamp (value, 0, 127), std::memory_order_release);
}

void VantrelAudioProcessor::movePerformanceFaderFromPanel (int fader, float value) noexcept
{
    if (fader < 0 || fader > 7)
        return;
    const auto k = static_cast<std::size_t> (fader);
    // NaN needs its own test because clamp would let it through, and it would then reach the host
    // and the conversion to int below.
    const float v = std::isnan (value) ? 0.0f : std::clamp (value, 0.0f, 1.0f);

    // The fader moves its performance parameter; the audio block applies the newest of the
    // parameter and the firmware's own fader by their stamps.
    if (auto* parameter = parameters.getParameter ("performanceFader" + juce::String (fader + 1)))
        parameter->setValueNotifyingHost (v);
    performanceFadersTouched.fetch_or (static_cast<std::uint8_t> (1u << k), std::memory_order_acq_rel);
    // The stamp is the new count: with the counter at 41, the fader gets 42. A higher stamp means
    // a later move, which is what lets the newest value be found.
    faderStamps[k].store (modWheelEventCount.fetch_add (1, std::memory_order_acq_rel) + 1, std::memory_order_release);
    // The value goes out last, after its stamp, so a thread that sees it also finds the stamp for
    // this move or a later one. A position of 0.5 gives 63.5, which rounds to 64.
    pendingPerformanceFaderValues[k].store (static_cast<int> (std::round (v * 127.0f)), std::memory_order_release);
}

void VantrelAudioProcessor::requestInstrumentFaderValue (int fader, int packed) noexcept
{
    // The packed value is stored as it comes, and a newer one replaces one not yet taken. A value
    // of -1 is what the cold start writes to empty these slots.
    if (fader >= 0 && fader < 8)
        pendingInstrumentFaderValues[static_cast<std::size_t> (fader)].store (packed, std::memory_order_release);
}

void VantrelAudioProcessor::requestGlideFaderEdit (int fader, int packed) noexcept
{
    // Each fader has one slot here, apart from the instrument fader values, so both kinds of
    // request can wait for the same fader at once. Within the slot the newest edit wins.
    if (fader >= 0 && fader < 8)
        glideFaderEdits[static_cast<std::size_t> (fader)].store (packed, std::memory_order_release);
}
