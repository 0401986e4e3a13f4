// fsprobe model: builds the found-files model of an image as a finished scan
// hands it over (classification on) and prints what the views would show,
// asking the model only through its own queries.
//
//   fsprobe model IMAGE [--start LBA] --view path|type|ctime|mtime
//       [--keyword TEXT] [--min-kb N] [--max-kb N]
//       [--ctime-from DATE] [--ctime-to DATE] [--mtime-from DATE] [--mtime-to DATE]
//       [--sort name|size|ctime|mtime] [--desc] [--tick PARTID:ID|PARTID:/PATH]... [--show-all]
//
// The image holds one volume at LBA (default 0) or a partition table, whose
// volumes are taken in table order.
// A filter option shows the filter result of the path view. DATE is
// "YYYY-MM-DD" (from: 00:00:00, to: 23:59:59) or "YYYY-MM-DD HH:MM:SS".
// Ticks are clicks on the tick box of a node, in order.
//
// Output, tab-separated: "title PARTID LBA TEXT" for each record shown (LBA:
// where the record's volume starts in the image; 0 for the others), then
// "node PARTID ID KIND FILES BYTES CTIME MTIME TICK PATH" for every visible
// node depth first (the root's path is "/"; FILES is a folder's file count,
// 1 for a file), and last "checked FILES BYTES" (every ticked file). What a
// parse could not give (unread sectors, a volume cut by the image's end) is
// told on stderr, and the run then exits 1.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/PackedTime.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "tools/fsprobe/Commands.h"
#include "tools/fsprobe/ImageInput.h"
#include "tools/fsprobe/PartsCommand.h"
#include "tools/fsprobe/PickOptions.h"
#include "tools/fsprobe/ReadLosses.h"
#include "tools/fsprobe/Volumes.h"

namespace fsprobe {
namespace {

struct ModelOptions {
    std::string view = "path";
    std::optional<CFileFilter> filter;
    std::uint32_t sortKind = 4;
    bool ascending = true;
    std::vector<std::string> ticks;
    bool showAll = false;
};

bool readSector(std::ifstream& in, std::uint64_t lba, std::array<std::uint8_t, 512>& sector) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(lba * 512));
    in.read(reinterpret_cast<char*>(sector.data()), 512);
    return in.gcount() == 512;
}

const VolumeKind* kindOf(const std::array<std::uint8_t, 512>& sector) {
    for (const VolumeKind& kind : volumeKinds())
        if (kind.parse && kind.isBootSector(sector))
            return &kind;
    return nullptr;
}

std::optional<PackedTime> parseDate(const std::string& text, bool endOfDay) {
    unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int n = std::sscanf(text.c_str(), "%u-%u-%u %u:%u:%u", &y, &mo, &d, &h, &mi, &s);
    if (n != 3 && n != 6)
        return std::nullopt;
    if (n == 3 && endOfDay) {
        h = 23;
        mi = s = 59;
    }
    return PackDateTime(mo, d, y, h, mi, s);
}

bool parseOptions(const std::vector<std::string>& args, ModelOptions& o, std::string& error) {
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> const std::string* { return i + 1 < args.size() ? &args[++i] : nullptr; };
        auto filter = [&]() -> CFileFilter& {
            if (!o.filter) {
                o.filter.emplace();
                GetFileFilter(*o.filter);
            }
            return *o.filter;
        };
        const std::string* v = nullptr;
        if (a == "--desc") {
            o.ascending = false;
        } else if (a == "--show-all") {
            o.showAll = true;
        } else if (!(v = value())) {
            error = "option " + a + " needs a value";
            return false;
        } else if (a == "--view") {
            o.view = *v;
        } else if (a == "--keyword") {
            filter().keyword = *v;
        } else if (a == "--min-kb") {
            filter().minSizeKb = static_cast<std::uint32_t>(std::strtoul(v->c_str(), nullptr, 0));
        } else if (a == "--max-kb") {
            filter().maxSizeKb = static_cast<std::uint32_t>(std::strtoul(v->c_str(), nullptr, 0));
        } else if (a == "--ctime-from" || a == "--ctime-to" || a == "--mtime-from" || a == "--mtime-to") {
            auto t = parseDate(*v, a.ends_with("-to"));
            if (!t) {
                error = "bad date " + *v;
                return false;
            }
            PackedTime& field = a == "--ctime-from" ? filter().creationFrom
                              : a == "--ctime-to"   ? filter().creationTo
                              : a == "--mtime-from" ? filter().modificationFrom
                                                    : filter().modificationTo;
            field = *t;
        } else if (a == "--sort") {
            static const std::array<const char*, 4> kSorts = {"name", "size", "ctime", "mtime"};
            auto at = std::find(kSorts.begin(), kSorts.end(), *v);
            if (at == kSorts.end()) {
                error = "unknown sort " + *v;
                return false;
            }
            o.sortKind = static_cast<std::uint32_t>(at - kSorts.begin());
        } else if (a == "--tick") {
            o.ticks.push_back(*v);
        } else {
            error = "unknown option " + a;
            return false;
        }
    }
    static const std::array<const char*, 4> kViews = {"path", "type", "ctime", "mtime"};
    if (std::find(kViews.begin(), kViews.end(), o.view) == kViews.end()) {
        error = "unknown view " + o.view;
        return false;
    }
    if (o.filter && o.view != "path") {
        error = "a search shows the path view";
        return false;
    }
    return true;
}

