// The preview texts and archive listings of the document image's files,
// against what the formats' own readers show: catdoc, xls2csv, python-docx,
// openpyxl, zipinfo and lsar.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include <unistd.h>

#include "Base/TextUtil.h"
#include "DiskScan/ValidatorDispatch.h"
#include "DiskScan/Validators/OleFile.h"
#include "DiskScan/Validators/OleText.h"
#include "DiskScan/Validators/ZipValidator.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FixtureManifest.h"

namespace {

namespace fs = std::filesystem;

// Letters and digits only: readers differ in how they break lines and
// paragraphs, not in the words.
std::string squeeze(std::string_view text) {
    // Keeps only the bytes that isalnum accepts, so "Hello, world!" becomes "Helloworld". In the
    // default C locale, the bytes of non-ASCII UTF-8 characters are dropped on both sides alike.
    std::string out;
    for (char ch : text)
        if (std::isalnum(static_cast<unsigned char>(ch)))
            out += ch;
    return out;
}

// Always returns at least one part. Empty text gives one empty part, and a separator at the end
// gives an empty last part; "a | b" split by " | " gives "a" and "b".
std::vector<std::string> split(const std::string& text, const std::string& by) {
    std::vector<std::string> parts;
    for (std::size_t from = 0;;) {
        const std::size_t at = text.find(by, from);
        // When no separator is left, at is npos and at - from wraps to a huge count, so substr
        // takes the rest of the text.
        parts.push_back(text.substr(from, at - from));
        if (at == std::string::npos)
            return parts;
        from = at + by.size();
    }
}

// Member (name -> "YYYY-MM-DD HH:MM") of a listing's lines.
std::map<std::string, std::string> listedMembers(const std::string& listing, const std::regex& line) {
    // Group 1 of the regex is the stamp and group 2 the name. If a name is listed twice, the later
    // line's stamp wins.
    std::map<std::string, std::string> members;
    std::stringstream s(listing);
    for (std::string l; std::getline(s, l);) {
        // Drops a trailing carriage return so CRLF output from a tool still matches patterns
        // anchored with $.
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        std::smatch m;
        // regex_search rather than regex_match, so the pattern may start anywhere in the line,
        // past a tool's leading columns. Header and total lines that do not match are skipped.
        if (std::regex_search(l, m, line))
            members[m[2]] = m[1];
    }
    return members;
}

// Reads each fixture file out of docs.img at its manifest LBA and also writes a temp copy, so that
// external readers can open the same bytes.
class DocImagesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without the manifest, every test in the fixture is skipped rather than failed.
        if (!fs::exists(dir() / "docs.manifest.tsv"))
            GTEST_SKIP() << "no document images in " << dir();
        // Rows whose firstLba is 0 are left out. Asking file() for such a name makes files_.at
        // throw.
        for (auto& row : testing_support::readManifest(dir() / "docs.manifest.tsv"))
            if (row.firstLba != 0)
                files_[row.path] = std::move(row);
    }
    static fs::path dir() { return FIXTURE_DIR; }

    // The file's bytes from the raw image, and a copy on disk for the tools.
    std::vector<std::byte> file(const std::string& name) {
        // Removes the previous temp copy first: a test may open several files, and path_ only
        // remembers the last one.
        TearDown();
        const testing_support::ManifestRow& f = files_.at(name);
        std::ifstream in(dir() / "docs.img", std::ios::binary);
        std::vector<std::byte> bytes(f.size);
        // The image is addressed in 512-byte sectors, so a file at LBA 40 starts at byte 20480.
        in.seekg(static_cast<std::streamoff>(f.firstLba * 512));
        in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // The process id keeps concurrent test processes from writing the same temp file.
        path_ = fs::temp_directory_path() / ("doc-images-" + std::to_string(getpid()) + "-" + name);
        std::ofstream(path_, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                      static_cast<std::streamsize>(bytes.size()));
        return bytes;
    }
    void TearDown() override {
        if (!path_.empty())
            fs::remove(path_);
    }
    // Passes the file's bytes to the program's detail reader for typeId and converts its UTF-16
    // text to UTF-8. A failed read is recorded, but whatever text was produced is still returned.
    std::string detail(int typeId, const std::string& name) {
        std::u16string text;
        EXPECT_TRUE(GetFileDetailText(typeId, file(name), text)) << name;
        return utf16ToUtf8(text);
    }
    // Runs on the copy written by the last file() call, so file() or detail() must come first. The
    // path is single-quoted for the shell, and stderr is dropped so warnings stay out of the
    // compared text.
    std::string tool(const std::string& command) {
        return testing_support::commandOutput(command + " '" + path_.string() + "' 2>/dev/null");
    }

    std::map<std::string, testing_support::ManifestRow> files_;
    fs::path path_;
};

