/*
 * Runs the command with popen and reads its output in 4096-byte chunks until fread returns 0. A
 * command that cannot be started gives an empty string.
 */
#include "tests/support/CommandOutput.h"

#include <cstdio>

namespace testing_support {

std::string commandOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace testing_support