// The texts the model shows, as the English language file has them.
void useEnglishTexts() {
    for (auto [key, text] : {std::pair{"FileLost", "Lost files"}, {"FindFile", "Files found"}, {"Files", "files"},
                             {"FileCount", "%u files"}, {"FileCountOne", "%u file"},
                             {"SortByFileType", "By type"}, {"SortByCreateTime", "By creation time"},
                             {"SortByFixTime", "By modification time"}, {"Year", "Year"}, {"Month", "Month"},
                             {"Day", "Day"}, {"DelFile", "Deleted files"}, {"NormalFile", "Existing files"},
                             {"Document", "Documents"}, {"Photo", "Photos"}, {"Image", "Graphics"},
                             {"Audio", "Audio"}, {"Video", "Video"}, {"ZipFile", "Archives"}, {"Other", "Other files"},
                             {"TypeFolderWord", "Word documents"}, {"TypeFolderExcel", "Excel workbooks"},
                             {"TypeFolderPpt", "PowerPoint slides"}, {"TypeFolderPhotos", "Camera photos"}})
        SetLangText(key, text);
}

void useSettings(bool showAll) {
    for (auto [key, value] : {std::pair{"ClassifyFile", "1"}, {"ParseFileSys", "1"}, {"ShowAllFile", showAll ? "1" : "0"}})
        SetCfgValue(SoftCfgTable(), "Default-" + std::string(key) + ":", value);
    SoftCfgLoaded.store(1);
}

const char* kindText(NodeKind kind) {
    switch (kind) {
    case kKindFile: return "file";
    case kKindFolder: return "folder";
    case kKindDeletedFolder: return "deleted-folder";
    default: return "deleted-file";
    }
}

class Printer {
public:
    Printer(CFoundFileModel& model, const ModelOptions& o) : model_(model), o_(o) {}

    bool isClass(PartId part) const { return part >= kClassPartBase; }

    std::vector<std::uint32_t> children(PartId part, std::uint32_t id) {
        std::vector<std::uint32_t> ids;
        if (isClass(part))
            model_.GetClassChildIds(id, part, ids, false);
        else
            model_.GetChildIds(part, id, ids, false);
        model_.SortNodeList(ids, part, o_.sortKind, o_.ascending);
        return ids;
    }

    // Depth first, without recursion; each id once.
    void print(PartId part) {
        std::set<std::uint32_t> seen{kRootNodeId};
        std::vector<std::pair<std::uint32_t, std::string>> stack{{kRootNodeId, "/"}};
        while (!stack.empty()) {
            auto [id, path] = stack.back();
            stack.pop_back();
            auto n = model_.GetNode(part, id);
            if (!n)
                continue;
            CheckState tick = kCheckNone;
            model_.GetCheckState(part, id, tick);
            std::printf("node\t%u\t%u\t%s\t%u\t%llu\t%s\t%s\t%u\t%s\n", part, id, kindText(n->kind()),
                        n->isFolder() ? n->fileCount : 1u, static_cast<unsigned long long>(n->size),
                        FormatPackedTimeIso(n->ctime).c_str(), FormatPackedTimeIso(n->mtime).c_str(),
                        static_cast<unsigned>(tick), path.c_str());
            const std::vector<std::uint32_t> kids = children(part, id);
            for (auto k = kids.rbegin(); k != kids.rend(); ++k) {
                if (!seen.insert(*k).second)
                    continue;
                auto child = model_.GetNode(part, *k);
                if (child)
                    stack.emplace_back(*k, (path == "/" ? "/" : path + "/") + utf16ToUtf8(child->name));
            }
        }
    }

    // "PARTID:ID" or "PARTID:/A/b": the node a path of names leads to.
    std::optional<std::pair<PartId, std::uint32_t>> resolve(const std::string& target) {
        const std::size_t colon = target.find(':');
        if (colon == std::string::npos)
            return std::nullopt;
        const PartId part = static_cast<PartId>(std::strtoul(target.substr(0, colon).c_str(), nullptr, 0));
        const std::string rest = target.substr(colon + 1);
        if (rest.empty() || rest[0] != '/')
            return std::pair{part, static_cast<std::uint32_t>(std::strtoul(rest.c_str(), nullptr, 0))};
        std::uint32_t id = kRootNodeId;
        std::size_t pos = 1;
        while (pos < rest.size()) {
            std::size_t end = rest.find('/', pos);
            const std::string name = rest.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
            pos = end == std::string::npos ? rest.size() : end + 1;
            bool found = false;
            for (std::uint32_t c : children(part, id)) {
                auto n = model_.GetNode(part, c);
                if (n && utf16ToUtf8(n->name) == name) {
                    id = c;
                    found = true;
                    break;
                }
            }
            if (!found)
                return std::nullopt;
        }
        return std::pair{part, id};
    }

private:
    CFoundFileModel& model_;
    const ModelOptions& o_;
};

}  // namespace

