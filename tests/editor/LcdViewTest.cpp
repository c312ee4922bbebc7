// The LCD view: the framebuffer's decoding of the video RAM, when the view copies the firmware's
// LCD (counted writes, page changes, frozen frames, page requests and the settling after them),
// the screen without a firmware, and painting: square dots inside the glass's margin, exact from
// one pixel per dot, apart from two, and in full contrast below one.

#include "plugin/editor/WaveLcdComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace wave::test
{
namespace
{
using wave::ui::LcdFramebuffer;
using wave::ui::WaveLcdComponent;
using VideoRam = std::array<std::uint8_t, LcdFramebuffer::videoRamBytes>;

// A video RAM whose every byte tells its page, row and column apart.
VideoRam numberedVideoRam()
{
    VideoRam ram {};
    for (std::size_t i = 0; i < ram.size(); ++i)
        ram[i] = static_cast<std::uint8_t> ((i / 4096) * 61 + (i / 64) * 7 + (i % 64) * 3);
    return ram;
}

//==================================================================================================
// LcdFramebuffer

TEST (LcdFramebuffer, LoadsOnePageOfSixtyShownBytesPerRow)
{
    const auto ram = numberedVideoRam();
    struct Case
    {
        const char* what;
        std::size_t size;
        int page;
        int shownPage; // -1: blank
    };
    const Case cases[] {
        { "page 0", ram.size(), 0, 0 },
        { "page 2", ram.size(), 2, 2 },
        { "page 7 is page 3", ram.size(), 7, 3 },
        { "page 0xFE is page 2", ram.size(), 0xFE, 2 },
        { "12,288 bytes hold page 2", 12288, 2, 2 },
        { "12,287 bytes do not", 12287, 2, -1 },
        { "4,095 bytes do not hold page 0", 4095, 0, -1 },
        { "no RAM", 0, 0, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LcdFramebuffer fb;
        fb.clear (true);
        fb.loadHardwareVideoRam (c.size == 0 ? nullptr : ram.data(), c.size, static_cast<std::uint8_t> (c.page));
        for (std::size_t row = 0; row < 64; ++row)
            for (std::size_t column = 0; column < 60; ++column)
            {
                const auto expected = c.shownPage < 0 ? 0 : ram[(std::size_t) c.shownPage * 4096 + row * 64 + column];
                ASSERT_EQ (fb.data()[row * 60 + column], expected) << "row " << row << ", byte " << column;
            }
    }
}

TEST (LcdFramebuffer, DotsAreBitsMostSignificantFirst)
{
    VideoRam ram {};
    ram[0] = 0x80;               // dot (0, 0)
    ram[59] = 0x01;              // dot (479, 0)
    ram[63 * 64 + 1] = 0x20;     // dot (10, 63)
    ram[60] = 0xFF;              // not shown: bytes 60..63 of a row
    LcdFramebuffer fb;
    fb.loadHardwareVideoRam (ram.data(), ram.size(), 0);

    int lit = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 480; ++x)
            lit += fb.pixel (x, y) ? 1 : 0;
    EXPECT_EQ (lit, 3);
    EXPECT_TRUE (fb.pixel (0, 0));
    EXPECT_TRUE (fb.pixel (479, 0));
    EXPECT_TRUE (fb.pixel (10, 63));

    fb.clear (true);
    for (auto [x, y] : { std::pair { 480, 0 }, { -1, 0 }, { 0, 64 }, { 0, -1 }, { 1 << 30, 5 }, { 5, -(1 << 30) } })
        EXPECT_FALSE (fb.pixel (x, y)) << x << ", " << y;
    EXPECT_TRUE (fb.pixel (479, 63));
}

//==================================================================================================
// The view's copy of the firmware's LCD

// The machine as the view sees it, with a hand-set clock.
struct FakeLcd
{
    std::uint64_t writeCount = 0;
    std::uint64_t generation = 0;
    std::uint8_t page = 0;
    bool pageRequest = false;
    int program = 0;
    VideoRam ram {};
    int copies = 0;
    double now = 1000.0;
    std::function<void()> duringCopy; // what the firmware does while the view copies
    juce::String absence;             // why no firmware runs; empty while one does

    // Draws a recognisable frame on a page: `mark` in the top left byte, and counts the writes.
    void draw (int onPage, std::uint8_t mark, int writes = 1)
    {
        ram[(std::size_t) onPage * 4096] = mark;
        writeCount += (std::uint64_t) writes;
    }
};

class FakeSource final : public wave::ui::LcdSource
{
public:
    explicit FakeSource (FakeLcd& l) : lcd (l) {}
    std::uint64_t lcdWriteCount() const override { return lcd.writeCount; }
    std::uint64_t lcdGeneration() const override { return lcd.generation; }
    std::uint8_t lcdDisplayPage() const override { return lcd.page; }
    bool pageRequestActive() const override { return lcd.pageRequest; }
    int factoryProgram() const override { return lcd.program; }
    juce::String firmwareAbsence() const override { return lcd.absence; }

    void copyVideoRam (VideoRam& destination) const override
    {
        destination = lcd.ram;
        ++lcd.copies;
        if (auto during = std::exchange (lcd.duringCopy, nullptr))
            during();
    }

private:
    FakeLcd& lcd;
};

class LcdViewTest : public ::testing::Test
{
protected:
    std::unique_ptr<WaveLcdComponent> makeView()
    {
        auto view = std::make_unique<WaveLcdComponent> (std::make_unique<FakeSource> (lcd), [this] { return lcd.now; });
        view->stopTimer(); // the test polls by hand
        return view;
    }

    // The mark in the top left byte of the shown frame, or -1 with no frame.
    static int shownMark (const WaveLcdComponent& view)
    {
        return view.hasCopiedFrame() ? view.getFramebuffer().data()[0] : -1;
    }

    juce::ScopedJuceInitialiser_GUI gui;
    FakeLcd lcd;
};

TEST_F (LcdViewTest, ShowsNothingBeforeTheFirmwareDrawsAndBlanksOnceAfterALoad)
{
    auto view = makeView();
    EXPECT_FALSE (view->hasCopiedFrame());
    EXPECT_FALSE (view->copyFirmwareDisplay());
    EXPECT_EQ (lcd.copies, 0);

    lcd.draw (0, 0xA5);
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (shownMark (*view), 0xA5);
    EXPECT_FALSE (view->copyFirmwareDisplay()) << "nothing changed";
    EXPECT_EQ (lcd.copies, 1) << "an unchanged display is not copied";

    // A new firmware load clears the count: the frame is blanked once.
    lcd.writeCount = 0;
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_FALSE (view->hasCopiedFrame());
    EXPECT_EQ (view->getFramebuffer().data(), LcdFramebuffer().data());
    EXPECT_FALSE (view->copyFirmwareDisplay());
    EXPECT_EQ (lcd.copies, 1);

    const auto& image = view->getImage();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 480; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha(), 0);
}

// The lit dots of a framebuffer: how many, and the rows and columns they span.
struct DotSpan
{
    int count = 0, left = 480, right = -1, top = 64, bottom = -1;
};

DotSpan dotsOf (const LcdFramebuffer& fb)
{
    DotSpan span;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 480; ++x)
            if (fb.pixel (x, y))
            {
                ++span.count;
                span.left = std::min (span.left, x);
                span.right = std::max (span.right, x);
                span.top = std::min (span.top, y);
                span.bottom = std::max (span.bottom, y);
            }
    return span;
}

