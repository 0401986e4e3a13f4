// Hands a signature hit to the validator of its type, and the one read
// routine every validator uses to reach the candidate's bytes in whatever
// data the scan holds at the moment (its block, or the read window).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "Base/Bytes.h"
#include "DiskScan/FoundFileInfo.h"

// A validator: reads the candidate's structure through ReadCandidateBytes
// from `data`, whose first sector is `dataLba`, and answers NeedMore,
// Found or Invalid.
using ValidatorFn = ValidateResult (*)(CFoundFileInfo& info, ByteView data, std::uint64_t dataLba);

// Runs the validator of the candidate's type id (NoValidator when it has
// none) and stores the result in the candidate.
ValidateResult ValidateFoundFile(ByteView data, CFoundFileInfo& info, std::uint64_t dataLba);

// The validator of a type id, or null.
ValidatorFn FindValidator(std::int32_t typeId);
// Puts `validator` in place of the table's one for the type id (null: the
// table's again) and answers the previous. For tests and tools only; not
// while a scan runs.
ValidatorFn OverrideValidator(std::int32_t typeId, ValidatorFn validator);

// Copies `readLength` bytes at `readOffset` from the candidate's start into
// `destination`. Copied; BadRequest when there is no room or length, the
// length is over 64 MB, the bytes end before the data or start more than
// 0x8000000 sectors after it; NeedMore when they are not wholly in the data.
ValidateResult CopyFromReadWindow(std::uint64_t candidateLba, std::uint64_t dataLba, ByteView data,
                                  std::uint64_t readOffset, std::uint32_t readLength,
                                  std::span<std::byte> destination);

// The validators' read: the candidate's read offset and length from `data`.
// Copied; Invalid for a request that cannot be met; NeedMore with the
// needed range stored in the candidate when the bytes are not there yet.
ValidateResult ReadCandidateBytes(std::span<std::byte> destination, CFoundFileInfo& info, std::uint64_t dataLba,
                                  ByteView data);

// The text of a document or the member list of an archive for the preview
// and the content search; false for less than 1024 bytes or a type without
// a text reader.
bool GetFileDetailText(std::int32_t typeId, ByteView data, std::u16string& text);
