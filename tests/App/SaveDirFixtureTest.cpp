// The save folder against what the scan reads, on real mounts: an ntfs-3g
// volume on a loop device over the scanned image, a loop disk and a loop
// device over one of its partitions, small and full tmpfs. Each refusal is
// told and keeps the save settings dialog open; a missing folder on what the
// scan reads is refused before it is offered to be made. Needs root, loop
// devices, mkntfs, ntfs-3g and /dev/fuse.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "App/BrenmoorApp.h"
#include "App/SaveParamDlg.h"
#include "Base/LangText.h"
#include "CkCtrl/UiFonts.h"
#include "Platform/Ui/Controls.h"
#include "tests/support/CommandOutput.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/QtTestApp.h"

namespace {

namespace fs = std::filesystem;
using testing_support::commandOutput;

constexpr std::uint64_t kMiB = 1 << 20;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

std::string Loop(const std::string& options, const fs::path& image) {
    std::string dev = commandOutput("losetup -f --show " + options + " '" + image.string() + "' 2>/dev/null");
    while (!dev.empty() && (dev.back() == '\n' || dev.back() == ' '))
        dev.pop_back();
    return dev;
}

class SaveDirFixtureTest : public testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0 || !fs::exists("/dev/fuse") || !Shell("command -v mkntfs") || !Shell("command -v ntfs-3g"))
            GTEST_SKIP() << "needs root, /dev/fuse, mkntfs and ntfs-3g";
        std::string tmpl = (fs::temp_directory_path() / "savedir-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        InitUiFontTable();
        for (const char* key : {"NeedSaveDir", "SaveDirErr", "SaveDirInRecoverPart", "SavePartSmall", "OK", "Cancel",
                                "MakeSaveDir", "Yes", "No"})
            SetLangText(key, key);
        theApp.lastSaveFolder.clear();
    }
    void TearDown() override {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it)
            Shell("umount '" + it->string() + "'");
        for (const std::string& loop : loops_)
            Shell("losetup -d " + loop);
        StoreScanPart(CPartInfo{});
        std::error_code ec;
        if (!root_.empty())
            fs::remove_all(root_, ec);
    }
    // A sparse file of `size` bytes.
    fs::path File(const std::string& name, std::uint64_t size) {
        const fs::path p = root_ / name;
        std::ofstream(p, std::ios::binary).close();
        fs::resize_file(p, size);
        return p;
    }
    std::string AddLoop(const std::string& options, const fs::path& image) {
        std::string dev = Loop(options, image);
        if (!dev.empty())
            loops_.push_back(dev);
        return dev;
    }
    // mkntfs on `device` with its defaults, mounted by ntfs-3g at a new folder.
    fs::path NtfsMount(const std::string& device, const std::string& name) {
        const fs::path point = root_ / name;
        fs::create_directory(point);
        if (!Shell("mkntfs -F -Q '" + device + "'") || !Shell("ntfs-3g '" + device + "' '" + point.string() + "'"))
            return {};
        mounts_.push_back(point);
        return point;
    }
    fs::path Tmpfs(const std::string& name, const std::string& size) {
        const fs::path point = root_ / name;
        fs::create_directory(point);
        if (::mount("tmpfs", point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
            return {};
        mounts_.push_back(point);
        return point;
    }
    // OK in the save settings dialog with `folder` while `scanned` is the
    // scan's record: the message shown ("" for none) and whether it stayed open.
    std::pair<std::string, bool> PressOk(const std::string& folder, const CPartInfo& scanned, std::uint64_t bytes) {
        StoreScanPart(scanned);
        CSaveParamDlg dlg;
        dlg.byteTotal = bytes;
        dlg.Create();
        qobject_cast<QLineEdit*>(platform::ui::findControl(&dlg, CSaveParamDlg::kIdFolder))
            ->setText(QString::fromStdString(folder));
        const std::size_t before = app_.messageBoxes().size();
        qobject_cast<QAbstractButton*>(platform::ui::findControl(&dlg, IDOK))->click();
        const auto boxes = app_.messageBoxes();
        return {boxes.size() > before ? boxes.back().text : "", dlg.isVisible()};
    }

    fs::path root_;
    std::vector<std::string> loops_;
    std::vector<fs::path> mounts_;
    testing_support::FakeAppServices app_;
};

TEST_F(SaveDirFixtureTest, FoldersOnWhatTheScanReadsAreRefused) {
    // A volume image mounted through a loop device, as a user mounts one.
    const fs::path volume = File("volume.img", 16 * kMiB);
    const std::string volumeLoop = AddLoop("", volume);
    ASSERT_FALSE(volumeLoop.empty());
    const fs::path volumeMount = NtfsMount(volumeLoop, "volume");
    ASSERT_FALSE(volumeMount.empty());
    // A disk image with a partition at 1 MiB, scanned as a loop disk; the
    // partition's volume on a loop device of its own over the same file.
    const fs::path disk = File("disk.img", 32 * kMiB);
    ASSERT_TRUE(Shell("echo 'start=2048, size=40960, type=7' | sfdisk '" + disk.string() + "'"));
    const std::string diskLoop = AddLoop("", disk);
    const std::string partLoop = AddLoop("-o 1048576 --sizelimit 20971520", disk);
    ASSERT_FALSE(diskLoop.empty());
    ASSERT_FALSE(partLoop.empty());
    const fs::path partMount = NtfsMount(partLoop, "part");
    ASSERT_FALSE(partMount.empty());
    const fs::path small = Tmpfs("small", "64k");
    const fs::path full = Tmpfs("full", "64k");
    ASSERT_FALSE(small.empty());
    ASSERT_FALSE(full.empty());
    Shell("dd if=/dev/zero of='" + (full / "fill").string() + "' bs=4k");
    const fs::path file = File("plain.txt", 10);
    fs::create_directory(root_ / "elsewhere");

    auto record = [](const std::string& openPath, std::uint64_t startLba = 0, std::uint64_t sectors = 0) {
        CPartInfo r;
        r.openPath = openPath;
        r.startLba = startLba;
        r.sectorCount = sectors;
        return r;
    };
    struct Case {
        std::string what, folder;
        CPartInfo scanned;
        std::uint64_t bytes;
        std::string message;
    } cases[] = {
        {"empty", "", record(volume.string()), 0, "NeedSaveDir"},
        {"missing: offered, declined", (root_ / "missing").string(), record(volume.string()), 0, "MakeSaveDir"},
        {"missing, below the scanned image's mount: never made", (volumeMount / "new/below").string(),
         record(volume.string()), 0, "SaveDirInRecoverPart"},
        {"a file", file.string(), record(volume.string()), 0, "SaveDirErr"},
        {"the scanned image's mount", volumeMount.string(), record(volume.string()), 0, "SaveDirInRecoverPart"},
        {"the scanned loop volume's mount", volumeMount.string(), record(volumeLoop), 0, "SaveDirInRecoverPart"},
        {"a partition of the scanned loop disk", partMount.string(), record(diskLoop), 0, "SaveDirInRecoverPart"},
        {"a partition of the scanned disk image", partMount.string(), record(disk.string()), 0,
         "SaveDirInRecoverPart"},
        {"the same disk, outside the scanned range", partMount.string(), record(diskLoop, 43008, 8192), 0, ""},
        {"another image", (root_ / "elsewhere").string(), record(volume.string()), 1000, ""},
        // 64 KiB free: a total of 63,600 needs 65,508 bytes, 63,700 needs 65,611.
        {"small tmpfs, room for the total and 3 percent", small.string(), record(volume.string()), 63600, ""},
        {"small tmpfs, 3 percent short", small.string(), record(volume.string()), 63700, "SavePartSmall"},
        {"full tmpfs", full.string(), record(volume.string()), 50, "SavePartSmall"},
        {"full tmpfs, nothing due", full.string(), record(volume.string()), 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto [message, open] = PressOk(c.folder, c.scanned, c.bytes);
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(open, !c.message.empty());
    }
    EXPECT_EQ(theApp.lastSaveFolder, full.string()) << "the last accepted folder is kept for the next save";
    EXPECT_FALSE(fs::exists(volumeMount / "new"));
}

}  // namespace
