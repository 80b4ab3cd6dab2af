// The X headers declare Font, Time, Window and more in the global namespace: keep JUCE's names out of it.
#define DONT_SET_USING_JUCE_NAMESPACE 1

#include "helpers/XInput.h"

#include "helpers/TempFolder.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orvex::test
{
namespace
{
Display* asDisplay (void* display)
{
    return static_cast<Display*> (display);
}

// Long enough for JUCE to tell a press from its release and two clicks apart, short enough to stay
// inside its double-click time.
constexpr int settleMs = 40;

// JUCE installs a handler like this only in a standalone application; without one, Xlib ends the
// process at the first error, such as a window property whose atom no window manager has made yet.
int ignoreXError (Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

XInput::XInput()
{
    auto* x = XOpenDisplay (nullptr);

    if (x == nullptr)
        return;

    display = x;
    XSetErrorHandler (ignoreXError);
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    available = XTestQueryExtension (x, &eventBase, &errorBase, &major, &minor) == True;
}

XInput::~XInput()
{
    if (display != nullptr)
        XCloseDisplay (asDisplay (display));
}

void XInput::settle()
{
    XSync (asDisplay (display), False);
    pumpMessages (settleMs);
}

void XInput::moveTo (juce::Point<int> screenPosition)
{
    if (!available)
        return;

    XTestFakeMotionEvent (asDisplay (display), -1, screenPosition.x, screenPosition.y, CurrentTime);
    settle();
}

void XInput::holdModifiers (int modifiers, bool down)
{
    const std::pair<int, KeySym> keys[] = { { shift, XK_Shift_L }, { control, XK_Control_L }, { alt, XK_Alt_L } };

    for (const auto& [flag, keySym] : keys)
    {
        if ((modifiers & flag) == 0)
            continue;

        const auto keyCode = XKeysymToKeycode (asDisplay (display), keySym);

        if (keyCode != 0)
            XTestFakeKeyEvent (asDisplay (display), keyCode, down ? True : False, CurrentTime);
    }

    settle();
}

void XInput::button (int number, bool down)
{
    XTestFakeButtonEvent (asDisplay (display), static_cast<unsigned int> (number), down ? True : False, CurrentTime);
    settle();
}

void XInput::click (juce::Point<int> screenPosition, int modifiers, int buttonNumber)
{
    if (!available)
        return;

    moveTo (screenPosition);
    holdModifiers (modifiers, true);
    button (buttonNumber, true);
    button (buttonNumber, false);
    holdModifiers (modifiers, false);
}

void XInput::doubleClick (juce::Point<int> screenPosition, int modifiers)
{
    if (!available)
        return;

    moveTo (screenPosition);
    holdModifiers (modifiers, true);

    for (int i = 0; i < 2; ++i)
    {
        button (1, true);
        button (1, false);
    }

    holdModifiers (modifiers, false);
}

void XInput::drag (juce::Point<int> from, juce::Point<int> to, int modifiers, int steps)
{
    if (!available)
        return;

    moveTo (from);
    holdModifiers (modifiers, true);
    button (1, true);

    const auto count = juce::jmax (1, steps);

    for (int i = 1; i <= count; ++i)
        moveTo (from + (to - from) * i / count);

    button (1, false);
    holdModifiers (modifiers, false);
}

juce::Point<int> XInput::onScreen (const juce::Component& component, juce::Point<int> localPoint)
{
    return component.localPointToGlobal (localPoint);
}

juce::Point<int> XInput::centreOf (const juce::Component& component)
{
    return onScreen (component, component.getLocalBounds().getCentre());
}

bool XInput::showOnDesktop (juce::Component& component, juce::Point<int> topLeft)
{
    component.setTopLeftPosition (topLeft);
    component.setVisible (true);
    component.addToDesktop (0);

    const auto isViewable = [&]
    {
        auto* peer = component.getPeer();

        if (peer == nullptr || display == nullptr)
            return false;

        XWindowAttributes attributes{};
        const auto window = static_cast<Window> (reinterpret_cast<juce::pointer_sized_uint> (peer->getNativeHandle()));
        return XGetWindowAttributes (asDisplay (display), window, &attributes) != 0 && attributes.map_state == IsViewable;
    };

    if (!pumpUntil (isViewable, 5000))
        return false;

    pumpMessages (100); // the first expose and the peer's idea of its own position
    return true;
}
} // namespace orvex::test
