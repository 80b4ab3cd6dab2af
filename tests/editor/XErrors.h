#pragma once

// A plug-in's host keeps X errors from ending the process; a bare test process has Xlib's default
// handler, which exits on the errors that JUCE's window set-up causes on a display without a window
// manager (properties named by atoms that only a window manager creates).

namespace orvex::test
{
/** Installs an X error handler that ignores the errors, for tests that open windows. */
void keepXErrorsNonFatal();
} // namespace orvex::test
