// A read-only stream over a caller's memory block, for picture decoders that
// read from a stream rather than from a buffer. The stream never owns, frees
// or writes the block.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

enum class StreamResult : std::int32_t {
    Ok,
    InvalidPointer,      // a required buffer or target is missing
    NotImplemented,      // writing, cloning
    InvalidFunction,     // region locks; a seek before the start
    InvalidFlag,         // an unknown Stat flag
    InsufficientMemory,  // the Stat name could not be allocated
    NoInterface,         // QueryInterface of an interface we do not offer
};

enum class StreamInterface { Unknown, SequentialStream, Stream, Other };
enum class StreamSeek : std::uint32_t { Set = 0, Current = 1, End = 2 };

constexpr std::uint32_t kStatFlagDefault = 0;
constexpr std::uint32_t kStatFlagNoName = 1;
constexpr std::uint32_t kStreamTypeStream = 2;

struct StreamStat {
    std::optional<std::string> name;  // "Memory IStream" unless asked for none
    std::uint32_t type = kStreamTypeStream;
    std::uint64_t size = 0;
    // 100 ns units since 1601 (the time the stream was made).
    std::uint64_t modifiedTime = 0, createdTime = 0, accessedTime = 0;
    std::uint32_t mode = 0, locksSupported = 0, stateBits = 0;
};

class ISequentialStreamLike {
public:
    virtual ~ISequentialStreamLike() = default;
    virtual StreamResult Read(std::span<std::byte> buffer, std::uint32_t* read) = 0;
    virtual StreamResult Write(std::span<const std::byte> buffer, std::uint32_t* written) = 0;
};

class IStreamLike : public ISequentialStreamLike {
public:
    virtual StreamResult QueryInterface(StreamInterface id, IStreamLike** out) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;
    virtual StreamResult Seek(std::int64_t move, StreamSeek origin, std::uint64_t* newPosition) = 0;
    virtual StreamResult SetSize(std::uint64_t size) = 0;
    virtual StreamResult CopyTo(ISequentialStreamLike& target, std::uint64_t count, std::uint64_t* read,
                                std::uint64_t* written) = 0;
    virtual StreamResult Commit(std::uint32_t flags) = 0;
    virtual StreamResult Revert() = 0;
    virtual StreamResult LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
    virtual StreamResult UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) = 0;
    virtual StreamResult Stat(StreamStat* out, std::uint32_t flag) = 0;
    virtual StreamResult Clone(IStreamLike** out) = 0;
};

// Built by its owner (on the stack or in a unique_ptr) for one operation; the
// reference count starts at 1 and only counts, so a decoder's AddRef/Release
// pairs never end the object's life. The block must outlive the stream.
class CStream final : public IStreamLike {
public:
    explicit CStream(std::span<const std::byte> block);

    StreamResult QueryInterface(StreamInterface id, IStreamLike** out) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;
    StreamResult Read(std::span<std::byte> buffer, std::uint32_t* read) override;
    StreamResult Write(std::span<const std::byte> buffer, std::uint32_t* written) override;
    // Positions before the start are refused; past the end are allowed (reads give 0 bytes).
    StreamResult Seek(std::int64_t move, StreamSeek origin, std::uint64_t* newPosition) override;
    StreamResult SetSize(std::uint64_t size) override;
    StreamResult CopyTo(ISequentialStreamLike& target, std::uint64_t count, std::uint64_t* read,
                        std::uint64_t* written) override;
    StreamResult Commit(std::uint32_t flags) override;
    StreamResult Revert() override;
    StreamResult LockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    StreamResult UnlockRegion(std::uint64_t offset, std::uint64_t count, std::uint32_t type) override;
    StreamResult Stat(StreamStat* out, std::uint32_t flag) override;
    StreamResult Clone(IStreamLike** out) override;

    std::uint64_t position() const { return position_; }

private:
    std::span<const std::byte> remaining() const;

    std::atomic<std::uint32_t> refCount_{1};
    std::uint64_t madeTime_;
    std::uint64_t position_ = 0;
    std::span<const std::byte> block_;
};
