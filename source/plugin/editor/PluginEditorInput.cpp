// The editor's input: the mouse and the computer keyboard on the panel, the System menu with its
// file choosers and alerts, and the window sizes. The decisions are the player's (PanelPlaying.h)
// and the menu's (SystemMenu.h); this is where they meet the processor and the window.

#include "plugin/editor/PluginEditor.h"
#include "plugin/processor/PluginProcessor.h"

#include <algorithm>

namespace
{
// Only the editor's width enters the mapping. The cache's scale comes from the width too (width /
// pictureWidth), so showing or hiding the keyboard area, which changes the height, leaves the
// conversion alone.
juce::Point<float> panelPoint (const juce::Component& editor, const juce::MouseEvent& event)
{
    return wave::ui::panelPointForWindow (event.position, static_cast<float> (editor.getWidth()));
}

// Handed to the player as a function, so that it can ask about each key it cares about. It reports
// the key's state at the moment of the call, not the state carried by an event.
bool isKeyDown (juce::juce_wchar character)
{
    return juce::KeyPress::isKeyCurrentlyDown (static_cast<int> (character));
}
} // namespace

//==================================================================================================
// Mouse and computer keyboard

void VantrelAudioProcessorEditor::mouseDown (const juce::MouseEvent& event)
{
    // The press is the one call that hands over the panel regions; drag and release pass only the
    // source index. That index has to be the same kind of value in all four mouse handlers,
    // because it is what tells one finger or mouse from another.
    player.pointerDown (panelPoint (*this, event), event.position.y, static_cast<float> (getWidth()), event.source.getIndex(),
                        panelRegions);
}

void VantrelAudioProcessorEditor::mouseDrag (const juce::MouseEvent& event)
{
    player.pointerDrag (panelPoint (*this, event), event.position.y, event.source.getIndex());
}

void VantrelAudioProcessorEditor::mouseUp (const juce::MouseEvent& event)
{
    player.pointerUp (event.source.getIndex());
}

void VantrelAudioProcessorEditor::mouseExit (const juce::MouseEvent& event)
{
    // An exit can come while a button is still held, so the button state goes along and the player
    // can tell a drag that left the editor from a plain hover.
    player.pointerExit (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown(), event.source.getIndex());
}

bool VantrelAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // The result tells JUCE whether the key was used; on false the key press is offered to the
    // parent components.
    return player.keyPressed (key);
}

// Called from keyStateChanged and also from timerCallback on each tick while the editor or a child
// has the focus, so the keys are compared with their real state even when no key event arrives. It
// must therefore bear being called again with nothing changed.
bool VantrelAudioProcessorEditor::pollComputerKeyboard()
{
    // The realtime query asks the system for the modifiers as they are now; the cached ones are
    // only as fresh as the last event.
    const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
    return player.keyStateChanged (mods.isCommandDown(), mods.isShiftDown(), isKeyDown);
}

// The flag says only that some key went down or up, not which one, so it is ignored and the keys
// are read afresh.
bool VantrelAudioProcessorEditor::keyStateChanged (bool)
{
    return pollComputerKeyboard();
}

void VantrelAudioProcessorEditor::focusLost (FocusChangeType)
{
    // The focus moving to one of the editor's own children is no loss.
    if (auto* now = juce::Component::getCurrentlyFocusedComponent(); now == this || isParentOf (now))
        return;
    // Also reached when no component has the focus: `now` is then null and neither test above
    // holds.
    player.keyboardFocusLost();
}

//==================================================================================================
// The player's target

bool VantrelAudioProcessorEditor::setPanelButton (int switchId, bool down)
{
    return panelModel->setPanelButton (switchId, down);
}

void VantrelAudioProcessorEditor::beginPanelFaderGesture (int fader, bool bound)
{
    panelModel->beginPanelFaderGesture (fader, bound);
}

void VantrelAudioProcessorEditor::endPanelFaderGesture (int fader, bool bound)
{
    panelModel->endPanelFaderGesture (fader, bound);
}

