// fsprobe video IMAGE [--start LBA] [--out DIR] [--cfg KEY=V]...
//                     [--option NAME=V]... [--trace]
// The MP4/MOV fragment scan as a "MovFragRecovery" edition runs it: the
// real scan threads with the chosen handler, the video reassembly and the
// hand-over of its "VideoFile" record to the found-files model.
// --cfg sets an edition value ("VideoSampleSize", "VideoSample01",
// "VideoSample02", "VideoSample20", "Key", "LocalName"); --option a
// deep-scan option as in carve; --trace prints the trace texts on stderr.
// Output: a header, then one tab-separated line per file of the record:
// id, type, size, ctime, skip (bytes skipped in the first piece), pieces
// ("lba:sectors,..."), name. With --out each file is written to DIR/name,
// read through its extents.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

int runVideo(const Options& options);

}  // namespace fsprobe
