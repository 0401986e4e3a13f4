// fsprobe validate: one carving candidate through the deep scan's validator
// dispatch, read window and pending list.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

// validate IMAGE --lba N [--type ID] [--byte OFF]: validates the candidate
// whose first sector is N (its type from the signature there unless --type
// gives it; --byte: the offset of its header in that sector, as moov records
// are queued) block by block as the scan reads the image, and prints
// tab-separated lines: "result" (code and word), "type", "size", for photos
// and MP3s "title", "second", "third", "date", and for moov records
// "position" and "samples" with the count, then one sample offset a line.
int runValidate(const Options& options);

}  // namespace fsprobe