wave::ui::PanelPageState VantrelAudioProcessorEditor::pageState() const
{
    wave::ui::PanelPageState page;
    // The cast assigns only the PanelPage base of the state. The selected instrument is not part
    // of that base, so it is filled in separately from the panel model.
    static_cast<wave::panel::PanelPage&> (page) = waveProcessor.getPanelPage();
    page.selectedInstrument = panelModel->getSelectedPerformanceInstrument();
    return page;
}

// Carries out a decision already taken: the kind says which fields of the route count. A
// performance fader uses the index and `value`, the instrument and glide kinds use the index and
// `packed`, and a sound record byte uses `recordOffset` and `q7`.
void VantrelAudioProcessorEditor::applyFaderRoute (const wave::ui::FaderRoute& route)
{
    using Kind = wave::ui::FaderRoute::Kind;
    auto& p = waveProcessor;

    switch (route.kind)
    {
        case Kind::performanceFader: p.movePerformanceFaderFromPanel (route.fader, route.value); break;
        case Kind::instrumentFader: p.requestInstrumentFaderValue (route.fader, route.packed); break;
        case Kind::soundRecordByte:
            // This kind goes straight to the master runtime instead of through a processor
            // request. The casts do not check ranges: a negative offset would become a very large
            // one, and `q7` keeps only its low eight bits.
            p.getMasterRuntime().writeCurrentSoundRecordByte (static_cast<std::uint32_t> (route.recordOffset),
                                                             static_cast<std::uint8_t> (route.q7));
            break;
        case Kind::glideEdit: p.requestGlideFaderEdit (route.fader, route.packed); break;
        case Kind::nothing: break;
    }
}

void VantrelAudioProcessorEditor::setWheelValue (int wheel, int value)
{
    waveProcessor.setPanelWheel (wheel, value);
}

void VantrelAudioProcessorEditor::setShiftHeld (bool held)
{
    waveProcessor.setPanelShiftHeld (held);
}

void VantrelAudioProcessorEditor::setWavetableStepMode (bool on)
{
    waveProcessor.setWavetableStepMode (on);
}

void VantrelAudioProcessorEditor::noteOnFromUi (int note)
{
    waveProcessor.noteOnFromUi (note);
}

void VantrelAudioProcessorEditor::noteOffFromUi (int note)
{
    waveProcessor.noteOffFromUi (note);
}

void VantrelAudioProcessorEditor::queueUiMidi (std::uint8_t status, std::uint8_t data1, std::uint8_t data2)
{
    waveProcessor.queueUiMidi (status, data1, data2);
}

void VantrelAudioProcessorEditor::setPanelAnalog (int channel, float value)
{
    waveProcessor.getMasterRuntime().setPanelAnalog (channel, value);
}

void VantrelAudioProcessorEditor::pushKeyboardByte (std::uint8_t code)
{
    waveProcessor.getMasterRuntime().pushKeyboardByte (code);
}

// The zoom commands go through menuItemSelected, so a shortcut and its menu item run the same
// code. The second argument is a menu index, which that method ignores.
void VantrelAudioProcessorEditor::runCommand (wave::ui::PanelCommand command)
{
    namespace ids = wave::ui::menuIds;
    switch (command)
    {
        case wave::ui::PanelCommand::zoomIn: menuItemSelected (ids::zoomIn, 0); break;
        case wave::ui::PanelCommand::zoomOut: menuItemSelected (ids::zoomOut, 0); break;
        case wave::ui::PanelCommand::actualSize: menuItemSelected (ids::actualSize, 0); break;
        case wave::ui::PanelCommand::toggleKeyboardArea: setKeyboardVisible (! lowerKeyboardShown); break;
    }
}

//==================================================================================================
// The System menu

juce::StringArray VantrelAudioProcessorEditor::getMenuBarNames()
{
    return { "System" };
}

