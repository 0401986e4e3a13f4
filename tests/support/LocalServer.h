// Runs tests/support/local_server.py on 127.0.0.1 for a network test: the
// server prints its port, serves until this object goes (its standard input
// closes) or its time limit passes, and ends by itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

class LocalServer {
public:
    // `args` after the script: "tcp OUTDIR" or "http ROUTES.json", options.
    explicit LocalServer(const std::vector<std::string>& args);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // 0 when the server did not start (python3 missing).
    std::uint16_t port() const { return port_; }
    // Closes its input and waits for it to end.
    void stop();

private:
    int pid_ = -1;
    int stdinFd_ = -1;
    std::uint16_t port_ = 0;
};

}  // namespace testing_support
