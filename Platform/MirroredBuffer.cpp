// The double mapping of one memory file: a reserved range of twice the size,
// with the file mapped over each half.
#include "Platform/MirroredBuffer.h"

#include <sys/mman.h>
#include <unistd.h>

namespace platform {

MirroredBuffer::~MirroredBuffer() { release(); }

void MirroredBuffer::release() {
    if (base_)
        ::munmap(base_, 2 * size_);
    base_ = nullptr;
    size_ = 0;
}

bool MirroredBuffer::allocate(std::size_t bytes) {
    release();
    const long page = ::sysconf(_SC_PAGESIZE);
    if (bytes == 0 || page <= 0 || bytes % static_cast<std::size_t>(page) != 0)
        return false;
    const int fd = ::memfd_create("mirrored-buffer", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    void* whole = MAP_FAILED;
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    if (ok)
        whole = ::mmap(nullptr, 2 * bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ok = whole != MAP_FAILED;
    if (ok) {
        auto* first = static_cast<std::byte*>(whole);
        ok = ::mmap(first, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED &&
             ::mmap(first + bytes, bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, fd, 0) != MAP_FAILED;
        if (!ok)
            ::munmap(whole, 2 * bytes);
    }
    // The mappings keep the memory file alive.
    ::close(fd);
    if (!ok)
        return false;
    base_ = static_cast<std::byte*>(whole);
    size_ = bytes;
    return true;
}

}  // namespace platform
