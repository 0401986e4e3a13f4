// Writing found files and folder trees to disk.
#include "FileModel/ScanSave/SaveEngine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>

#include "Base/Config.h"
#include "Base/PathUtil.h"
#include "Base/SizeText.h"
#include "Base/TextUtil.h"
#include "DiskScan/ClusterGeometry.h"
#include "FileModel/ContentCheckService.h"
#include "FileModel/ScanSave/NodeRuns.h"
#include "FileModel/ScanSave/ReadFoundFile.h"
#include "ParseFileSystem/ParseNtfs/FileData.h"
#include "ParseFileSystem/ParseNtfs/NtfsLayout.h"
#include "Platform/StorageExtents.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMaxNameVariants = 1023;
constexpr std::size_t kMaxNameBytes = 255;
// A folder tree on a damaged medium can loop or run absurdly deep.
constexpr int kMaxSaveDepth = 256;

std::mutex gStateMutex;
RecoveryCounters gCounters;
std::string gLastRecoveryFolder;
std::vector<std::string> gLastRecordFolders;
std::vector<std::string> gLastNotWhole;

std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Cuts `stem` at a character boundary so that it fits `budget` bytes.
std::string fitStem(const std::string& stem, std::size_t budget) {
    std::string cut;
    std::size_t pos = 0;
    while (pos < stem.size()) {
        std::size_t start = pos;
        nextCodePoint(stem, pos);
        if (pos > budget)
            break;
        cut.append(stem, start, pos - start);
    }
    return cut;
}

bool createExclusive(const std::string& path, int& fd, int& error) {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    error = fd < 0 ? errno : 0;
    return fd >= 0;
}

// Creates `path` or its first free " (n)" variant; `error` is the last
// system error (EEXIST when every variant existed).
bool createFree(const std::string& path, UniqueFile& file, int& error) {
    int fd = -1;
    if (createExclusive(path, fd, error)) {
        file.fd = fd;
        file.path = path;
        return true;
    }
    if (error != EEXIST)
        return false;
    std::size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string stem = name, ext;
    if (std::size_t dot = name.rfind('.'); name.size() >= 2 && dot != std::string::npos && dot >= 1) {
        stem = name.substr(0, dot);
        ext = "." + lowerAscii(name.substr(dot + 1));
    }
    for (std::uint32_t n = 1; n <= kMaxNameVariants; ++n) {
        std::string suffix = " (" + std::to_string(n) + ")";
        std::size_t budget = kMaxNameBytes > suffix.size() + ext.size() ? kMaxNameBytes - suffix.size() - ext.size() : 0;
        std::string candidate = dir + fitStem(stem, budget) + suffix + ext;
        if (createExclusive(candidate, fd, error)) {
            file.fd = fd;
            file.path = candidate;
            return true;
        }
        if (error != EEXIST)
            return false;
    }
    return false;
}

std::string replaceAllColons(std::string text) {
    std::replace(text.begin(), text.end(), ':', ' ');
    return text;
}

void setTimes(int fd, PackedTime mtime) {
    std::int64_t seconds = 0;
    if (mtime == 0 || !PackedTimeToUnix(mtime, seconds))
        return;
    timespec times[2];
    times[0].tv_sec = static_cast<time_t>(seconds);
    times[0].tv_nsec = 0;
    times[1] = times[0];
    ::futimens(fd, times);
}

}  // namespace

// ---- nodes and sources ----

SaveNode MakeSaveNode(const CPartInfo& record, const CFileNode& node) {
    SaveNode s;
    s.id = node.id;
    s.kind = node.kind();
    s.check = node.checkState();
    s.name = std::u16string(NodeName(node));
    s.size = node.size;
    s.startLba = node.startLba;
    s.ctime = node.ctime;
    s.mtime = node.mtime;
    s.resident = (node.flags & kNodeResident) != 0;
    s.encrypted = (node.flags & kNodeEncrypted) != 0;
    s.damaged = (node.flags & kNodeDamaged) != 0;
    if (ContentCheckWanted(record, node)) {
        s.contentFormat = ContentFormatOfNode(node);
        s.contentCheck = node.contentCheck();
        s.clusterBytes = RecordClusterBytes(record);
    }
    if (record.sectorCount < kUnknownSectorCount)
        s.volumeBytes = record.sectorCount * kSectorSize;
    if (!s.isFolder() && !s.resident)
        s.runsKnown = GetNodeRuns(record, node, s.runs);
    return s;
}

