#pragma once

// Real input and real pixels on the test's X server (Xvfb): the pointer and the keyboard are driven
// through the XTEST extension, so events travel through the server to whichever window lies under
// the pointer, as a user's would; pixels are read back from the screen. Free of JUCE, so tests of
// both JUCE configurations (the plug-in's library and the host kit) use it. Events are only queued
// here: the test runs its message loop afterwards so that the windows' owners handle them.

#include <cstdint>
#include <string>
#include <vector>

namespace orvex::test::xinput
{
/** Makes X errors non-fatal for the process, as a host does (JUCE installs no handler of its own in a
    plug-in or a test; Xlib's default one ends the process on the errors that JUCE's window set-up
    causes on a server without a window manager). Every function here does it first. */
void keepErrorsNonFatal();

/** True when DISPLAY names a server with the XTEST extension. */
bool available();

/** Moves the pointer to the screen position. */
void moveTo (int x, int y);

/** Presses or releases a mouse button (1 left, 2 middle, 3 right) where the pointer is. */
void pressButton (int button);
void releaseButton (int button);

/** Presses or releases the left Alt key. */
void pressAlt();
void releaseAlt();

/** Keys that a test can press on the keyboard. */
enum class Key
{
    tab,
    returnKey,
    escape,
    up,
    down,
    left,
    right
};

/** Presses and releases the key, with the left Shift key held around it when asked. The event goes
    to the window that holds the server's input focus (or lies under the pointer when none does). */
void tapKey (Key key, bool withShift = false);

/** Types the text (UTF-8) key by key: letters, digits, blanks and ".-%" on their keys, with Shift
    where a character needs it; any other character on a spare key that is bound to it for the
    purpose (the window decodes it in its locale, so it arrives in a UTF-8 one). The keys go where
    tapKey's go. */
void typeText (const std::string& text);

/** Move, press and release the left button. */
void click (int x, int y);

/** Two clicks in quick succession at the position. */
void doubleClick (int x, int y);

/** Presses the left button at the start, moves in steps to the end and releases it there. */
void drag (int fromX, int fromY, int toX, int toY, int steps);

/** Waits until the server has handled every request sent so far. */
void sync();

/** Where the server has the pointer, which buttons it holds down (the core protocol's button mask)
    and which shown window it lies over (0 for none). */
struct PointerState
{
    int x = 0, y = 0;
    unsigned int buttonMask = 0;
    unsigned long window = 0;
};
PointerState pointer();

/** A window's place on the screen. */
struct WindowArea
{
    unsigned long id = 0;
    int x = 0, y = 0, width = 0, height = 0;
};

/** The windows shown directly on the screen (the root window's mapped children), bottom to top. */
std::vector<WindowArea> shownTopLevelWindows();

/** The screen's pixels in the rectangle as 0xAARRGGBB values (alpha 0xff), row by row; empty when
    the rectangle lies outside the screen or the server cannot be reached. */
std::vector<std::uint32_t> grabScreen (int x, int y, int width, int height);

} // namespace orvex::test::xinput
