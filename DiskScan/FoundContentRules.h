// What a found file's content tells beyond its format's own check: a file
// of a checked type whose first bytes are none of the checks' signatures
// and no other format's holds another file's bytes there; a JPEG whose end
// marker comes well before its size, followed by bytes that are neither
// padding nor announced by the picture, ran on into another file's
// clusters (a deleted photo read in one piece whose clusters lay apart);
// a file whose format ends before its size, the rest no padding, proves
// nothing of that rest; nor does one whose padding fills more than its last
// cluster (a shorter file of the type read where a longer one began, the
// rest of its clusters never written since the volume was made).
#pragma once

#include <cstdint>

#include "Base/Bytes.h"
#include "DiskScan/ContentCheck.h"

// Bytes after a JPEG's end marker, at most, that are taken as the file's
// own whatever they are: a cluster's tail a camera or a writer left.
constexpr std::uint64_t kJpegUnannouncedTail = 4096;

// Padding after a format's end, at most, that proves the file ends there
// when its cluster size is not known (a carved file): a writer's tail of a
// page or a sector run.
constexpr std::uint64_t kPaddingWithoutCluster = 4096;

// Whether the padding from the format's `end` to the file's `size` lies in
// the file's last cluster of `clusterBytes` (0: not known, then it may run
// kPaddingWithoutCluster bytes): the format ends in the cluster that holds
// the file's last byte. A writer pads to its cluster's end, no further; a
// whole cluster of zeros after the end is no sign the file ended there.
bool PaddingWithinLastCluster(std::uint64_t end, std::uint64_t size, std::uint64_t clusterBytes);

// The verdict for a file whose first bytes (`head`, up to 16 of them) start
// with no check's signature, and that holds no ZIP end record whose
// directory is where it says: Undecided where they are another format's
// (a GIF, a TIFF, an encrypted Office file or a program under the name),
// else Damaged.
ContentCheckResult JudgeUnsignedStart(ContentFormat expected, ByteView head);

// `decoded`, the JPEG check's verdict, as the end of the file after its end
// marker tells: Damaged (from the end marker on) where more than
// kJpegUnannouncedTail bytes follow it that are not padding (zeros or
// 0xFF) and that the picture does not announce (an MPF index in APP2, a
// motion photo's XMP, a trailer that ends in "SEFT"); Undecided where
// fewer follow, or announced ones: the picture is sound, but nothing says
// those bytes are the file's own. Sound only where nothing but padding
// follows, within the file's last cluster (PaddingWithinLastCluster);
// Undecided where more padding follows.
// `announced`: a header segment of the picture says what follows it.
// Reads only past the end marker (decoded.end), so a check of bytes handed
// over as they are copied can judge it.
ContentCheckResult JudgeJpegEnd(ContentCheckResult decoded, bool announced, ContentSource& source,
                                std::uint64_t clusterBytes);

// The bytes of an APP1 or APP2 segment's head looked at to see what it
// announces, at most (a motion photo's XMP names its video early).
constexpr unsigned kJpegAnnouncementBytes = 16384;

// Whether an APP1 or APP2 segment (its bytes after the length) announces
// bytes past the end marker: an MPF index, a motion photo's XMP.
bool JpegSegmentAnnouncesTrailer(ByteView segment);

// A PNG's or ZIP's Sound `checked` as the bytes past its format's end
// tell: Undecided where any is not padding, or the padding runs past the
// file's last cluster. Only a file whose format ends at its size proves
// its bytes its own against another file's claim.
ContentCheckResult JudgeFormatEnd(ContentCheckResult checked, ContentSource& source, std::uint64_t clusterBytes);
