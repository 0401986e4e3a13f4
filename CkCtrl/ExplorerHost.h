// What the found-files views need of the results page that holds them: the
// preview window, the rename dialog and the switch between the detail list
// and the thumbnails. The page implements it; the views only call it.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Messages.h"
#include "FileModel/ModelCore.h"

class IExplorerHost {
public:
    virtual ~IExplorerHost() = default;
    // Shows the preview window for a file of the record.
    virtual void ShowPreview(PartId part, std::uint32_t nodeId, ViewHandle from) = 0;
    // The rename dialog; true with `newName` (UTF-8) on OK.
    virtual bool RunRenameDlg(PartId part, std::uint32_t nodeId, std::string& newName, ViewHandle from) = 0;
    virtual void OnBnClickedThumbnailView() = 0;
    virtual void OnBnClickedListView() = 0;
};
