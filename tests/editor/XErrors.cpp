// Kept apart from the JUCE headers, whose names clash with Xlib's.
#include "XErrors.h"

#include <X11/Xlib.h>

namespace orvex::test
{
void keepXErrorsNonFatal()
{
    XSetErrorHandler ([] (Display*, XErrorEvent*) { return 0; });
}
} // namespace orvex::test
