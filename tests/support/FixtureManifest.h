// The ground truth that comes with each fixture image NAME.img:
// NAME.manifest.tsv, a header line, then one line per file or folder with
// the tab-separated fields path, size, sha256, mtime, ctime, state, fs,
// part_start_lba, first_cluster, first_lba, fragments. And the digest the
// tests compare the bytes they read back with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testing_support {

struct ManifestRow {
    std::string path;  // below the volume's root, "/"-separated; a folder's ends in "/"
    std::uint64_t size = 0;
    std::string sha256;  // lowercase hex; empty where the bytes are not known
    std::string mtime, ctime;
    std::string state;  // "live" or "deleted"
    std::string fs;     // "FAT32", "NTFS", "exFAT", "raw"...
    // The numbers are 0 where the manifest leaves the field empty.
    std::uint64_t partStartLba = 0;
    std::uint64_t firstCluster = 0;
    std::uint64_t firstLba = 0;
    std::string fragments;  // "lba:sectors,..." of a file in pieces; empty for one piece
};

// The rows of a manifest file, in its order; none when it cannot be read.
std::vector<ManifestRow> readManifest(const std::string& file);

// The (LBA, sectors) pieces of a row's file: those of its fragments field,
// or the one run at first_lba over its size when the field is empty.
std::vector<std::pair<std::uint64_t, std::uint64_t>> filePieces(const ManifestRow& row);

// The whole of a file's bytes; empty when it cannot be read.
std::string readWholeFile(const std::string& path);

// The sha256 of `bytes`, 64 lowercase hex digits.
std::string sha256Hex(std::string_view bytes);

}  // namespace testing_support
