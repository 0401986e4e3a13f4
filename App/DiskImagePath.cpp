/*
 * Runs the imaging edition's choice of an image file, from the save dialog to an accepted path. A
 * name without an extension gets ".KKD" and is made absolute. The path is then checked in turn for
 * overwriting, for lying on the source device, for a test write and for free space. Only a path
 * that passes every step is set as the clone path and saved.
 */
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

// Uses lstat, so a dangling symbolic link at the path also counts as existing.
bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

bool ChooseDiskImagePath(std::uint64_t imageBytes, const std::string& defaultName, const CPartInfo& source,
                         QWidget* parent) {
    const QString chosen = platform::ui::uiDialogs().chooseSaveFile(
        parent, QString(), QString::fromStdString(defaultName + ".KKD"),
        QString::fromStdString(GetLangText("ImageFileFilter")));
    if (chosen.isEmpty())
        return false;
    std::string path = chosen.toStdString();
    std::error_code ec;
    // Only a name with no extension gets one: "disk" becomes "disk.KKD", while "disk.img" stays as
    // it is.
    if (std::filesystem::path(path).extension().empty())
        path += ".KKD";
    path = std::filesystem::absolute(path, ec).lexically_normal().string();
    if (ec) {
        okBox(GetLangText("ImagePathInvalid"));
        return false;
    }
    const bool existed = exists(path);
    if (existed && appServices().ShowMessageDlg(GetLangText("ImageFileExists"), GetLangText("Yes"),
                                                GetLangText("No")) != 1)
        return false;
    // Checked before the test write: that write would already land on the
    // device being copied.
    if (IsPathOnSourceDevice(path, source)) {
        okBox(GetLangText("ImageOnSourceDevice"));
        return false;
    }
    const char blank[4] = {};
    if (!WriteFileData(path, false, sizeof blank, blank)) {
        okBox(GetLangText("ImageCreateFailed"));
        return false;
    }
    // From here the test file exists. A refusal unlinks it only when this call created it, so a
    // file the user agreed to overwrite is not removed.
    auto refuse = [&](const std::string& text) {
        if (!existed)
            ::unlink(path.c_str());
        okBox(text);
        return false;
    };
    const std::uint64_t free = GetVolumeFreeBytes(path);
    // A free count of zero is taken as a place that cannot be used, not as a full volume.
    if (free == 0)
        return refuse(GetLangText("ImagePathInvalid"));
    if (free < ImageBytesNeeded(imageBytes, platform::onRootFileSystem(path)))
        return refuse(GetLangText("ImageNoSpace"));
    SetClonePath(path);
    SaveClonePath(path);
    return true;
}