TEST_F(DocImagesTest, DocumentTextsHoldTheReadersWords) {
    struct Case {
        const char* file;
        int typeId;
        const char* reader;
    } cases[] = {
        {"report.doc", 36, "catdoc -w"},
        {"minutes.docx", 37,
         "/usr/bin/python3 -c 'import sys, docx; print(\"\".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))'"},
        {"notes.docx", 37,
         "/usr/bin/python3 -c 'import sys, docx; print(\"\".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))'"},
        {"zip64.docx", 37,
         "/usr/bin/python3 -c 'import sys, docx; print(\"\".join(p.text for p in docx.Document(sys.argv[1]).paragraphs))'"},
        {"budget.xlsx", 38,
         "/usr/bin/python3 -c 'import sys, openpyxl\n"
         "seen = []\n"
         "for row in openpyxl.load_workbook(sys.argv[1]).active.iter_rows(values_only=True):\n"
         "    seen += [v for v in row if isinstance(v, str) and v not in seen]\n"
         "print(\"\".join(seen))'"},
        {"roadmap.pptx", 89,
         "/usr/bin/python3 -c 'import sys, re, zipfile\n"
         "z = zipfile.ZipFile(sys.argv[1])\n"
         "print(\"\".join(t for i in range(1, 3) for t in re.findall(\"<a:t>([^<]*)</a:t>\", "
         "z.read(f\"ppt/slides/slide{i}.xml\").decode())))'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // detail() must run before tool(): it writes the temp copy that the reader command opens.
        const std::string ours = squeeze(detail(c.typeId, c.file));
        const std::string theirs = squeeze(tool(c.reader));
        // A reader that prints nothing would make the prefix check below pass trivially; this
        // stops it.
        ASSERT_GT(theirs.size(), 20u) << "the reader gave nothing";
        ASSERT_GT(ours.size(), 20u);
        // Ours may be cut short, never different.
        EXPECT_EQ(ours, theirs.substr(0, ours.size()));
        // Ours must cover at least 4000 letters and digits, or all of the reader's if there are
        // fewer. A reader giving 2500 needs all 2500 from us; one giving 9000 needs 4000 or more.
        EXPECT_GE(ours.size(), std::min<std::size_t>(theirs.size(), 4000));
    }
}

TEST_F(DocImagesTest, WorkbookLabelsAreXls2csvsStrings) {
    // Sheet names first, then the label cells; xls2csv shows the cells.
    const std::vector<std::string> ours = split(detail(87, "ledger.xls"), " | ");
    std::vector<std::string> theirs;
    const std::string csv = tool("xls2csv");
    // Every quoted field counts as a cell. Fields starting with a digit are dropped, so only
    // labels remain to compare.
    const std::regex quoted("\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(csv.begin(), csv.end(), quoted); it != std::sregex_iterator(); ++it) {
        const std::string cell = (*it)[1];
        if (!cell.empty() && !std::isdigit(static_cast<unsigned char>(cell[0])))
            theirs.push_back(cell);
    }
    // Ours has exactly one extra part, the sheet name, ahead of the cells.
    ASSERT_EQ(ours.size(), theirs.size() + 1);
    EXPECT_EQ(ours[0], "Ledger");
    EXPECT_EQ(std::vector<std::string>(ours.begin() + 1, ours.end()), theirs);
}

TEST_F(DocImagesTest, ArchiveListingsAgreeWithZipinfoAndLsar) {
    // Our lines: ratio, date and time, name.
    const std::regex ourLine(R"(^\d+%\s+(\d{4}-\d\d-\d\d \d\d:\d\d)\s+(.+)$)");
    // zipinfo -T: "... 20240302.103000 name"
    const std::regex infoLine(R"(\s(\d{8}\.\d{6})\s+(.+)$)");
    // The others were written to a pipe: sizes after each member, or in
    // Zip64 extra fields.
    const std::pair<const char*, std::size_t> archives[] = {
        {"comment.zip", 2}, {"piped.zip", 2}, {"stdin.zip", 1}, {"stdin-file.zip", 1}};
    for (const auto& [archive, members] : archives) {
        SCOPED_TRACE(archive);
        const auto zip = listedMembers(detail(61, archive), ourLine);
        std::map<std::string, std::string> zipinfo;
        // zipinfo's 20240302.103000 becomes "2024-03-02 10:30", the form our lines use; the
        // seconds are dropped.
        for (const auto& [name, stamp] : listedMembers(tool("zipinfo -T"), infoLine))
            zipinfo[name] = stamp.substr(0, 4) + "-" + stamp.substr(4, 2) + "-" + stamp.substr(6, 2) + " " +
                            stamp.substr(9, 2) + ":" + stamp.substr(11, 2);
        // The maps compare names and stamps together, so a missing member or a stamp one minute
        // off fails.
        EXPECT_EQ(zip, zipinfo);
        // The count check stops two empty listings from agreeing.
        EXPECT_EQ(zip.size(), members);
    }

    const auto rar = listedMembers(detail(62, "archive.rar"), ourLine);
    const std::regex lsarLine(R"((\d{4}-\d\d-\d\d \d\d:\d\d)\s+(.+)$)");
    // lsar's date and time already have our form, so no conversion is needed.
    EXPECT_EQ(rar, listedMembers(tool("lsar -l"), lsarLine));
    EXPECT_EQ(rar.size(), 2u);
}

// The office files and archives of real readers, damaged: every validator
// and reader answers, never crashes, hangs or reads outside the bytes (run
// under the sanitizers).
TEST_F(DocImagesTest, DamagedCopiesOfTheFiles) {
    // Each file is paired with the type the validator starts from: 36 for the OLE files, 61 for
    // ZIP-based ones and 62 for the RAR.
    const std::pair<const char*, int> cases[] = {
        {"report.doc", 36},  {"review.ppt", 36},  {"book5.xls", 36},    {"minutes.docx", 61},
        {"budget.xlsx", 61}, {"roadmap.pptx", 61}, {"comment.zip", 61}, {"archive.rar", 62},
        {"piped.zip", 61},   {"notes.docx", 61},   {"stream.xlsx", 61},  {"stdin.zip", 61},
        {"zip64.docx", 61},
    };
    // The fixed seed damages the files the same way on every run, so a failure can be repeated.
    std::mt19937 random(1415);
    for (const auto& [name, hitType] : cases) {
        SCOPED_TRACE(name);
        const std::vector<std::byte> original = file(name);
        for (int round = 0; round < 250; ++round) {
            std::vector<std::byte> copy = original;
            // Between 1 and 6 bytes are overwritten each round.
            const int flips = 1 + static_cast<int>(random() % 6);
            for (int f = 0; f < flips; ++f) {
                // In three rounds out of four the byte lands in the first 2048 bytes, where the
                // headers are; otherwise it can land anywhere.
                const std::size_t span = random() % 4 ? std::min<std::size_t>(copy.size(), 2048) : copy.size();
                copy[random() % span] = std::byte(random() & 0xFF);
            }
            // Every fifth round also cuts the copy to a random length below its size, possibly
            // zero.
            if (round % 5 == 0)
                copy.resize(random() % copy.size());
            // Pads to whole sectors with at least 1024 zero bytes past the copy. A 1000-byte copy
            // gives (1000+1024+511)/512*512 = 2048.
            std::vector<std::byte> data((copy.size() + 1024 + 511) / 512 * 512);
            std::copy(copy.begin(), copy.end(), data.begin());
            CFoundFileInfo info;
            info.typeId = hitType;
            // The device ends where the padded data ends, so validators cannot wait for sectors
            // past it.
            info.scanEndLba = data.size() / 512;
            // At most three calls, so a validator that keeps answering NeedMore cannot hold the
            // loop.
            for (int call = 0; call < 3 && ValidateFoundFile(data, info, 0) == ValidateResult::NeedMore; ++call) {
            }
            std::u16string text;
            // Every detail reader is run on every file, including types that do not match, and its
            // result is ignored.
            for (int type : {36, 87, 37, 38, 89, 61, 62})
                GetFileDetailText(type, copy, text);
            DocProps props;
            ReadSummaryInfo(copy, props);
            ReadOoxmlCoreProps(copy, props);
            CheckZipInMemory(copy);
        }
    }
}

}  // namespace
