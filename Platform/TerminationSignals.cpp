/*
 * The constructor makes a non-blocking, close-on-exec pipe and stores its write end in the atomic
 * pipeWrite. It then installs one handler for SIGTERM, SIGINT and SIGHUP that writes the signal
 * number as a single byte. take reads those bytes back, one per call. The destructor first
 * restores the handlers saved in previous, then clears pipeWrite, then closes both ends.
 */
#include "Platform/TerminationSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> pipeWrite{-1};
struct sigaction previous[3];

extern "C" void onTerminationSignal(int signal) {
    // The write below can change errno under whatever code the signal interrupted, so errno is put
    // back before returning.
    const int saved = errno;
    const int fd = pipeWrite.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        // A full pipe already holds enough wake-ups: the byte may be lost.
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    readFd_ = fds[0];
    writeFd_ = fds[1];
    pipeWrite.store(writeFd_);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // With SA_RESTART, system calls that the signal interrupts resume instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &action, &previous[i]);
}

TerminationSignals::~TerminationSignals() {
    if (readFd_ < 0)
        return;
    for (int i = 0; i < 3; ++i)
        ::sigaction(kSignals[i], &previous[i], nullptr);
    pipeWrite.store(-1);
    ::close(writeFd_);
    ::close(readFd_);
}

int TerminationSignals::take() {
    if (readFd_ < 0)
        return 0;
    unsigned char byte = 0;
    ssize_t n;
    do {
        n = ::read(readFd_, &byte, 1);
    } while (n < 0 && errno == EINTR);
    // An empty pipe makes the non-blocking read fail with EAGAIN, which yields 0. An EINTR failure
    // is retried.
    return n == 1 ? byte : 0;
}

}  // namespace platform
