// The byte stream of a scan-state file as the record payloads see it: the
// found-files subsystem's buffered file implements it, and so can a memory
// buffer. Every value is little-endian. A reader knows how many bytes the
// stream still holds, so that a count or a length from a damaged file is
// checked against them before anything is allocated for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

class IScanStateWriter {
public:
    virtual ~IScanStateWriter() = default;
    // False once a write failed; later writes keep failing.
    virtual bool Write(std::span<const std::byte> bytes) = 0;
};

class IScanStateReader {
public:
    virtual ~IScanStateReader() = default;
    // False when fewer bytes are left than asked (nothing is consumed then).
    virtual bool Read(std::span<std::byte> bytes) = 0;
    virtual std::uint64_t BytesLeft() const = 0;
};

template <class T>
bool WriteLe(IScanStateWriter& out, T value) {
    std::byte bytes[sizeof(T)];
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bytes[i] = static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xFF);
    return out.Write(bytes);
}

template <class T>
bool ReadLe(IScanStateReader& in, T& value) {
    std::byte bytes[sizeof(T)];
    if (!in.Read(bytes))
        return false;
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        v |= std::to_integer<std::uint64_t>(bytes[i]) << (8 * i);
    value = static_cast<T>(v);
    return true;
}

// Writes `count` zero bytes (an absent detail keeps its place in the stream).
bool WriteZeros(IScanStateWriter& out, std::size_t count);

// A stream in memory: writes append, reads consume from the front.
class ScanStateBuffer : public IScanStateWriter, public IScanStateReader {
public:
    ScanStateBuffer() = default;
    explicit ScanStateBuffer(std::vector<std::byte> bytes) : bytes_(std::move(bytes)) {}
    bool Write(std::span<const std::byte> bytes) override;
    bool Read(std::span<std::byte> bytes) override;
    std::uint64_t BytesLeft() const override { return bytes_.size() - readPos_; }
    const std::vector<std::byte>& Bytes() const { return bytes_; }
    void Clear() {
        bytes_.clear();
        readPos_ = 0;
    }

private:
    std::vector<std::byte> bytes_;
    std::size_t readPos_ = 0;
};