TEST (LcdDotText, WritesCentredCapitalsInFiveBySevenDotCharacters)
{
    struct Case
    {
        const char* what;
        juce::String text;
        int count;            // lit dots
        int left, right;      // columns spanned
        int top, bottom;      // rows spanned
    };
    // 'A' has 18 dots, 'I' 11, '?' 9, '-' 5; at the large size each is a 2 x 2 block, characters stand
    // 12 dots apart, and the line is centred on 480 x 64.
    const Case cases[] {
        { "one capital, large", "A", 18 * 4, 235, 244, 25, 38 },
        { "lower case as capitals", "a", 18 * 4, 235, 244, 25, 38 },
        { "a sign", "-", 5 * 4, 235, 244, 31, 32 },
        { "two characters", "AI", (18 + 11) * 4, 229, 248, 25, 38 },
        { "40 characters still large", juce::String::repeatedString ("-", 40), 40 * 5 * 4, 1, 478, 31, 32 },
        { "41 characters are small", juce::String::repeatedString ("-", 41), 41 * 5, 117, 361, 31, 31 },
        { "what does not fit is cut off", juce::String::repeatedString ("-", 200), 80 * 5, 0, 478, 31, 31 },
        { "no glyph shows as '?'", juce::String::charToString ((juce::juce_wchar) 0x20AC), 9 * 4, 235, 244, 25, 38 },
        { "nothing", "", 0, 480, -1, 64, -1 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        LcdFramebuffer fb;
        wave::ui::drawDotText (fb, c.text);
        const auto span = dotsOf (fb);
        EXPECT_EQ (span.count, c.count);
        EXPECT_EQ (span.left, c.left);
        EXPECT_EQ (span.right, c.right);
        EXPECT_EQ (span.top, c.top);
        EXPECT_EQ (span.bottom, c.bottom);
    }
}

// The screen without a firmware: the reason large on the first line and, in the same characters
// at the small size, where to give the firmware on a second line; the two centred as one block.
TEST (LcdDotText, TheAbsenceScreenSaysWhereToGiveTheFirmwareOnASecondLine)
{
    LcdFramebuffer screen;
    wave::ui::drawFirmwareAbsence (screen, "FIRMWARE MISSING");

    // The reason alone, as drawDotText centres it (large: 14 rows), and the hint alone (small: 7
    // rows), each moved to its line: the screen is exactly the two.
    LcdFramebuffer reason, hint;
    wave::ui::drawDotText (reason, "FIRMWARE MISSING");
    wave::ui::drawDotText (hint, wave::ui::firmwareFolderHint);
    ASSERT_EQ (dotsOf (reason).bottom - dotsOf (reason).top, 13);
    ASSERT_EQ (dotsOf (hint).bottom - dotsOf (hint).top, 6);
    EXPECT_GT (juce::String (wave::ui::firmwareFolderHint).length(), 40) << "a line only the small size holds";

    const auto whole = dotsOf (screen);
    const int reasonTop = whole.top, hintTop = whole.top + 14 + 7;
    const int reasonShift = dotsOf (reason).top - reasonTop, hintShift = dotsOf (hint).top - hintTop;
    EXPECT_EQ (whole.bottom, hintTop + 6);
    EXPECT_EQ (whole.top + whole.bottom, 63) << "centred: " << whole.top << " to " << whole.bottom;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 480; ++x)
            ASSERT_EQ (screen.pixel (x, y), reason.pixel (x, y + reasonShift) || hint.pixel (x, y + hintShift)) << x << ", " << y;
    EXPECT_TRUE (juce::String (wave::ui::firmwareFolderHint).containsIgnoreCase ("firmware folder"));
}