juce::PopupMenu VantrelAudioProcessorEditor::getMenuForIndex (int topLevelMenuIndex, const juce::String&)
{
    // The bar has a single menu, index 0; any other index gets an empty one.
    return topLevelMenuIndex == 0 ? systemMenu.popupMenu() : juce::PopupMenu();
}

void VantrelAudioProcessorEditor::menuItemSelected (int menuItemId, int)
{
    systemMenu.perform (menuItemId);
}

void VantrelAudioProcessorEditor::showSystemMenu()
{
    if (systemMenuButton == nullptr)
        return;

    getMenuForIndex (0, "System")
        .showMenuAsync (juce::PopupMenu::Options().withTargetComponent (systemMenuButton.get()),
                        [safe = juce::Component::SafePointer<VantrelAudioProcessorEditor> (this)] (int id)
                        {
                            // The menu is asynchronous, so the editor may be gone by the time it
                            // closes, and the safe pointer is then null. An id of 0 means it was
                            // dismissed without a choice.
                            if (safe != nullptr && id != 0)
                                safe->menuItemSelected (id, 0);
                        });
}

void VantrelAudioProcessorEditor::setKeyboardVisible (bool visible)
{
    if (visible == lowerKeyboardShown)
        return;

    // Held pointers are let go before the flag and the size change, while the layout they were
    // pressed on is still in place.
    player.releaseActivePointerInteractions (false);
    lowerKeyboardShown = visible;
    setWindowGeometry (wave::ui::keyboardAreaWindow (getBounds(), visible));
    // The cache is not rebuilt here: timerCallback sees that panelImageLowerKeyboard differs from
    // the new flag and rebuilds once the resize has settled.
    repaint();
    menuItemsChanged();
}

void VantrelAudioProcessorEditor::setWindowGeometry (const wave::ui::WindowGeometry& requested)
{
    // Every size is fitted to the display the window is on, as the standalone window's first
    // size is: the window around the panel (its frame and title bar) has to fit as well.
    auto geometry = requested;
    auto* window = getTopLevelComponent();
    const juce::Displays::Display* display = nullptr;
    // With neither the editor nor its top-level window on the desktop, the display stays null, and
    // the requested geometry is applied without fitting or moving.
    if (isOnDesktop() || (window != this && window->isOnDesktop()))
        display = juce::Desktop::getInstance().getDisplays().getDisplayForRect (window->getScreenBounds());

    if (display != nullptr)
    {
        // The window's frame: what it holds around its content, the editor or a component the
        // editor fills (a window that a display too small clipped may hold less than the editor).
        const juce::Component* holder = this;
        if (auto* own = dynamic_cast<juce::ResizableWindow*> (window); own != nullptr && window != this && own->getContentComponent() != nullptr)
            holder = own->getContentComponent();
        // For example, a 900 x 640 window around 900 x 600 of content gives a frame of 0 x 40. A
        // native title bar of 30 lies outside the component's bounds and is added below, making 0
        // x 70, so a user area 1040 high leaves 970 for the editor. Negative differences count as
        // zero.
        auto frame = juce::Point<int> (std::max (window->getWidth() - holder->getWidth(), 0),
                                       std::max (window->getHeight() - holder->getHeight(), 0));
        if (auto* peer = window->getPeer())
            if (const auto native = peer->getFrameSizeIfPresent())
                frame += { native->getLeftAndRight(), native->getTopAndBottom() };
        geometry = wave::ui::fittedToRoom (geometry, { display->userArea.getWidth() - frame.x, display->userArea.getHeight() - frame.y });
    }

    // The ratio and the limits go in before the bounds; otherwise the new size would meet the
    // constraints of the previous layout, whose proportions differ when the keyboard area is
    // toggled.
    if (auto* constrainer = getConstrainer())
        constrainer->setFixedAspectRatio (geometry.aspectRatio);
    setResizeLimits (geometry.minimumWidth, geometry.minimumHeight, geometry.maximumWidth, geometry.maximumHeight);
    setBounds (geometry.bounds);

    // A window of the program's own (the standalone's) is moved back onto its display when the
    // new size took it over an edge; a host's window is the host's to place.
    if (display != nullptr && window != this)
        if (auto* own = dynamic_cast<juce::ResizableWindow*> (window))
            if (const auto placed = own->getBounds().constrainedWithin (display->userArea); placed != own->getBounds())
                own->setBounds (placed);
}

