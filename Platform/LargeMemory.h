// Hints for large buffers: how the system should back their pages. A buffer
// of tens of megabytes touched page by page costs one fault per 4 KB page,
// and on a virtual machine each fault is dear; a scan touches its ring and
// read window once and then keeps them.
#pragma once

#include <cstddef>

namespace platform {

// Below this a buffer gets no hint.
constexpr std::size_t kLargeBlockBytes = std::size_t{4} << 20;
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// Private anonymous memory: the whole huge pages inside [p, p + bytes) are
// backed by huge pages when first touched, where the system offers them
// (one fault per 2 MB). Nothing happens elsewhere; the bytes stay as they are.
void adviseHugePages(void* p, std::size_t bytes);

// Maps every page of [p, p + bytes) for writing now, in one call, rather than
// one fault at a time. Where the system lacks it nothing happens: the pages
// are then mapped as they are touched.
void populateForWrite(void* p, std::size_t bytes);

}  // namespace platform
