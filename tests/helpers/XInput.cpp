#include "helpers/XInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <utility>
#include <thread>

namespace orvex::test::xinput
{
namespace
{
int ignoreErrors (Display*, XErrorEvent*)
{
    return 0;
}

// One connection for the test process, opened on first use and kept until the process ends.
Display* display()
{
    static Display* const connection = []
    {
        keepErrorsNonFatal();
        return XOpenDisplay (nullptr);
    }();
    return connection;
}

void flush()
{
    if (auto* d = display())
        XFlush (d);
}

void key (KeySym symbol, bool down)
{
    if (auto* d = display())
    {
        XTestFakeKeyEvent (d, XKeysymToKeycode (d, symbol), down ? True : False, CurrentTime);
        flush();
    }
}

/** Presses and releases the key, with the left Shift key held around it when asked. */
void tap (KeySym symbol, bool withShift)
{
    if (withShift)
        key (XK_Shift_L, true);
    key (symbol, true);
    key (symbol, false);
    if (withShift)
        key (XK_Shift_L, false);
}
/** The code point of the UTF-8 sequence that starts at the position, and the sequence's length in
    bytes (1 for a byte that starts none, which then stands for itself). */
std::pair<unsigned long, size_t> decodeUtf8 (const std::string& text, size_t start)
{
    const auto lead = static_cast<unsigned char> (text[start]);
    const size_t length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;

    if (length == 1 || start + length > text.size())
        return { lead, 1 };

    unsigned long codePoint = lead & (0x3fu >> (length - 1));
    for (size_t k = 1; k < length; ++k)
        codePoint = (codePoint << 6) | (static_cast<unsigned char> (text[start + k]) & 0x3fu);

    return { codePoint, length };
}

/** Types a character that no key of the keyboard carries (a typographic minus, say), as an input
    method would: its keysym is bound to a key code that carries nothing, and that key is tapped. The
    binding stays: the window that gets the key looks the key code up when it handles the event,
    which may be long after this returns, and a later tap of the same character finds it bound. */
void tapUnicode (Display* d, unsigned long codePoint)
{
    // Latin-1 characters are their own keysyms; every other one is 0x1000000 plus its code point.
    const KeySym symbol = codePoint < 0x100 ? codePoint : 0x1000000ul | codePoint;

    // The server's map as it is now: this connection's own copy does not learn of a binding made
    // through it.
    int minCode = 0, maxCode = 0, symbolsPerCode = 0;
    XDisplayKeycodes (d, &minCode, &maxCode);
    auto* map = XGetKeyboardMapping (d, static_cast<KeyCode> (minCode), maxCode - minCode + 1, &symbolsPerCode);

    if (map == nullptr)
        return;

    // A key code that carries the symbol already, else the highest one that carries nothing.
    KeyCode carrying = 0, spare = 0;
    for (int candidate = maxCode; candidate >= minCode && carrying == 0; --candidate)
    {
        const auto* symbols = map + (candidate - minCode) * symbolsPerCode;
        if (std::find (symbols, symbols + symbolsPerCode, symbol) != symbols + symbolsPerCode)
            carrying = static_cast<KeyCode> (candidate);
        else if (spare == 0 && std::all_of (symbols, symbols + symbolsPerCode, [] (KeySym s) { return s == NoSymbol; }))
            spare = static_cast<KeyCode> (candidate);
    }

    XFree (map);

    if (carrying == 0 && spare != 0)
    {
        KeySym bound = symbol;
        XChangeKeyboardMapping (d, spare, 1, &bound, 1);
        XSync (d, False);
        carrying = spare;
    }

    if (carrying == 0)
        return;

    XTestFakeKeyEvent (d, carrying, True, CurrentTime);
    XTestFakeKeyEvent (d, carrying, False, CurrentTime);
    flush();
}
} // namespace

void keepErrorsNonFatal()
{
    // X errors go to one handler of the process; the test process is the host here.
    XSetErrorHandler (ignoreErrors);
}

bool available()
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    auto* d = display();
    return d != nullptr && XTestQueryExtension (d, &eventBase, &errorBase, &major, &minor) == True;
}

void moveTo (int x, int y)
{
    if (auto* d = display())
    {
        XTestFakeMotionEvent (d, DefaultScreen (d), x, y, CurrentTime);
        flush();
    }
}

void pressButton (int button)
{
    if (auto* d = display())
    {
        XTestFakeButtonEvent (d, static_cast<unsigned int> (button), True, CurrentTime);
        flush();
    }
}

void releaseButton (int button)
{
    if (auto* d = display())
    {
        XTestFakeButtonEvent (d, static_cast<unsigned int> (button), False, CurrentTime);
        flush();
    }
}

