/*
 * Paints the editor's metal surfaces in code: brushed panels, plates, screws, lights, sunken
 * fields and round knob caps. The brushed textures and the knob caps are costly to make, so they
 * are kept in objects that callers share. Such an object lives only while somebody holds the
 * pointer from shared(); once the last holder lets go, the next use makes the pictures again. The
 * drawing functions keep no state of their own and paint layer over layer into the given context,
 * so the order of their steps is part of the result.
 */
#include "editor/look/MetalRendering.h"

#include "editor/look/Palette.h"

#include <cmath>

namespace orvex::metal
{
namespace
{
constexpr int textureSize = 512;
constexpr juce::int64 brushSeed = 175836177;
constexpr int brushLines = 2400;
constexpr int specks = 9000;

const juce::Colour outlineDark{ 0xff0b1012u };

// Replaces the colour's own alpha rather than scaling it, so a colour that is already translucent
// loses its old value.
juce::Colour alphaOf (juce::Colour colour, float alpha)
{
    return colour.withAlpha (alpha);
}

/** Lock or create: a strong reference to the slot's living object, or a new one stored in the slot. */
template <typename Object>
std::shared_ptr<Object> lockOrCreate (juce::SpinLock& lock, std::weak_ptr<Object>& slot)
{
    // Held while the object is built too, so two threads can never each create one. The slot is
    // weak and does not keep the object alive.
    const juce::SpinLock::ScopedLockType hold (lock);
    auto object = slot.lock();

    if (object == nullptr)
    {
        object = std::make_shared<Object>();
        slot = object;
    }

    return object;
}
} // namespace

// The strength scales only the brush lines, not the specks. A line's alpha runs from 0.2 to just
// under 1.3 times the strength: with 0.042 that is about 0.008 to 0.055.
juce::Image makeBrushedTexture (juce::uint32 topArgb, juce::uint32 bottomArgb, float strength)
{
    juce::Image image (juce::Image::RGB, textureSize, textureSize, true);

    {
        // The inner scope ends the graphics context, and with it any pending drawing, before the
        // image is returned.
        juce::Graphics g (image);
        const auto size = (float) textureSize;
        g.setGradientFill (juce::ColourGradient (juce::Colour (topArgb), 0.0f, 0.0f, juce::Colour (bottomArgb), 0.0f, size, false));
        g.fillAll();

        // A fresh generator on every call: equal arguments give equal pixels on every run.
        juce::Random random (brushSeed);

        // Each value is drawn in its own statement: the order of draws fixes the pattern.
        for (int i = 0; i < brushLines; ++i)
        {
            // nextFloat() stays below 1, so the column is 0 to 511. With 2400 lines on 512
            // columns, several fall on the same column and their tints add up.
            const auto x = random.nextFloat() * size;
            const auto alpha = (random.nextFloat() * 1.1f + 0.2f) * strength;
            const auto light = random.nextBool();
            g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (alpha));
            g.drawVerticalLine ((int) x, 0.0f, size);
        }

        for (int i = 0; i < specks; ++i)
        {
            const auto x = random.nextFloat() * size;
            const auto y = random.nextFloat() * size;
            const auto alpha = random.nextFloat() * 0.025f;
            const auto light = random.nextBool();
            g.setColour ((light ? juce::Colours::white : juce::Colours::black).withAlpha (alpha));
            g.fillRect (juce::Rectangle<float> (x, y, 1.0f, 1.0f));
        }
    }

    return image;
}

juce::Image makeBrushedTexture (juce::Colour top, juce::Colour bottom, float strength)
{
    return makeBrushedTexture (top.getARGB(), bottom.getARGB(), strength);
}

// Both textures come from the same seed, so their lines and specks sit in the same places; only
// the gradient and the strength of the lines differ.
Textures::Textures()
    : panelImage (makeBrushedTexture (palette::panelLight, palette::panelDark, 0.042f))
    , darkImage (makeBrushedTexture (palette::panel, palette::panelDark.darker (0.32f), 0.055f))
{
}

std::shared_ptr<Textures> Textures::shared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<Textures> slot;
    return lockOrCreate (lock, slot);
}

juce::Image panelTexture()
{
    // The pointer is dropped at the end of this statement, but the returned image shares the
    // pixels and stays valid. If nobody else holds the Textures object, every call draws both
    // textures again.
    return Textures::shared()->panelImage;
}

juce::Image darkTexture()
{
    return Textures::shared()->darkImage;
}