TEST_F (LcdViewTest, WithoutFirmwareShowsWhyAndTheFirmwaresLcdOnceOneRuns)
{
    lcd.absence = "FIRMWARE MISSING";
    auto view = makeView();
    EXPECT_TRUE (view->hasCopiedFrame()) << "the first poll, in the constructor, shows it";
    EXPECT_EQ (view->shownFirmwareAbsence(), "FIRMWARE MISSING");
    LcdFramebuffer expected;
    wave::ui::drawFirmwareAbsence (expected, "FIRMWARE MISSING");
    EXPECT_EQ (view->getFramebuffer().data(), expected.data());
    EXPECT_GT (dotsOf (expected).count, 300);
    EXPECT_FALSE (view->copyFirmwareDisplay()) << "nothing changed";

    // Its rendering shows the dots.
    const auto& image = view->getImage();
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 480; x += 7)
            ASSERT_EQ (image.getPixelAt (x, y).getAlpha() > 0, expected.pixel (x, y)) << x << ", " << y;

    // Another reason replaces it.
    lcd.absence = "INVALID FIRMWARE";
    EXPECT_TRUE (view->copyFirmwareDisplay());
    wave::ui::drawFirmwareAbsence (expected = {}, "INVALID FIRMWARE");
    EXPECT_EQ (view->getFramebuffer().data(), expected.data());

    // A firmware starts: the notice goes, and what the firmware draws is shown.
    lcd.absence = {};
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_FALSE (view->hasCopiedFrame());
    EXPECT_EQ (view->shownFirmwareAbsence(), juce::String());
    EXPECT_EQ (view->getFramebuffer().data(), LcdFramebuffer().data());
    EXPECT_FALSE (view->copyFirmwareDisplay());

    lcd.draw (0, 0x5A);
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (shownMark (*view), 0x5A);

    // The firmware goes again (a folder that could not be started): the notice comes back.
    lcd.absence = "FIRMWARE MISSING";
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (view->shownFirmwareAbsence(), "FIRMWARE MISSING");
}

