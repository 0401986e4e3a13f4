// fsprobe video IMAGE [--mts [--runs]] [--start LBA] [--out DIR]
//                     [--priority LBA:COUNT] [--cfg KEY=V]...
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
// --mts runs the MTS fragment scan ("MtsFragRecovery" on) instead; --runs
// then adds one line per run record after the files: "run", start LBA,
// shift, end LBA, bytes of the last window, the four first and the four
// last counters. --priority reads that range's chunks first, as the
// settings' priority range does.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

int runVideo(const Options& options);

}  // namespace fsprobe
