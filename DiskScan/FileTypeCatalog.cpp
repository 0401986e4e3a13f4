/*
 * Builds and guards the file-type catalogue: the fixed registration rows become 13 group slots,
 * 177 type slots, the photo and video sets and a sorted index from folded primary extension to
 * type id. One shared_mutex guards the single Catalogue; builders and replacers lock it
 * exclusively, readers share it and receive copies. BuildFileTypeTable must run before lookups,
 * since until then the tables are empty and GetFileTypeByExt finds nothing. Every change to the
 * type table is followed by indexExtensions so the extension index matches the slots.
 */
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

// One row of the registration table; typeId is also the type's slot index and category the index
// of its group slot.
struct Registration {
    int category;
    const char* extension;      // null: a folder pseudo-type, named below
    const char* extensionList;  // null: the extension alone
    int typeId;
};

// In registration order, which is the order of the groups' type lists and of
// the photo and video sets. Html is registered twice; the second wins the
// slot and the id stands in both groups' lists. A type's description is the
// language text "FileType" and its id, so that the scan settings name it in
// the interface language.
constexpr Registration kRegistrations[] = {
    {kDocumentCategoryId, "docx", nullptr, FileTypeId::Docx},
    {kDocumentCategoryId, "xlsx", nullptr, FileTypeId::Xlsx},
    {kDocumentCategoryId, "doc", "doc;wps", FileTypeId::Doc},
    {kDocumentCategoryId, "pub", nullptr, FileTypeId::Pub},
    {kDocumentCategoryId, "pdf", "pdf;ai", FileTypeId::Pdf},
    {kDocumentCategoryId, "xls", "xls;et", FileTypeId::Xls},
    {kDocumentCategoryId, "rtf", nullptr, FileTypeId::Rtf},
    {kDocumentCategoryId, "chm", nullptr, FileTypeId::Chm},
    {kDocumentCategoryId, "mht", nullptr, FileTypeId::Mht},
    {kDocumentCategoryId, "hlp", nullptr, FileTypeId::Hlp},
    {kDocumentCategoryId, "txt", nullptr, FileTypeId::Txt},
    {kDocumentCategoryId, "h", nullptr, FileTypeId::H},
    {kDocumentCategoryId, "c", nullptr, FileTypeId::C},
    {kDocumentCategoryId, "cpp", nullptr, FileTypeId::Cpp},
    {kDocumentCategoryId, nullptr, "doc;wps", FileTypeId::WordFolder},
    {kDocumentCategoryId, nullptr, "doc;wps", FileTypeId::ExcelFolder},
    {kDocumentCategoryId, nullptr, "doc;wps", FileTypeId::PptFolder},
    {kDocumentCategoryId, "java", nullptr, FileTypeId::Java},
    {kDocumentCategoryId, "php", nullptr, FileTypeId::Php},
    {kDocumentCategoryId, "html", nullptr, FileTypeId::Html},
    {kPhotoCategoryId, "jpg", nullptr, FileTypeId::Jpeg},
    {kPhotoCategoryId, "tif", nullptr, FileTypeId::Tiff},
    {kPhotoCategoryId, "cr2", nullptr, FileTypeId::Cr2},
    {kPhotoCategoryId, "dng", nullptr, FileTypeId::Dng},
    {kPhotoCategoryId, "raw", nullptr, FileTypeId::Raw},
    {kPhotoCategoryId, "raf", nullptr, FileTypeId::Raf},
    {kPhotoCategoryId, "arw", nullptr, FileTypeId::Arw},
    {kPhotoCategoryId, "orf", nullptr, FileTypeId::Orf},
    {kPhotoCategoryId, "sr2", nullptr, FileTypeId::Sr2},
    {kPhotoCategoryId, "nef", nullptr, FileTypeId::Nef},
    {kPhotoCategoryId, "pef", nullptr, FileTypeId::Pef},
    {kPhotoCategoryId, "mef", nullptr, FileTypeId::Mef},
    {kPhotoCategoryId, "crw", nullptr, FileTypeId::Crw},
    {kPhotoCategoryId, "x3f", nullptr, FileTypeId::X3f},
    {kPhotoCategoryId, nullptr, nullptr, FileTypeId::CameraPhotos},
    {kAudioCategoryId, "mp3", nullptr, FileTypeId::Mp3},
    {kAudioCategoryId, "wav", nullptr, FileTypeId::Wav},
    {kAudioCategoryId, "ape", nullptr, FileTypeId::Ape},
    {kAudioCategoryId, "wma", nullptr, FileTypeId::Wma},
    {kAudioCategoryId, "mid", nullptr, FileTypeId::Midi},
    {kAudioCategoryId, "ogg", nullptr, FileTypeId::Ogg},
    {kAudioCategoryId, "ra", nullptr, FileTypeId::Ra},
    {kAudioCategoryId, "m4a", "m4a;m4r", FileTypeId::M4a},
    {kAudioCategoryId, "ram", nullptr, FileTypeId::Ram},
    {kAudioCategoryId, "amr", nullptr, FileTypeId::Amr},
    {kVideoCategoryId, "avi", nullptr, FileTypeId::Avi},
    {kVideoCategoryId, "mpg", "mpg;mpeg;vob;m2v;h264", FileTypeId::Mpeg},
    {kVideoCategoryId, "mp4", nullptr, FileTypeId::Mp4},
    {kVideoCategoryId, "m4v", nullptr, FileTypeId::M4v},
    {kVideoCategoryId, "mov", nullptr, FileTypeId::Mov},
    {kVideoCategoryId, "rmvb", "rmvb;rm", FileTypeId::Rmvb},
    {kVideoCategoryId, "3gp", nullptr, FileTypeId::ThreeGp},
    {kVideoCategoryId, "mkv", "mkv;webm;mka", FileTypeId::Mkv},
    {kVideoCategoryId, "flv", "flv;f4v", FileTypeId::Flv},
    {kVideoCategoryId, "mts", "mts;m2ts;m2t;ts;tp;mt2s", FileTypeId::Mts},
    {kVideoCategoryId, "m2t", "m2t;m2ts;m2t;ts;tp;mt2s", FileTypeId::M2t},
    {kVideoCategoryId, "3g2", nullptr, FileTypeId::ThreeG2},
    {kVideoCategoryId, "wmv", "wmv;asf", FileTypeId::Wmv},
    {kVideoCategoryId, "mxf", nullptr, FileTypeId::Mxf},
    {kVideoCategoryId, "wtv", nullptr, FileTypeId::Wtv},
    {kVideoCategoryId, "fla", nullptr, FileTypeId::Fla},
    {kVideoCategoryId, "swi", nullptr, FileTypeId::Swi},
    {kVideoCategoryId, "wrf", nullptr, FileTypeId::Wrf},
    {kPictureCategoryId, "bmp", nullptr, FileTypeId::Bmp},
    {kPictureCategoryId, "gif", nullptr, FileTypeId::Gif},
    {kPictureCategoryId, "png", nullptr, FileTypeId::Png},
    {kPictureCategoryId, "ico", nullptr, FileTypeId::Ico},
    {kPictureCategoryId, "psd", nullptr, FileTypeId::Psd},
    {kPictureCategoryId, "dwg", nullptr, FileTypeId::Dwg},
    {kPictureCategoryId, "ani", nullptr, FileTypeId::Ani},
    {kPictureCategoryId, "wmf", nullptr, FileTypeId::Wmf},
    {kPictureCategoryId, "ai", nullptr, FileTypeId::Ai},
    {kArchiveCategoryId, "zip", nullptr, FileTypeId::Zip},
    {kArchiveCategoryId, "rar", nullptr, FileTypeId::Rar},
    {kArchiveCategoryId, "7z", nullptr, FileTypeId::SevenZip},
    {kArchiveCategoryId, "cab", nullptr, FileTypeId::Cab},
    {kOtherCategoryId, "mdb", nullptr, FileTypeId::Mdb},
    {kOtherCategoryId, "jar", nullptr, FileTypeId::Jar},
    {kOtherCategoryId, "class", nullptr, FileTypeId::Class},
    {kOtherCategoryId, "accdb", nullptr, FileTypeId::Accdb},
    {kOtherCategoryId, "exe", nullptr, FileTypeId::Exe},
    {kOtherCategoryId, "html", nullptr, FileTypeId::Html},
    {kOtherCategoryId, "xml", nullptr, FileTypeId::Xml},
    {kOtherCategoryId, "dsw", nullptr, FileTypeId::Dsw},
    {kOtherCategoryId, "sln", nullptr, FileTypeId::Sln},
    {kOtherCategoryId, "mcb", nullptr, FileTypeId::Mcb},
    {kOtherCategoryId, "js", nullptr, FileTypeId::Js},
    {kOtherCategoryId, "css", nullptr, FileTypeId::Css},
    {kArchiveCategoryId, "tar", nullptr, FileTypeId::Tar},
    {kArchiveCategoryId, "iso", nullptr, FileTypeId::Iso},
    {kArchiveCategoryId, "gho", nullptr, FileTypeId::Gho},
    {kPictureCategoryId, "abr", nullptr, FileTypeId::Abr},
    {kPictureCategoryId, "max", nullptr, FileTypeId::Max},
    {kPictureCategoryId, "cdr", nullptr, FileTypeId::Cdr},
    {kPictureCategoryId, "eps", nullptr, FileTypeId::Eps},
    {kPictureCategoryId, "dxf", nullptr, FileTypeId::Dxf},
    {kPictureCategoryId, "mb", nullptr, FileTypeId::Mb},
    {kPictureCategoryId, "psp", nullptr, FileTypeId::Psp},
    {kPictureCategoryId, "dgn", nullptr, FileTypeId::Dgn},
    {kPictureCategoryId, "exb", nullptr, FileTypeId::Exb},
    {kPictureCategoryId, "jnb", nullptr, FileTypeId::Jnb},
    {kPictureCategoryId, "dcd", nullptr, FileTypeId::Dcd},
    {kPictureCategoryId, "qcd", nullptr, FileTypeId::Qcd},
    {kPictureCategoryId, "tcw", nullptr, FileTypeId::Tcw},
    {kPictureCategoryId, "qxp", nullptr, FileTypeId::Qxp},
    {kPictureCategoryId, "qpt", nullptr, FileTypeId::Qpt},
    {kPictureCategoryId, "sdr", "sdr;sdt", FileTypeId::Sdr},
    {kPictureCategoryId, "pzf", nullptr, FileTypeId::Pzf},
    {kPictureCategoryId, "emf", nullptr, FileTypeId::Emf},
    {kPictureCategoryId, "oci", nullptr, FileTypeId::Oci},
    {kPictureCategoryId, "icc", nullptr, FileTypeId::Icc},
    {kPictureCategoryId, "pcb", nullptr, FileTypeId::Pcb},
    {kPictureCategoryId, "tpf", nullptr, FileTypeId::Tpf},
    {kPictureCategoryId, "gjd", nullptr, FileTypeId::Gjd},
    {kPictureCategoryId, "vfb", nullptr, FileTypeId::Vfb},
    {kPictureCategoryId, "sldprt", nullptr, FileTypeId::Sldprt},
    {kAudioCategoryId, "au", nullptr, FileTypeId::Au},
    {kAudioCategoryId, "aif", "aif;afc;aiff", FileTypeId::Aiff},
    {kAudioCategoryId, "mmf", nullptr, FileTypeId::Mmf},
    {kDocumentCategoryId, "pptx", nullptr, FileTypeId::Pptx},
    {kDocumentCategoryId, "ppt", "ppt;pps;dps", FileTypeId::Ppt},
    {kDocumentCategoryId, "one", nullptr, FileTypeId::One},
    {kDocumentCategoryId, "vsd", nullptr, FileTypeId::Vsd},
    {kDocumentCategoryId, "mpp", nullptr, FileTypeId::Mpp},
    {kDocumentCategoryId, "p65", nullptr, FileTypeId::P65},
    {kDocumentCategoryId, "xps", nullptr, FileTypeId::Xps},
    {kDocumentCategoryId, "rpt", nullptr, FileTypeId::Rpt},
};
// An added or removed row fails to compile until this count is changed with it.
static_assert(std::size(kRegistrations) == 127);

