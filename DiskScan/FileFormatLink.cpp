#include "DiskScan/FileFormatLink.h"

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

class FormatProbe final : public FileFormatProbe {
public:
    bool HasContentCheck(int typeId) override { return ContentFormatOfType(typeId) != ContentFormat::None; }
    // A check's format, not the exact type: a .docx opens as any ZIP does.
    bool OpensFileOfType(int typeId, ByteView sector) override {
        const ContentFormat format = ContentFormatOfType(typeId);
        return format != ContentFormat::None && ContentFormatOfType(MatchFileHeader(sector)) == format;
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
