#include "DiskScan/FileTypeCatalog.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Base/TextUtil.h"

namespace {

struct Registration {
    int category;
    const char* extension;      // null: a folder pseudo-type, named below
    const char* extensionList;  // null: the extension alone
    int typeId;
};

// In registration order, which is the order of the groups' type lists and of
// the photo and video sets. Type 79 is registered twice; the second wins the
// slot and the id stands in both groups' lists. A type's description is the
// language text "FileType" and its id, so that the scan settings name it in
// the interface language.
constexpr Registration kRegistrations[] = {
    {6, "docx", nullptr, 37},
    {6, "xlsx", nullptr, 38},
    {6, "doc", "doc;wps", 36},
    {6, "pub", nullptr, 42},
    {6, "pdf", "pdf;ai", 40},
    {6, "xls", "xls;et", 87},
    {6, "rtf", nullptr, 164},
    {6, "chm", nullptr, 39},
    {6, "mht", nullptr, 43},
    {6, "hlp", nullptr, 41},
    {6, "txt", nullptr, 161},
    {6, "h", nullptr, 165},
    {6, "c", nullptr, 166},
    {6, "cpp", nullptr, 167},
    {6, nullptr, "doc;wps", 172},
    {6, nullptr, "doc;wps", 173},
    {6, nullptr, "doc;wps", 174},
    {6, "java", nullptr, 168},
    {6, "php", nullptr, 169},
    {6, "html", nullptr, 79},
    {7, "jpg", nullptr, 46},
    {7, "tif", nullptr, 51},
    {7, "cr2", nullptr, 49},
    {7, "dng", nullptr, 52},
    {7, "raw", nullptr, 50},
    {7, "raf", nullptr, 144},
    {7, "arw", nullptr, 103},
    {7, "orf", nullptr, 104},
    {7, "sr2", nullptr, 101},
    {7, "nef", nullptr, 92},
    {7, "pef", nullptr, 98},
    {7, "mef", nullptr, 102},
    {7, "crw", nullptr, 99},
    {7, "x3f", nullptr, 100},
    {7, nullptr, nullptr, 175},
    {9, "mp3", nullptr, 54},
    {9, "wav", nullptr, 53},
    {9, "ape", nullptr, 56},
    {9, "wma", nullptr, 59},
    {9, "mid", nullptr, 57},
    {9, "ogg", nullptr, 55},
    {9, "ra", nullptr, 58},
    {9, "m4a", "m4a;m4r", 69},
    {9, "ram", nullptr, 65},
    {9, "amr", nullptr, 70},
    {10, "avi", nullptr, 73},
    {10, "mpg", "mpg;mpeg;vob;m2v;h264", 82},
    {10, "mp4", nullptr, 72},
    {10, "m4v", nullptr, 71},
    {10, "mov", nullptr, 67},
    {10, "rmvb", "rmvb;rm", 66},
    {10, "3gp", nullptr, 68},
    {10, "mkv", "mkv;webm;mka", 86},
    {10, "flv", "flv;f4v", 64},
    {10, "mts", "mts;m2ts;m2t;ts;tp;mt2s", 88},
    {10, "m2t", "m2t;m2ts;m2t;ts;tp;mt2s", 143},
    {10, "3g2", nullptr, 109},
    {10, "wmv", "wmv;asf", 108},
    {10, "mxf", nullptr, 114},
    {10, "wtv", nullptr, 113},
    {10, "fla", nullptr, 112},
    {10, "swi", nullptr, 111},
    {10, "wrf", nullptr, 110},
    {8, "bmp", nullptr, 48},
    {8, "gif", nullptr, 45},
    {8, "png", nullptr, 44},
    {8, "ico", nullptr, 162},
    {8, "psd", nullptr, 47},
    {8, "dwg", nullptr, 75},
    {8, "ani", nullptr, 85},
    {8, "wmf", nullptr, 76},
    {8, "ai", nullptr, 83},
    {11, "zip", nullptr, 61},
    {11, "rar", nullptr, 62},
    {11, "7z", nullptr, 60},
    {11, "cab", nullptr, 84},
    {12, "mdb", nullptr, 77},
    {12, "jar", nullptr, 63},
    {12, "class", nullptr, 148},
    {12, "accdb", nullptr, 78},
    {12, "exe", nullptr, 74},
    {12, "html", nullptr, 79},
    {12, "xml", nullptr, 163},
    {12, "dsw", nullptr, 80},
    {12, "sln", nullptr, 81},
    {12, "mcb", nullptr, 145},
    {12, "js", nullptr, 170},
    {12, "css", nullptr, 171},
    {11, "tar", nullptr, 140},
    {11, "iso", nullptr, 141},
    {11, "gho", nullptr, 142},
    {8, "abr", nullptr, 116},
    {8, "max", nullptr, 117},
    {8, "cdr", nullptr, 118},
    {8, "eps", nullptr, 146},
    {8, "dxf", nullptr, 119},
    {8, "mb", nullptr, 120},
    {8, "psp", nullptr, 121},
    {8, "dgn", nullptr, 122},
    {8, "exb", nullptr, 123},
    {8, "jnb", nullptr, 124},
    {8, "dcd", nullptr, 125},
    {8, "qcd", nullptr, 126},
    {8, "tcw", nullptr, 127},
    {8, "qxp", nullptr, 128},
    {8, "qpt", nullptr, 129},
    {8, "sdr", "sdr;sdt", 130},
    {8, "pzf", nullptr, 131},
    {8, "emf", nullptr, 132},
    {8, "oci", nullptr, 133},
    {8, "icc", nullptr, 134},
    {8, "pcb", nullptr, 135},
    {8, "tpf", nullptr, 136},
    {8, "gjd", nullptr, 137},
    {8, "vfb", nullptr, 138},
    {8, "sldprt", nullptr, 139},
    {9, "au", nullptr, 105},
    {9, "aif", "aif;afc;aiff", 106},
    {9, "mmf", nullptr, 107},
    {6, "pptx", nullptr, 89},
    {6, "ppt", "ppt;pps;dps", 90},
    {6, "one", nullptr, 97},
    {6, "vsd", nullptr, 96},
    {6, "mpp", nullptr, 91},
    {6, "p65", nullptr, 93},
    {6, "xps", nullptr, 94},
    {6, "rpt", nullptr, 95},
};
static_assert(std::size(kRegistrations) == 127);

constexpr const char* kCategoryKeys[] = {"Document", "Photo", "Image", "Audio", "Video", "ZipFile", "Other"};

// The folder pseudo-types keep their folder's name where other types keep
// their extension: the language's name, since it becomes a folder name in
// the results and on disk. The stand-ins serve when no language is loaded.
struct FolderName {
    int typeId;
    const char* key;
    const char* standIn;
};
constexpr FolderName kFolderNames[] = {
    {kWordFolderTypeId, LangKey("TypeFolderWord"), "Word"},
    {kExcelFolderTypeId, LangKey("TypeFolderExcel"), "Excel"},
    {kPptFolderTypeId, LangKey("TypeFolderPpt"), "PowerPoint"},
    {kCameraPhotoTypeId, LangKey("TypeFolderPhotos"), "Photos"},
};

std::string extensionOf(const Registration& r) {
    if (r.extension)
        return r.extension;
    for (const FolderName& f : kFolderNames)
        if (f.typeId == r.typeId) {
            const std::string name = GetLangText(f.key);
            return name.empty() ? f.standIn : name;
        }
    return "XXX";
}

std::string descriptionOf(const Registration& r, const std::string& extension) {
    const std::string text = GetLangText("FileType" + std::to_string(r.typeId));
    return text.empty() ? extension : text;
}

// Extensions are compared with ASCII letters folded; other characters exactly.
std::u16string foldAscii(std::u16string_view text) {
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return out;
}

struct Catalogue {
    std::vector<CFileTypeGroup> groups;
    std::vector<CFileTypeInfo> infos;
    std::vector<int> photos;
    std::vector<int> videos;
    // Folded primary extension -> the lowest registered type id holding it.
    std::vector<std::pair<std::u16string, int>> byExtension;
    std::size_t longestExtension = 0;

