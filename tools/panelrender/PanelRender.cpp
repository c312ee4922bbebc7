// Renders the built-in panel picture to PNG files with JUCE's software renderer, so the panel
// can be looked at without a display or a host:
//
//   vantrel_panel_render <output folder> [width [x y w h]]
//
// writes <folder>/panel.png, the picture alone, and <folder>/panel-preview.png, the picture with
// the small knob, button, fader-cap and LED pictures drawn where the editor draws them in its
// resting state (knobs centred, faders down, LEDs dark). Width defaults to 2338 pixels. Given a
// rectangle in panel units, it also writes <folder>/panel-detail.png, that part of the preview.

#include "plugin/editor/PanelRegions.h"
#include "plugin/processor/PanelTables.h"

#include <WaveAssets.h>

#include <cstdio>

namespace
{

using namespace wave::panel;

std::unique_ptr<juce::Drawable> drawableFrom (const char* svgText)
{
    if (auto xml = juce::parseXML (juce::String::fromUTF8 (svgText)))
        return juce::Drawable::createFromSVG (*xml);

    return nullptr;
}

// The picture's view box, which is what the panel coordinates refer to (its drawn content can
// be smaller).
juce::Rectangle<float> viewBoxOf (const juce::Drawable& d)
{
    if (auto* composite = dynamic_cast<const juce::DrawableComposite*> (&d))
        return composite->getContentArea();

    return d.getDrawableBounds();
}

// Draws a small picture fitted into a square or box centred on a panel point, turned by angle.
void drawAt (juce::Graphics& g, const juce::Drawable* d, juce::Point<float> centre, float width, float height,
             float scale, float angle = 0.0f)
{
    if (d == nullptr)
        return;

    const auto box = viewBoxOf (*d);
    const auto target = juce::Rectangle<float> (width, height).withCentre (centre);
    const auto fit = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit).getTransformToFit (box, target);
    d->draw (g, 1.0f, fit.rotated (angle, centre.x, centre.y).scaled (scale));
}

bool writePng (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat png;
    return out.openedOk() && png.writeImageToStream (image, out) && (out.flush(), out.getStatus().wasOk());
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2 && argc != 3 && argc != 7)
    {
        std::fprintf (stderr, "usage: %s <output folder> [width [x y w h]]\n", argv[0]);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;

    const auto folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));
    const int width = argc >= 3 ? juce::String (argv[2]).getIntValue() : 2338;

    if (width < 100 || width > 8 * 2338 || ! folder.createDirectory())
    {
        std::fprintf (stderr, "panel render: a width of 100..18704 pixels and a folder that can be made are needed\n");
        return 2;
    }

    const auto panelXml = juce::parseXML (juce::String::fromUTF8 (WaveAssets::VantrelPanel_svg));
    const auto panel = panelXml != nullptr ? juce::Drawable::createFromSVG (*panelXml) : nullptr;

    if (panel == nullptr)
    {
        std::fprintf (stderr, "panel render: the built-in panel picture does not parse\n");
        return 1;
    }

    const float scale = static_cast<float> (width) / pictureWidth;
    const int height = juce::roundToInt (pictureHeight * scale);
    const auto toImage = juce::RectanglePlacement (juce::RectanglePlacement::stretchToFit)
                             .getTransformToFit (viewBoxOf (*panel), { 0.0f, 0.0f, static_cast<float> (width), static_cast<float> (height) });

    juce::Image picture (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
    {
        juce::Graphics g (picture);
        g.fillAll (juce::Colours::black);
        panel->draw (g, 1.0f, toImage);
    }

    // The resting editor on top of the picture.
    juce::Image preview = picture.createCopy();
    {
        juce::Graphics g (preview);
        const auto layout = parsePanelRegions (*panelXml);

        const auto slider = drawableFrom (WaveAssets::Slider_svg);
        const auto darkKnob = drawableFrom (WaveAssets::Knob1_svg);
        const auto largeKnob = drawableFrom (WaveAssets::Knob_red_large1_svg);
        const auto round = drawableFrom (WaveAssets::button_round_svg);
        const auto vertical = drawableFrom (WaveAssets::button_vertical_svg);
        const auto edit = drawableFrom (WaveAssets::button_edit_svg);
        const auto ledOff = drawableFrom (WaveAssets::LED_OFF_svg);

        for (const auto& r : layout.regions)
        {
            if (r.isRoundGrey)
                drawAt (g, round.get(), r.centre, 30.0f, 30.0f, scale);
            else if (r.isVertical)
                drawAt (g, vertical.get(), r.centre, 30.0f, 61.0f, scale);
            else if (r.isFader)
                drawAt (g, slider.get(), { r.centre.x, r.faderBottom }, 26.0f, 50.0f, scale);
        }

        for (const auto c : layout.editButtonCentres)
            drawAt (g, edit.get(), c, 65.0f, 65.0f, scale);

        for (const auto& k : knobLayout)
        {
            const juce::Point<float> c { k.x + upperPanelLeft, k.y };

            if (k.artwork == KnobArtwork::largeRedKnob)
                drawAt (g, largeKnob.get(), c, 90.0f, 90.0f, scale);
            else
                drawAt (g, darkKnob.get(), c, 34.0f, 34.0f, scale);
        }

        for (const auto& led : layout.leds)
            drawAt (g, ledOff.get(), { led.x, led.y }, 6.0f, 6.0f, scale);
    }

    const auto panelFile = folder.getChildFile ("panel.png");
    const auto previewFile = folder.getChildFile ("panel-preview.png");

    if (! writePng (picture, panelFile) || ! writePng (preview, previewFile))
    {
        std::fprintf (stderr, "panel render: cannot write the PNG files in %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    if (argc == 7)
    {
        const juce::Rectangle<float> detail { juce::String (argv[3]).getFloatValue(), juce::String (argv[4]).getFloatValue(),
                                              juce::String (argv[5]).getFloatValue(), juce::String (argv[6]).getFloatValue() };
        const auto pixels = (detail * scale).getSmallestIntegerContainer().getIntersection (preview.getBounds());

        if (pixels.isEmpty() || ! writePng (preview.getClippedImage (pixels).createCopy(), folder.getChildFile ("panel-detail.png")))
        {
            std::fprintf (stderr, "panel render: the detail rectangle lies outside the panel or cannot be written\n");
            return 1;
        }
    }

    std::printf ("%s\n%s\n", panelFile.getFullPathName().toRawUTF8(), previewFile.getFullPathName().toRawUTF8());
    return 0;
}
