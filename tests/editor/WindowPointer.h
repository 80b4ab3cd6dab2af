#pragma once

// The real pointer on a JUCE window of this process: a component placed on the screen, clicks at
// points in its own coordinates, and the message loop run until this process has handled them.

#include "helpers/TempFolder.h"
#include "helpers/XInput.h"

#include <JuceHeader.h>

namespace orvex::test
{
class WindowPointer
{
public:
    WindowPointer() { xinput::keepErrorsNonFatal(); }

    bool isAvailable() const { return xinput::available(); }

    /** Puts the component on the screen as a window of its own and waits until it shows. */
    bool showOnDesktop (juce::Component& component, juce::Point<int> topLeft)
    {
        component.setTopLeftPosition (topLeft);
        component.setVisible (true);
        component.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);

        if (!pumpUntil ([&] { return component.isShowing() && component.getPeer() != nullptr; }, 5000))
            return false;

        pumpMessages (200); // the first exposure, and the window's place as the server has it
        return true;
    }

    void click (juce::Point<int> screenPosition)
    {
        xinput::click (screenPosition.x, screenPosition.y);
        xinput::sync();
        pumpMessages (80);
    }

    static juce::Point<int> onScreen (const juce::Component& component, juce::Point<int> localPoint)
    {
        return component.localPointToGlobal (localPoint);
    }

    static juce::Point<int> centreOf (const juce::Component& component)
    {
        return onScreen (component, component.getLocalBounds().getCentre());
    }
};
} // namespace orvex::test
