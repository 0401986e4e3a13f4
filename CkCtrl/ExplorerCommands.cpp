#include "CkCtrl/ExplorerCommands.h"

#include "Base/AppServices.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "FileModel/ScanSave/SaveOps.h"

void ShowExplorerMessage(const char* key) { appServices().ShowMessageDlg(GetLangText(key), "", ""); }

void RenameFoundNode(IExplorerHost* host, CFoundFileModel& model, PartId part, std::uint32_t nodeId,
                     ViewHandle from) {
    std::string name;
    if (!host || !host->RunRenameDlg(part, nodeId, name, from))
        return;
    ShowExplorerMessage(model.RenameNode(part, nodeId, utf8ToUtf16(name)) ? "RenameOK" : "RenameFailed");
}

void RecoverFoundNode(CFoundFileModel& model, PartId part, std::int64_t nodeId, ViewHandle from) {
    if (nodeId < 0 || !model.GetNode(part, static_cast<std::uint32_t>(nodeId))) {
        ShowExplorerMessage("RightClickToRecover");
        return;
    }
    SaveCurrentFiles(part, static_cast<std::uint32_t>(nodeId), from);
}

void AddMenuEntry(std::vector<platform::ui::MenuItem>& menu, int command, const char* key) {
    platform::ui::MenuItem item;
    item.id = command;
    item.text = QString::fromStdString(GetLangText(key));
    menu.push_back(std::move(item));
}
