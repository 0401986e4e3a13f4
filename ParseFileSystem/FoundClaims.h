// Found files of one volume that claim the same sectors. Two deleted
// entries may name one cluster: a file deleted, its clusters taken by a
// newer file that was deleted in turn, or a FAT32 entry whose start lost its
// high word and now names another deleted file's first cluster. The bytes
// there are one file's at most: the one they prove to be, else the newer,
// else nobody's, and no other claimant is counted whole over them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "Base/FileNode.h"
#include "Base/PartInfo.h"
#include "ParseFileSystem/ClusterClaims.h"
#include "ParseFileSystem/DataRun.h"

// What a claimant's own content check says as it stands.
struct ClaimantCheck {
    // Its format's check passed, and the format ends at its size or only
    // padding follows (ContentCheck::Sound): its bytes are its own.
    bool proven = false;
    // Its type gets a check that has not been made yet: a later verdict may
    // still prove it.
    bool pending = false;
};
using ClaimantCheckOf = std::function<ClaimantCheck(const FoundClaimant& claimant)>;

// The claimant (an index into found.claimants) whose bytes a stretch holds:
// the one proven there (by its content check, to its format's end at its
// size; else by the exact fill of its last sector, which proves that sector
// and no other, unless another claimant's bytes end in that sector first);
// else the newest, where its creation and its modification times are both
// later than every other claimant's and the bytes do not speak against it
// having been written over them: no other claimant's first sector lies in
// the stretch (other than the newest's own first sector) still opening its
// type, or holding no signature that tells; else the one newer chain of
// pieces; else none. While another claimant's check is pending nobody owns
// it yet: a later verdict could name another, and a file counted whole
// cannot be taken back.
std::optional<std::uint32_t> FoundStretchOwner(const FoundFileClaims& found, const FoundClaimStretch& stretch,
                                               const ClaimantCheckOf& checkOf);

// Marks contested (Shared) the runs of a found file that lie over a stretch
// other found files of its volume claim too and that it does not own
// (FoundStretchOwner). Holes and runs already contested are left as they are.
void MarkFoundRunsContested(const FoundFileClaims& found, const CFileNode& node, DataRunList& runs,
                            const ClaimantCheckOf& checkOf);

// The claimants whose checks the decision over the stretches the node's
// `runs` cross still waits for, the node's own among them (its check may
// prove it): node ids, at most `most`.
std::vector<std::uint32_t> FoundChecksPending(const FoundFileClaims& found, const CFileNode& node,
                                              const DataRunList& runs, const ClaimantCheckOf& checkOf,
                                              std::size_t most);

// Whether the node claims a stretch another found file claims too: its
// marks then follow its rivals' verdicts.
bool IsFoundClaimant(const FoundFileClaims& found, std::uint32_t nodeId);

// The claimants' checks as the nodes of `part` hold them; a check is
// pending where the test installed by SetFoundCheckPendingTest says so
// (none without one). A claimant of the volume this record left out (a
// picked record keeps some of its nodes) has a verdict the record cannot
// see: pending where its type has a check, so that no record gives its
// stretch an owner that the whole volume's record might not.
ClaimantCheckOf PartClaimantChecks(const CPartInfo& part);

// The record's found-file claims, naming its nodes by their ids now; null
// when it has none.
const FoundFileClaims* FoundClaimsOf(const CPartInfo& part);
// The nodes of `part` were renumbered (`remap`: old id -> new id, 0 for an
// id no node held): its found-file claims follow them. A claimant whose
// node the record no longer holds keeps id 0.
void FollowRenumberedClaimants(CPartInfo& part, const std::vector<std::uint32_t>& remap);
using FoundCheckPendingTest = bool (*)(const CPartInfo& part, const CFileNode& node);
void SetFoundCheckPendingTest(FoundCheckPendingTest test);

// The runs of a node as the volume's parser gives them (no contest marks);
// false when it gives none.
using NodeRunsOf = std::function<bool(const CFileNode& node, DataRunList& runs)>;

// Where the deleted files of the record (not copies of live entries, not
// those whose start or record is damaged or a guess) claim the same
// sectors, their runs taken by `runsOf` as far as they hold the files'
// bytes (not the rest of a last cluster); an entry listed twice (the same
// start, size, time and name) counts once. Those whose place is not known
// are noted in `unplaced`. The last sectors of the files
// that meet another are read from the record's device for their fill. A
// volume whose deleted files give more runs than the bound gives no
// found-file claims.
FoundFileClaims ClaimFoundFiles(const CPartInfo& part, const NodeRunsOf& runsOf);

// Whether the sector ends a file of `size` bytes exactly: the file's tail
// (the bytes past the size's last multiple of 512) has a non-zero byte in
// its last 16-bit word, and every byte after it is zero, at least 8 of them
// (a tail that fills its sector, or nearly, confirms nothing).
bool SectorFillExact(ByteView sector, std::uint64_t size);
