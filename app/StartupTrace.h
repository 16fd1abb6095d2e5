#pragma once

#include <functional>

class QWidget;

namespace tessel {

// The environment variable that switches the start-up trace on.
inline constexpr char kStartupTraceVariable[] = "BRDTESSEL_STARTUP_TRACE";

// Start-up timing for the start-up benchmark. While BRDTESSEL_STARTUP_TRACE is
// set, writes "startup-trace: <what> <nanoseconds>" on the error output once
// the widget has been painted for the first time while `ready` holds, with the
// time of the system's monotonic clock; the line follows the paint's flush to
// the screen. Without the variable it does nothing and leaves the widget alone.
void traceFirstPaint(QWidget* widget, const char* what, std::function<bool()> ready = {});

} // namespace tessel
