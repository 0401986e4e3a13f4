// The deep scan's per-block work over an image held in memory, without the
// threads: the matcher alone, and the matcher with the validators and the
// pending list as the scan's block step runs them.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Times both over `passes` runs each (the best run counts) and prints their
// throughput; answers the files the validators settled.
inline std::uint64_t ReportInMemoryScan(const std::vector<std::byte>& image, int passes) {
    using Clock = std::chrono::steady_clock;
    const double mb = image.size() / 1e6;
    auto best = [&](auto&& run, std::uint64_t& count) {
        double seconds = 1e9;
        for (int pass = 0; pass < passes; ++pass) {
            const auto t0 = Clock::now();
            count = run(image);
            seconds = std::min(seconds, std::chrono::duration<double>(Clock::now() - t0).count());
        }
        return seconds;
    };
    std::uint64_t hits = 0, settled = 0;
    const double match = best(matchOnly, hits);
    std::printf("matcher only:        %llu hits, %.3f s, %.0f MB/s\n", static_cast<unsigned long long>(hits), match,
                mb / match);
    const double validate = best(matchAndValidate, settled);
    std::printf("matcher + dispatch:  %llu found, %.3f s, %.0f MB/s\n", static_cast<unsigned long long>(settled),
                validate, mb / validate);
    FreeReadWindow();
    return settled;
}
