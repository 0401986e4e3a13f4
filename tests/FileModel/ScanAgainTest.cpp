// Scans one after another in one process, as a session of the program runs
// them, with the engine set up as the program sets it up: each scan's
// results list what the image holds, whatever an earlier scan left behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "DiskScan/DeepScanParam.h"
#include "FileModel/EngineSetup.h"
#include "FileModel/NodeTable.h"
#include "tests/FileModel/ModelTestUtil.h"
#include "tests/support/ImageScan.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<char>;

// GCC 12 at -O3 follows vector::insert after push_back into a branch that
// cannot run, and warns of a copy past the buffer that never happens.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
#endif
void be32(Bytes& b, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        b.push_back(static_cast<char>((v >> shift) & 0xFF));
}
Bytes box(const char* type, const Bytes& payload) {
    Bytes b;
    be32(b, static_cast<std::uint32_t>(payload.size() + 8));
    b.insert(b.end(), type, type + 4);
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A QuickTime movie as a camera writes it: ftyp "qt  ", mdat, moov.
Bytes movie() {
    Bytes ftyp{'q', 't', ' ', ' ', 0, 0, 2, 0, 'q', 't', ' ', ' '};
    Bytes mvhd(100, 0);
    Bytes out = box("ftyp", ftyp);
    for (const Bytes& b : {box("mdat", Bytes(6000, 'v')), box("moov", box("mvhd", mvhd))})
        out.insert(out.end(), b.begin(), b.end());
    return out;
}

std::uint32_t listedMovs() {
    CPartInfo carved;
    if (!foundFileModel().GetPart(kCarvedRecordIndex, carved))
        return 0;
    std::uint32_t movs = 0;
    for (std::uint32_t id = 1; id < carved.nodes().nodeCount; ++id)
        if (const CFileNode* n = GetFileNode(carved, id); n && n->name && !n->isFolder() && n->typeId == 67)
            ++movs;
    return movs;
}

TEST(ScanAgainTest, EachScanListsTheMovAgain) {
    testing_support::FakeAppServices app;
    model_test::setUpConfig(false, true);
    SetUpEngine();
    ResetDeepScanParam();
    const fs::path image = fs::temp_directory_path() / ("scan-again-" + std::to_string(::getpid()) + ".img");
    {
        Bytes bytes(4096 * 512, 0);
        const Bytes mov = movie();
        std::copy(mov.begin(), mov.end(), bytes.begin() + 0x800 * 512);
        std::ofstream(image, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    for (int scan = 0; scan < 3; ++scan) {
        ASSERT_NO_FATAL_FAILURE(testing_support::scanImageFile(image.string(), "image", 4096));
        EXPECT_EQ(listedMovs(), 1u) << "scan " << scan;
    }
    foundFileModel().Clear();
    fs::remove(image);
}

}  // namespace