int modelCommand(const Options& opt) {
    InitFileFilter();  // the defaults the filter options change
    ModelOptions o;
    PickOptions pick;
    std::vector<std::string> args = opt.extra;
    std::string error;
    if (!takePickOptions(args, pick, error) || !parseOptions(args, o, error))
        return fail(error);
    useEnglishTexts();
    useSettings(o.showAll);  // the parsers read "ParseFileSys" too
    BuildFileTypeTable();

    std::ifstream in(opt.image, std::ios::binary);
    const std::uint64_t start = opt.startLba.value_or(0);
    std::array<std::uint8_t, 512> sector{};
    if (!in || !readSector(in, start, sector))
        return fail("cannot read sector " + std::to_string(start) + " of " + opt.image);
    // One volume at the LBA, or the partitions the program's table reader gives.
    std::vector<std::uint64_t> starts;
    if (kindOf(sector) || opt.startLba)
        starts.push_back(start);
    else
        for (const CPartInfo& p : imagePartitions(opt.image, 1))
            if (p.fileSysType != kFsNone)
                starts.push_back(p.startLba);

    std::vector<CPartInfo> parts;
    // What a parse could not give, or a volume the table names past the
    // image's end: the model is shown, but not as whole.
    bool lost = !kindOf(sector) && !opt.startLba && ReportTableEntriesPastEnd(opt.image);
    for (std::uint64_t lba : starts) {
        const VolumeKind* kind = readSector(in, lba, sector) ? kindOf(sector) : nullptr;
        if (!kind)
            continue;
        storeScanRecord(opt.image, lba, pick);
        CPartInfo part;
        platform::StatusWord status{platform::kStatusRunning};
        std::string why;
        (void)TakeParseReadLosses();
        const bool parsed = kind->parse(opt.image, lba, sector, part, status, why);
        if (part.openPath.empty())
            part.openPath = opt.image;
        const bool cut = NoteCutVolume(part);
        if (ReportVolumeLosses(std::string(kind->name), lba))
            lost = true;
        if (!parsed) {
            std::fprintf(stderr, "fsprobe: %s volume at LBA %llu not parsed: %s\n", std::string(kind->name).c_str(),
                         static_cast<unsigned long long>(lba), why.c_str());
            continue;
        }
        if (cut && !HoldsEntries(part)) {
            std::fprintf(stderr, "fsprobe: nothing of the %s volume at LBA %llu could be read\n",
                         std::string(kind->name).c_str(), static_cast<unsigned long long>(lba));
            continue;
        }
        for (CPartInfo& record : pickedRecords(part, pick))
            parts.push_back(record);
    }
    if (parts.empty())
        return fail("no volume of a known file system in " + opt.image);

    CFoundFileModel& model = foundFileModel();
    model.AddHandScanResults(nullptr, parts);

    std::vector<PartId> shown;
    if (o.view == "path") {
        if (o.filter) {
            SetFileFilter(*o.filter);
            model.ApplyFilter();
            model.SetViewMode(ViewMode::FilterResult);
            std::vector<std::uint32_t> indexes;
            model.GetShownParts(indexes);
            shown.assign(indexes.begin(), indexes.end());
        } else {
            for (PartId p = kCarvedRecordIndex; p < model.RecordCount(); ++p)
                if (model.HasRoot(p))
                    shown.push_back(p);
        }
    } else {
        const std::uint32_t mode = o.view == "type" ? 0 : o.view == "ctime" ? 1 : 2;
        model.SetViewMode(static_cast<ViewMode>(mode));
        if (model.HasRoot(kClassPartBase + mode))
            shown.push_back(kClassPartBase + mode);
    }

    Printer printer(model, o);
    for (const std::string& tick : o.ticks) {
        auto target = printer.resolve(tick);
        if (!target || !model.SetChecked(0, target->first, target->second))
            return fail("no node " + tick + " to tick");
    }
    for (PartId p : shown) {
        std::string title;
        CPartInfo record;
        model.GetPartTitle(p, title);
        model.GetPart(p, record);
        std::printf("title\t%u\t%llu\t%s\n", p, static_cast<unsigned long long>(record.startLba), title.c_str());
    }
    for (PartId p : shown)
        printer.print(p);
    std::uint64_t bytes = 0, files = 0;
    model.CountAllChecked(bytes, files);
    std::printf("checked\t%llu\t%llu\n", static_cast<unsigned long long>(files), static_cast<unsigned long long>(bytes));
    return lost ? 1 : 0;
}

}  // namespace fsprobe
