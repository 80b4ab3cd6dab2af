#pragma once

// Drawing helpers of the brushed-metal look: the procedural brushed texture and its process-wide pair,
// the panel background, plates, screw heads, lamps, a recessed well and the cache of knob-cap images.
// Everything here runs on the message thread, except that the shared slots are guarded by spin locks.

#include <JuceHeader.h>

#include <map>
#include <memory>

namespace orvex::metal
{
/** A 512 x 512 RGB image of brushed metal: a vertical gradient from top to bottom with 2400 vertical
    brush lines and 9000 faint specks drawn from a fixed seed, so equal arguments give equal pixels. */
juce::Image makeBrushedTexture (juce::uint32 topArgb, juce::uint32 bottomArgb, float strength);
juce::Image makeBrushedTexture (juce::Colour top, juce::Colour bottom, float strength);

/** The pair of panel textures. Both use the same seed, so their brush lines lie at the same places. */
struct Textures
{
    juce::Image panelImage; // the lighter panel texture
    juce::Image darkImage;  // a darker one

    Textures();

    /** The living instance, or a new one when no user holds one. The slot never keeps it alive. */
    static std::shared_ptr<Textures> shared();
};

/** The shared panel texture's image (sharing its pixels); holds the textures only during the call. */
juce::Image panelTexture();
/** The shared dark texture's image (sharing its pixels); holds the textures only during the call. */
juce::Image darkTexture();

/** The editor's panel: the stretched texture with shade, tint and vignette inside a rounded outline,
    and four screws in the corners. */
void drawPanelBackground (juce::Graphics& g, const juce::Rectangle<float>& area);

/** A metal plate with a rounded outline; a raised plate also casts a soft shadow. */
void drawPlate (juce::Graphics& g, const juce::Rectangle<float>& area, float cornerSize, bool raised);

/** A screw head with a hexagon socket, of the given radius, centred on centre. */
void drawScrew (juce::Graphics& g, juce::Point<float> centre, float radius);

/** A round lamp filling the area; a lit one glows beyond it. */
void drawLed (juce::Graphics& g, const juce::Rectangle<float>& area, bool on);

/** A recessed well with a dark gradient, an inner shadow and a teal reflection. */
void drawInset (juce::Graphics& g, const juce::Rectangle<float>& area, float cornerSize);

/** Rendered turned-metal knob caps, by edge length. */
struct KnobCaps
{
    std::map<int, juce::Image> caps;

    /** The living instance, or a new empty one when no user holds one. The slot never keeps it alive. */
    static std::shared_ptr<KnobCaps> shared();

    /** The ARGB cap of size x size pixels, rendered on first use and shared afterwards. A size of zero
        or less gives a null image (drawing it draws nothing) and is not cached. */
    juce::Image get (int size);
};
} // namespace orvex::metal
