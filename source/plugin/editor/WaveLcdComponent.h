#pragma once

// The instrument's 480 x 64 dot LCD on the panel.
//
// The master board's LCD controller has 16 KiB of video RAM: four pages of 64 rows of 64 bytes,
// of which the first 60 bytes of a row are shown, most significant bit leftmost. The firmware
// draws into it on the audio thread; the view polls it every 16 ms on the message thread, copies
// the shown page into a 1-bit framebuffer when something changed and renders the dots.
//
// While the processor drives the firmware to another page (a page request), the firmware draws
// screens the player never asked for; the view keeps its last frame until the request ends, shows
// the first frame of the new page and then waits until the firmware has been quiet for 300 ms
// (500 ms at most) before it follows the LCD again.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class VantrelAudioProcessor;

namespace wave::ui
{
//==================================================================================================
// One page of LCD video RAM as 64 rows of 60 bytes: dot (x, y) is bit 7 - (x mod 8) of byte
// y * 60 + x / 8, 1 = a lit dot.
class LcdFramebuffer
{
public:
    static constexpr int width = 480;
    static constexpr int height = 64;
    static constexpr std::size_t bytesPerRow = 60;
    static constexpr std::size_t videoRamRowBytes = 64;
    static constexpr std::size_t videoRamPageBytes = 4096;
    static constexpr std::size_t videoRamBytes = 4 * videoRamPageBytes;

    void clear (bool lit) noexcept;

    // Copies page (page & 3) out of a whole video RAM image; a missing or too short image leaves
    // the framebuffer blank.
    void loadHardwareVideoRam (const std::uint8_t* videoRam, std::size_t size, std::uint8_t page) noexcept;

    // False outside 0..479 x 0..63.
    bool pixel (int x, int y) const noexcept;

    // Lights a dot; outside 0..479 x 0..63 nothing happens.
    void setPixel (int x, int y) noexcept;

    const std::array<std::uint8_t, bytesPerRow * height>& data() const noexcept { return bytes; }

private:
    std::array<std::uint8_t, bytesPerRow * height> bytes {};
};

//==================================================================================================
// What the view reads of the machine. The processor's master board in the plug-in; tests give
// their own.
class LcdSource
{
public:
    virtual ~LcdSource() = default;

    virtual std::uint64_t lcdWriteCount() const = 0;  // LCD RAM writes since the firmware loaded
    virtual std::uint64_t lcdGeneration() const = 0;  // changes when a frozen image is taken or let go
    virtual std::uint8_t lcdDisplayPage() const = 0;  // the shown page (the frozen one while frozen)
    virtual void copyVideoRam (std::array<std::uint8_t, LcdFramebuffer::videoRamBytes>& destination) const = 0;
    virtual bool pageRequestActive() const = 0;       // the processor drives the firmware to a page
    virtual int factoryProgram() const = 0;

    // While no firmware runs, why not ("FIRMWARE MISSING", or the headline of a refused load);
    // empty while one runs.
    virtual juce::String firmwareAbsence() const { return {}; }
};

// Writes a line of capitals into a framebuffer in the 5 x 7 dot characters of an LCD's own
// character set, centred, at the largest of two sizes (10 x 14 or 5 x 7 dots) at which it fits
// on one line. Lower-case letters are shown as capitals, characters without a glyph as '?', and
// what does not fit at the small size is cut off at the right.
void drawDotText (LcdFramebuffer& framebuffer, const juce::String& text);

// Where the player gives the program the firmware: the System menu's firmware folder.
inline constexpr const char* firmwareFolderHint = "SYSTEM MENU > LOAD SYSTEM FIRMWARE FOLDER";

// The screen while no firmware runs: the reason ("FIRMWARE MISSING"...) on the first line, as
// large as it fits, and on a second line at the small size where to give the firmware
// (firmwareFolderHint), in the same characters, the two lines centred on the display.
void drawFirmwareAbsence (LcdFramebuffer& framebuffer, const juce::String& reason);

//==================================================================================================
class WaveLcdComponent : public juce::Component, public juce::SettableTooltipClient, public juce::Timer
{
public:
    // Milliseconds from the high-resolution counter; tests give their own clock.
    using Clock = std::function<double()>;

    static constexpr juce::uint32 backgroundColour = 0xFF45C8BB;
    static constexpr juce::uint32 litDotColour = 0xF5113334;

    // The glass's margin around the dots, as a share of the view's height, and the share of its
    // cell that a dot fills (the rest is the gap between dots).
    static constexpr float glassMargin = 5.0f / 70.0f;
    static constexpr float dotFill = 0.8f;

    // Where the 480 x 64 dots are painted in a view of these bounds: inside the glass's margin,
    // the widest area of square dots, centred.
    static juce::Rectangle<float> dotArea (juce::Rectangle<float> bounds) noexcept;

    explicit WaveLcdComponent (VantrelAudioProcessor& processor);
    WaveLcdComponent (std::unique_ptr<LcdSource> source, Clock clock);
    ~WaveLcdComponent() override;

    // Copies the shown page when the display changed and renders it; true when the picture was
    // redrawn.
    bool copyFirmwareDisplay();

    void timerCallback() override;
    void paint (juce::Graphics& g) override;

    const LcdFramebuffer& getFramebuffer() const noexcept { return framebuffer; }
    const juce::Image& getImage() const noexcept { return image; } // the 480 x 64 rendering
    bool hasCopiedFrame() const noexcept { return hasFrame; }
    bool isSettling() const noexcept { return settling; }
    const juce::String& shownFirmwareAbsence() const noexcept { return shownAbsence; } // empty: the firmware's LCD

private:
    void renderImage();
    void renderScaledImage (int pixelWidth, int pixelHeight);

    std::unique_ptr<LcdSource> source;
    Clock clock;

    LcdFramebuffer framebuffer;
    juce::Image image { juce::Image::ARGB, LcdFramebuffer::width, LcdFramebuffer::height, true };
    std::uint64_t shownWriteCount = 0;
    std::uint64_t shownGeneration = 0;
    std::uint8_t shownPage = 0;
    std::uint64_t settleWriteCount = 0;
    std::uint8_t settlePage = 0;
    double lastChangeTime = 0.0;
    double settleStartTime = 0.0;
    std::uint64_t settleGeneration = 0;
    int settleProgram = -1;
    bool hasFrame = false;
    bool wasHeld = false;
    juce::String shownAbsence; // the notice shown instead of the firmware's LCD
    bool settling = false;

    // The dots resampled to the pixels they are painted on (see paint), remade when the frame or
    // the painted size changes.
    juce::Image scaledImage;
    std::uint64_t renderCount = 0;
    std::uint64_t scaledRenderCount = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveLcdComponent)
};

} // namespace wave::ui