void drawPanelBackground (juce::Graphics& g, const juce::Rectangle<float>& area)
{
    const auto left = area.getX();
    const auto top = area.getY();
    const auto right = area.getRight();
    const auto bottom = area.getBottom();
    const auto cx = area.getCentreX();
    const auto cy = area.getCentreY();

    juce::Path path;
    path.addRoundedRectangle (area, 12.0f);

    g.saveState();
    // Keeps the texture and the three rectangular shading fills below out of the rounded corners.
    g.reduceClipRegion (path);

    // JUCE draws an image with the context's current opacity, so the colour set before this call
    // affects the texture.
    g.drawImage (panelTexture(), area, juce::RectanglePlacement::stretchToFit, false);

    g.setGradientFill (
        juce::ColourGradient (alphaOf (juce::Colours::white, 0.07f), cx, top, alphaOf (juce::Colours::black, 0.3f), cx, bottom, false));
    g.fillRect (area);

    g.setGradientFill (
        juce::ColourGradient (alphaOf (palette::accent, 0.04f), left, top, alphaOf (palette::accent, 0.0f), right, bottom, false));
    g.fillRect (area);

    // A radial shade, clear in the centre and full at half the width. On an area of 800 by 400 the
    // radius is 400: the middle of the top edge, 200 away, gets about 0.11, and the corners get
    // the full 0.22.
    g.setGradientFill (
        juce::ColourGradient (alphaOf (juce::Colours::black, 0.0f), cx, cy, alphaOf (juce::Colours::black, 0.22f), left, cy, true));
    g.fillRect (area);

    // The clip has to go before the outline is stroked, or it would cut off the outer half of each
    // line.
    g.restoreState();

    g.setColour (alphaOf (palette::plateTop, 0.85f));
    g.strokePath (path, juce::PathStrokeType (1.6f));
    // Narrower than the light stroke beneath it, so 0.3 of that one shows on either side.
    g.setColour (outlineDark);
    g.strokePath (path, juce::PathStrokeType (1.0f));

    drawScrew (g, { left + 12.0f, top + 12.0f }, 6.5f);
    drawScrew (g, { left + 12.0f, bottom - 12.0f }, 6.5f);
    drawScrew (g, { right - 12.0f, top + 12.0f }, 6.5f);
    drawScrew (g, { right - 12.0f, bottom - 12.0f }, 6.5f);
}

void drawPlate (juce::Graphics& g, const juce::Rectangle<float>& area, float cornerSize, bool raised)
{
    const auto c = cornerSize;

    if (raised)
    {
        // Four growing layers make a soft shadow: they grow by 1.6, 3.2, 4.8 and 6.4 while the
        // alpha falls from 0.09 to 0.0225. Each moves down by half its growth, so the shadow
        // reaches 9.6 below the area but only 3.2 above it.
        for (int i = 0; i < 4; ++i)
        {
            const auto grow = 1.6f * (float) (i + 1);
            g.setColour (alphaOf (juce::Colours::black, 0.09f * (1.0f - 0.25f * (float) i)));
            g.fillRoundedRectangle (area.expanded (grow).translated (0.0f, grow / 2.0f), c + grow);
        }
    }

    juce::Path path;
    path.addRoundedRectangle (area, c);

    const auto topColour = raised ? palette::plateTop : palette::panel;
    const auto bottomColour = raised ? palette::panelDark : palette::panelDark.darker (0.35f);
    g.setGradientFill (
        juce::ColourGradient (topColour, area.getCentreX(), area.getY(), bottomColour, area.getCentreX(), area.getBottom(), false));
    g.fillPath (path);

    // The edge lines stop short of the corners, where a straight line would leave the curve.
    const auto lineLeft = area.getX() + 0.6f * c;
    const auto lineRight = area.getRight() - 0.6f * c;

    g.setColour (alphaOf (juce::Colours::white, raised ? 0.14f : 0.07f));
    g.drawLine (lineLeft, area.getY() + 1.0f, lineRight, area.getY() + 1.0f, 1.4f);

    g.setColour (alphaOf (juce::Colours::black, 0.55f));
    g.drawLine (lineLeft, area.getBottom() - 1.4f, lineRight, area.getBottom() - 1.4f, 1.4f);

    g.setColour (alphaOf (outlineDark, 0.85f));
    g.drawRoundedRectangle (area.reduced (0.75f), c, 1.2f);
}

void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius)
{
    const auto head = juce::Rectangle<float> (2.0f * radius, 2.0f * radius).withCentre (centre);

    g.setColour (alphaOf (juce::Colours::black, 0.25f));
    g.fillEllipse (head.expanded (1.4f).translated (0.0f, 0.6f));

    g.setGradientFill (juce::ColourGradient (palette::metalLight, head.getTopLeft(), palette::metalDark, head.getBottomRight(), false));
    g.fillEllipse (head);

    g.setColour (juce::Colour (0xff585f66u));
    g.drawEllipse (head.reduced (0.4f), 0.9f);

    // Hexagon socket: the first vertex straight up, the others clockwise on screen.
    juce::Path socket;
    const auto distance = 0.55f * radius;

    for (int k = 0; k < 6; ++k)
    {
        // Y grows downwards, so the quarter turn taken off puts vertex 0 above the centre: with
        // radius 6.5 it lies 3.575 higher.
        const auto angle = (float) k * juce::MathConstants<float>::twoPi / 6.0f - juce::MathConstants<float>::halfPi;
        const juce::Point<float> vertex (centre.x + distance * std::cos (angle), centre.y + distance * std::sin (angle));

        if (k == 0)
            socket.startNewSubPath (vertex);
        else
            socket.lineTo (vertex);
    }

    socket.closeSubPath();

    g.setColour (juce::Colour (0xff2a2d31u));
    g.fillPath (socket);
    g.setColour (alphaOf (juce::Colours::white, 0.25f));
    g.strokePath (socket, juce::PathStrokeType (0.8f));
}