    void indexExtensions() {
        byExtension.clear();
        longestExtension = 0;
        for (int id = kFirstFileTypeId; id <= kLastFileTypeId && id < static_cast<int>(infos.size()); ++id) {
            const CFileTypeInfo& info = infos[id];
            if (info.typeId == 0)
                continue;  // a placeholder never matches
            std::u16string key = foldAscii(utf8ToUtf16(info.extension));
            auto at = std::lower_bound(byExtension.begin(), byExtension.end(), key,
                                       [](const auto& entry, const std::u16string& k) { return entry.first < k; });
            if (at != byExtension.end() && at->first == key)
                continue;  // the first slot in id order wins
            longestExtension = std::max(longestExtension, key.size());
            byExtension.insert(at, {std::move(key), id});
        }
    }

    void setGroup(const std::string& name, int id) {
        if (id < 0 || static_cast<std::size_t>(id) >= groups.size())
            throw std::out_of_range("file-type group id");
        groups[id] = CFileTypeGroup{id, name, 1, {}};
    }

    void addType(int category, const std::string& extension, const std::string& description, int reserved,
                 const char* extensionList, int typeId) {
        if (typeId < 0 || static_cast<std::size_t>(typeId) >= infos.size())
            throw std::out_of_range("file type id");
        infos[typeId] = CFileTypeInfo{category, typeId, description, extension,
                                      extensionList ? std::string(extensionList) : extension, reserved, 1};
        if (category < 0 || static_cast<std::size_t>(category) >= groups.size())
            throw std::out_of_range("file-type category");
        groups[category].typeIds.push_back(typeId);
        if (category == kPhotoCategoryId)
            photos.push_back(typeId);
        if (category == kVideoCategoryId)
            videos.push_back(typeId);
    }
};

std::shared_mutex catalogueLock;
Catalogue catalogue;

bool inSet(const std::vector<int>& set, int typeId) {
    return std::find(set.begin(), set.end(), typeId) != set.end();
}

}  // namespace

