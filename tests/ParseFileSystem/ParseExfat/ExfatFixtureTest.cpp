// Every exFAT image of the fixture folder, listed and read back through
// fsprobe as a user would get its files: names, folders, kinds, sizes,
// times and positions as the manifest says, and the bytes of every live
// file and of every deleted contiguous one equal to the originals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ParseFileSystem/ParseExfat/ExfatSectorSource.h"
#include "ParseFileSystem/ParseExfat/ExfatVolume.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> cells;
    std::stringstream in(line);
    std::string cell;
    while (std::getline(in, cell, '\t'))
        cells.push_back(cell);
    if (!line.empty() && line.back() == '\t')
        cells.push_back("");
    return cells;
}

// Rows of a tab-separated file with a header, as column -> value maps.
std::vector<std::map<std::string, std::string>> readTable(std::istream& in) {
    std::vector<std::map<std::string, std::string>> rows;
    std::string line;
    if (!std::getline(in, line))
        return rows;
    std::vector<std::string> header = split(line);
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        std::vector<std::string> cells = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < header.size(); ++i)
            row[header[i]] = i < cells.size() ? cells[i] : "";
        rows.push_back(std::move(row));
    }
    return rows;
}

int run(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    char buf[65536];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output.append(buf, n);
    return pclose(p);
}

std::string quote(const std::string& s) { return "'" + s + "'"; }

std::string sha256File(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<char> buf(1 << 20);
    while (in) {
        in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        EVP_DigestUpdate(ctx, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, digest, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned i = 0; i < len; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

std::vector<fs::path> exfatManifests() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(EXFAT_FIXTURE_DIR, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 13 || name.substr(name.size() - 13) != ".manifest.tsv")
            continue;
        std::ifstream in(entry.path());
        auto rows = readTable(in);
        bool exfat = !rows.empty() ? rows[0]["fs"] == "exfat" : name.rfind("exfat-", 0) == 0;
        if (exfat)
            found.push_back(entry.path());
    }
    return found;
}

std::string imageOf(const fs::path& manifest) {
    std::string m = manifest.string();
    return m.substr(0, m.size() - 13) + ".img";
}

TEST(ExfatFixtureTest, ListingsAndBytesMatchTheManifests) {
    std::vector<fs::path> manifests = exfatManifests();
    if (manifests.empty())
        GTEST_SKIP() << "no exFAT images in " << EXFAT_FIXTURE_DIR;
    for (const fs::path& manifest : manifests) {
        SCOPED_TRACE(manifest.string());
        std::ifstream in(manifest);
        auto want = readTable(in);
        std::string image = imageOf(manifest);
        std::string start = want.empty() ? "0" : want[0]["part_start_lba"];
        std::string out;
        int rc = run(std::string(FSPROBE_PATH) + " list " + quote(image) + " --start " +
                         (start.empty() ? "0" : start) + " 2>&1",
                     out);
        if (out.find("no node table") != std::string::npos)
            GTEST_SKIP() << "fsprobe has no node table installed";
        ASSERT_EQ(rc, 0) << out;
        std::istringstream listing(out);
        std::map<std::string, std::map<std::string, std::string>> got;
        for (auto& row : readTable(listing))
            if (row["path"].rfind("/", 0) == 0)
                got[row["path"]] = row;

        std::map<std::string, bool> expected;
        for (auto& w : want) {
            const std::string& path = w["path"];
            expected[path] = true;
            SCOPED_TRACE(path);
            auto it = got.find(path);
            ASSERT_NE(it, got.end()) << "not listed";
            auto& g = it->second;
            bool folder = w["size"].empty() && w["sha256"].empty();
            bool deleted = w["state"] == "deleted";
            EXPECT_EQ(g["kind"], std::string(deleted ? "deleted-" : "") + (folder ? "folder" : "file"));
            if (folder)
                continue;
            EXPECT_EQ(g["size"], w["size"]);
            EXPECT_EQ(g["mtime"], w["mtime"]);
            if (!w["first_lba"].empty()) {
                EXPECT_EQ(g["start_lba"], w["first_lba"]);
            }
            bool readable = !deleted || (!w["first_lba"].empty() && w["fragments"] == "1");
            if (!readable || w["size"] == "0")
                continue;
            std::string copy = (fs::temp_directory_path() / "exfat-fixture-cat.bin").string();
            std::string catOut;
            ASSERT_EQ(run(std::string(FSPROBE_PATH) + " cat " + quote(image) + " --start " + start + " --node " +
                              g["id"] + " --out " + copy + " 2>&1",
                          catOut),
                      0)
                << catOut;
            EXPECT_EQ(sha256File(copy), w["sha256"]);
            fs::remove(copy);
        }
        for (auto& [path, row] : got)
            EXPECT_TRUE(expected.count(path)) << path << " listed but not in the manifest";
    }
}

class ImageFile : public exfat::SectorSource {
public:
    explicit ImageFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ImageFile() override {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool readSectors(std::uint64_t lba, std::uint32_t count, std::byte* out) override {
        std::size_t want = std::size_t{count} * 512;
        std::fill(out, out + want, std::byte{0});
        return ::pread(fd_, out, want, static_cast<off_t>(lba * 512)) == static_cast<ssize_t>(want);
    }

private:
    int fd_;
};

// The probe's check: every volume, a fresh one and one past 2^32 sectors
// included, has its boot sector confirmed by its root directory and FAT.
TEST(ExfatFixtureTest, RootCheckConfirmsEveryVolume) {
    std::vector<fs::path> manifests = exfatManifests();
    if (manifests.empty())
        GTEST_SKIP() << "no exFAT images in " << EXFAT_FIXTURE_DIR;
    for (const fs::path& manifest : manifests) {
        std::ifstream in(manifest);
        auto rows = readTable(in);
        std::uint64_t start = rows.empty() || rows[0]["part_start_lba"].empty()
                                  ? 0
                                  : std::stoull(rows[0]["part_start_lba"]);
        ImageFile disk(imageOf(manifest));
        std::vector<std::byte> boot;
        ASSERT_TRUE(exfat::readSectorsInto(disk, start, 1, boot)) << manifest;
        EXPECT_TRUE(exfat::CheckExfatRootDir(start, ByteView(boot), disk)) << manifest;
    }
}

}  // namespace
