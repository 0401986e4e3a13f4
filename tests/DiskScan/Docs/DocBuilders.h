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
enum class ZipSizes { InHeader, Descriptor, DescriptorUnsigned, Descriptor64, Descriptor64Unsigned };
// Stored members, a central directory and an end record with `comment`.
Bytes buildZip(const std::vector<ZipMember>& members, std::string_view comment = "",
               ZipSizes sizes = ZipSizes::InHeader);

Bytes rarMarker();
Bytes rarFileBlock(std::string_view name, std::uint32_t packed, std::uint32_t unpacked, std::uint16_t dosTime,
                   std::uint16_t dosDate);
Bytes rarEnd();