void VantrelAudioProcessorEditor::fitToDisplay()
{
    setWindowGeometry (wave::ui::windowGeometry (lowerKeyboardShown, getBounds()));
}

void VantrelAudioProcessorEditor::launchChooser (const wave::ui::ChooserRequest& request,
                                                 std::function<void (const juce::File&)> chosen)
{
    using Kind = wave::ui::ChooserRequest::Kind;
    // Each named kind has a slot of its own, and every other kind falls through to the disk image
    // chooser. A new kind needs a branch here, or it will share that slot.
    auto& slot = request.kind == Kind::firmwareFolder ? firmwareChooser
               : request.kind == Kind::sourceFile     ? sourceFileChooser
               : request.kind == Kind::destination    ? destinationChooser
               : request.kind == Kind::panelSkin      ? skinChooser
                                                      : diskImageChooser;

    // The chooser must outlive this call, since the dialog runs asynchronously, so a member owns
    // it. Opening another of the same kind destroys the earlier one.
    slot = std::make_unique<juce::FileChooser> (request.title, request.start, request.patterns, true);
    slot->launchAsync (request.flags, [safe = juce::Component::SafePointer<VantrelAudioProcessorEditor> (this),
                                       chosen = std::move (chosen)] (const juce::FileChooser& chooser)
                       {
                           // Cancelling also ends up here, with an empty File, so `chosen` has to
                           // cope with that.
                           if (safe != nullptr)
                               chosen (chooser.getResult());
                       });
}

void VantrelAudioProcessorEditor::showAlert (juce::MessageBoxIconType icon, const juce::String& title, const juce::String& message)
{
    juce::AlertWindow::showMessageBoxAsync (icon, title, message, {}, this);
}

void VantrelAudioProcessorEditor::askToSaveFirst (const juce::String& title, const juce::String& message,
                                                  std::function<void (wave::ui::SaveFirstAnswer)> answer)
{
    using Answer = wave::ui::SaveFirstAnswer;
    // With a callback the box returns at once and the answer comes later, so nothing after this
    // call may count on it.
    juce::AlertWindow::showYesNoCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, wave::ui::SystemMenu::saveAsButton,
                                           wave::ui::SystemMenu::discardButton, "Cancel", this,
                                           juce::ModalCallbackFunction::create (
                                               [safe = juce::Component::SafePointer<VantrelAudioProcessorEditor> (this),
                                                answer = std::move (answer)] (int result)
                                               {
                                                   // 1: the first button, 2: the second, 0: Cancel or the window closed.
                                                   if (safe != nullptr)
                                                       answer (result == 1 ? Answer::saveAs : result == 2 ? Answer::discard : Answer::cancel);
                                               }));
}

void VantrelAudioProcessorEditor::askToConfirm (const juce::String& title, const juce::String& message, const juce::String& confirm,
                                                std::function<void (bool)> answer)
{
    juce::AlertWindow::showOkCancelBox (juce::MessageBoxIconType::QuestionIcon, title, message, confirm, "Cancel", this,
                                        juce::ModalCallbackFunction::create (
                                            [safe = juce::Component::SafePointer<VantrelAudioProcessorEditor> (this),
                                             answer = std::move (answer)] (int result)
                                            {
                                                // If the editor has been closed meanwhile, `answer`
                                                // is not called at all, not even with false; a
                                                // caller must not wait for it to release something.
                                                if (safe != nullptr)
                                                    answer (result != 0);
                                            }));
}
