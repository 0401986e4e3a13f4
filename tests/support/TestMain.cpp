// Shared main of the test executables: local time is UTC unless a test sets
// a zone of its own, so that times in expectations are stable.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (!std::getenv("TZ"))
        setenv("TZ", "UTC", 1);
    tzset();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
