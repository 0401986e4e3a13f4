// SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C, a closed terminal or session)
// turned into bytes on a pipe, so that the program's event loop can take the
// ordinary way out instead of dying inside whatever the signal interrupted.
// The handler does nothing but write the signal number.
#pragma once

namespace platform {

class TerminationSignals {
public:
    // Installs the handlers; one object at a time per process.
    TerminationSignals();
    // Restores the handlers that were there before.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // False when the pipe could not be made (nothing is installed then).
    bool installed() const { return readFd_ >= 0; }
    // Readable once a signal arrived (non-blocking).
    int readFd() const { return readFd_; }
    // The next signal that arrived, or 0 when none is waiting.
    int take();

private:
    int readFd_ = -1;
    int writeFd_ = -1;
};

}  // namespace platform
