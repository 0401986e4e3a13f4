// Partitions built in memory for the model's tests, the texts and switches
// the model reads, and a model with recorded view messages.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/NodeTable.h"
#include "tests/support/FakeAppServices.h"

namespace model_test {

inline PackedTime day(std::uint32_t y, std::uint32_t m, std::uint32_t d, std::uint32_t hour = 12) {
    return PackDateTime(m, d, y, hour, 0, 0);
}

// Texts in English and classification on; "ShowAllFile" as given.
inline void setUpConfig(bool classify = true, bool showAll = false) {
    ResetSoftCfgForTests();
    for (auto [k, v] : {std::pair{"FileLost", "Lost files"}, {"FindFile", "Files found"}, {"Files", "files"},
                        {"FileCount", "%u files"}, {"FileCountOne", "%u file"},
                        {"SortByFileType", "By type"}, {"SortByCreateTime", "By creation time"},
                        {"SortByFixTime", "By modification time"}, {"Year", "Year"}, {"Month", "Month"},
                        {"Day", "Day"}, {"DelFile", "Deleted files"}, {"NormalFile", "Existing files"},
                        {"Photo", "Photos"}, {"Document", "Documents"}})
        SetLangText(k, v);
    SetCfgValue(SoftCfgTable(), "Default-ClassifyFile:", classify ? "1" : "0");
    SetCfgValue(SoftCfgTable(), "Default-ShowAllFile:", showAll ? "1" : "0");
    SoftCfgLoaded.store(1);
    MovFragRecoveryFlag = 0;
    MtsFragRecoveryFlag = 0;
    BuildFileTypeTable();
}

// A partition record filled node by node, files linked as parsers add them.
class PartBuilder {
public:
    explicit PartBuilder(std::string label = "DATA", FileSysType fs = kFsNtfs) {
        part.label = std::move(label);
        part.fileSysType = fs;
        AddRootNodes(part);
    }
    std::uint32_t folder(std::uint32_t parent, std::u16string name, NodeKind kind = kKindFolder) {
        CFileNode n;
        InitNamedNode(n, parent, name, kind);
        return AddFileNode(part, n, true);
    }
    std::uint32_t file(std::uint32_t parent, std::u16string name, std::uint64_t size, PackedTime ctime = 0,
                       PackedTime mtime = 0, NodeKind kind = kKindFile) {
        CFileNode n;
        InitNamedNode(n, parent, name, kind);
        n.size = size;
        n.ctime = ctime;
        n.mtime = mtime;
        return AddFileNode(part, n, true);
    }
    CPartInfo part;
};

// The model with its views registered with the fake application services.
struct ModelWithViews {
    testing_support::FakeAppServices app;
    CFoundFileModel model;
    static constexpr ViewHandle kTree = 11, kList = 12, kThumbs = 13;

    ModelWithViews() {
        app.liveViews = {kTree, kList, kThumbs};
        for (ViewHandle v : {kTree, kList, kThumbs})
            model.AddView(v);
    }
    // Messages of one kind, in order.
    std::vector<testing_support::SentMessage> sent(std::uint32_t message) {
        std::vector<testing_support::SentMessage> found;
        for (const auto& m : app.messages())
            if (m.message == message)
                found.push_back(m);
        return found;
    }
    std::size_t mainMessages(std::uint32_t message) {
        std::size_t n = 0;
        for (const auto& m : app.messages())
            n += m.view == 0 && m.message == message;
        return n;
    }
    // Adds a partition as the scan handler does, notifying the views.
    void add(PartBuilder& b, bool notify = true) { model.AddParsedPart(b.part, nullptr, notify); }
};

// Every present node below the root as "folder/name" ("/" after folders);
// a name listed twice in one folder shows twice.
using Paths = std::multiset<std::string>;
inline Paths tree(CPartInfo& part) {
    Paths out;
    for (std::uint32_t id = kLostNodeId; id < part.nodes().nodeCount; ++id) {
        const CFileNode* n = GetFileNode(part, id);
        if (!n || id == kRootNodeId)
            continue;
        std::string path = utf16ToUtf8(NodeName(*n)) + (n->isFolder() ? "/" : "");
        for (std::uint32_t p = n->parentId, depth = 0; p != kRootNodeId && depth < 64; ++depth) {
            const CFileNode* up = GetFileNode(part, p);
            if (!up)
                return {"<broken parent of " + path + ">"};
            path = utf16ToUtf8(NodeName(*up)) + "/" + path;
            p = up->parentId;
        }
        out.insert(path);
    }
    return out;
}

inline std::u16string nameOf(CFoundFileModel& model, PartId part, std::uint32_t id) {
    auto n = model.GetNode(part, id);
    return n ? n->name : u"<none>";
}

}  // namespace model_test
