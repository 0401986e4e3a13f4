#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DiskScan/FoundFileInfo.h"
#include "DiskScan/Validators/CandidateRead.h"

namespace vtest {

// A device image in memory: whole sectors, zero-padded.
struct Image {
    std::vector<std::byte> bytes;
    std::uint64_t sectors() const { return bytes.size() / 512; }
    // Places `data` at `lba` (growing the image to hold it).
    void put(std::uint64_t lba, const std::vector<std::uint8_t>& data);
    validators::CandidateData all() const { return {bytes, 0, sectors()}; }
    // Sectors [first, first + count) as the scan would hold them.
    validators::CandidateData window(std::uint64_t first, std::uint64_t count, bool deviceEndsHere = false) const;
};

std::vector<std::uint8_t> readFile(const std::string& path);

// The sample folder, made once; empty with the reason when the tools are missing.
std::string sampleDir(std::string& whyNot);

// Big-endian and little-endian writers for hand-made structures.
void be32(std::vector<std::uint8_t>& b, std::uint32_t v);
void be16(std::vector<std::uint8_t>& b, std::uint16_t v);
void le32(std::vector<std::uint8_t>& b, std::uint32_t v);
void le16(std::vector<std::uint8_t>& b, std::uint16_t v);
void text(std::vector<std::uint8_t>& b, std::string_view t);

// What the validators' dispatch makes of a hit of `type` at `lba` in `data`.
struct Outcome {
    ValidateResult result;
    std::uint64_t size;
};
Outcome validate(int type, std::uint64_t lba, const validators::CandidateData& data, CFoundFileInfo& info);

}  // namespace vtest
