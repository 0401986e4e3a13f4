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
    const char* extension;
    const char* description;
    const char* extensionList;  // null: the extension alone
    int typeId;
};

// In registration order, which is the order of the groups' type lists and of
// the photo and video sets. Type 79 is registered twice; the second wins the
// slot and the id stands in both groups' lists. Texts are kept as they are.
constexpr Registration kRegistrations[] = {
    {6, "docx", "MS Office 2007 WORD 文档", nullptr, 37},
    {6, "xlsx", "MS Office 2007 EXCEL 文档", nullptr, 38},
    {6, "doc", "MS Office Word 或 WPS Office WPS 文档", "doc;wps", 36},
    {6, "pub", "Microsoft Office Publisher 文档", nullptr, 42},
    {6, "pdf", "Adobe Acrobat PDF 或 Adobe Illustrator 文档", "pdf;ai", 40},
    {6, "xls", "MS Office EXCEL 或 WPS Office ET 文档", "xls;et", 87},
    {6, "rtf", "RTF 文档", nullptr, 164},
    {6, "chm", "已编译的HTML文件", nullptr, 39},
    {6, "mht", "聚合网页文件", nullptr, 43},
    {6, "hlp", "Windows Help 文件", nullptr, 41},
    {6, "txt", "文本文件", nullptr, 161},
    {6, "h", "C源代码(.h)", nullptr, 165},
    {6, "c", "C源代码(.c)", nullptr, 166},
    {6, "cpp", "C源代码(.cpp)", nullptr, 167},
    {6, "Word文档", "MS Office Word 或 WPS Office WPS 文档", "doc;wps", 172},
    {6, "Excel文档", "MS Office Word 或 WPS Office WPS 文档", "doc;wps", 173},
    {6, "PPT文档", "MS Office Word 或 WPS Office WPS 文档", "doc;wps", 174},
    {6, "java", "C源代码(.cpp)", nullptr, 168},
    {6, "php", "C源代码(.cpp)", nullptr, 169},
    {6, "html", "C源代码(.cpp)", nullptr, 79},
    {7, "jpg", "Jpeg图像", nullptr, 46},
    {7, "tif", "TIFF图片", nullptr, 51},
    {7, "cr2", "bmp图", nullptr, 49},
    {7, "dng", "DNG RAW 照片", nullptr, 52},
    {7, "raw", "Panasonic RAW 照片", nullptr, 50},
    {7, "raf", "富士数码照片", nullptr, 144},
    {7, "arw", "SONY RAW 照片", nullptr, 103},
    {7, "orf", "OLYMPUS RAW 照片", nullptr, 104},
    {7, "sr2", "SONY SR2 RAW 照片", nullptr, 101},
    {7, "nef", "NIKON RAW 照片", nullptr, 92},
    {7, "pef", "PENTAX RAW 照片", nullptr, 98},
    {7, "mef", "Mamiya MEF RAW 照片", nullptr, 102},
    {7, "crw", "Canon CRW RAW 照片", nullptr, 99},
    {7, "x3f", "X3F RAW 照片", nullptr, 100},
    {7, "相机照片", "照片", nullptr, 175},
    {9, "mp3", "MP3 声音文件", nullptr, 54},
    {9, "wav", "波形声音文件", nullptr, 53},
    {9, "ape", "APE 无损压缩音频文件", nullptr, 56},
    {9, "wma", "WMA 音频文件", nullptr, 59},
    {9, "mid", "MIDI 音频文件", nullptr, 57},
    {9, "ogg", "OGG 音频文件", nullptr, 55},
    {9, "ra", "Real Media 音频文件", nullptr, 58},
    {9, "m4a", "Apple 音频文件", "m4a;m4r", 69},
    {9, "ram", "ram", nullptr, 65},
    {9, "amr", "Adaptive Multi-Rate 文件", nullptr, 70},
    {10, "avi", "AVI 视频", nullptr, 73},
    {10, "mpg", "MPG 视频", "mpg;mpeg;vob;m2v;h264", 82},
    {10, "mp4", "MP4 视频", nullptr, 72},
    {10, "m4v", "M4V 视频", nullptr, 71},
    {10, "mov", "QuickTime MOV 视频", nullptr, 67},
    {10, "rmvb", "Real Media 视频", "rmvb;rm", 66},
    {10, "3gp", "QuickTime 3GP", nullptr, 68},
    {10, "mkv", "MKV 视频", "mkv;webm;mka", 86},
    {10, "flv", "FLV 视频", "flv;f4v", 64},
    {10, "mts", "MTS 视频", "mts;m2ts;m2t;ts;tp;mt2s", 88},
    {10, "m2t", "M2T 视频", "m2t;m2ts;m2t;ts;tp;mt2s", 143},
    {10, "3g2", "3G2 视频", nullptr, 109},
    {10, "wmv", "WMV 或 ASF 视频", "wmv;asf", 108},
    {10, "mxf", "Material Exchange Format 视频", nullptr, 114},
    {10, "wtv", "Windows Media Center TV 视频", nullptr, 113},
    {10, "fla", "Flash 文件", nullptr, 112},
    {10, "swi", "SWiSH Max 文件", nullptr, 111},
    {10, "wrf", "WebEx 屏幕录像", nullptr, 110},
    {8, "bmp", "Bitmap位图图像", nullptr, 48},
    {8, "gif", "GIF图片", nullptr, 45},
    {8, "png", "PNG图片", nullptr, 44},
    {8, "ico", "Icon图片", nullptr, 162},
    {8, "psd", "Photoshop PSD 文件", nullptr, 47},
    {8, "dwg", "AutoCAD图像文件", nullptr, 75},
    {8, "ani", "动态光标文件", nullptr, 85},
    {8, "wmf", "Windows Metafile", nullptr, 76},
    {8, "ai", "Adobe Illustrator 文件", nullptr, 83},
    {11, "zip", "ZIP 压缩文档", nullptr, 61},
    {11, "rar", "RAR 压缩文档", nullptr, 62},
    {11, "7z", "7zip 压缩文档", nullptr, 60},
    {11, "cab", "Microsoft cab包", nullptr, 84},
    {12, "mdb", "Micorsoft Access 数据库", nullptr, 77},
    {12, "jar", "Java 文件", nullptr, 63},
    {12, "class", "Java编译文件", nullptr, 148},
    {12, "accdb", "Microsoft Access 数据库", nullptr, 78},
    {12, "exe", "Windows应用程序", nullptr, 74},
    {12, "html", "超文本标记语言文件", nullptr, 79},
    {12, "xml", "xml文件", nullptr, 163},
    {12, "dsw", "Visual Studio 工程文件", nullptr, 80},
    {12, "sln", "Visual Studio 工程文件", nullptr, 81},
    {12, "mcb", "midas文件", nullptr, 145},
    {12, "js", "midas文件", nullptr, 170},
    {12, "css", "midas文件", nullptr, 171},
    {11, "tar", "Tar 文档", nullptr, 140},
    {11, "iso", "ISO 镜像文件", nullptr, 141},
    {11, "gho", "Ghost 镜像文件", nullptr, 142},
    {8, "abr", "Photoshop Brushes 文件", nullptr, 116},
    {8, "max", "PaperPort 文件", nullptr, 117},
    {8, "cdr", "CorelDraw 图片", nullptr, 118},
    {8, "eps", "EPS 图片", nullptr, 146},
    {8, "dxf", "CAD图像交换文件", nullptr, 119},
    {8, "mb", "Maya 3D", nullptr, 120},
    {8, "psp", "PaintShop 图形文件", nullptr, 121},
    {8, "dgn", "MicroStation PowerDraft 文件", nullptr, 122},
    {8, "exb", "CAXA 电子图板文件", nullptr, 123},
    {8, "jnb", "SigmaPlot 文件", nullptr, 124},
    {8, "dcd", "DesignCAD 图形文件", nullptr, 125},
    {8, "qcd", "QuickCAD 图形文件", nullptr, 126},
    {8, "tcw", "TurboCAD 图形文件", nullptr, 127},
    {8, "qxp", "QuarkXPress Project 文件", nullptr, 128},
    {8, "qpt", "QuarkXPress Template 文件", nullptr, 129},
    {8, "sdr", "SmartDraw 图形文件", "sdr;sdt", 130},
    {8, "pzf", "GraphPad Prism 文件", nullptr, 131},
    {8, "emf", "Windows增强型图元文件", nullptr, 132},
    {8, "oci", "OpenCanvas 图形文件", nullptr, 133},
    {8, "icc", "Color profiles 文件", nullptr, 134},
    {8, "pcb", "PROTEL PCB 文件", nullptr, 135},
    {8, "tpf", "蒙泰排版文件", nullptr, 136},
    {8, "gjd", "GJD 文件", nullptr, 137},
    {8, "vfb", "FontLab", nullptr, 138},
    {8, "sldprt", "SolibWorks 图形文件", nullptr, 139},
    {9, "au", "Sun/NeXT 音频文件", nullptr, 105},
    {9, "aif", "AIF 音频文件", "aif;afc;aiff", 106},
    {9, "mmf", "MMF 音频文件", nullptr, 107},
    {6, "pptx", "MS Office 2007 PowerPoint 文档", nullptr, 89},
    {6, "ppt", "MS Office PowerPoint 或 WPS Office DPS 文档", "ppt;pps;dps", 90},
    {6, "one", "MS OneNote 文档", nullptr, 97},
    {6, "vsd", "Microsoft Office Visio 文档", nullptr, 96},
    {6, "mpp", "Microsoft Office Project 文档", nullptr, 91},
    {6, "p65", "Page Maker 文档", nullptr, 93},
    {6, "xps", "XML 电子文件", nullptr, 94},
    {6, "rpt", "Crystal Reports 文件", nullptr, 95},
};
static_assert(std::size(kRegistrations) == 127);

constexpr const char* kCategoryKeys[] = {"Document", "Photo", "Image", "Audio", "Video", "ZipFile", "Other"};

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
    for (const Registration& r : kRegistrations)
        c.addType(r.category, r.extension, r.description, 0, r.extensionList, r.typeId);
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
