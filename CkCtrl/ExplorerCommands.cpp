/*
 * Helpers shared by the found-files views: message boxes by language key, rename and recover of a
 * node, context-menu entries, and reading the children of a shown folder. FetchShownIds gives a
 * folder's full first list and the slot count it reached. NewChildIds then gives only what was
 * added since, so the caller must pass back the same `shown` list and `slotsRead` it got.
 */
#include "CkCtrl/ExplorerCommands.h"

#include <unordered_map>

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
    // A negative id means no row was under the click; an id the model no longer resolves gets the
    // same message.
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

bool FetchShownIds(CFoundFileModel& model, PartId part, std::uint32_t folder, std::vector<std::uint32_t>& ids,
                   std::uint32_t& slotsRead) {
    slotsRead = 0;
    // Classification folders are read whole, so `slotsRead` stays 0 for them.
    if (part & kClassPartBase)
        return model.GetClassChildIds(folder, part, ids, false);
    return model.GetChildIdsFrom(part, folder, 0, ids, slotsRead);
}

std::vector<std::uint32_t> NewChildIds(CFoundFileModel& model, PartId part, std::uint32_t folder,
                                       const std::vector<std::uint32_t>& shown, std::uint32_t& slotsRead) {
    std::vector<std::uint32_t> added;
    if (!(part & kClassPartBase)) {
        std::uint32_t slotCount = 0;
        // The count moves only when the read succeeds, so a failed read is tried again from the
        // same slot.
        if (model.GetChildIdsFrom(part, folder, slotsRead, added, slotCount))
            slotsRead = slotCount;
        return added;
    }
    std::vector<std::uint32_t> fresh;
    model.GetClassChildIds(folder, part, fresh, false);
    // A fresh list no longer than the shown one counts as unchanged, even if its ids differ.
    if (fresh.size() <= shown.size())
        return added;
    // Multiset difference: shown {5, 7, 7} and fresh {5, 7, 7, 7, 9} give added {7, 9}.
    std::unordered_map<std::uint32_t, std::uint32_t> counts;
    counts.reserve(shown.size());
    for (std::uint32_t id : shown)
        ++counts[id];
    for (std::uint32_t id : fresh) {
        auto it = counts.find(id);
        if (it != counts.end() && it->second > 0)
            --it->second;
        else
            added.push_back(id);
    }
    return added;
}
