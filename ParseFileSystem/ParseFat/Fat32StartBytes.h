// Weighs the candidate starts of a deleted FAT32 entry whose start cluster
// has no high word (Fat32StartCluster.h) by the bytes the medium holds
// there, where the scan's findings and the neighbours leave more than one.
// A file of a type whose format proves itself (FileFormatProbe: a JPEG, a
// PNG, a ZIP) begins at the one candidate whose first sector opens a file
// of its type, if the type's check proves the bytes from there: passes, its
// format ending in the file's last cluster (a shorter photo followed by
// the zeros of clusters never written since is no proof of a longer one's
// start); for any other type (or a check that cannot decide) the stored start is its start
// where other deleted entries of the volume kept their high words, which
// says the system that deleted it keeps them, and no other deleted entry
// claims the clusters from there. Everything else stays a guess: two
// candidates that open a file of the type (two photos of one size can both
// begin at one cluster), none that does, a check that fails.
//
// Bounded: one sector read per candidate (at most kMaxReadCandidates of
// them); the checks of a parse read at most kMaxStartCheckBytes, each at
// most kMaxStartCheckFileBytes, and run only where they decide.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ParseFat/FatBootSector.h"
#include "ParseFileSystem/ParseFat/SectorSource.h"

namespace fat {

// First sectors read for a deleted entry's candidates, at most.
constexpr std::size_t kMaxReadCandidates = 64;
// Bytes the content checks of one parse read, and of one file, at most:
// past them a file is weighed as one of a type without a check.
constexpr std::uint64_t kMaxStartCheckBytes = std::uint64_t{256} << 20;
constexpr std::uint64_t kMaxStartCheckFileBytes = std::uint64_t{64} << 20;

// What the first sectors of a file's candidates showed.
struct CandidateHeads {
    bool looked = false;  // the file's type has a check: its candidates' first sectors were looked at
    bool unread = false;  // a candidate's first sector was not read (a read failed, or past the bound)
    std::vector<std::uint32_t> opening;  // the candidates whose first sector opens a file of its type
};

// Whether the heads of `node`'s candidates are to be looked at: its type
// has a check and a probe is installed.
bool WantCandidateHeads(const CFileNode& node);
// Notes the first sector of candidate `cluster` of `node` (null: not read).
void NoteCandidateHead(CandidateHeads& heads, const CFileNode& node, std::uint32_t cluster,
                       const std::uint8_t* sector);

// One per restoration pass over a record's nodes: it learns which clusters
// the deleted files claim once, when first asked.
class StartByBytes {
public:
    StartByBytes(CPartInfo& part, const FatGeometry& g, SectorSource* disk);

    // The start the bytes confirm among the candidates (the stored start
    // among them or not), or none. A check that passes (Sound, its padding
    // within the file's last cluster) is kept as the node's content check,
    // so that its copy is not checked again.
    std::optional<std::uint32_t> Confirm(CFileNode& node, const std::vector<std::uint32_t>& candidates,
                                         const CandidateHeads& heads);

private:
    struct Claim {
        std::uint64_t first;
        std::uint64_t last;
        std::uint32_t id;
    };
    // The stored start holds where the volume's deleted entries keep high
    // words and no other deleted file claims its clusters.
    bool storedStartKept(const CFileNode& node);
    bool othersClaim(const CFileNode& node);
    bool sameEntry(const CFileNode& node, std::uint32_t otherId);
    // The check of the node's type over the bytes from `cluster` on.
    ContentCheck check(const CFileNode& node, std::uint32_t cluster);

    CPartInfo& part_;
    const FatGeometry& g_;
    SectorSource* disk_;
    bool claimsBuilt_ = false;
    std::vector<Claim> claims_;             // by first cluster
    std::vector<std::uint64_t> reachUpTo_;  // the furthest last cluster of claims_[0..i]
};

}  // namespace fat
