// Entry point of the program. The windows come with the window layer; until
// then the program says its version and ends.
#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf("Usage: DiskRecovery [--version]\n");
            return 0;
        }
    std::printf("DiskRecovery %s\n", PROGRAM_VERSION);
    return 0;
}
