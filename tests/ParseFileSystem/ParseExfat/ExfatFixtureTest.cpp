// Every exFAT image of the fixture folder, listed and read back through
// fsprobe as a user would get its files: names, folders, kinds, sizes,
// times and positions as the manifest says, and the bytes of every live
// file and of every deleted contiguous one equal to the originals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ParseFileSystem/ParseExfat/ExfatBoot.h"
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

bool isExfatRow(std::map<std::string, std::string>& row) { return row["fs"] == "exFAT"; }

// The manifests of the fixture folder that describe exFAT volumes (a fresh
// volume's manifest has no rows: its name tells).
std::vector<fs::path> exfatManifests() {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(EXFAT_FIXTURE_DIR, ec)) {
        std::string name = entry.path().filename().string();
        if (name.size() < 13 || name.substr(name.size() - 13) != ".manifest.tsv")
            continue;
        std::ifstream in(entry.path());
        auto rows = readTable(in);
        bool exfat = rows.empty() && name.rfind("exfat-", 0) == 0;
        for (auto& row : rows)
            exfat = exfat || isExfatRow(row);
        if (exfat)
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

std::string imageOf(const fs::path& manifest) {
    std::string m = manifest.string();
    return m.substr(0, m.size() - 13) + ".img";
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

struct Volume {
    std::string image;
    std::uint64_t start = 0;
    std::vector<std::map<std::string, std::string>> rows;
};

// Every exFAT volume of every manifest whose boot sector is still there
// (damaged copies that lost it are another parser's case).
std::vector<Volume> exfatVolumes() {
    std::vector<Volume> volumes;
    for (const fs::path& manifest : exfatManifests()) {
        std::ifstream in(manifest);
        std::map<std::uint64_t, Volume> byStart;
        auto rows = readTable(in);
        if (rows.empty())
            byStart[0] = Volume{imageOf(manifest), 0, {}};
        for (auto& row : rows) {
            if (!isExfatRow(row))
                continue;
            std::uint64_t start = std::stoull(row["part_start_lba"]);
            Volume& v = byStart[start];
            v.image = imageOf(manifest);
            v.start = start;
            v.rows.push_back(row);
        }
        for (auto& [start, v] : byStart) {
            ImageFile disk(v.image);
            std::vector<std::byte> boot;
            exfat::readSectorsInto(disk, start, 1, boot);
            if (exfat::IsExfatBootSector(ByteView(boot)))
                volumes.push_back(std::move(v));
        }
    }
    return volumes;
}

TEST(ExfatFixtureTest, ListingsAndBytesMatchTheManifests) {
    std::vector<Volume> volumes = exfatVolumes();
    if (volumes.empty())
        GTEST_SKIP() << "no exFAT images in " << EXFAT_FIXTURE_DIR;
    for (Volume& v : volumes) {
        SCOPED_TRACE(v.image + " at LBA " + std::to_string(v.start));
        std::string start = std::to_string(v.start);
        std::string out;
        int rc = run(std::string(FSPROBE_PATH) + " list " + quote(v.image) + " --start " + start + " 2>&1", out);
        ASSERT_EQ(rc, 0) << out;
        std::istringstream listing(out);
        std::map<std::string, std::map<std::string, std::string>> got;
        for (auto& row : readTable(listing))
            got[row["path"]] = row;

        std::map<std::string, bool> expected;
        struct WantedBytes {
            std::string id, sha256, path;
        };
        std::vector<WantedBytes> wantedBytes;
        for (auto& w : v.rows) {
            std::string path = "/" + w["path"];
            bool folder = path.back() == '/';
            if (folder)
                path.pop_back();
            expected[path] = true;
            SCOPED_TRACE(path);
            auto it = got.find(path);
            ASSERT_NE(it, got.end()) << "not listed";
            auto& g = it->second;
            bool deleted = w["state"] == "deleted";
            EXPECT_EQ(g["kind"], std::string(deleted ? "deleted-" : "") + (folder ? "folder" : "file"));
            if (folder)
                continue;
            EXPECT_EQ(g["size"], w["size"]);
            EXPECT_EQ(g["mtime"], w["mtime"]);
            if (!w["ctime"].empty()) {
                EXPECT_EQ(g["ctime"], w["ctime"]);
            }
            if (!w["first_lba"].empty()) {
                EXPECT_EQ(g["start_lba"], w["first_lba"]);
            }
            // Live files are read through their chain; a deleted file only
            // when it lay in one piece (its chain is gone).
            bool readable = !deleted || (!w["first_lba"].empty() && w["fragments"].empty());
            if (!readable || w["size"] == "0")
                continue;
            wantedBytes.push_back({g["id"], w["sha256"], path});
        }
        // One fsprobe run extracts every wanted file of the volume.
        for (std::size_t first = 0; first < wantedBytes.size(); first += 1000) {
            std::size_t end = std::min(wantedBytes.size(), first + 1000);
            fs::path dir = fs::temp_directory_path() / ("exfat-fixture-cat-" + std::to_string(::getpid()));
            fs::remove_all(dir);
            fs::create_directories(dir);
            std::string cmd = std::string(FSPROBE_PATH) + " cat " + quote(v.image) + " --start " + start;
            for (std::size_t i = first; i < end; ++i)
                cmd += " --node " + wantedBytes[i].id;
            std::string catOut;
            run(cmd + " --out " + quote(dir.string()) + " 2>&1", catOut);
            for (std::size_t i = first; i < end; ++i) {
                fs::path copy = dir / wantedBytes[i].id;
                EXPECT_TRUE(fs::exists(copy)) << wantedBytes[i].path << ": " << catOut;
                if (fs::exists(copy)) {
                    EXPECT_EQ(sha256File(copy.string()), wantedBytes[i].sha256) << wantedBytes[i].path;
                }
            }
            fs::remove_all(dir);
        }
        // Deleted entries the manifest does not know (helper files deleted
        // while the image was made) may show; live ones may not.
        for (auto& [path, row] : got)
            if (!expected.count(path)) {
                EXPECT_EQ(row["kind"].rfind("deleted-", 0), 0u) << path << " listed but not in the manifest";
            }
    }
}

// The probe's check: every volume, a fresh one and one past 2^32 sectors
// included, has its boot sector confirmed by its root directory and FAT.
TEST(ExfatFixtureTest, RootCheckConfirmsEveryVolume) {
    std::vector<Volume> volumes = exfatVolumes();
    if (volumes.empty())
        GTEST_SKIP() << "no exFAT images in " << EXFAT_FIXTURE_DIR;
    for (const Volume& v : volumes) {
        ImageFile disk(v.image);
        std::vector<std::byte> boot;
        ASSERT_TRUE(exfat::readSectorsInto(disk, v.start, 1, boot)) << v.image;
        EXPECT_TRUE(exfat::CheckExfatRootDir(v.start, ByteView(boot), disk)) << v.image << " at " << v.start;
    }
}

// Both boot regions of every volume mkfs.exfat made (and the driver
// mounted since) check out as written: the main one is read, nothing told.
// One flipped bit in the main boot sector's root cluster lists the volume
// whole from its backup and says so; the same in the backup costs nothing;
// in both, the listing says it may miss what the volume holds.
TEST(ExfatFixtureTest, TheBackupBootRegionStandsInForADamagedOne) {
    std::vector<Volume> volumes = exfatVolumes();
    if (volumes.empty())
        GTEST_SKIP() << "no exFAT images in " << EXFAT_FIXTURE_DIR;
    for (const Volume& v : volumes) {
        SCOPED_TRACE(v.image + " at LBA " + std::to_string(v.start));
        ImageFile disk(v.image);
        std::vector<std::byte> regions;
        ASSERT_TRUE(exfat::readSectorsInto(disk, v.start, 24, regions));
        EXPECT_TRUE(exfat::ExfatBootRegionChecks(ByteView(regions).first(12 * 512)));
        EXPECT_TRUE(exfat::ExfatBootRegionChecks(ByteView(regions).subspan(12 * 512)));
        EXPECT_TRUE(exfat::ExfatBootValuesPossible(ByteView(regions).first(512)));
        const exfat::ExfatBootChoice choice = exfat::ChooseExfatBootRegion(disk, v.start);
        EXPECT_TRUE(choice.exfat && !choice.fromBackup && !choice.damaged);
    }
    // A volume inside a partitioned disk: its LBAs are the disk's.
    const auto inDisk = std::find_if(volumes.begin(), volumes.end(), [](const Volume& v) { return v.start != 0; });
    ASSERT_NE(inDisk, volumes.end());
    const Volume& v = *inDisk;
    const std::string start = std::to_string(v.start);
    std::string pristine;
    ASSERT_EQ(run(std::string(FSPROBE_PATH) + " list " + quote(v.image) + " --start " + start + " 2>/dev/null",
                  pristine), 0);
    const std::string copy =
        (fs::temp_directory_path() / ("exfat-boot-" + std::to_string(::getpid()) + ".img")).string();
    const std::uint64_t rootTop = v.start * 512 + exfat::kRootClusterOffset + 3;
    const std::uint64_t backup = 12 * 512;
    struct Case {
        const char* what;
        std::vector<std::uint64_t> flips;  // bytes whose top bit flips
        int exit;
        const char* told;  // on stderr; null: nothing
    };
    const std::string fromBackup = "the boot sector at LBA " + start + " is damaged; its backup at LBA " +
                                   std::to_string(v.start + 12) + " was used";
    const std::string noBackup = "the boot sector at LBA " + start + " is damaged, and no sound backup of it was found";
    const Case cases[] = {
        {"the main root cluster's top bit", {rootTop}, 0, fromBackup.c_str()},
        {"the backup's root cluster's top bit", {rootTop + backup}, 0, nullptr},
        {"the main root cluster and the backup's serial", {rootTop, v.start * 512 + backup + 100}, 1,
         noBackup.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(("cp --sparse=always " + quote(v.image) + " " + quote(copy)).c_str()), 0);
        {
            std::fstream f(copy, std::ios::in | std::ios::out | std::ios::binary);
            for (std::uint64_t at : c.flips) {
                char b = 0;
                f.seekg(static_cast<std::streamoff>(at));
                f.get(b);
                f.seekp(static_cast<std::streamoff>(at));
                f.put(static_cast<char>(b ^ 0x80));
            }
        }
        const std::string list = std::string(FSPROBE_PATH) + " list " + quote(copy) + " --start " + start;
        std::string out, err;
        const int rc = run(list + " 2>/dev/null", out);
        run(list + " 2>&1 >/dev/null", err);
        EXPECT_EQ(WEXITSTATUS(rc), c.exit) << err;
        EXPECT_EQ(out, pristine) << "every file listed as the sound volume lists it";
        if (c.told) {
            EXPECT_NE(err.find(c.told), std::string::npos) << err;
        } else {
            EXPECT_EQ(err, "");
        }
    }
    fs::remove(copy);
}

}  // namespace
