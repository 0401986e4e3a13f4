// Running a shell command from a test and reading what it prints.
#pragma once

#include <string>

namespace testing_support {

// What `command` (run through /bin/sh) writes to its standard output; empty
// when it cannot be started. Its exit status is not looked at.
std::string commandOutput(const std::string& command);

}  // namespace testing_support
