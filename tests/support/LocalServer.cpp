/*
 * Starts the Python test server as a child process joined to two pipes: one feeds its standard
 * input, the other carries its standard output. The constructor reads the first output line as the
 * port and keeps only the write end of the input pipe. stop closes that end, which is the server's
 * signal to finish, and waits for the process.
 */
#include "tests/support/LocalServer.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>

#ifndef TEST_SUPPORT_DIR
#define TEST_SUPPORT_DIR "tests/support"
#endif

namespace testing_support {

LocalServer::LocalServer(const std::vector<std::string>& args) {
    int in[2], out[2];
    // O_CLOEXEC keeps the pipe ends out of the exec'd program; the copies dup2 makes on 0 and 1
    // carry no such flag and survive exec.
    if (::pipe2(in, O_CLOEXEC) != 0)
        return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return;
    }
    const std::string script = std::string(TEST_SUPPORT_DIR) + "/local_server.py";
    std::vector<std::string> argv = {"/usr/bin/python3", script};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = ::fork();
    // In the child, exit code 127 reports a failed execv.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        std::vector<char*> raw;
        for (auto& a : argv)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        ::execv(raw[0], raw.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    char line[32] = {};
    std::size_t got = 0;
    // Reads one byte at a time, up to 31 characters or a newline, so the buffer stays terminated.
    // If the server ends without printing, the line is empty and the port is 0.
    while (got + 1 < sizeof line) {
        const ssize_t n = ::read(out[0], line + got, 1);
        if (n <= 0 || line[got] == '\n')
            break;
        ++got;
    }
    ::close(out[0]);
    // For example, "40123\n" gives 40123.
    port_ = static_cast<std::uint16_t>(std::strtoul(line, nullptr, 10));
}

LocalServer::~LocalServer() { stop(); }

// Resets both fields, so a second call, including the destructor's, does nothing.
void LocalServer::stop() {
    if (stdinFd_ >= 0) {
        ::close(stdinFd_);
        stdinFd_ = -1;
    }
    if (pid_ > 0) {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

}  // namespace testing_support
