// Ending the process from any thread; whose rights it runs with.
#pragma once

namespace platform {

// Flushes the standard streams and ends the process with `code` at once,
// without running global destructors: a fatal end may come from a worker
// while other threads still use the globals.
[[noreturn]] void endProcess(int code);

// True when the process runs with root's rights (effective user 0).
bool runsAsRoot();

}  // namespace platform
