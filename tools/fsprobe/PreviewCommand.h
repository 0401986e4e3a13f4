// fsprobe thumb and fsprobe preview: a parsed volume's nodes through the
// program's preview worker, as the thumbnail view and the preview window
// ask for them.
#pragma once

#include "Base/PartInfo.h"
#include "tools/fsprobe/Commands.h"

namespace fsprobe {

// thumb IMAGE [--start LBA] --node ID --out F
//   A content check through the real queue and worker; prints
//   state<TAB>kind<TAB>bytes (the node's content state, the payload's kind
//   or 0, the bytes written); F gets the JPEG thumbnail (kind 46) or the
//   text excerpt as UTF-8 (kind 161), and is not written for state 1.
// preview IMAGE [--start LBA] --node ID [--out F]
//   The preview window's payload; prints kind<TAB>A<TAB>B, then the text
//   part as UTF-8; F gets the binary part.
// ID as `list` prints it. With several --node, --out is a folder that gets
// one file per id, and every printed line is led by its id and a tab.
int runPreviewCommand(const Options& options, CPartInfo& part);

}  // namespace fsprobe
