#pragma once

// Pixel helpers for the look's tests: images to paint into, pixel reads, and the folder where the
// tests leave PNG snapshots for a person to open.

#include <JuceHeader.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace orvex::test
{
/** An ARGB image filled with the colour (transparent by default). */
inline juce::Image makeCanvas (int width, int height, juce::Colour fill = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, width, height, true);
    if (!fill.isTransparent())
        image.clear (image.getBounds(), fill);
    return image;
}

/** Largest difference of one channel (alpha included) between two colours. */
inline int channelDistance (juce::Colour a, juce::Colour b)
{
    return juce::jmax (std::abs ((int) a.getRed() - (int) b.getRed()), std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()), std::abs ((int) a.getAlpha() - (int) b.getAlpha()));
}

/** The opaque colour seen when `over` with the alpha is composited on the opaque `under`. */
inline juce::Colour blend (juce::Colour under, juce::Colour over, float alpha)
{
    auto mix = [alpha] (juce::uint8 u, juce::uint8 o)
    { return (juce::uint8) juce::roundToInt ((float) u + ((float) o - (float) u) * alpha); };
    return juce::Colour (mix (under.getRed(), over.getRed()), mix (under.getGreen(), over.getGreen()),
                         mix (under.getBlue(), over.getBlue()));
}

/** FNV-1a over every pixel's ARGB value, row by row. */
inline std::uint64_t pixelChecksum (const juce::Image& image)
{
    std::uint64_t hash = 1469598103934665603ull;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
        {
            const auto argb = image.getPixelAt (x, y).getARGB();
            for (int byte = 0; byte < 4; ++byte)
            {
                hash ^= (argb >> (8 * byte)) & 0xffu;
                hash *= 1099511628211ull;
            }
        }
    return hash;
}

inline bool samePixels (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return false;
    return true;
}

/** Where the look's tests keep their PNGs (in the build tree). */
inline juce::File snapshotFolder()
{
    const juce::File folder (ORVEX_LOOK_SNAPSHOT_DIR);
    folder.createDirectory();
    return folder;
}

inline bool writePng (const juce::Image& image, const juce::String& fileName)
{
    const auto file = snapshotFolder().getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}
} // namespace orvex::test