TEST_F (LcdViewTest, FollowsWritesPageChangesAndFrozenFrames)
{
    auto view = makeView();
    lcd.draw (0, 0x11);
    lcd.draw (1, 0x22);
    ASSERT_TRUE (view->copyFirmwareDisplay());
    ASSERT_EQ (shownMark (*view), 0x11);

    struct Step
    {
        const char* what;
        std::function<void (FakeLcd&)> change;
        bool redrawn;
        int mark;
    };
    const Step steps[] {
        { "the same bytes written again", [] (FakeLcd& l) { l.writeCount += 3; }, true, 0x11 },
        { "only the page changes", [] (FakeLcd& l) { l.page = 1; }, true, 0x22 },
        { "nothing changes", [] (FakeLcd&) {}, false, 0x22 },
        { "a frozen frame (generation)", [] (FakeLcd& l) { l.generation = 1; l.ram[4096] = 0x33; }, true, 0x33 },
        { "its release", [] (FakeLcd& l) { l.generation = 2; l.page = 0; }, true, 0x11 },
        { "a page request without a change", [] (FakeLcd& l) { l.pageRequest = true; }, false, 0x11 },
    };
    for (const auto& s : steps)
    {
        SCOPED_TRACE (s.what);
        s.change (lcd);
        EXPECT_EQ (view->copyFirmwareDisplay(), s.redrawn);
        EXPECT_EQ (shownMark (*view), s.mark);
    }
}