// In category-id order, 6 through 12, so BuildFileTypeTable reaches a key by subtracting
// kFirstCategoryId from the id.
constexpr const char* kCategoryKeys[] = {"Document", "Photo", "Image", "Audio", "Video", "ZipFile", "Other"};

// The folder pseudo-types keep their folder's name where other types keep
// their extension: the language's name, since it becomes a folder name in
// the results and on disk. The stand-ins serve when no language is loaded.
struct FolderName {
    int typeId;
    const char* key;
    const char* standIn;
};
// Only these four ids receive a folder name; any other row without an extension falls through to
// "XXX".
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

// The key is "FileType" followed by the decimal id; with no text loaded the extension or folder
// name serves as description.
std::string descriptionOf(const Registration& r, const std::string& extension) {
    const std::string text = GetLangText("FileType" + std::to_string(r.typeId));
    return text.empty() ? extension : text;
}

// Extensions are compared with ASCII letters folded; other characters exactly.
std::u16string foldAscii(std::u16string_view text) {
    // Only 'A' to 'Z' move by 32 to lower case, so u"JPG" becomes u"jpg" while accented or other
    // non-ASCII letters stay as they are.
    std::u16string out(text);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return out;
}

// The single catalogue shared by every function below; its fields are only touched under
// catalogueLock.
struct Catalogue {
    std::vector<CFileTypeGroup> groups;
    std::vector<CFileTypeInfo> infos;
    std::vector<int> photos;
    std::vector<int> videos;
    // Folded primary extension -> the lowest registered type id holding it.
    std::vector<std::pair<std::u16string, int>> byExtension;
    // Lets a lookup reject a suffix longer than any key without searching.
    std::size_t longestExtension = 0;

