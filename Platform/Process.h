// Ending the process from any thread.
#pragma once

namespace platform {

// Flushes the standard streams and ends the process with `code` at once,
// without running global destructors: a fatal end may come from a worker
// while other threads still use the globals.
[[noreturn]] void endProcess(int code);

}  // namespace platform
