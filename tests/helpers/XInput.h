#pragma once

// Real mouse input for editor tests under an X server (Xvfb): moves, clicks, double-clicks and drags
// go through the X server with its XTest extension, modifier keys held as real key presses, so a
// window gets them exactly as it gets a user's. Each action runs the JUCE message loop afterwards
// until the events have been handled.

#include <JuceHeader.h>

namespace orvex::test
{
class XInput
{
public:
    /** Modifier keys held during an action; combine with |. */
    enum Modifier
    {
        noModifiers = 0,
        shift = 1,
        control = 2,
        alt = 4
    };

    /** Opens a connection of its own to the display that JUCE uses ($DISPLAY). */
    XInput();
    ~XInput();

    XInput (const XInput&) = delete;
    XInput& operator= (const XInput&) = delete;

    /** True when the display is open and offers XTest; the actions do nothing otherwise. */
    bool isAvailable() const noexcept { return available; }

    void moveTo (juce::Point<int> screenPosition);
    void click (juce::Point<int> screenPosition, int modifiers = noModifiers, int button = 1);
    void doubleClick (juce::Point<int> screenPosition, int modifiers = noModifiers);

    /** Presses at from, moves in steps to to, and releases there. */
    void drag (juce::Point<int> from, juce::Point<int> to, int modifiers = noModifiers, int steps = 12);

    /** The screen position of a point given in the component's own coordinates. */
    static juce::Point<int> onScreen (const juce::Component& component, juce::Point<int> localPoint);

    /** The screen position of the centre of a component. */
    static juce::Point<int> centreOf (const juce::Component& component);

    /** Puts the component on the desktop as a window of its own at the screen position and waits
        until the X server shows it, so that input can reach it. Returns whether it is shown. */
    bool showOnDesktop (juce::Component& component, juce::Point<int> topLeft);

private:
    void holdModifiers (int modifiers, bool down);
    void button (int number, bool down);
    void settle(); // sends everything to the server, then lets JUCE handle what comes back

    void* display = nullptr; // the X connection (Display*), kept opaque so tests need no X headers
    bool available = false;
};
} // namespace orvex::test
