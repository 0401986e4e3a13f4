// The context-menu commands the found-files views share: messages, rename,
// recover, and the menu entries with their pictures.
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