    void indexExtensions() {
        byExtension.clear();
        longestExtension = 0;
        // Bounded by the table size too, so an empty or short table simply yields fewer keys.
        for (int id = kFirstFileTypeId; id <= kLastFileTypeId && id < static_cast<int>(infos.size()); ++id) {
            const CFileTypeInfo& info = infos[id];
            if (info.typeId == 0)
                continue;  // a placeholder never matches
            std::u16string key = foldAscii(utf8ToUtf16(info.extension));
            // The same comparison as the lookup, so inserting at the found position keeps the
            // vector sorted for binary search.
            auto at = std::lower_bound(byExtension.begin(), byExtension.end(), key,
                                       [](const auto& entry, const std::u16string& k) { return entry.first < k; });
            // Ids ascend, so for a key held by two types the lower id was inserted first and keeps
            // it.
            if (at != byExtension.end() && at->first == key)
                continue;  // the first slot in id order wins
            // Counted only for inserted keys, since a skipped duplicate has the same length as its
            // holder.
            longestExtension = std::max(longestExtension, key.size());
            byExtension.insert(at, {std::move(key), id});
        }
    }

    void setGroup(const std::string& name, int id) {
        if (id < 0 || static_cast<std::size_t>(id) >= groups.size())
            throw std::out_of_range("file-type group id");
        // The slot gets an empty type list, so calling this after types were added drops the
        // group's members.
        groups[id] = CFileTypeGroup{id, name, 1, {}};
    }

