// Registers N carved files (default 1,000,000; a mix of types, one in eight
// a document with a property block) into the FindFile record and prints
// the time taken and the peak resident memory.
#include <QCoreApplication>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "Base/FileTypeId.h"
#include "Base/TaggedMemory.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/FoundFileProps.h"
#include "DiskScan/TypeNames.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFiles.h"

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
    SetUpEngine();
    CFoundFileProps* props = NewFoundFileProps("Editor", "", "Quarterly report", "2024-03-02");
    const std::int32_t types[] = {FileTypeId::Jpeg, FileTypeId::Doc,  FileTypeId::Zip,  FileTypeId::Mov,
                                  FileTypeId::Xls,  FileTypeId::Xlsx, FileTypeId::Pptx, FileTypeId::Rar};
    std::vector<CarvedFile> files;
    files.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::int32_t type = types[i % std::size(types)];
        files.push_back(
            {type, ValidateResult::Found, 0x1000 + i * 64, 4096, type == FileTypeId::Doc ? props : nullptr});
    }
    const auto start = std::chrono::steady_clock::now();
    std::vector<CPartInfo> results;
    BuildFindFilePart("bench.img", results, std::move(files), false);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("records %llu  nodes %u  time %.2f s  (%.0f records/s)  peak RSS %ld MB\n",
                static_cast<unsigned long long>(count), results.back().nodes().nodeCount, seconds, count / seconds,
                usage.ru_maxrss / 1024);
    MemFree(props);
    return 0;
}