void pressAlt()
{
    key (XK_Alt_L, true);
}

void releaseAlt()
{
    key (XK_Alt_L, false);
}

void typeText (const std::string& text)
{
    auto* d = display();

    if (d == nullptr)
        return;

    for (size_t i = 0; i < text.size(); ++i)
    {
        const char c = text[i];

        if ((static_cast<unsigned char> (c) & 0x80u) != 0)
        {
            const auto [codePoint, length] = decodeUtf8 (text, i);
            tapUnicode (d, codePoint);
            i += length - 1;
            continue;
        }

        const char name[2] = { c, 0 };
        const auto symbol = c == ' '   ? XK_space
                            : c == '.' ? XK_period
                            : c == '-' ? XK_minus
                            : c == '%' ? XK_percent
                                       : XStringToKeysym (name);
        const auto code = XKeysymToKeycode (d, symbol);

        // A character on the key's second level ("%" on the "5" key, capitals) needs Shift.
        tap (symbol, XkbKeycodeToKeysym (d, code, 0, 0) != symbol);
    }

    sync();
}

void tapKey (Key which, bool withShift)
{
    const auto symbol = [which]() -> KeySym
    {
        switch (which)
        {
            case Key::tab:
                return XK_Tab;
            case Key::returnKey:
                return XK_Return;
            case Key::escape:
                return XK_Escape;
            case Key::up:
                return XK_Up;
            case Key::down:
                return XK_Down;
            case Key::left:
                return XK_Left;
            case Key::right:
                return XK_Right;
        }
        return NoSymbol;
    }();

    tap (symbol, withShift);
    sync();
}

void click (int x, int y)
{
    moveTo (x, y);
    pressButton (1);
    releaseButton (1);
    sync();
}

void doubleClick (int x, int y)
{
    moveTo (x, y);
    for (int i = 0; i < 2; ++i)
    {
        pressButton (1);
        releaseButton (1);
    }
    sync();
}

void drag (int fromX, int fromY, int toX, int toY, int steps)
{
    moveTo (fromX, fromY);
    pressButton (1);
    sync();
    for (int i = 1; i <= steps; ++i)
    {
        moveTo (fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
        // Spread the motion a little, so that a receiver that compresses motion still sees the path.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    releaseButton (1);
    sync();
}

void sync()
{
    if (auto* d = display())
        XSync (d, False);
}

PointerState pointer()
{
    PointerState state;
    if (auto* d = display())
    {
        Window root = 0, child = 0;
        int windowX = 0, windowY = 0;
        XQueryPointer (d, DefaultRootWindow (d), &root, &child, &state.x, &state.y, &windowX, &windowY, &state.buttonMask);
        state.window = child;
    }
    return state;
}

std::vector<WindowArea> shownTopLevelWindows()
{
    std::vector<WindowArea> result;
    auto* d = display();
    if (d == nullptr)
        return result;

    // A window may go away between listing it and asking for its attributes: its error is ignored.
    XSync (d, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (d, DefaultRootWindow (d), &root, &parent, &children, &count) == 0)
        return result;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;
        if (XGetWindowAttributes (d, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            result.push_back ({ children[i], attributes.x, attributes.y, attributes.width, attributes.height });
    }

    if (children != nullptr)
        XFree (children);
    return result;
}

std::vector<std::uint32_t> grabScreen (int x, int y, int width, int height)
{
    auto* d = display();
    if (d == nullptr || width <= 0 || height <= 0)
        return {};

    XSync (d, False);
    auto* image = XGetImage (d, DefaultRootWindow (d), x, y, static_cast<unsigned int> (width), static_cast<unsigned int> (height),
                             AllPlanes, ZPixmap);
    if (image == nullptr)
        return {};

    std::vector<std::uint32_t> pixels;
    pixels.reserve (static_cast<size_t> (width) * static_cast<size_t> (height));

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            const auto value = XGetPixel (image, column, row);
            // A 24-bit TrueColor screen: red, green and blue in the masks' places.
            const auto channel = [value] (unsigned long mask)
            {
                if (mask == 0)
                    return 0u;
                int shift = 0;
                while (((mask >> shift) & 1u) == 0)
                    ++shift;
                return static_cast<unsigned int> ((value & mask) >> shift) & 0xffu;
            };
            pixels.push_back (0xff000000u | (channel (image->red_mask) << 16) | (channel (image->green_mask) << 8) |
                              channel (image->blue_mask));
        }

    XDestroyImage (image);
    return pixels;
}

} // namespace orvex::test::xinput
