/*
 * Implements the buffered file behind a scan-state save. Open allocates the one buffer, and it
 * serves either direction. Writes gather in it and go out once it holds 4 MB or more. Reads refill
 * it with one system call whenever it is drained. The file size taken at Open, together with
 * consumed_, bounds every Read. A file opened for writing is created exclusively and unlinked
 * again by a failing Close, by Discard, and by the destructor when Close was never called.
 */
#include "FileModel/ScanSave/ScanSaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "Base/WholeFile.h"

namespace {

constexpr std::uint16_t kBufferSite = 17;

}  // namespace

// A write-mode file still open here never went through Close, so it is discarded (removed) instead
// of being kept half-written.
CScanSaveFile::~CScanSaveFile() {
    if (fd_ < 0)
        return;
    if (readMode_)
        Close();
    else
        Discard();
}

bool CScanSaveFile::Open(const std::string& path, bool readMode) {
    if (fd_ >= 0)
        return false;
    // O_EXCL makes the open fail with EEXIST when the path exists, so an existing file is never
    // truncated.
    const int fd = readMode ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC)
                            : ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    struct stat st {};
    // Only a regular file is accepted. In write mode the entry just created is unlinked again.
    // errno is restored so that the caller sees the cause and not what close or unlink set.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = errno;
        ::close(fd);
        if (!readMode)
            ::unlink(path.c_str());
        errno = saved;
        return false;
    }
    fd_ = fd;
    readMode_ = readMode;
    failed_ = false;
    path_ = path;
    buffer_.reset(MemAlloc(kScanSaveBufferBytes, kBufferSite));
    fill_ = 0;
    readPos_ = 0;
    // The size at Open is the limit of every later Read, so bytes appended afterwards are never
    // read.
    fileBytes_ = readMode ? static_cast<std::uint64_t>(st.st_size) : 0;
    consumed_ = 0;
    return true;
}

// failed_ sticks: after one failed write, later flushes drop the buffer without writing and answer
// false.
bool CScanSaveFile::flush() {
    if (fill_ == 0)
        return !failed_;
    if (failed_ || !WriteFileSafe(fd_, buffer_.get(), fill_))
        failed_ = true;
    fill_ = 0;
    return !failed_;
}

bool CScanSaveFile::Write(std::span<const std::byte> bytes) {
    if (fd_ < 0 || readMode_ || failed_)
        return false;
    auto* buffer = static_cast<std::byte*>(buffer_.get());
    while (!bytes.empty()) {
        // The buffer cannot overflow. For example, with fill_ at 3 MB, a 6 MB write copies 5 MB
        // (filling 8 MB), flushes, then copies the last 1 MB.
        const std::size_t n = std::min<std::size_t>(bytes.size(), kScanSaveBufferBytes - fill_);
        std::memcpy(buffer + fill_, bytes.data(), n);
        fill_ += static_cast<std::uint32_t>(n);
        bytes = bytes.subspan(n);
        if (fill_ >= kScanSaveFlushBytes && !flush())
            return false;
    }
    return true;
}

bool CScanSaveFile::WriteString(std::u16string_view text) {
    // The length is computed in 64 bits so that a huge text cannot wrap past the 8 MB check. Three
    // characters give 6.
    const std::uint64_t bytes = 2 * std::uint64_t{text.size()};
    if (bytes > kScanSaveMaxItemBytes)
        return false;
    if (!WriteLe(*this, static_cast<std::uint32_t>(bytes)))
        return false;
    std::vector<std::byte> out(bytes);
    for (std::size_t i = 0; i < text.size(); ++i) {
        out[2 * i] = static_cast<std::byte>(text[i] & 0xFF);
        out[2 * i + 1] = static_cast<std::byte>(text[i] >> 8);
    }
    return Write(out);
}

bool CScanSaveFile::Read(std::span<std::byte> bytes) {
    // A request beyond the bytes left fails before anything is consumed, so a count read from the
    // file cannot drive Read past its end.
    if (fd_ < 0 || !readMode_ || bytes.size() > BytesLeft())
        return false;
    auto* buffer = static_cast<std::byte*>(buffer_.get());
    while (!bytes.empty()) {
        if (readPos_ == fill_) {
            readPos_ = 0;
            fill_ = 0;
            ssize_t got;
            do {
                got = ::read(fd_, buffer, kScanSaveBufferBytes);
            } while (got < 0 && errno == EINTR);
            // After the BytesLeft check, 0 here means the file got shorter.
            if (got <= 0)
                return false;  // the file shrank under us, or a read error
            fill_ = static_cast<std::uint32_t>(got);
        }
        const std::size_t n = std::min<std::size_t>(bytes.size(), fill_ - readPos_);
        std::memcpy(bytes.data(), buffer + readPos_, n);
        readPos_ += static_cast<std::uint32_t>(n);
        consumed_ += n;
        bytes = bytes.subspan(n);
    }
    return true;
}

std::uint64_t CScanSaveFile::BytesLeft() const {
    return fd_ >= 0 && readMode_ && fileBytes_ > consumed_ ? fileBytes_ - consumed_ : 0;
}

bool CScanSaveFile::Truncate() {
    if (fd_ < 0 || readMode_)
        return false;
    fill_ = 0;
    // The offset goes back to 0 so that the next flush writes from the start. Buffered bytes are
    // dropped.
    return ::ftruncate(fd_, 0) == 0 && ::lseek(fd_, 0, SEEK_SET) == 0;
}

bool CScanSaveFile::Close() {
    if (fd_ < 0)
        return false;
    bool ok = true;
    // fsync comes before close, so true means the data reached the disk. Any failure here or
    // earlier unlinks the file.
    if (!readMode_)
        ok = flush() && ::fsync(fd_) == 0;
    if (::close(fd_) != 0)
        ok = false;
    fd_ = -1;
    buffer_.reset();
    if (!ok && !readMode_)
        ::unlink(path_.c_str());
    return ok;
}

void CScanSaveFile::Discard() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
    buffer_.reset();
    if (!readMode_)
        ::unlink(path_.c_str());
}
