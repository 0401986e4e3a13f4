// The saved-scan dialog over a big index: writing and loading an index of
// ENTRIES saved scans (each with its data file) and filling the dialog's
// list from it; then moving a saved scan of MOVE_MB to another device (its
// data file copied with the new disk name, the index rewritten) beside cp of
// the same file. Runs offscreen.
//
// Usage: bench_savedscans [ENTRIES] [MOVE_MB] [FOLDER]   (default 10000, 2048, the temp folder)
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "App/ScanSaveDlg.h"
#include "Base/TextUtil.h"
#include "FileModel/ScanSave/ScanSaveIdx.h"
#include "bench/BenchStep.h"

namespace {

namespace fs = std::filesystem;

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

template <class T>
void put(std::ofstream& out, T value) {
    char bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<char>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    out.write(bytes, sizeof bytes);
}

// A whole data file of about `megabytes`: a header and records of type 200
// (the value twice), which every reader takes.
void writeDataFile(const fs::path& path, std::uint64_t megabytes) {
    std::ofstream out(path, std::ios::binary);
    out.write("KKD2", 4);
    const std::u16string name = u"Bench disk";
    put<std::uint32_t>(out, static_cast<std::uint32_t>(name.size() * 2));
    for (char16_t c : name)
        put<std::uint16_t>(out, c);
    const std::uint32_t chunks = 4096;
    put<std::uint32_t>(out, chunks);
    for (std::uint32_t i = 0; i < chunks; ++i)
        put<std::uint8_t>(out, 2);
    put<std::uint64_t>(out, 0);
    put<std::uint64_t>(out, 0);
    put<std::uint64_t>(out, std::uint64_t{chunks - 1} * 16384);
    const std::uint64_t records = megabytes * (1 << 20) / 26;
    put<std::uint32_t>(out, static_cast<std::uint32_t>(records));
    std::string block;
    for (std::uint64_t i = 0; i < records; ++i) {
        char r[26];
        r[0] = static_cast<char>(200);
        r[1] = 0;
        for (int b = 0; b < 8; ++b) {
            r[2 + b] = static_cast<char>((i * 8) >> (8 * b));
            r[10 + b] = r[18 + b] = static_cast<char>(i >> (8 * b));
        }
        block.append(r, sizeof r);
        if (block.size() >= (8 << 20)) {
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
            block.clear();
        }
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t entries = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const std::uint64_t moveMb = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 2048;
    const fs::path base = argc > 3 ? fs::path(argv[3]) : fs::temp_directory_path();
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path folder = base / "bench_savedscans";
    fs::remove_all(folder);
    fs::create_directories(folder);
    SetScanSaveFolder(folder.string());

    std::vector<ScanSaveIdxEntry> list(entries);
    {
        Step s("data files and index written");
        for (std::size_t i = 0; i < entries; ++i) {
            ScanSaveIdxEntry& e = list[i];
            e.recoveryMode = kRecoverWholeDevice + i % kRecoverLostPartitions;
            e.saveTime = u"2026-07-15 08:02:37";
            e.readRate = e.scannedShare = u"100%";
            e.deviceName = e.diskName = utf8ToUtf16("Disk " + std::to_string(i % 50));
            e.devicePath = u"/dev/sdz";
            e.deviceKind = 4;
            const fs::path data = folder / ("Save_" + std::to_string(i) + ".dat");
            // Every tenth file is gone, as after a user cleaned the folder.
            if (i % 10)
                std::ofstream(data) << "x";
            e.dataPath = utf8ToUtf16(data.string());
        }
        WriteScanSaveIdx(list);
    }
    {
        Step s("index loaded");
        std::vector<ScanSaveIdxEntry> loaded;
        LoadScanSaveIdx(loaded);
    }
    auto dlg = std::make_unique<CScanSaveDlg>();
    {
        Step s("dialog opened (list filled)");
        dlg->Create();
    }
    std::printf("rows %d of %zu entries\n", dlg->List().model()->rowCount(), entries);
    {
        Step s("list filled again");
        dlg->FillList();
    }

    const fs::path big = folder / "Save_big.dat";
    writeDataFile(big, moveMb);
    std::vector<ScanSaveIdxEntry> moved = dlg->Entries();
    moved[1].dataPath = utf8ToUtf16(big.string());
    WriteScanSaveIdx(moved);
    dlg->FillList();
    const double mb = static_cast<double>(fs::file_size(big)) / (1 << 20);
    CPartInfo device;
    device.displayName = device.diskDisplayName = "Other disk";
    device.openPath = "/dev/sdy";
    auto t0 = std::chrono::steady_clock::now();
    const bool ok = dlg->MoveToDevice(1, device, (folder / "Save_moved.dat").string(), dlg->Entries());
    const double moveSeconds = seconds(std::chrono::steady_clock::now() - t0);
    t0 = std::chrono::steady_clock::now();
    const std::string cp = "cp '" + big.string() + "' '" + (folder / "Save_cp.dat").string() + "'";
    const int cpStatus = std::system(cp.c_str());
    const double cpSeconds = seconds(std::chrono::steady_clock::now() - t0);
    std::printf("move %.0f MB: %s in %.2f s, %.0f MB/s; cp %.2f s, %.0f MB/s%s\n", mb, ok ? "done" : "FAILED",
                moveSeconds, mb / moveSeconds, cpSeconds, mb / cpSeconds, cpStatus ? " (cp failed)" : "");
    dlg.reset();
    SetScanSaveFolder("");
    fs::remove_all(folder);
    return ok ? 0 : 1;
}
