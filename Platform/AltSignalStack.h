// A signal stack of the thread's own, so that a crash handler installed with
// SA_ONSTACK still runs after the thread overflowed its stack. Such a stack
// belongs to one thread: every thread the program starts holds one of these
// while it runs. A thread that has one already (the main thread's, a
// sanitizer's) keeps it, and nothing is made.
#pragma once

#include <cstddef>

namespace platform {

class AltSignalStack {
public:
    AltSignalStack();
    ~AltSignalStack();
    AltSignalStack(const AltSignalStack&) = delete;
    AltSignalStack& operator=(const AltSignalStack&) = delete;

    // True when this object made the thread's signal stack.
    bool made() const { return map_ != nullptr; }

private:
    void* map_ = nullptr;  // a guard page, then the stack
    std::size_t mapBytes_ = 0;
    void* stack_ = nullptr;
};

}  // namespace platform
