// Every reader over many damaged copies of good files: answers, never a
// crash, a hang or a read outside the bytes (run under the sanitizers).
#include <gtest/gtest.h>

#include <random>

#include "DiskScan/CarvedNames.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/OleFile.h"
#include "DiskScan/Validators/OleText.h"
#include "DiskScan/Validators/RarValidator.h"
#include "DiskScan/Validators/ZipValidator.h"
#include "DocBuilders.h"

namespace {

// One seed for each reader's format: two compound files, a zip with document members, and a rar
// holding one file and an end block.
std::vector<Bytes> seeds() {
    Bytes word(5000, std::byte{'w'});
    putLe(word, 0x1A2, 0x10, 4);
    Bytes table(64, std::byte{0});
    putLe(table, 0x11, 16, 4);
    putLe(table, 0x19, 40, 4);
    putLe(table, 0x1F, 0x40000800, 4);
    Bytes rar = rarMarker();
    for (const Bytes& b : {rarFileBlock("a.txt", 30, 40, 0x5C20, 0x5862), rarEnd()})
        rar.insert(rar.end(), b.begin(), b.end());
    return {
        OleBuilder().add("WordDocument", word).add("1Table", table).add("\005SummaryInformation", Bytes(200)).build(),
        OleBuilder().add("Workbook", Bytes(4200, std::byte{9})).add("small", bytesOf("tiny")).build(),
        buildZip({{"word/_rels/document.xml.rels", bytesOf("<r/>")},
                  {"word/document.xml", bytesOf("<w:t>text</w:t>")},
                  {"docProps/core.xml", bytesOf("<dc:creator>A</dc:creator>")},
                  {"pad", Bytes(700, std::byte{1})}}),
        rar,
    };
}

void exercise(const Bytes& file) {
    // The copy starts at LBA 0 and is followed by at least 1024 zero bytes, rounded up to whole
    // sectors.
    Bytes data((file.size() + 1024 + 511) / 512 * 512, std::byte{0});
    std::copy(file.begin(), file.end(), data.begin());
    for (std::int32_t type : {36, 61, 62, 41}) {
        CFoundFileInfo info;
        info.typeId = type;
        // At most three calls per type on the same info, so a validator that keeps asking for more
        // cannot stall the test.
        for (int call = 0; call < 3 && ValidateFoundFile(data, info, 0) == ValidateResult::NeedMore; ++call) {
        }
    }
    std::u16string text;
    // Results are not checked; only a crash, a hang or an out-of-bounds read would fail the test.
    for (std::int32_t type : {36, 87, 37, 38, 89, 61, 62})
        GetFileDetailText(type, file, text);
    DocProps props;
    ReadSummaryInfo(file, props);
    ReadOoxmlCoreProps(file, props);
    CheckZipInMemory(file);
    // The same info gets three types in turn.
    CFoundFileInfo info;
    for (std::int32_t type : {36, 37, 87})
        info.typeId = type, SetFoundFileProps(file, info, file.size());
}

TEST(DamagedBytesTest, FlippedAndCutCopiesOfEveryFormat) {
    // A fixed seed makes every damaged copy the same on each run.
    std::mt19937 random(14);
    for (const Bytes& seed : seeds()) {
        exercise(seed);
        for (int round = 0; round < 300; ++round) {
            Bytes copy = seed;
            const int flips = 1 + static_cast<int>(random() % 8);
            // One to eight random bytes, each written at a random position.
            for (int f = 0; f < flips; ++f)
                copy[random() % copy.size()] = std::byte(random() & 0xFF);
            // Every fifth round also cuts the copy to a random shorter length, down to empty.
            if (round % 5 == 0)
                copy.resize(random() % copy.size());
            exercise(copy);
        }
    }
}

}  // namespace
