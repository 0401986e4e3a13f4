// The imaging edition's choice of the image file: every refusal with its
// message, the test file gone again after a refusal, and an accepted path
// kept for the run and in "ClonePath.txt".
#include "App/DiskImagePath.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>

#include "Base/DiskHandle.h"
#include "Base/DiskImage.h"
#include "Base/LangText.h"
#include "Platform/Folders.h"
#include "Platform/Ui/UiDialogs.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/LanguageTexts.h"

namespace {

namespace fs = std::filesystem;

// Answers the save dialog with the scripted paths.
class SaveAnswers : public platform::ui::IUiDialogs {
public:
    SaveAnswers() { platform::ui::setUiDialogs(this); }
    ~SaveAnswers() override { platform::ui::setUiDialogs(nullptr); }
    std::deque<QString> paths;
    QString filter;
    int messageBox(QWidget*, const QString&, const QString&, platform::ui::BoxButtons) override { return 1; }
    QString chooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString chooseOpenFile(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QString chooseSaveFile(QWidget*, const QString&, const QString&, const QString& f) override {
        filter = f;
        if (paths.empty())
            return {};
        QString p = paths.front();
        paths.pop_front();
        return p;
    }
    int popupMenu(QWidget*, const std::vector<platform::ui::MenuItem>&, QPoint) override { return 0; }
};

class DiskImagePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("imagepath-" + std::to_string(::getpid()));
        fs::create_directories(dir / "data");
        platform::setDataFolderForTests((dir / "data").string());
        // The program's fixed texts as a Chinese installation shows them.
        testing_support::LoadLanguageTexts("CN");
        SetLangText("Yes", "Yes");
        SetLangText("No", "No");
        source.openPath = (dir / "source.img").string();
        std::ofstream(source.openPath) << "disk";
        SetClonePath("");
    }
    void TearDown() override {
        platform::setDataFolderForTests("");
        ClearLangTexts();
        SetClonePath("");
        fs::remove_all(dir);
    }
    bool choose(const fs::path& path, std::uint64_t bytes = 1) {
        dialogs.paths.push_back(QString::fromStdString(path.string()));
        return ChooseDiskImagePath(bytes, "DedeDidiv", source);
    }
    std::string lastBox() {
        const auto boxes = app.messageBoxes();
        return boxes.empty() ? std::string() : boxes.back().text;
    }
    fs::path dir;
    CPartInfo source;
    SaveAnswers dialogs;
    testing_support::FakeAppServices app;
};

TEST_F(DiskImagePathTest, RefusalsAreToldAndLeaveNothingBehind) {
    // Cancelled: nothing asked, nothing told.
    EXPECT_FALSE(ChooseDiskImagePath(1, "DedeDidiv", source));
    EXPECT_TRUE(app.messageBoxes().empty());
    EXPECT_EQ(dialogs.filter.toStdString(), "文件类型 (*.KKD)");

    // The image file being copied, chosen as the target (overwrite: Yes).
    app.scriptMessageBoxAnswers({1});
    EXPECT_FALSE(choose(source.openPath));
    EXPECT_NE(lastBox().find("不能保存在被镜像的设备上"), std::string::npos);
    std::ifstream in(source.openPath);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "disk");

    // An existing file and "No" to overwriting it.
    std::ofstream(dir / "old.KKD") << "keep";
    app.scriptMessageBoxAnswers({0});
    EXPECT_FALSE(choose(dir / "old.KKD"));
    EXPECT_EQ(app.messageBoxes().back().text, "您所选位置有同名文件，是否覆盖？");
    EXPECT_EQ(fs::file_size(dir / "old.KKD"), 4u);

    // A folder that does not exist.
    EXPECT_FALSE(choose(dir / "none" / "x.KKD"));
    EXPECT_EQ(lastBox(), "创建文件失败，请重新选择镜像保存路径！");

    // More than the volume holds, with the margin: the test file goes again.
    const std::uint64_t free = GetVolumeFreeBytes(dir.string());
    ASSERT_GT(free, 0u);
    EXPECT_FALSE(choose(dir / "big", free));
    EXPECT_EQ(lastBox(), "抱歉，所选分区剩余空间不足，请重新选择镜像保存路径！");
    EXPECT_FALSE(fs::exists(dir / "big.KKD"));
    EXPECT_EQ(ClonePath(), "");
}

TEST_F(DiskImagePathTest, AcceptedPathIsKeptWithItsCase) {
    const std::size_t boxes = app.messageBoxes().size();
    ASSERT_TRUE(choose(dir / "Disk Image"));  // the extension is added
    const std::string path = (dir / "Disk Image.KKD").string();
    EXPECT_EQ(ClonePath(), path);
    EXPECT_EQ(fs::file_size(path), 4u);  // the test write
    EXPECT_EQ(app.messageBoxes().size(), boxes);
    std::string kept;
    ASSERT_TRUE(LoadClonePath(kept));
    EXPECT_EQ(kept, path);
}

}  // namespace
