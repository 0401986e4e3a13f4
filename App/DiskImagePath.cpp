#include "App/DiskImagePath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QString>
#include <filesystem>

#include "Base/AppServices.h"
#include "Base/DiskHandle.h"
#include "Base/DiskImage.h"
#include "Base/LangText.h"
#include "Base/WholeFile.h"
#include "Platform/Folders.h"
#include "Platform/Ui/UiDialogs.h"

namespace {

void okBox(const std::string& text) { appServices().ShowMessageDlg(text, "", ""); }

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool ChooseDiskImagePath(std::uint64_t imageBytes, const std::string& defaultName, const CPartInfo& source,
                         QWidget* parent) {
    const QString chosen = platform::ui::uiDialogs().chooseSaveFile(
        parent, QString(), QString::fromStdString(defaultName + ".KKD"), QString::fromUtf8("文件类型 (*.KKD)"));
    if (chosen.isEmpty())
        return false;
    std::string path = chosen.toStdString();
    std::error_code ec;
    if (std::filesystem::path(path).extension().empty())
        path += ".KKD";
    path = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) {
        okBox("抱歉，所选路径不合法，请重新选择镜像保存路径！");
        return false;
    }
    const bool existed = exists(path);
    if (existed && appServices().ShowMessageDlg("您所选位置有同名文件，是否覆盖？", GetLangText("Yes"),
                                                GetLangText("No")) != 1)
        return false;
    // Checked before the test write: that write would already land on the
    // device being copied.
    if (IsPathOnSourceDevice(path, source)) {
        okBox("镜像文件不能保存在被镜像的设备上，请重新选择镜像保存路径！");
        return false;
    }
    const char blank[4] = {};
    if (!WriteFileData(path, false, sizeof blank, blank)) {
        okBox("创建文件失败，请重新选择镜像保存路径！");
        return false;
    }
    auto refuse = [&](const char* text) {
        if (!existed)
            ::unlink(path.c_str());
        okBox(text);
        return false;
    };
    const std::uint64_t free = GetVolumeFreeBytes(path);
    if (free == 0)
        return refuse("抱歉，所选路径不合法，请重新选择镜像保存路径！");
    if (free < ImageBytesNeeded(imageBytes, platform::onRootFileSystem(path)))
        return refuse("抱歉，所选分区剩余空间不足，请重新选择镜像保存路径！");
    SetClonePath(path);
    SaveClonePath(path);
    return true;
}