std::optional<SaveNode> RecordSaveSource::GetSaveNode(std::uint32_t part, std::uint32_t id) {
    if (part >= records_.size() || !records_[part])
        return std::nullopt;
    std::uint32_t page = 0, slot = 0;
    const NodePageTable& table = records_[part]->nodes();
    if (!NodePageIndex(id, page, slot) || !table.pages[page])
        return std::nullopt;
    const CFileNode& node = table.pages[page][slot];
    if (!node.name)
        return std::nullopt;
    SettleFoundRivals(*records_[part], node);
    return MakeSaveNode(*records_[part], node);
}

void RecordSaveSource::NoteContentCheck(std::uint32_t part, std::uint32_t id, ContentCheck verdict) {
    if (part >= records_.size() || !records_[part])
        return;
    std::uint32_t page = 0, slot = 0;
    NodePageTable& table = records_[part]->nodes();
    if (NodePageIndex(id, page, slot) && table.pages[page] && table.pages[page][slot].name)
        table.pages[page][slot].setContentCheck(verdict);
}

bool RecordSaveSource::GetSaveChildIds(std::uint32_t part, std::uint32_t id, std::vector<std::uint32_t>& ids) {
    ids.clear();
    if (part >= records_.size() || !records_[part])
        return false;
    std::uint32_t page = 0, slot = 0;
    const NodePageTable& table = records_[part]->nodes();
    if (!NodePageIndex(id, page, slot) || !table.pages[page])
        return false;
    const CFileNode& node = table.pages[page][slot];
    if (!node.name || !node.childIds)
        return node.name != nullptr;
    ids.assign(node.childIds, node.childIds + node.childCount);
    return true;
}

// ---- output files ----

UniqueFile::~UniqueFile() { close(); }

void UniqueFile::close() {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

bool CreateUniqueFile(UniqueFile& file, const std::string& path) {
    file.close();
    int error = 0;
    if (createFree(path, file, error))
        return true;
    if (error == EEXIST)
        return false;
    std::string repaired = path;
    if (!FixLastPathName(repaired) || repaired == path)
        return false;
    return createFree(repaired, file, error);
}

std::string ReplaceColons(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == ':' && i != 1)
            text[i] = ' ';
    return text;
}

// ---- the worker ----

SaveWorker::SaveWorker(SaveSource& source, platform::StatusWord& status, std::uint32_t readErrorChoice,
                       std::string root)
    : source_(source), status_(status), readErrorChoice_(readErrorChoice), root_(std::move(root)) {
    progress.kind = kProgressCopy;
}

SaveWorker::~SaveWorker() { CloseDisk(disk_); }

bool SaveWorker::stopped() const { return status_.load() == platform::kStatusStopRequested; }

bool SaveWorker::openDevice() {
    if (!deviceTried_) {
        deviceTried_ = true;
        (void)OpenPartImage(GetScanPart(), disk_);
    }
    return disk_.IsOpen();
}

