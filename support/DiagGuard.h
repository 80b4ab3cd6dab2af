#pragma once

// The exception guard around host callbacks: no exception leaves the plug-in into the host.

#include "support/DiagLog.h"

#include <functional>

namespace Kelvoran::Diag
{
/** Calls work; returns true when it returned normally. An exception is logged at ERROR under the
    tag as "exception in <name>: <what>" (or "unknown exception in <name>") and gives false. */
bool runGuarded (const juce::String& tag, const char* name, const std::function<void()>& work);

} // namespace Kelvoran::Diag
