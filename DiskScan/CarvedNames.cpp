// Naming of carved files; see CarvedNames.h.
#include "DiskScan/CarvedNames.h"

#include <algorithm>
#include <cstdio>

#include "Base/FileTypeId.h"
#include "Base/TaggedMemory.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/TypeNames.h"
#include "DiskScan/Validators/OleText.h"

namespace {

constexpr std::int32_t kProgramTypeId = FileTypeId::Exe;
constexpr std::int32_t kRiffTypeId = FileTypeId::Riff;
constexpr std::size_t kNameTextChars = 48;

bool isSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// Every letter of any script stays; control characters (C0, DEL, C1) and
// the marks no file system of a recovery target takes in a name do not.
// Surrogates are judged in pairs by replaceNonNameChars.
bool isNameChar(char16_t c) {
    if (c < 32 || (c >= 0x7F && c <= 0x9F))
        return false;
    return std::u16string_view(u"\"*/:<>?\\|").find(c) == std::u16string_view::npos;
}

// Replaces, in the first `count` units, each unit that cannot stand in a
// name by "_": a whole surrogate pair is one letter and stays, half of one
// is replaced.
void replaceNonNameChars(std::u16string& text, std::size_t count) {
    count = std::min(count, text.size());
    for (std::size_t i = 0; i < count; ++i) {
        const char16_t c = text[i];
        if (isSurrogate(c)) {
            const bool pair = c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
            if (pair)
                ++i;
            else
                text[i] = u'_';
        } else if (!isNameChar(c)) {
            text[i] = u'_';
        }
    }
}

std::u16string fieldText(const char16_t* field, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && field[n] != u'\0')
        ++n;
    return std::u16string(field, n);
}

std::size_t utf8Length(std::u16string_view text) { return utf16ToUtf8(text).size(); }

}  // namespace

bool IsNamedByProps(std::int32_t typeId) {
    switch (typeId) {
        case FileTypeId::Doc: case FileTypeId::Docx: case FileTypeId::Xlsx: case FileTypeId::Xls:
        case FileTypeId::Pptx: case FileTypeId::Ppt: case FileTypeId::Mp3:
            return true;
        default:
            return IsPhotoType(typeId);
    }
}

bool GetDocTextForName(ByteView data, std::int32_t typeId, std::u16string& text) {
    text.clear();
    if (data.size() <= 1023)
        return false;
    switch (typeId) {
        case FileTypeId::Doc:
            return GetWordDocText(data, text);
        case FileTypeId::Docx: case FileTypeId::Xlsx: case FileTypeId::Pptx: {
            // Paragraphs run on in a name, a blank between them.
            const bool any = GetOoxmlText(data, typeId, text);
            std::replace(text.begin(), text.end(), u'\n', u' ');
            return any;
        }
        case FileTypeId::Xls:
            return GetXlsText(data, text, kNameTextChars);
        default:
            return false;
    }
}

bool SanitizeFileName(std::u16string& text, std::u16string& out) {
    out.clear();
    const std::size_t n = std::min<std::size_t>(text.size(), 128);
    replaceNonNameChars(text, n);
    for (std::size_t i = 0; i < n && out.size() < kNameTextChars; ++i) {
        if (text[i] == u' ' && !out.empty() && out.back() == u' ')
            continue;
        out.push_back(text[i]);
    }
    // A letter of two units is never cut in half.
    if (!out.empty() && out.back() >= 0xD800 && out.back() <= 0xDBFF)
        out.pop_back();
    return !out.empty();
}

void SetFoundFileProps(ByteView data, CFoundFileInfo& info, std::uint64_t byteCount) {
    if (!IsNamedByProps(info.typeId))
        return;
    data = data.first(std::min<std::uint64_t>(data.size(), byteCount));
    std::u16string docText;
    if (std::u16string raw; GetDocTextForName(data, info.typeId, raw)) {
        std::u16string clean;
        if (SanitizeFileName(raw, clean))
            docText = clean;
    }
    DocProps props;
    if (info.typeId == FileTypeId::Doc || info.typeId == FileTypeId::Xls || info.typeId == FileTypeId::Ppt)
        ReadSummaryInfo(data, props);
    else if (info.typeId == FileTypeId::Docx || info.typeId == FileTypeId::Xlsx ||
             info.typeId == FileTypeId::Pptx)
        ReadOoxmlCoreProps(data, props);
    const std::string& who = props.lastAuthor.empty() ? props.author : props.lastAuthor;
    const std::string& when = props.modified.empty() ? props.created : props.modified;
    CFoundFileProps* block = NewFoundFileProps(who, "", utf16ToUtf8(docText), when);
    if (block)
        info.detail = std::shared_ptr<void>(block, [](void* p) { MemFree(p); });
}

bool MakeFoundFileName(std::int32_t typeId, std::u16string& name, std::uint64_t startLba,
                       const CFoundFileProps* props) {
    if (typeId == kProgramTypeId)
        return false;
    char lba[24];
    std::snprintf(lba, sizeof lba, "%llx.", static_cast<unsigned long long>(startLba));
    std::u16string extension;
    if (typeId == kRiffTypeId)
        extension = u"riff";  // a RIFF of a form no validator knows
    else if (!GetTypeName(typeId, extension) || extension.empty())
        extension = TypeNameSlot(typeId);
    if (extension.empty()) {
        // The name table is not built yet: the catalogue's extension is the same name.
        std::vector<CFileTypeInfo> infos;
        GetFileTypeInfos(infos, true);
        if (typeId >= 0 && static_cast<std::size_t>(typeId) < infos.size() && infos[typeId].typeId == typeId)
            extension = utf8ToUtf16(infos[typeId].extension);
    }
    const std::u16string base = utf8ToUtf16(lba) + extension;
    std::u16string prefix;
    if (props && IsNamedByProps(typeId)) {
        std::u16string third = fieldText(props->third, std::size(props->third));
        TrimBlanks(third);
        for (const std::u16string& part : {fieldText(props->title, std::size(props->title)),
                                           fieldText(props->second, std::size(props->second)),
                                           fieldText(props->date, std::size(props->date)), third})
            if (!part.empty())
                prefix += part + u"__";
        replaceNonNameChars(prefix, prefix.size());
    }
    // The name fits a file system's 255 bytes: the prefix gives way, never
    // the LBA and extension that make the name unique.
    const std::size_t baseBytes = utf8Length(base);
    while (!prefix.empty() && utf8Length(prefix) + baseBytes > kMaxFileNameBytes) {
        prefix.pop_back();
        if (!prefix.empty() && isSurrogate(prefix.back()) && prefix.back() <= 0xDBFF)
            prefix.pop_back();
    }
    name = prefix + base;
    return true;
}