bool SaveWorker::writeAll(UniqueFile& file, const std::byte* data, std::uint64_t length) {
    while (length > 0) {
        ssize_t n = ::write(file.fd, data, std::min<std::uint64_t>(length, 1u << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n < 0 && (errno == ENOSPC || errno == EDQUOT))
                targetFull = true;
            return false;
        }
        data += n;
        length -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool SaveWorker::skipHole(UniqueFile& file, std::uint64_t length) {
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    return ::lseek(file.fd, static_cast<off_t>(length), SEEK_CUR) >= 0;
}

bool SaveWorker::setLength(UniqueFile& file, std::uint64_t length) {
    struct stat st {};
    if (::fstat(file.fd, &st) != 0)
        return false;
    if (static_cast<std::uint64_t>(st.st_size) >= length)
        return true;
    if (length > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return false;
    if (::ftruncate(file.fd, static_cast<off_t>(length)) == 0)
        return true;
    if (errno == ENOSPC || errno == EDQUOT)
        targetFull = true;
    return false;
}

void SaveWorker::addDone(std::uint64_t bytes) {
    progress.copy.currentDone += bytes;
    progress.copy.bytesDone += bytes;
    progress.kind = kProgressCopy;
    SetProgressInfo(progress);
}

bool SaveWorker::CopyRunsToFile(UniqueFile& file, const DataRunList& runs, std::uint64_t fileSize,
                                std::uint64_t volumeBytes) {
    if (!openDevice())
        return false;
    std::uint64_t written = 0;
    bool ok = true;  // no stop, and the target took every byte
    bool readFailed = false;
    bool endsInHole = false;
    // A hole is left unwritten: the file stays sparse there, and a run list
    // that claims a hole of terabytes costs no space on the target.
    auto hole = [&](std::uint64_t bytes) {
        if (stopped() || !skipHole(file, bytes)) {
            ok = false;
            return false;
        }
        endsInHole = true;
        written += bytes;
        addDone(bytes);
        feedCheckZeros(bytes);
        return true;
    };
    reader_.Read(runs, 0, fileSize, [&](ByteView piece, GoodBytes good) {
        const std::size_t goodBytes = good.count;
        if (stopped()) {
            ok = false;
            return false;
        }
        if (goodBytes < piece.size()) {
            // What could be read is in the piece, zeros where it could not.
            readFailed = true;
            if (readErrorChoice_ == kReadErrorKeepPart && goodBytes > 0) {
                // Every byte before the first that could not be read stays.
                if (!writeAll(file, piece.data(), goodBytes)) {
                    ok = false;
                    return false;
                }
                endsInHole = false;
                written += goodBytes;
                addDone(goodBytes);
            }
            if (readErrorChoice_ != kReadErrorCopyAll)
                return false;
        }
        if (!writeAll(file, piece.data(), piece.size())) {
            ok = false;
            return false;
        }
        feedCheck(piece);
        if (!piece.empty())
            endsInHole = false;
        written += piece.size();
        addDone(piece.size());
        return true;
    }, hole);
    // Bytes are lost where a read failed, where the runs end before the size
    // (a chain that breaks) and past the end of the source: the read-error
    // choice decides what stays, whatever the loss.
    const bool lost = readFailed || (ok && written < fileSize);
    copyComplete_ = ok && !lost;
    if ((!ok || lost) && readErrorChoice_ == kReadErrorEmptyFile) {
        // So does a stop, or a target that refused a write.
        if (::ftruncate(file.fd, 0) != 0)
            ok = false;
    } else if (ok) {
        // The whole size, zeros from the loss on (a hole, as the file's own
        // holes are). A size past the volume that holds the file is no size
        // it can have: the file keeps what was read.
        std::uint64_t length = written;
        if (lost && readErrorChoice_ == kReadErrorCopyAll && (volumeBytes == 0 || fileSize <= volumeBytes))
            length = fileSize;
        // A file that ends in a hole gets its length here; one that ends in
        // written bytes has it.
        if ((endsInHole || length > written) && !setLength(file, length))
            ok = false;
        else if (length > written)
            addDone(length - written);
    }
    // Runs placed by a guess, or over sectors another file holds too, may
    // have given another file's bytes: kept, never whole.
    return ok && !lost && !AnyRunUntrusted(runs);
}

namespace {

// The extent the save will read of a small file in one device request: a
// resident file's record, or the one stored run of a file up to 1 MB. Its
// sectors are predicted as the readers will ask for them.
std::optional<SavePrefetch::Extent> prefetchExtent(const SaveNode& node) {
    constexpr std::uint64_t kMaxPrefetchBytes = 1u << 20;
    if (node.isFolder() || node.size == 0)
        return std::nullopt;
    if (node.resident) {
        if (node.size > ntfs::kRecordBytes)
            return std::nullopt;
        return SavePrefetch::Extent{node.startLba, ntfs::kRecordSectors};
    }
    if (!node.runsKnown || node.runs.size() != 1 || node.size > kMaxPrefetchBytes)
        return std::nullopt;
    const CDataRun& run = node.runs.front();
    const std::uint64_t head = run.headSkipBytes % 512;
    if (run.hole || run.compressionUnitSectors != 0 || run.sectorCount > kMaxPrefetchBytes / 512 ||
        run.sectorCount * 512 <= head)
        return std::nullopt;
    const std::uint64_t bytes = std::min(node.size, run.sectorCount * 512 - head);
    return SavePrefetch::Extent{run.startLba, static_cast<std::uint32_t>((head + bytes + 511) / 512)};
}

// The bytes the checks of written files hold waiting for a worker: how far
// the walk runs ahead of its checks.
constexpr std::size_t kMaxSaveCheckHeldBytes = 64u << 20;

// The plan runs this many files ahead of the walk, topped up when it falls
// to the low mark; one top-up looks at a bounded number of entries.
constexpr std::size_t kPlanHigh = 8192;
constexpr std::size_t kPlanLow = 2048;
constexpr std::size_t kPlanStepEntries = 16384;

}  // namespace

void SaveWorker::startPlan(std::uint32_t part, const std::vector<std::uint32_t>& ids, bool checkedOnly) {
    planPart_ = part;
    planChecked_ = checkedOnly;
    planRoots_ = ids;
    planNextRoot_ = 0;
    planStack_.clear();
}

void SaveWorker::planAhead() {
    if ((planStack_.empty() && planNextRoot_ >= planRoots_.size()) || (prefetch_ && prefetch_->Pending() > kPlanLow))
        return;
    const std::size_t pending = prefetch_ ? prefetch_->Pending() : 0;
    std::vector<SavePrefetch::Extent> extents;
    // The walk's order and its skips: entries past the depth limit, unticked
    // ones when only ticked ones are saved, a folder's own id among its children.
    for (std::size_t looked = 0; looked < kPlanStepEntries && pending + extents.size() < kPlanHigh; ++looked) {
        std::uint32_t id = 0;
        if (planStack_.empty()) {
            if (planNextRoot_ >= planRoots_.size())
                break;
            id = planRoots_[planNextRoot_++];
        } else {
            PlanLevel& level = planStack_.back();
            if (level.next >= level.children.size()) {
                planStack_.pop_back();
                continue;
            }
            id = level.children[level.next++];
            if (id == level.id)
                continue;
        }
        if (planStack_.size() > static_cast<std::size_t>(kMaxSaveDepth))
            continue;
        std::optional<SaveNode> node = source_.GetSaveNode(planPart_, id);
        if (!node || (planChecked_ && node->check == kCheckNone))
            continue;
        if (node->isFolder()) {
            PlanLevel level;
            level.id = id;
            source_.GetSaveChildIds(planPart_, id, level.children);
            planStack_.push_back(std::move(level));
        } else if (planStack_.empty()) {
            continue;  // an entry of its own: the walk reads it
        } else if (auto extent = prefetchExtent(*node)) {
            extents.push_back(*extent);
        }
    }
    if (extents.empty())
        return;
    if (!prefetch_) {
        CDiskHandle disk;
        if (!OpenPartImage(GetScanPart(), disk)) {
            planRoots_.clear();  // nothing can be read ahead
            planStack_.clear();
            return;
        }
        prefetch_ = std::make_unique<SavePrefetch>(std::move(disk));
        reader_.SetPieceSource([this](std::uint64_t lba, std::span<std::byte> dest) { return prefetch_->Take(lba, dest); });
    }
    prefetch_->Plan(extents);
}

bool SaveWorker::CopyResidentToFile(UniqueFile& file, const SaveNode& node) {
    if (!openDevice() || node.size > 1024)
        return false;
    std::uint8_t data[1024] = {};
    const ntfs::ResidentRead got = ntfs::ReadNtfsResidentValue(data, reader_, node.startLba, node.size);
    // A record read whole that holds less than the size is damaged: nothing
    // of it is trusted.
    if (!got.readFailed && got.bytes < node.size)
        return false;
    // As for data in runs: the value's bytes in a sector lost, or past the
    // source's end, are zeros, and the read-error choice decides what stays.
    const bool lost = got.readFailed || got.goodBytes < node.size;
    std::uint64_t n = got.goodBytes;
    if (lost && readErrorChoice_ == kReadErrorEmptyFile)
        n = 0;
    else if (lost && readErrorChoice_ == kReadErrorCopyAll)
        n = node.size;
    if (n > 0 && !writeAll(file, reinterpret_cast<const std::byte*>(data), n))
        return false;
    if (!lost)
        feedCheck(ByteView(reinterpret_cast<const std::byte*>(data), n));
    addDone(n);
    copyComplete_ = !lost;
    return !lost;
}

bool SaveWorker::SaveFoundFile(const std::string& path, const SaveNode& node) {
    lastContentCheck = node.contentCheck;
    copyComplete_ = false;
    checkDue_ = false;
    UniqueFile file;
    if (!CreateUniqueFile(file, path))
        return false;
    lastWrittenPath = file.path;
    // Only bytes read whole can be judged: a file that lost some is not
    // whole anyway, and its check would say nothing of the medium.
    const bool wantCheck = node.size != 0 && node.contentFormat != ContentFormat::None &&
                           node.contentCheck == ContentCheck::Unchecked && (node.resident || node.runsKnown);
    if (wantCheck)
        startCheck(node);
    bool ok = true;
    if (node.size == 0)
        ok = true;
    else if (node.resident)
        ok = CopyResidentToFile(file, node);
    else if (!node.runsKnown)
        ok = false;
    else
        ok = CopyRunsToFile(file, node.runs, node.size, node.volumeBytes);
    if (stream_) {
        stream_->Close(copyComplete_ && !stopped());
        stream_.reset();
    }
    setTimes(file.fd, node.mtime);
    if (::close(file.fd) != 0)
        ok = false;
    file.fd = -1;
    if (wantCheck && copyComplete_ && !stopped()) {
        checkDue_ = true;
        if (!deferCheck_) {
            checks_->Wait();
            lastContentCheck = checkVerdict_->load();
            if (lastContentCheck == ContentCheck::Unchecked)
                lastContentCheck = node.contentCheck;
        }
    }
    return ok && !node.damaged && lastContentCheck != ContentCheck::Damaged;
}

namespace {

// What a file's check may hold of it waiting: the whole of most files, so
// that its check runs beside the copies that follow; a larger file's copy
// waits for its check's pace.
constexpr std::size_t kCheckStreamBytes = 8u << 20;
// The directory of a ZIP read ahead of its copy is read up to this size: a
// larger one leaves the archive undecided.
constexpr std::uint64_t kMaxZipTailBytes = 64u << 20;

}  // namespace

void SaveWorker::startCheck(const SaveNode& node) {
    auto stream = std::make_shared<ContentStream>(node.size, kCheckStreamBytes);
    if (node.contentFormat == ContentFormat::Zip && node.size > kCheckStreamBytes && node.runsKnown && openDevice()) {
        // Its end record and directory come first: read them ahead, the
        // end, then the directory before it when it lies there.
        auto readPart = [&](std::uint64_t from, std::uint64_t to, std::vector<std::byte>& into) {
            into.reserve(static_cast<std::size_t>(to - from));
            const std::uint64_t got = reader_.Read(node.runs, from, to - from, [&](ByteView piece, GoodBytes good) {
                into.insert(into.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(good.count));
                return good.count == piece.size();
            }, [&](std::uint64_t bytes) {
                into.insert(into.end(), static_cast<std::size_t>(bytes), std::byte{0});
                return true;
            });
            return got == to - from && into.size() == to - from;
        };
        std::uint64_t tailAt = node.size > kZipEndSearchBytes ? node.size - kZipEndSearchBytes : 0;
        std::vector<std::byte> tail;
        if (!readPart(tailAt, node.size, tail))
            tail.clear(), tailAt = node.size;
        const std::optional<std::uint64_t> directory = ZipDirectoryStart(tail, tailAt, node.size);
        if (directory && *directory < tailAt && tailAt - *directory <= kMaxZipTailBytes) {
            std::vector<std::byte> before;
            if (readPart(*directory, tailAt, before)) {
                before.insert(before.end(), tail.begin(), tail.end());
                tail = std::move(before);
                tailAt = *directory;
            }
        }
        stream->SetTail(tailAt, std::move(tail));
    }
    checkVerdict_ = std::make_shared<std::atomic<ContentCheck>>(ContentCheck::Unchecked);
    checkDone_ = std::make_shared<std::atomic<bool>>(false);
    if (!checks_)
        checks_ = std::make_unique<ContentCheckPool>(ContentCheckPool::DefaultThreads(), kMaxSaveCheckHeldBytes);
    checks_->Submit(static_cast<std::size_t>(std::min<std::uint64_t>(node.size, kCheckStreamBytes)),
                    [stream, format = node.contentFormat, cluster = node.clusterBytes, verdict = checkVerdict_,
                     done = checkDone_] {
                        struct Finish {
                            ContentStream& s;
                            std::atomic<bool>& done;
                            ~Finish() {
                                s.Done();
                                done.store(true);
                            }
                        } finish{*stream, *done};
                        verdict->store(CheckFileContent(format, *stream, cluster).verdict);
                    });
    stream_ = std::move(stream);
}

void SaveWorker::feedCheck(ByteView bytes) {
    if (stream_)
        stream_->Push(bytes);
}

void SaveWorker::feedCheckZeros(std::uint64_t bytes) {
    if (!stream_)
        return;
    static const std::vector<std::byte> zeros(1u << 16);
    for (; bytes > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, zeros.size()));
        stream_->Push(ByteView(zeros).first(n));
        bytes -= n;
    }
}

bool SaveWorker::SaveEntry(const std::string& folder, std::uint32_t part, std::uint32_t id, bool checkedOnly) {
    startPlan(part, {id}, checkedOnly);
    const bool saved = saveLevel(folder, part, id, checkedOnly, 0);
    countWritten(true);
    return saved;
}

void SaveWorker::SaveEntries(const std::string& folder, std::uint32_t part, const std::vector<std::uint32_t>& ids,
                             bool checkedOnly) {
    startPlan(part, ids, checkedOnly);
    for (std::uint32_t id : ids) {
        saveLevel(folder, part, id, checkedOnly, 0);
        if (ended())
            break;
    }
    countWritten(true);
}

void SaveWorker::countOne(const WrittenFile& f) {
    ContentCheck verdict = f.verdict ? f.verdict->load() : f.before;
    if (f.verdict && verdict == ContentCheck::Unchecked)
        verdict = f.before;  // the check could not open the file
    if (verdict != f.before)
        source_.NoteContentCheck(f.part, f.id, verdict);
    const bool whole = f.wholeBytes && verdict != ContentCheck::Damaged;
    if (onFileSaved)
        onFileSaved(f.id, whole);
    ++(whole ? filesWhole : filesFailed);
    if (!whole && notWholePaths.size() < kMaxNamedNotWhole)
        notWholePaths.push_back(f.path);
    if (whole)
        bytesWhole += f.size;
    if (f.encrypted)
        ++filesEncrypted;
}

void SaveWorker::countWritten(bool all) {
    if (all && checks_)
        checks_->Wait();
    // After the wait a check without an answer (it threw) counts as none.
    while (!written_.empty() && (all || !written_.front().done || written_.front().done->load())) {
        countOne(written_.front());
        written_.pop_front();
    }
}

bool SaveWorker::saveLevel(const std::string& folder, std::uint32_t part, std::uint32_t id, bool checkedOnly,
                           int depth) {
    if (ended() || depth > kMaxSaveDepth)
        return false;
    // A file saved on its own is read as it comes; the entries of a folder
    // are read ahead.
    if (depth > 0)
        planAhead();
    std::optional<SaveNode> node = source_.GetSaveNode(part, id);
    if (!node || (checkedOnly && node->check == kCheckNone))
        return false;
    std::string name = replaceAllColons(SanitizePathPart(utf16ToUtf8(node->name)));
    std::string path = JoinPath(folder, name);
    // Below the top, `folder` is one this walk made and found inside
    // the root, and a sanitised name cannot leave it: only the entry's
    // own path and each folder made (a link may stand where it is
    // made) need the check that resolves links.
    if (depth == 0 && !PathIsInside(root_, path))
        return false;
    if (node->isFolder()) {
        // A file of that name is there (a name that sanitised alike):
        // the folder takes a free " (n)" name beside it.
        std::error_code ec;
        for (std::uint32_t n = 1; n <= kMaxNameVariants && fs::exists(path, ec) && !fs::is_directory(path, ec); ++n)
            path = JoinPath(folder, fitStem(name, kMaxNameBytes - 8) + " (" + std::to_string(n) + ")");
        if (!MakeFolder(path) || !fs::is_directory(path, ec) || !PathIsInside(root_, path))
            return false;
        std::vector<std::uint32_t> children;
        source_.GetSaveChildIds(part, id, children);
        for (std::uint32_t child : children) {
            if (child == id)
                continue;
            saveLevel(path, part, child, checkedOnly, depth + 1);
            if (ended())
                break;
        }
        return true;
    }
    CopyProgress& p = progress.copy;
    std::fill(std::begin(p.currentName), std::end(p.currentName), u'\0');
    std::copy_n(node->name.begin(), std::min(node->name.size(), kProgressNameUnits - 1), p.currentName);
    p.currentSize = node->size;
    p.currentDone = 0;
    lastWrittenPath.clear();
    deferCheck_ = true;
    const bool whole = SaveFoundFile(path, *node);
    deferCheck_ = false;
    WrittenFile f;
    f.part = part;
    f.id = id;
    f.path = lastWrittenPath.empty() ? path : lastWrittenPath;
    f.size = node->size;
    f.encrypted = node->encrypted;
    f.wholeBytes = whole;
    f.before = node->contentCheck;
    if (checkDue_) {
        // Checked beside the walk on the bytes the copy handed over: the
        // copy of the next file does not wait for it.
        f.verdict = checkVerdict_;
        f.done = checkDone_;
    }
    written_.push_back(std::move(f));
    countWritten(false);
    ++p.filesDone;
    progress.kind = kProgressCopy;
    SetProgressInfo(progress);
    return true;
}

// ---- application state ----

RecoveryCounters GetRecoveryCounters() {
    std::lock_guard lock(gStateMutex);
    return gCounters;
}

void ResetRecoveryCountersForTests() {
    std::lock_guard lock(gStateMutex);
    gCounters = {};
    gLastRecoveryFolder.clear();
    gLastRecordFolders.clear();
    gLastNotWhole.clear();
}

void UpdateRecoveryCounters(const SaveWorker& worker) {
    std::lock_guard lock(gStateMutex);
    gCounters.lastFailed = worker.filesFailed;
    gLastNotWhole = worker.notWholePaths;
    gCounters.lastEncrypted = worker.filesEncrypted;
    gCounters.lastTargetFull = worker.targetFull;
    if (worker.progress.copy.filesDone >= 1) {
        gCounters.runBytes += worker.bytesWhole;
        gCounters.runFiles += worker.filesWhole;
        gCounters.lastBytes = worker.bytesWhole;
        gCounters.lastFiles = worker.filesWhole;
    } else {
        gCounters.lastBytes = 0;
        gCounters.lastFiles = 0;
    }
}

std::vector<std::string> GetLastNotWholeFiles() {
    std::lock_guard lock(gStateMutex);
    return gLastNotWhole;
}

std::string GetLastRecoveryFolder() {
    std::lock_guard lock(gStateMutex);
    return gLastRecoveryFolder;
}

std::vector<std::string> GetLastRecordFolders() {
    std::lock_guard lock(gStateMutex);
    return gLastRecordFolders;
}

void SetLastRecordFolders(std::vector<std::string> folders) {
    std::lock_guard lock(gStateMutex);
    gLastRecordFolders = std::move(folders);
}

std::string MakeSaveDir(const std::string& folder) {
    std::string saveDir = GetSoftCfg("SaveDir");
    std::string result = folder;
    std::string trimmed = folder;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    bool alreadyThere = !saveDir.empty() && slash != std::string::npos && trimmed.substr(slash + 1) == saveDir;
    if (!saveDir.empty() && !alreadyThere) {
        result = JoinPath(folder, SanitizePathPart(saveDir));
        MakeFolder(result);
    }
    std::lock_guard lock(gStateMutex);
    gLastRecoveryFolder = result;
    return result;
}

std::string FormatCopyReport(const CProgressInfo& progress) {
    const CopyProgress& p = progress.copy;
    return GetChannelTag() + " copy data: " + FormatByteSize(p.bytesDone) + " / " + FormatByteSize(p.totalBytes) +
           "     File num: " + std::to_string(p.filesDone) + " / " + std::to_string(p.totalFiles);
}

bool IsFolderOnSourceDevice(const std::string& folder, const CPartInfo& record) {
    // The scanned stretch of what the record opens: a found partition is a
    // range of its disk or image; a record of unknown length runs to the end.
    const bool sized = record.sectorCount != 0 && record.sectorCount < kUnknownSectorCount;
    const std::uint64_t first = record.startLba < kUnknownSectorCount ? record.startLba * kSectorSize : 0;
    const std::uint64_t count = sized ? record.sectorCount * kSectorSize : 0;
    return platform::extentsOverlap(platform::folderExtents(folder),
                                    platform::sourceExtents(record.openPath, first, count));
}
