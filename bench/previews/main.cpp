// Thumbnails through the preview worker, as a thumbnail view scrolled over a
// camera card asks for them: 200 JPEGs of 4000 x 3000 and 20 DNGs (the
// pictures of make-files.sh repeated) laid one after another into a disk
// image, found as carved files, content-checked through QueueContentCheck.
// Prints thumbnails per second and the peak memory the run added, then the
// same pictures through a loop of `convert -thumbnail 118x118` beside it.
//
// Usage: bench_previews [DIR]   (the pictures are made in DIR on first use)
#include <QCoreApplication>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "Base/Config.h"
#include "Base/FileNode.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "FileModel/Preview/PreviewWorker.h"

namespace {

namespace fs = std::filesystem;

constexpr int kJpegs = 200;
constexpr int kDngs = 20;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A line of /proc/self/status in KiB: VmHWM, the peak resident memory
// (resetPeak starts it anew), or VmRSS.
long statusKib(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + key.size());
    return 0;
}
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::vector<char> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Placed {
    std::u16string name;
    std::uint64_t lba = 0;
    std::uint64_t size = 0;
    std::uint32_t id = 0;
};

// Runs the content checks of the nodes and waits until none is queued.
// Returns the seconds taken; `made` counts the thumbnails.
double checkAll(CFoundFileModel& model, const std::vector<Placed>& files, int& made) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const Placed& f : files)
        QueueContentCheck(kFirstPartitionIndex, f.id);
    for (;;) {
        int queued = 0;
        made = 0;
        for (const Placed& f : files) {
            auto n = model.GetNode(kFirstPartitionIndex, f.id);
            const ContentState s = n ? n->contentState() : kContentUnknown;
            queued += s == kContentQueued;
            made += s == kContentCached;
        }
        if (queued == 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return seconds(std::chrono::steady_clock::now() - t0);
}

// `convert -thumbnail` over the files, one process each; the seconds, the
// children's peak memory (KiB) and how many succeeded.
double convertLoop(const std::vector<fs::path>& inputs, const fs::path& out, long& peak, int& ok) {
    ok = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (const fs::path& in : inputs) {
        const std::string cmd = "convert '" + in.string() + "' -thumbnail 118x118 '" + out.string() + "' 2>/dev/null";
        ok += std::system(cmd.c_str()) == 0;
    }
    const double s = seconds(std::chrono::steady_clock::now() - t0);
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    peak = usage.ru_maxrss;
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    const auto qtApp = MakeToolApplication(argc, argv);  // first, on the main thread
    const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "bench_previews";
    if (std::system(("'" MAKE_FILES_SCRIPT "' '" + dir.string() + "'").c_str()) != 0) {
        std::fprintf(stderr, "could not make the pictures in %s\n", dir.c_str());
        return 1;
    }
    std::vector<fs::path> jpegs, dngs;
    for (int i = 0; i < 8; ++i)
        jpegs.push_back(dir / ("photo" + std::to_string(i) + ".jpg"));
    dngs = {dir / "camera-preview.dng", dir / "camera-raw.dng"};

    // The image: every picture at a sector boundary, one after another.
    const fs::path image = dir / ("card-" + std::to_string(::getpid()) + ".img");
    std::vector<Placed> jpegFiles, dngFiles;
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        std::uint64_t lba = 64;
        auto put = [&](const fs::path& source, int copy, std::vector<Placed>& into) {
            const std::vector<char> bytes = readFile(source);
            out.seekp(static_cast<std::streamoff>(lba * 512));
            out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
            const std::string name = source.stem().string() + "-" + std::to_string(copy) + source.extension().string();
            into.push_back({std::u16string(name.begin(), name.end()), lba, bytes.size(), 0});
            lba += (bytes.size() + 511) / 512 + 8;
        };
        for (int i = 0; i < kJpegs; ++i)
            put(jpegs[i % jpegs.size()], i, jpegFiles);
        for (int i = 0; i < kDngs; ++i)
            put(dngs[i % dngs.size()], i, dngFiles);
        out.seekp(static_cast<std::streamoff>(lba * 512));
        out.write("", 1);
    }

    for (auto [key, value] : {std::pair{"ClassifyFile", "0"}, {"ParseFileSys", "1"}, {"ShowAllFile", "1"}})
        SetCfgValue(SoftCfgTable(), "Default-" + std::string(key) + ":", value);
    SoftCfgLoaded.store(1);
    SetUpEngine();

    CPartInfo record;
    record.openPath = image.string();
    record.sectorCount = fs::file_size(image) / 512;
    record.fileSysType = kFsCarved;
    StoreScanPart(record);
    CPartInfo part;
    part.label = "CARD";
    part.fileSysType = kFsFoundFat32;
    AddRootNodes(part);
    for (std::vector<Placed>* files : {&jpegFiles, &dngFiles})
        for (Placed& f : *files) {
            CFileNode n;
            InitNamedNode(n, kRootNodeId, f.name, kKindFile);
            n.size = f.size;
            n.startLba = f.lba;
            f.id = AddFileNode(part, n, true);
        }
    CFoundFileModel& model = foundFileModel();
    model.Rebuild(nullptr, false);
    model.AddParsedPart(part, nullptr, false);

    StartPreviewWorker();
    const long baseKib = statusKib("VmRSS");
    int jpegMade = 0, dngMade = 0;
    resetPeak();
    const double jpegSeconds = checkAll(model, jpegFiles, jpegMade);
    const long jpegPeak = statusKib("VmHWM") - baseKib;
    resetPeak();
    const double dngSeconds = checkAll(model, dngFiles, dngMade);
    const long dngPeak = statusKib("VmHWM") - baseKib;
    StopPreviewWorker();
    fs::remove(image);

    std::vector<fs::path> jpegInputs, dngInputs;
    for (int i = 0; i < kJpegs; ++i)
        jpegInputs.push_back(jpegs[i % jpegs.size()]);
    for (int i = 0; i < kDngs; ++i)
        dngInputs.push_back(dngs[i % dngs.size()]);
    const fs::path thumb = dir / ("thumb-" + std::to_string(::getpid()) + ".jpg");
    long convertJpegPeak = 0, convertDngPeak = 0;
    int convertJpegOk = 0, convertDngOk = 0;
    const double convertJpegSeconds = convertLoop(jpegInputs, thumb, convertJpegPeak, convertJpegOk);
    const double convertDngSeconds = convertLoop(dngInputs, thumb, convertDngPeak, convertDngOk);
    fs::remove(thumb);

    std::printf("%-34s %10s %14s %16s\n", "", "thumbnails", "thumbnails/s", "peak memory MiB");
    std::printf("%-34s %6d/%-3d %14.1f %16.1f\n", "worker, JPEG 4000x3000", jpegMade, kJpegs, jpegMade / jpegSeconds,
                jpegPeak / 1024.0);
    std::printf("%-34s %6d/%-3d %14.1f %16.1f\n", "worker, DNG 4000x3000", dngMade, kDngs, dngMade / dngSeconds,
                dngPeak / 1024.0);
    std::printf("%-34s %6d/%-3d %14.1f %16.1f\n", "convert -thumbnail, JPEG", convertJpegOk, kJpegs,
                convertJpegOk / convertJpegSeconds, convertJpegPeak / 1024.0);
    std::printf("%-34s %6d/%-3d %14.1f %16.1f\n", "convert -thumbnail, DNG", convertDngOk, kDngs,
                convertDngOk / convertDngSeconds, convertDngPeak / 1024.0);
    std::printf("(worker memory: the peak resident set above the set-up's; convert: the largest child's)\n");
    return jpegMade == kJpegs && dngMade == kDngs ? 0 : 1;
}
