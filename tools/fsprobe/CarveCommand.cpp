// A plain sector walk in place of the deep scan's threads: each signature
// hit is validated over bytes read from the image at the range it asks for.
#include "tools/fsprobe/CarveCommand.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Base/FoundFileServices.h"
#include "Base/TextUtil.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/TypeNames.h"
#include "DiskScan/ValidatorDispatch.h"
#include "FileModel/FoundFiles.h"

namespace fsprobe {

namespace {

constexpr std::uint64_t kChunkSectors = 16384;            // 8 MB
constexpr std::uint64_t kWindowBytes = 64ull << 20;       // what a validator may ask for
constexpr int kMaxRetries = 64;

int fail(const std::string& text) {
    std::fprintf(stderr, "fsprobe: %s\n", text.c_str());
    return 1;
}

std::vector<std::byte> readAt(std::ifstream& image, std::uint64_t lba, std::uint64_t bytes, std::uint64_t imageBytes) {
    const std::uint64_t at = lba * 512;
    if (at >= imageBytes)
        return {};
    std::vector<std::byte> data(std::min(bytes, imageBytes - at) / 512 * 512);
    image.clear();
    image.seekg(static_cast<std::streamoff>(at));
    image.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(image.gcount()) / 512 * 512);
    return data;
}

// Validates a hit, reading what it asks for until it answers or asks for
// bytes past the image.
ValidateResult validate(std::ifstream& image, std::uint64_t imageBytes, CFoundFileInfo& info, ByteView chunk,
                        std::uint64_t chunkLba) {
    ValidateResult r = ValidateFoundFile(chunk, info, chunkLba);
    for (int tries = 0; r == ValidateResult::NeedMore && tries < kMaxRetries; ++tries) {
        const std::uint64_t from = info.firstNeededLba;
        if (from * 512 >= imageBytes || info.lastNeededLba * 512 >= imageBytes + 512)
            return ValidateResult::Invalid;
        const std::vector<std::byte> data = readAt(image, from, kWindowBytes, imageBytes);
        r = ValidateFoundFile(data, info, from);
    }
    return r == ValidateResult::NeedMore ? ValidateResult::Invalid : r;
}

std::string folderPath(CPartInfo& record, const CFileNode& node) {
    std::string path;
    std::uint32_t id = node.parentId;
    for (int depth = 0; depth < 16 && id != kRootNodeId; ++depth) {
        const CFileNode* folder = foundFiles()->GetFileNode(record, id);
        if (!folder || !folder->name)
            break;
        // A category without its language text has an empty name: left out.
        if (folder->name[0] != u'\0')
            path = utf16ToUtf8(folder->name) + (path.empty() ? "" : "/" + path);
        id = folder->parentId;
    }
    return path;
}

}  // namespace

int runCarve(const Options& opt) {
    if (opt.image.empty() || opt.out.empty())
        return fail("carve needs IMAGE and --out DIR");
    std::ifstream image(opt.image, std::ios::binary);
    if (!image)
        return fail("cannot open " + opt.image);
    image.seekg(0, std::ios::end);
    const std::uint64_t imageBytes = static_cast<std::uint64_t>(image.tellg());
    BuildTypeNameTable();
    InstallFoundFiles();
    ResetLastMovStart();

    std::vector<CFoundFileInfo> found;
    for (std::uint64_t chunkLba = 0; chunkLba * 512 < imageBytes; chunkLba += kChunkSectors) {
        const std::vector<std::byte> chunk = readAt(image, chunkLba, kChunkSectors * 512, imageBytes);
        for (std::uint64_t s = 0; s * 512 < chunk.size(); ++s) {
            int type = 0;
            const std::uint64_t lba = chunkLba + s;
            if (!MatchSectorSignature(ByteView(chunk).subspan(s * 512, 512), type, lba) || type <= 0 ||
                type > kLastFileTypeId)
                continue;
            CFoundFileInfo info;
            info.typeId = type;
            info.startLba = lba;
            info.result = validate(image, imageBytes, info, chunk, chunkLba);
            if (info.result != ValidateResult::Invalid)
                found.push_back(std::move(info));
        }
    }
    std::vector<CarvedFile> files;
    for (const CFoundFileInfo& f : found)
        files.push_back({f.typeId, f.result, f.startLba, f.size, f.detail.get()});
    std::vector<CPartInfo> results;
    BuildFindFilePart(opt.image, results, files, false);
    CPartInfo& record = results.back();

    std::filesystem::create_directories(opt.out);
    for (std::uint32_t id = kFirstCarvedNodeId; id < record.nodes().nodeCount; ++id) {
        const CFileNode* node = foundFiles()->GetFileNode(record, id);
        if (!node || !node->name || node->isFolder())
            continue;
        const std::string name = utf16ToUtf8(node->name);
        if (node->size > 0) {
            std::ofstream out(std::filesystem::path(opt.out) / name, std::ios::binary | std::ios::trunc);
            std::uint64_t left = node->size, lba = node->startLba;
            while (left > 0 && out) {
                const std::vector<std::byte> piece = readAt(image, lba, std::min<std::uint64_t>(left + 511, 8 << 20),
                                                            imageBytes);
                if (piece.empty())
                    break;
                const std::uint64_t n = std::min<std::uint64_t>(left, piece.size());
                out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(n));
                left -= n;
                lba += piece.size() / 512;
            }
        }
        std::printf("%u\t%u\t%s\t%llu\t%llu\t%s\n", node->id, node->typeId, folderPath(record, *node).c_str(),
                    static_cast<unsigned long long>(node->startLba), static_cast<unsigned long long>(node->size),
                    name.c_str());
    }
    return 0;
}

}  // namespace fsprobe
