#pragma once

// Everything of the diagnostics facility in one include: log, session and audio-health counters,
// exception guard, crash handler and report.

#include "support/CrashHandler.h"
#include "support/DiagGuard.h"
#include "support/DiagLog.h"
#include "support/DiagReport.h"
#include "support/DiagSession.h"