    void addType(int category, const std::string& extension, const std::string& description, int reserved,
                 const char* extensionList, int typeId) {
        if (typeId < 0 || static_cast<std::size_t>(typeId) >= infos.size())
            throw std::out_of_range("file type id");
        // The type slot is written before the category is checked, so a bad category throws with
        // the slot already filled but listed in no group.
        infos[typeId] = CFileTypeInfo{category, typeId, description, extension,
                                      extensionList ? std::string(extensionList) : extension, reserved, 1};
        if (category < 0 || static_cast<std::size_t>(category) >= groups.size())
            throw std::out_of_range("file-type category");
        // A type registered under two categories, as Html is, ends up in both groups' lists.
        groups[category].typeIds.push_back(typeId);
        // The photo and video sets follow the category given here, not any later change to the
        // type table.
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
    // Category names are fetched before the exclusive lock is taken.
    std::vector<std::string> names;
    for (const char* key : kCategoryKeys)
        names.push_back(GetLangText(key));
    std::unique_lock lock(catalogueLock);
    Catalogue& c = catalogue;
    // Every slot returns to its placeholder, so a rebuild discards earlier selected flags and
    // types added through AddFileType.
    c.groups.assign(kFileTypeGroupSlots, CFileTypeGroup{});
    c.infos.assign(kFileTypeInfoSlots, CFileTypeInfo{});
    c.photos.clear();
    c.videos.clear();
    // For example id 8 takes names[2], the text of "Image".
    for (int id = kFirstCategoryId; id <= kLastCategoryId; ++id)
        c.setGroup(names[id - kFirstCategoryId], id);
    for (const Registration& r : kRegistrations) {
        const std::string extension = extensionOf(r);
        c.addType(r.category, extension, descriptionOf(r, extension), 0, r.extensionList, r.typeId);
    }
    // Indexed once after all rows, so the lower-id rule sees the complete table.
    c.indexExtensions();
}

void SetFileTypeGroup(const std::string& name, int id) {
    std::unique_lock lock(catalogueLock);
    catalogue.setGroup(name, id);
}

void AddFileType(int category, const std::string& extension, const std::string& description, int reserved,
                 const char* extensionList, int typeId) {
    std::unique_lock lock(catalogueLock);
    // addType may have filled a type slot before throwing, so the index is rebuilt on the failing
    // path as well before the exception goes on.
    try {
        catalogue.addType(category, extension, description, reserved, extensionList, typeId);
    } catch (...) {
        catalogue.indexExtensions();
        throw;
    }
    catalogue.indexExtensions();
}

void GetFileTypeGroups(std::vector<CFileTypeGroup>& out, bool all) {
    // Cleared before locking, so the caller never keeps old contents; with all set, slots 0 to 5
    // come back as placeholders too.
    out.clear();
    std::shared_lock lock(catalogueLock);
    const auto& groups = catalogue.groups;
    if (all) {
        out = groups;
        return;
    }
    // Also bounded by the table size, which gives an empty result before the catalogue is built.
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
    // Checked before locking; a table of the wrong size leaves the catalogue untouched.
    if (groups.size() != kFileTypeGroupSlots)
        return false;
    std::unique_lock lock(catalogueLock);
    // No reindex here, since the extension index reads only the type table.
    catalogue.groups = groups;
    return true;
}

bool SetFileTypeInfos(const std::vector<CFileTypeInfo>& infos) {
    if (infos.size() != kFileTypeInfoSlots)
        return false;
    std::unique_lock lock(catalogueLock);
    // The photo and video sets are not rebuilt from the new slots; they keep what the
    // registrations gave them.
    catalogue.infos = infos;
    // The replacement may carry other extensions, so the index is rebuilt under the same lock.
    catalogue.indexExtensions();
    return true;
}

int FileTypeGroupState(const CFileTypeGroup& group, const std::vector<CFileTypeInfo>& infos) {
    // Members ticked 1, 1 and 0 give on 2 and off 1, hence 2; flags other than 0 or 1 count as
    // neither.
    int off = 0, on = 0;
    for (int id : group.typeIds) {
        if (id < kFirstFileTypeId || id > kLastFileTypeId || static_cast<std::size_t>(id) >= infos.size())
            continue;
        if (infos[id].selected == 0)
            ++off;
        else if (infos[id].selected == 1)
            ++on;
        // Once both counts are non-zero the answer can only be 2, so the rest is skipped.
        if (off != 0 && on != 0)
            break;
    }
    // No member unticked gives 1 even when none was counted; otherwise some ticked gives 2 and
    // none ticked gives 0.
    return off == 0 ? 1 : (on != 0 ? 2 : 0);
}

CFileTypeInfo& CopyFileTypeInfo(const CFileTypeInfo& source, CFileTypeInfo& target) {
    target = source;
    return target;
}

int GetFileTypeByExt(std::u16string_view name) {
    std::size_t dot = name.rfind(u'.');
    // A name with no dot or only a leading one, such as ".jpg", has no extension; "a.b.JPG" uses
    // "JPG".
    if (dot == std::u16string_view::npos || dot == 0)
        return kNoFileTypeId;
    std::u16string_view extension = name.substr(dot + 1);
    std::shared_lock lock(catalogueLock);
    const Catalogue& c = catalogue;
    // A trailing dot leaves an empty extension; before the catalogue is built longestExtension is
    // 0 and every name ends here.
    if (extension.empty() || extension.size() > c.longestExtension)
        return kNoFileTypeId;
    std::u16string key = foldAscii(extension);
    auto at = std::lower_bound(c.byExtension.begin(), c.byExtension.end(), key,
                               [](const auto& entry, const std::u16string& k) { return entry.first < k; });
    // Only an exact match of the folded text counts; "Photo.JPG" folds to "jpg" and finds the jpg
    // row's id.
    return at != c.byExtension.end() && at->first == key ? at->second : kNoFileTypeId;
}

// The UTF-8 name is converted and then looked up as above.
int GetFileTypeByExt(std::string_view name) { return GetFileTypeByExt(utf8ToUtf16(name)); }

bool IsPhotoType(int typeId) {
    std::shared_lock lock(catalogueLock);
    // A linear search of the set under a shared lock.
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
    // A fixed list read without the catalogue lock, so it does not depend on the tables being
    // built.
    switch (typeId) {
    case FileTypeId::Pdf: case FileTypeId::Mht: case FileTypeId::Png: case FileTypeId::Gif:
    case FileTypeId::Jpeg: case FileTypeId::Cr2: case FileTypeId::Html: case FileTypeId::Txt:
        return true;
    default:
        return typeId >= FileTypeId::H && typeId <= FileTypeId::Css;  // the source-text types
    }
}
