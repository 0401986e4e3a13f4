// The imaging edition's scan handler: instead of searching the chunks that
// the reader puts into the ring, it writes them into the image file chosen
// for the run (ClonePath), each at the byte offset of its sectors on the
// device, and ends with a summary message. Only the sectors of the target
// are written: the image of a partition keeps them at their offset on the
// disk with the front unwritten (sparse), and every image ends where its
// target ends.
#pragma once

#include "Base/DiskImage.h"
#include "Platform/StatusWord.h"

// The handler thread procedure. A target that cannot be written (no path,
// a path on the device being copied, a failed open or write) stops the
// scan and ends with a failure text instead of the summary of success.
int DedeDidivHandThread(platform::StatusWord& state);

// The counts of the last imaging run as its summary gave them (tools and
// tests; the windows follow the progress record).
ImagingTotals LastImagingTotals();

// The imaging counts of a target before any chunk: the chunk total and the
// target's bytes.
ImagingTotals ImagingTotalsFor(const CPartInfo& target);