// While the processor drives the firmware to another page the frame stays; the first poll after
// the request shows the new page, and the view then waits for 300 ms of quiet, 500 ms at most.
TEST_F (LcdViewTest, HoldsDuringAPageRequestAndSettlesAfterIt)
{
    struct Poll
    {
        double at;      // ms after the request ended
        int writes;     // firmware writes just before the poll
        bool redrawn;
    };
    struct Case
    {
        const char* what;
        std::vector<Poll> polls;
    };
    const Case cases[] {
        { "quiet: follows again after 300 ms", { { 0, 0, true }, { 100, 0, false }, { 299, 0, false }, { 300, 0, false }, { 301, 1, true } } },
        { "a write restarts the 300 ms", { { 0, 0, true }, { 100, 1, false }, { 350, 0, false }, { 399, 0, false }, { 400, 0, true } } },
        { "drawing on: 500 ms at most", { { 0, 0, true }, { 100, 1, false }, { 200, 1, false }, { 300, 1, false }, { 400, 1, false }, { 499, 1, false }, { 500, 1, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        lcd = FakeLcd {};
        auto view = makeView();
        lcd.draw (0, 0x10);
        ASSERT_TRUE (view->copyFirmwareDisplay());

        // The request: the firmware draws screens of its own, the view keeps its frame.
        lcd.pageRequest = true;
        for (std::uint8_t mark : { 0x20, 0x21, 0x22 })
        {
            lcd.draw (0, mark, 40);
            lcd.now += 16.0;
            EXPECT_FALSE (view->copyFirmwareDisplay());
            EXPECT_EQ (shownMark (*view), 0x10);
        }
        lcd.page = 2;
        lcd.draw (2, 0x30);
        lcd.pageRequest = false;

        const double released = lcd.now;
        int lastMark = 0x30;
        for (const auto& poll : c.polls)
        {
            SCOPED_TRACE ("poll at " + std::to_string (poll.at));
            lcd.now = released + poll.at;
            if (poll.writes > 0)
                lcd.draw (2, (std::uint8_t) ++lastMark, poll.writes);
            const int markBefore = shownMark (*view);
            EXPECT_EQ (view->copyFirmwareDisplay(), poll.redrawn);
            EXPECT_EQ (shownMark (*view), poll.redrawn ? lastMark : markBefore);
            if (&poll == &c.polls.front())
                EXPECT_TRUE (view->isSettling());
        }
        EXPECT_FALSE (view->isSettling());
    }
}

TEST_F (LcdViewTest, SettlingEndsAtAProgramChangeOrAFrozenFrame)
{
    for (const auto& change : std::vector<std::function<void (FakeLcd&)>> { [] (FakeLcd& l) { l.program = 5; },
                                                                            [] (FakeLcd& l) { l.generation += 1; } })
    {
        lcd = FakeLcd {};
        auto view = makeView();
        lcd.draw (0, 0x10);
        ASSERT_TRUE (view->copyFirmwareDisplay());
        lcd.pageRequest = true;
        lcd.draw (0, 0x20);
        EXPECT_FALSE (view->copyFirmwareDisplay());
        lcd.pageRequest = false;
        ASSERT_TRUE (view->copyFirmwareDisplay());
        ASSERT_TRUE (view->isSettling());

        lcd.now += 50.0;
        lcd.draw (0, 0x40);
        change (lcd);
        EXPECT_TRUE (view->copyFirmwareDisplay());
        EXPECT_EQ (shownMark (*view), 0x40);
        EXPECT_FALSE (view->isSettling());
    }
}

TEST_F (LcdViewTest, APageRequestBeforeAnyFrameDoesNotHold)
{
    auto view = makeView();
    lcd.pageRequest = true;
    lcd.draw (0, 0x55);
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (shownMark (*view), 0x55);
    lcd.pageRequest = false;
    lcd.draw (0, 0x56);
    EXPECT_TRUE (view->copyFirmwareDisplay()) << "no hold was seen, so nothing settles";
    EXPECT_FALSE (view->isSettling());
}

// A copy during which the firmware went on drawing is taken once more. Its counters are the ones
// read between the two copies: a write that lands during the second copy as well is caught up
// with at the next poll instead of leaving a torn frame on a display that has gone quiet.
TEST_F (LcdViewTest, ACopyTornByTheFirmwareIsTakenAgain)
{
    auto view = makeView();
    lcd.draw (0, 0x10);
    lcd.duringCopy = [this] { lcd.page = 1; lcd.draw (1, 0x77, 5); };

    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (lcd.copies, 2);
    EXPECT_EQ (shownMark (*view), 0x77) << "the page read after the first copy is shown";
    EXPECT_FALSE (view->copyFirmwareDisplay());
    EXPECT_EQ (lcd.copies, 2);

    // Torn twice: once more at the next poll.
    lcd.draw (1, 0x70);
    lcd.duringCopy = [this]
    {
        lcd.draw (1, 0x78);
        lcd.duringCopy = [this] { lcd.draw (1, 0x79); };
    };
    EXPECT_TRUE (view->copyFirmwareDisplay());
    EXPECT_EQ (lcd.copies, 4);
    EXPECT_EQ (shownMark (*view), 0x78);
    EXPECT_TRUE (view->copyFirmwareDisplay()) << "the write during the retake is caught up with";
    EXPECT_EQ (lcd.copies, 5);
    EXPECT_EQ (shownMark (*view), 0x79);
    EXPECT_FALSE (view->copyFirmwareDisplay());
}

//==================================================================================================
// Painting

class LcdPaintTest : public LcdViewTest
{
protected:
    // Lights the dots for which `lit` holds and lets the view copy them.
    void show (WaveLcdComponent& view, const std::function<bool (int x, int y)>& lit)
    {
        lcd.ram.fill (0);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 480; ++x)
                if (lit (x, y))
                    lcd.ram[(std::size_t) y * 64 + (std::size_t) x / 8] |= static_cast<std::uint8_t> (0x80 >> (x % 8));
        lcd.writeCount += 1;
        ASSERT_TRUE (view.copyFirmwareDisplay());
    }

    static juce::Image paint (WaveLcdComponent& view, int width, int height, float scale = 1.0f)
    {
        view.setBounds (0, 0, width, height);
        return view.createComponentSnapshot (view.getLocalBounds(), true, scale);
    }

    // Colours equal but for the rounding of premultiplied pixels.
    static ::testing::AssertionResult sameColour (juce::Colour a, juce::Colour b)
    {
        const auto off = [] (juce::uint8 x, juce::uint8 y) { return std::abs ((int) x - (int) y) > 1; };
        if (off (a.getAlpha(), b.getAlpha()) || off (a.getRed(), b.getRed()) || off (a.getGreen(), b.getGreen())
            || off (a.getBlue(), b.getBlue()))
            return ::testing::AssertionFailure() << a.toDisplayString (true) << " is not " << b.toDisplayString (true);
        return ::testing::AssertionSuccess();
    }

    // How much of a pixel is covered by lit dots: 0 the bare background, 1 a fully lit dot.
    static float ink (const juce::Image& image, int x, int y)
    {
        const auto background = juce::Colour (WaveLcdComponent::backgroundColour);
        const auto full = background.overlaidWith (juce::Colour (WaveLcdComponent::litDotColour));
        const float g = image.getPixelAt (x, y).getFloatGreen();
        return (background.getFloatGreen() - g) / (background.getFloatGreen() - full.getFloatGreen());
    }
};

// The view's sizes at the window's usual scales (the LCD glass is 448 x 70 panel units): 0.45 on
// a 1024 x 768 screen, 0.58 on 1366 x 768, 0.82 on 1920 x 1080, the panel's own size, and twice
// it; and at twice the size on a screen of double density.
struct ViewSize
{
    const char* what;
    int width, height;
    float scale = 1.0f;
};
const ViewSize viewSizes[] {
    { "0.45", 202, 32 }, { "0.58", 260, 41 }, { "0.82", 367, 57 }, { "1", 448, 70 },
    { "1.5", 672, 105 }, { "2", 896, 140 }, { "2 at density 2", 896, 140, 2.0f },
};

// The dots' area in the painted pixels of a view of this size.
juce::Rectangle<float> paintedArea (const ViewSize& size)
{
    return WaveLcdComponent::dotArea ({ std::round ((float) size.width * size.scale), std::round ((float) size.height * size.scale) });
}

// The glass keeps a margin all round, and the dots are square: the 480 x 64 picture fills the
// widest area of their proportions inside it, centred, and nothing is painted outside it.
TEST_F (LcdPaintTest, TheDotsAreSquareInsideTheGlasssMargin)
{
    auto view = makeView();
    show (*view, [] (int, int) { return true; });
    for (const auto& size : viewSizes)
    {
        SCOPED_TRACE (size.what);
        const auto image = paint (*view, size.width, size.height, size.scale);
        const auto area = paintedArea (size);
        const float margin = WaveLcdComponent::glassMargin * (float) image.getHeight();
        EXPECT_NEAR (area.getWidth() / area.getHeight(), 7.5f, 1.0e-3f);
        EXPECT_GE (area.getY(), margin - 1.0e-3f);
        EXPECT_GE (area.getX(), margin - 1.0e-3f);
        EXPECT_NEAR (area.getX(), (float) image.getWidth() - area.getRight(), 1.0e-3f);
        EXPECT_NEAR (area.getY(), (float) image.getHeight() - area.getBottom(), 1.0e-3f);

        // Inked pixels lie inside the area (a pixel it touches), and its corners are inked.
        const auto touched = area.getSmallestIntegerContainer();
        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                if (! touched.contains (x, y))
                    ASSERT_EQ (ink (image, x, y), 0.0f) << "the margin at " << x << ", " << y;
        const float pitch = area.getWidth() / 480.0f;
        EXPECT_GT (ink (image, (int) (area.getX() + 0.5f * pitch), (int) (area.getY() + 0.5f * pitch)), 0.5f);
        EXPECT_GT (ink (image, (int) (area.getRight() - 0.5f * pitch), (int) (area.getBottom() - 0.5f * pitch)), 0.5f);
        EXPECT_GE (touched.getX(), 2) << "no dot at the glass's edge";
        EXPECT_GE (touched.getY(), 2);
    }
}

// From one pixel per dot on, the picture is the firmware's exactly: each dot is its own pixels,
// fully inked when lit, bare when dark, whatever its neighbours.
TEST_F (LcdPaintTest, FromOnePixelPerDotEveryDotShowsExactly)
{
    auto view = makeView();
    const auto lit = [] (int x, int y) { return ((x * 7 + y * 13) % 5 == 0) != ((x + y) % 3 == 0); };
    show (*view, lit);
    for (const auto& size : viewSizes)
    {
        const auto area = paintedArea (size);
        const float pitch = area.getWidth() / 480.0f;
        if (pitch < 1.0f)
            continue;
        SCOPED_TRACE (std::string (size.what) + ", " + std::to_string (pitch) + " pixels per dot");
        const auto image = paint (*view, size.width, size.height, size.scale);
        for (int y = 0; y < 64; ++y)
            for (int x = 0; x < 480; ++x)
            {
                const int px = (int) std::floor (area.getX() + (x + 0.5f) * pitch);
                const int py = (int) std::floor (area.getY() + (y + 0.5f) * pitch);
                ASSERT_NEAR (ink (image, px, py), lit (x, y) ? 1.0f : 0.0f, 0.02f) << "dot " << x << ", " << y;
            }
    }
}

// From two pixels per dot on, dots stand apart as on the glass: between two lit neighbours, across
// and down, at least one pixel is bare.
TEST_F (LcdPaintTest, FromTwoPixelsPerDotNeighbouringDotsHaveAGap)
{
    auto view = makeView();
    show (*view, [] (int, int) { return true; });
    for (const auto& size : viewSizes)
    {
        const auto area = paintedArea (size);
        const float pitch = area.getWidth() / 480.0f;
        if (pitch < 2.0f)
            continue;
        SCOPED_TRACE (std::string (size.what) + ", " + std::to_string (pitch) + " pixels per dot");
        const auto image = paint (*view, size.width, size.height, size.scale);

        const auto centre = [&] (float origin, int dot) { return (int) std::floor (origin + (dot + 0.5f) * pitch); };
        const int row = centre (area.getY(), 31), column = centre (area.getX(), 240);
        for (int x = 0; x + 1 < 480; ++x)
        {
            float barest = 1.0f;
            for (int p = centre (area.getX(), x); p <= centre (area.getX(), x + 1); ++p)
                barest = std::min (barest, ink (image, p, row));
            ASSERT_LT (barest, 0.02f) << "between dots " << x << " and " << x + 1;
        }
        for (int y = 0; y + 1 < 64; ++y)
        {
            float barest = 1.0f;
            for (int q = centre (area.getY(), y); q <= centre (area.getY(), y + 1); ++q)
                barest = std::min (barest, ink (image, column, q));
            ASSERT_LT (barest, 0.02f) << "between rows " << y << " and " << y + 1;
        }
    }
}

// Below a pixel per dot the picture cannot be exact, but it stays legible: a stroke one dot wide,
// across or down, shows in full contrast where it falls within one pixel and at least in half
// where it is split between two (an average of the dots over their cells never gives it more than
// its share of a pixel, 0.45 at half size: a pale grey), and a lone dot shows too.
TEST_F (LcdPaintTest, BelowAPixelPerDotEveryStrokeStillShowsDark)
{
    auto view = makeView();
    for (const auto& size : viewSizes)
    {
        const auto area = paintedArea (size);
        const float pitch = area.getWidth() / 480.0f;
        if (pitch >= 1.0f)
            continue;
        SCOPED_TRACE (std::string (size.what) + ", " + std::to_string (pitch) + " pixels per dot");

        const auto darkestAcross = [&] (const juce::Image& image, int py)
        {
            float darkest = 0.0f;
            for (int p = 0; p < image.getWidth(); ++p)
                darkest = std::max (darkest, ink (image, p, py));
            return darkest;
        };
        const int middle = (int) std::floor (area.getCentreY());
        float weakest = 1.0f, strongest = 0.0f;
        for (int x = 0; x < 480; x += 3)
        {
            show (*view, [x] (int column, int) { return column == x; });
            const float darkest = darkestAcross (paint (*view, size.width, size.height, size.scale), middle);
            EXPECT_GE (darkest, 0.5f) << "column " << x;
            weakest = std::min (weakest, darkest);
            strongest = std::max (strongest, darkest);
        }
        for (int y = 0; y < 64; ++y)
        {
            show (*view, [y] (int, int row) { return row == y; });
            const auto image = paint (*view, size.width, size.height, size.scale);
            float darkest = 0.0f;
            for (int q = 0; q < image.getHeight(); ++q)
                darkest = std::max (darkest, ink (image, (int) area.getCentreX(), q));
            EXPECT_GE (darkest, 0.5f) << "row " << y;
            weakest = std::min (weakest, darkest);
            strongest = std::max (strongest, darkest);
        }
        EXPECT_GE (strongest, 0.98f);
        std::cout << size.what << ": a stroke one dot wide shows " << weakest << " to " << strongest << " of full contrast\n";
        for (const auto& [x, y] : { std::pair { 0, 0 }, { 101, 17 }, { 240, 31 }, { 479, 63 } })
        {
            show (*view, [x = x, y = y] (int column, int row) { return column == x && row == y; });
            const auto image = paint (*view, size.width, size.height, size.scale);
            float darkest = 0.0f;
            for (int q = 0; q < image.getHeight(); ++q)
                darkest = std::max (darkest, darkestAcross (image, q));
            EXPECT_GE (darkest, 0.25f) << "the lone dot " << x << ", " << y;
        }
    }
}

TEST_F (LcdPaintTest, PaintsTheBackgroundAndLitDotsInTheirColours)
{
    auto view = makeView();
    auto image = paint (*view, 448, 70);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 448; ++x)
            ASSERT_EQ (image.getPixelAt (x, y).getARGB(), WaveLcdComponent::backgroundColour) << "no frame yet";

    // The left half lit, the right half dark, at about three pixels per dot.
    show (*view, [] (int x, int) { return x < 240; });
    image = paint (*view, 1500, 225);
    const auto area = WaveLcdComponent::dotArea ({ 1500.0f, 225.0f });
    const float pitch = area.getWidth() / 480.0f;
    ASSERT_GE (pitch, 2.5f);
    const auto full = juce::Colour (WaveLcdComponent::backgroundColour).overlaidWith (juce::Colour (WaveLcdComponent::litDotColour));
    const auto dotCentre = [&] (int x, int y)
    {
        return juce::Point<int> ((int) std::floor (area.getX() + (x + 0.5f) * pitch), (int) std::floor (area.getY() + (y + 0.5f) * pitch));
    };
    for (const auto& [x, y] : { std::pair { 0, 0 }, { 239, 63 }, { 100, 30 } })
        EXPECT_TRUE (sameColour (image.getPixelAt (dotCentre (x, y).x, dotCentre (x, y).y), full)) << x << ", " << y;
    for (const auto& [x, y] : { std::pair { 240, 0 }, { 479, 63 } })
        EXPECT_EQ (image.getPixelAt (dotCentre (x, y).x, dotCentre (x, y).y).getARGB(), WaveLcdComponent::backgroundColour);

    // The 480 x 64 rendering: the dot colour on lit dots, transparent elsewhere.
    const auto& dots = view->getImage();
    ASSERT_EQ (dots.getWidth(), 480);
    ASSERT_EQ (dots.getHeight(), 64);
    EXPECT_TRUE (sameColour (dots.getPixelAt (0, 0), juce::Colour (WaveLcdComponent::litDotColour)));
    EXPECT_EQ (dots.getPixelAt (240, 0).getAlpha(), 0);
}

} // namespace
} // namespace wave::test
