// The deep scan's per-block work over an image held in memory, without the
// threads: the matcher alone, and the matcher with the validators and the
// pending list as the scan's block step runs them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/SignatureMatcher.h"
#include "DiskScan/ValidatorDispatch.h"

inline std::uint64_t matchOnly(const std::vector<std::byte>& image) {
    std::uint64_t hits = 0;
    for (std::size_t i = 0; i + 512 <= image.size(); i += 512) {
        int type = 0;
        hits += MatchSectorSignature(ByteView(image).subspan(i, 512), type, i / 512) ? 1 : 0;
    }
    return hits;
}

inline std::uint64_t& foundCount() {
    static std::uint64_t found = 0;
    return found;
}
inline void countFound(const CFoundFileInfo& info) { foundCount() += info.result == ValidateResult::Found; }

// The scan's block step: hits validated on their block, then the block offered to the pending list.
inline std::uint64_t matchAndValidate(const std::vector<std::byte>& image) {
    std::uint64_t& found = foundCount();
    found = 0;
    InitReadWindow();
    ClearPendingFiles();
    SetPendingFinishHook(countFound);
    const std::uint64_t sectors = image.size() / 512;
    for (std::uint64_t lba = 0; lba < sectors; lba += kWindowChunkSectors) {
        const std::uint64_t count = std::min(kWindowChunkSectors, sectors - lba);
        const ByteView block = ByteView(image).subspan(lba * 512, count * 512);
        for (std::uint64_t i = 0; i < count; ++i) {
            int type = 0;
            if (!MatchSectorSignature(block.subspan(i * 512, 512), type, lba + i))
                continue;
            CFoundFileInfo info;
            info.typeId = type;
            info.startLba = lba + i;
            info.scanEndLba = sectors;
            const ValidateResult r = ValidateFoundFile(block, info, lba);
            if (r == ValidateResult::NeedMore)
                AddPendingFile(info);
            else
                found += r == ValidateResult::Found;
        }
        if (IsChunkNeededByPending(lba))
            ResolvePendingFiles(block, lba);
    }
    SetPendingFinishHook(nullptr);
    ClearPendingFiles();
    return found;
}
