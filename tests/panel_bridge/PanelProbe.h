/*
 * Hands tests live references to a processor's panel state and builds performances for them to
 * publish. A macro generates one accessor per listed member; because it returns a reference, a
 * test can put the processor into a state directly, run blocks or press switches, and read the
 * same member afterwards. No locking is added, so a test that runs blocks on another thread
 * depends on the members' own synchronisation.
 */
#pragma once

// The panel tests' view of the processor: the panel bridge's request members and the timeline's
// automation state (the processor names this probe its friend).

#include "processor/ProcessorHarness.h"
#include "processor/SetImages.h"

// Holds nothing itself. It stays outside the namespace under the name the processor declares as a
// friend, and is given a shorter alias further down.
struct VantrelPanelProbe
{
    using P = VantrelAudioProcessor;

// The accessor takes the member's name, so renaming a member must be followed here. Returning
// auto& also lets atomics through, which cannot be copied.
#define VANTREL_PANEL_MEMBER(name) \
    static auto& name (P& p) { return p.name; }
    VANTREL_PANEL_MEMBER (selectedMode)
    VANTREL_PANEL_MEMBER (selectedEdit)
    VANTREL_PANEL_MEMBER (selectedLfo)
    VANTREL_PANEL_MEMBER (waveEnvelopePage)
    VANTREL_PANEL_MEMBER (filterSelection)
    VANTREL_PANEL_MEMBER (oscillatorOctave1)
    VANTREL_PANEL_MEMBER (oscillatorOctave2)
    VANTREL_PANEL_MEMBER (pageRequestSwitch)
    VANTREL_PANEL_MEMBER (pageRequestActive)
    VANTREL_PANEL_MEMBER (pageRequestQueued)
    VANTREL_PANEL_MEMBER (pageStepRequest)
    VANTREL_PANEL_MEMBER (pendingPageSwitch)
    VANTREL_PANEL_MEMBER (stepButtonCount)
    VANTREL_PANEL_MEMBER (storeDestinationStepCount)
    VANTREL_PANEL_MEMBER (glideTogglePressCount)
    VANTREL_PANEL_MEMBER (firmwareSubScreenActive)
    VANTREL_PANEL_MEMBER (firmwareScreenFlagB)
    VANTREL_PANEL_MEMBER (firmwareInstrumentScreenShown)
    VANTREL_PANEL_MEMBER (page57Active)
    VANTREL_PANEL_MEMBER (page58Active)
    VANTREL_PANEL_MEMBER (modeShownOnPage57)
    VANTREL_PANEL_MEMBER (modeBeforePage57)
    VANTREL_PANEL_MEMBER (deferredModeSwitch)
    VANTREL_PANEL_MEMBER (deferredModeSwitchPending)
    VANTREL_PANEL_MEMBER (page71Restart)
    VANTREL_PANEL_MEMBER (followFirmwareEditTarget)
    VANTREL_PANEL_MEMBER (pendingInstrumentSelection)
    VANTREL_PANEL_MEMBER (pendingInstrumentEditTarget)
    VANTREL_PANEL_MEMBER (heldEditTarget)
    VANTREL_PANEL_MEMBER (expectedFirmwareProgram)
    VANTREL_PANEL_MEMBER (shiftHeld)
    VANTREL_PANEL_MEMBER (wavetableStepMode)
    VANTREL_PANEL_MEMBER (calibrationCaptureArmed)
    VANTREL_PANEL_MEMBER (calibrationPushRequested)
    VANTREL_PANEL_MEMBER (returnToPlayOnRelease70)
    VANTREL_PANEL_MEMBER (bankInstallReturnsToPlay)
    VANTREL_PANEL_MEMBER (instrumentSwitchSequence)
    VANTREL_PANEL_MEMBER (playPageReset)
    VANTREL_PANEL_MEMBER (factoryProgram)
    VANTREL_PANEL_MEMBER (followEditTargetRequest)
    VANTREL_PANEL_MEMBER (panelTimeline)
    VANTREL_PANEL_MEMBER (keyboardButtonQueue)
    VANTREL_PANEL_MEMBER (requestedKeyboardOctaveShift)
#undef VANTREL_PANEL_MEMBER

    static std::atomic<int>& encoderDelta (P& p, int i) { return p.encoderDeltas[(std::size_t) i]; }
    // The index is used unchecked, so callers reduce it first, for example with block % 8.
    static std::atomic<int>& performanceFaderValue (P& p, int i) { return p.pendingPerformanceFaderValues[(std::size_t) i]; }
    static void poll (P& p) { p.pollAudioThreadRequests(); }
};

namespace wave::test
{
using PanelProbe = VantrelPanelProbe;
using Snapshot = VantrelAudioProcessor::PerformanceSnapshot;

// A performance whose listed layers take part, layer 0 selected unless said otherwise.
inline std::shared_ptr<Snapshot> performanceWith (std::initializer_list<int> activeLayers, int selected = -2)
{
    auto s = std::make_shared<Snapshot>();
    for (const int n : activeLayers)
        s->layers[(std::size_t) n].active = 1;
    // -2 stands for no choice given, which leaves -1 free to mean that no instrument is selected.
    // With the default the list needs at least one entry, as its first one is read.
    s->selectedInstrument = selected == -2 ? *activeLayers.begin() : selected;
    return s;
}
} // namespace wave::test