void drawLed (juce::Graphics& g, const juce::Rectangle<float>& area, bool on)
{
    const auto c = area.getCentre();
    const auto rad = juce::jmin (area.getWidth(), area.getHeight()) / 2.0f;

    if (on)
    {
        // The glow fades out at 2.4 radii, inside the ellipse that ends at 2.6 on a square area,
        // so no rim shows. A light 10 wide fades out at 12 and is filled to 13.
        g.setGradientFill (juce::ColourGradient (alphaOf (palette::accentBright, 0.55f), c.x, c.y, alphaOf (palette::accent, 0.0f),
                                                 c.x + 2.4f * rad, c.y, true));
        g.fillEllipse (area.expanded (1.6f * rad));
    }

    g.setColour (juce::Colour (0xff0b1112u));
    g.fillEllipse (area.expanded (0.8f));

    const auto from = on ? palette::accentBright.brighter (0.5f) : palette::ledOff.brighter (0.0f);
    const auto to = on ? palette::accentBright.darker (0.2f) : palette::ledOff.darker (0.1f);
    g.setGradientFill (juce::ColourGradient (from, c.x - 0.3f * rad, c.y - 0.4f * rad, to, c.x + 0.4f * rad, c.y + 0.5f * rad, false));
    g.fillEllipse (area);
}

void drawInset (juce::Graphics& g, const juce::Rectangle<float>& area, float cornerSize)
{
    const auto c = cornerSize;

    juce::Path path;
    path.addRoundedRectangle (area, c);

    g.setColour (alphaOf (juce::Colours::black, 0.4f));
    // The corner grows by the same 1.5 as the area, which keeps the rim even around the curve.
    g.fillRoundedRectangle (area.expanded (1.5f).translated (0.0f, 1.0f), c + 1.5f);

    g.setGradientFill (juce::ColourGradient (palette::insetTop, area.getCentreX(), area.getY(), palette::insetBottom, area.getCentreX(),
                                             area.getBottom(), false));
    g.fillPath (path);

    const auto lineLeft = area.getX() + 0.5f * c;
    const auto lineRight = area.getRight() - 0.5f * c;

    g.setColour (alphaOf (juce::Colours::black, 0.65f));
    g.drawLine (lineLeft, area.getY() + 1.5f, lineRight, area.getY() + 1.5f, 2.0f);

    g.setColour (alphaOf (palette::accent, 0.16f));
    g.drawLine (lineLeft, area.getY() + 2.5f, lineRight, area.getY() + 2.5f, 1.0f);

    g.setColour (juce::Colour (0xff3f4b4du));
    g.drawRoundedRectangle (area, c, 1.2f);
}

// The lock guards only the finding or creating of the object. get() takes no lock, so calls on the
// shared object must not overlap.
std::shared_ptr<KnobCaps> KnobCaps::shared()
{
    static juce::SpinLock lock;
    static std::weak_ptr<KnobCaps> slot;
    return lockOrCreate (lock, slot);
}

// Renders a cap once per pixel size and then answers from the map. A size of zero or less gives a
// null image and stores nothing, which also keeps the division by the radius valid.
juce::Image KnobCaps::get (int size)
{
    if (size <= 0)
        return {};

    if (const auto found = caps.find (size); found != caps.end())
        return found->second;

    juce::Image image (juce::Image::ARGB, size, size, true);

    {
        const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::writeOnly);
        const auto a = (float) size / 2.0f;

        for (int i = 0; i < size; ++i)
        {
            // Measures from the pixel's centre, so the cap is symmetric: for size 4 the rows lie
            // at -0.75, -0.25, 0.25 and 0.75.
            const auto y = ((float) i + 0.5f - a) / a;

            for (int j = 0; j < size; ++j)
            {
                const auto x = ((float) j + 0.5f - a) / a;
                const auto r = std::sqrt (x * x + y * y);

                if (r > 1.0f)
                    continue; // stays transparent

                // The angle jumps at half a turn, but the shading uses only whole multiples of it
                // inside cosines, so no seam appears.
                const auto t = std::atan2 (y, x);

                // Two broad highlights (cos 2t), four weaker ones (cos 4t) and fine turned rings (sin).
                const auto d = 0.2f * std::cos (2.0f * t - 0.8f) + 0.68f + 0.065f * std::cos (4.0f * t + 0.5f) - 0.08f * r +
                               0.005f * std::sin (a * r * 3.8f);

                // Softens the edge over one pixel.
                const auto alpha = juce::jmin (1.0f, (1.0f - r) * a);

                // The brightness stays between 0.33 and 0.95, so no channel is clipped. Red and
                // green are scaled down slightly for a cool tint. The column comes first, then the
                // row.
                pixels.setPixelColour (j, i, juce::Colour::fromFloatRGBA (0.97f * d, 0.985f * d, d, alpha));
            }
        }
    }

    // The returned image shares its pixels with the cached one, so callers must not draw into it.
    return caps.emplace (size, image).first->second;
}
} // namespace orvex::metal
