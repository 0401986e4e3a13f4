// The context-menu commands the found-files views share: messages, rename,
// recover, and the menu entries with their pictures; and how the lists read
// a shown folder that grows while a scan runs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CkCtrl/ExplorerHost.h"
#include "FileModel/FoundFileModel.h"
#include "Platform/Ui/UiDialogs.h"

// Command ids of the views' context menus.
enum ExplorerCommand : int {
    kCmdRename = 1232,
    kCmdShowIcon = 1234,
    kCmdOpen = 1236,
    kCmdRecover = 1237,
    kCmdPreview = 1238,
};

// A one-button box with the language text of `key`.
void ShowExplorerMessage(const char* key);
// The rename dialog through the host, then the model's rename and
// "RenameOK" or "RenameFailed".
void RenameFoundNode(IExplorerHost* host, CFoundFileModel& model, PartId part, std::uint32_t nodeId,
                     ViewHandle from);
// Saves the entry (a file or a folder with all below it); "RightClickToRecover"
// when it no longer resolves.
void RecoverFoundNode(CFoundFileModel& model, PartId part, std::int64_t nodeId, ViewHandle from);
// Appends a plain entry with the language text of `key`.
void AddMenuEntry(std::vector<platform::ui::MenuItem>& menu, int command, const char* key);

// Every child of a shown folder, in the model's order; `slotsRead` notes how
// far a path folder was read, for NewChildIds.
bool FetchShownIds(CFoundFileModel& model, PartId part, std::uint32_t folder, std::vector<std::uint32_t>& ids,
                   std::uint32_t& slotsRead);
// What a shown folder gained since it was fetched, in the model's order: a
// path folder's children past `slotsRead` (a scan only appends to it, so a
// growing folder costs only its new files), a classification folder's
// children beyond those in `shown` (each shown id cancels one occurrence).
std::vector<std::uint32_t> NewChildIds(CFoundFileModel& model, PartId part, std::uint32_t folder,
                                       const std::vector<std::uint32_t>& shown, std::uint32_t& slotsRead);
