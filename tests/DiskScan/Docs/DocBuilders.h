// Small OLE compound files, stored ZIP archives and RAR blocks built in
// memory for the validator and text tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using Bytes = std::vector<std::byte>;

Bytes bytesOf(std::string_view text);
void putLe(Bytes& b, std::size_t at, std::uint64_t value, int width);

// Streams of 4096 bytes or more go to the FAT, smaller ones to the mini
// stream. FAT at sector 0, directory from sector 1.
struct OleBuilder {
    std::vector<std::pair<std::string, Bytes>> streams;  // in directory order
    OleBuilder& add(std::string name, Bytes data) {
        streams.emplace_back(std::move(name), std::move(data));
        return *this;
    }
    Bytes build() const;
};

struct ZipMember {
    std::string name;
    Bytes data;
    std::uint32_t claimedUnpacked = 0;  // 0: the data's size
};
// Where the members' sizes are: in their local headers, or (a streaming
// writer: flag bit 3, zeros in the header) in a data descriptor after the
// data, with or without its signature PK 07 08, with 32- or 64-bit sizes.
// The Zip64 forms are zip's when it reads a pipe: 0xFFFFFFFF in the header
// and a Zip64 extra field, which holds zeros and is followed by a 64-bit
// descriptor when zip writes to a pipe too (Zip64Streamed), and holds the
// sizes when zip writes to a file (Zip64Extra); with the Zip64 end record
// and its locator before the end record.
enum class ZipSizes {
    InHeader,
    Descriptor,
    DescriptorUnsigned,
    Descriptor64,
    Descriptor64Unsigned,
    Zip64Streamed,
    Zip64Extra
};
// Stored members, a central directory and an end record with `comment`.
Bytes buildZip(const std::vector<ZipMember>& members, std::string_view comment = "",
               ZipSizes sizes = ZipSizes::InHeader);

Bytes rarMarker();
Bytes rarFileBlock(std::string_view name, std::uint32_t packed, std::uint32_t unpacked, std::uint16_t dosTime,
                   std::uint16_t dosDate);
Bytes rarEnd();
