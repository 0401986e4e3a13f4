#include "ParseFileSystem/ParseNtfs/NtfsLog.h"

namespace ntfs {

void ParseNtfsLsn(platform::StatusWord&, CPartInfo&, const CDiskHandle&) {}

}  // namespace ntfs