void BuildFileTypeTable() {
    std::vector<std::string> names;
    for (const char* key : kCategoryKeys)
        names.push_back(GetLangText(key));
    std::unique_lock lock(catalogueLock);
    Catalogue& c = catalogue;
    c.groups.assign(kFileTypeGroupSlots, CFileTypeGroup{});
    c.infos.assign(kFileTypeInfoSlots, CFileTypeInfo{});
    c.photos.clear();
    c.videos.clear();
    for (int id = kFirstCategoryId; id <= kLastCategoryId; ++id)
        c.setGroup(names[id - kFirstCategoryId], id);
    for (const Registration& r : kRegistrations) {
        const std::string extension = extensionOf(r);
        c.addType(r.category, extension, descriptionOf(r, extension), 0, r.extensionList, r.typeId);
    }
    c.indexExtensions();
}

void SetFileTypeGroup(const std::string& name, int id) {
    std::unique_lock lock(catalogueLock);
    catalogue.setGroup(name, id);
}

void AddFileType(int category, const std::string& extension, const std::string& description, int reserved,
                 const char* extensionList, int typeId) {
    std::unique_lock lock(catalogueLock);
    try {
        catalogue.addType(category, extension, description, reserved, extensionList, typeId);
    } catch (...) {
        catalogue.indexExtensions();
        throw;
    }
    catalogue.indexExtensions();
}

void GetFileTypeGroups(std::vector<CFileTypeGroup>& out, bool all) {
    out.clear();
    std::shared_lock lock(catalogueLock);
    const auto& groups = catalogue.groups;
    if (all) {
        out = groups;
        return;
    }
    for (int id = kFirstCategoryId; id <= kLastCategoryId && id < static_cast<int>(groups.size()); ++id)
        out.push_back(groups[id]);
}

void GetFileTypeInfos(std::vector<CFileTypeInfo>& out, bool all) {
    out.clear();
    std::shared_lock lock(catalogueLock);
    const auto& infos = catalogue.infos;
    if (all) {
        out = infos;
        return;
    }
    for (int id = kFirstFileTypeId; id <= kLastFileTypeId && id < static_cast<int>(infos.size()); ++id)
        out.push_back(infos[id]);
}

bool SetFileTypeGroups(const std::vector<CFileTypeGroup>& groups) {
    if (groups.size() != kFileTypeGroupSlots)
        return false;
    std::unique_lock lock(catalogueLock);
    catalogue.groups = groups;
    return true;
}

bool SetFileTypeInfos(const std::vector<CFileTypeInfo>& infos) {
    if (infos.size() != kFileTypeInfoSlots)
        return false;
    std::unique_lock lock(catalogueLock);
    catalogue.infos = infos;
    catalogue.indexExtensions();
    return true;
}

int FileTypeGroupState(const CFileTypeGroup& group, const std::vector<CFileTypeInfo>& infos) {
    int off = 0, on = 0;
    for (int id : group.typeIds) {
        if (id < kFirstFileTypeId || id > kLastFileTypeId || static_cast<std::size_t>(id) >= infos.size())
            continue;
        if (infos[id].selected == 0)
            ++off;
        else if (infos[id].selected == 1)
            ++on;
        if (off != 0 && on != 0)
            break;
    }
    return off == 0 ? 1 : (on != 0 ? 2 : 0);
}

CFileTypeInfo& CopyFileTypeInfo(const CFileTypeInfo& source, CFileTypeInfo& target) {
    target = source;
    return target;
}

int GetFileTypeByExt(std::u16string_view name) {
    std::size_t dot = name.rfind(u'.');
    if (dot == std::u16string_view::npos || dot == 0)
        return kNoFileTypeId;
    std::u16string_view extension = name.substr(dot + 1);
    std::shared_lock lock(catalogueLock);
    const Catalogue& c = catalogue;
    if (extension.empty() || extension.size() > c.longestExtension)
        return kNoFileTypeId;
    std::u16string key = foldAscii(extension);
    auto at = std::lower_bound(c.byExtension.begin(), c.byExtension.end(), key,
                               [](const auto& entry, const std::u16string& k) { return entry.first < k; });
    return at != c.byExtension.end() && at->first == key ? at->second : kNoFileTypeId;
}

int GetFileTypeByExt(std::string_view name) { return GetFileTypeByExt(utf8ToUtf16(name)); }

bool IsPhotoType(int typeId) {
    std::shared_lock lock(catalogueLock);
    return inSet(catalogue.photos, typeId);
}

bool IsVideoType(int typeId) {
    std::shared_lock lock(catalogueLock);
    return inSet(catalogue.videos, typeId);
}

bool IsFileTypeAllowed(int typeId) {
    // The edition's switches as the configuration set them: a fragment
    // recovery edition lists only photos and videos.
    if (MovFragRecoveryFlag.load() == 0 && MtsFragRecoveryFlag.load() == 0)
        return true;
    return IsPhotoType(typeId) || IsVideoType(typeId);
}

bool IsFillCheckedType(int typeId) {
    switch (typeId) {
    case 40: case 43: case 44: case 45: case 46: case 49: case 79: case 161:
        return true;
    default:
        return typeId >= 165 && typeId <= 171;
    }
}
