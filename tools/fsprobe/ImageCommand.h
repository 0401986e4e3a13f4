// fsprobe image: copies a device or a range of it into an image file the
// way the imaging edition does, through the real scan threads.
#pragma once

#include "tools/fsprobe/Commands.h"

namespace fsprobe {

//   fsprobe image SRC [--start LBA --count N] [--stop-after CHUNKS] --out FILE
// Prints "chunks<TAB>read<TAB>failed<TAB>total", then the end message, a
// line "message<TAB>TEXT" per line of it. Exit 0 when the image was
// written to its end (failed chunks counted, their bytes zeros), else 1.
int runImage(const Options& options);

}  // namespace fsprobe
