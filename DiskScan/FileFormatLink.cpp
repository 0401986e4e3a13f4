#include "DiskScan/FileFormatLink.h"

#include <algorithm>
#include <array>

#include "Base/FileTypeId.h"

#include "DiskScan/ContentCheck.h"
#include "DiskScan/SignatureMatcher.h"
#include "ParseFileSystem/FileFormatProbe.h"

namespace {

// The parser's bytes as the checks read them.
class FileBytesSource final : public ContentSource {
public:
    explicit FileBytesSource(FileBytes& bytes) : bytes_(bytes) {}
    std::optional<ByteView> Read(std::uint64_t offset, std::size_t want) override { return bytes_.Read(offset, want); }
    std::uint64_t Size() const override { return bytes_.Size(); }

private:
    FileBytes& bytes_;
};

// Types whose files open with one signature, by the type that signature
// gives: an Excel book opens as any compound document does, a camera's raw
// photo as a TIFF, a phone's video as an ISO media file.
constexpr std::array<std::array<int, 12>, 5> kSignatureFamilies = {{
    {FileTypeId::Doc, FileTypeId::Xls, FileTypeId::Ppt, FileTypeId::Pub, FileTypeId::Mpp, FileTypeId::Vsd},
    {FileTypeId::Tiff, FileTypeId::Cr2, FileTypeId::Raw, FileTypeId::Dng, FileTypeId::Nef, FileTypeId::Pef,
     FileTypeId::Sr2, FileTypeId::Mef, FileTypeId::Arw, FileTypeId::Orf},
    {FileTypeId::Mov, FileTypeId::ThreeGp, FileTypeId::M4a, FileTypeId::M4v, FileTypeId::Mp4, FileTypeId::ThreeG2},
    {FileTypeId::Riff, FileTypeId::Wav, FileTypeId::Avi, FileTypeId::Ani},
    {FileTypeId::Html, FileTypeId::Xml, FileTypeId::Mht},
}};

bool sameFamily(int a, int b) {
    if (a == 0 || b == 0)
        return false;  // the families' unused slots
    return std::any_of(kSignatureFamilies.begin(), kSignatureFamilies.end(), [&](const auto& family) {
        return std::find(family.begin(), family.end(), a) != family.end() &&
               std::find(family.begin(), family.end(), b) != family.end();
    });
}

class FormatProbe final : public FileFormatProbe {
public:
    bool HasContentCheck(int typeId) override { return ContentFormatOfType(typeId) != ContentFormat::None; }
    // A check's format, not the exact type: a .docx opens as any ZIP does.
    bool OpensFileOfType(int typeId, ByteView sector) override {
        const ContentFormat format = ContentFormatOfType(typeId);
        return format != ContentFormat::None && ContentFormatOfType(MatchFileHeader(sector)) == format;
    }
    StartShows ShowsAtStart(int typeId, ByteView sector) override {
        const int shown = MatchFileStart(sector);
        if (shown == 0)
            return StartShows::NoSignature;
        const ContentFormat format = ContentFormatOfType(typeId);
        const bool own = shown == typeId || sameFamily(shown, typeId) ||
                         (format != ContentFormat::None && ContentFormatOfType(shown) == format);
        return own ? StartShows::OwnType : StartShows::OtherType;
    }
    ContentCheck CheckContent(int typeId, FileBytes& bytes, std::uint64_t clusterBytes) override {
        FileBytesSource source(bytes);
        return CheckFileContent(ContentFormatOfType(typeId), source, clusterBytes).verdict;
    }
};

}  // namespace

void InstallFileFormatProbe() {
    static FormatProbe probe;
    setFileFormatProbe(&probe);
}
