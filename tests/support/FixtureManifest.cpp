/*
 * Reads fixture manifests and produces what tests compare read-back bytes against. readManifest
 * skips the header and turns each tab-separated line into a ManifestRow. filePieces turns a row
 * into (LBA, sectors) runs. readWholeFile and sha256Hex give a file's bytes and their OpenSSL
 * SHA-256 digest in hex.
 */
#include "tests/support/FixtureManifest.h"

#include <openssl/sha.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace testing_support {

namespace {

// An empty field is 0; text that is not a number makes stoull throw.
std::uint64_t number(const std::string& field) { return field.empty() ? 0 : std::stoull(field); }

}  // namespace

std::vector<ManifestRow> readManifest(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    std::vector<ManifestRow> rows;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ss(line);
        for (std::string field; std::getline(ss, field, '\t');)
            f.push_back(field);
        // Pads a short line with empty fields and drops any past the eleventh, so missing trailing
        // columns become empty strings or 0.
        f.resize(11);
        rows.push_back({f[0], number(f[1]), f[2], f[3], f[4], f[5], f[6], number(f[7]), number(f[8]), number(f[9]),
                        f[10]});
    }
    return rows;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> filePieces(const ManifestRow& row) {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> pieces;
    std::stringstream ss(row.fragments);
    for (std::string piece; std::getline(ss, piece, ',');) {
        const auto colon = piece.find(':');
        // For example, "2048:8,4096:16" gives (2048, 8) and (4096, 16).
        pieces.emplace_back(std::stoull(piece.substr(0, colon)), std::stoull(piece.substr(colon + 1)));
    }
    if (pieces.empty())
        pieces.emplace_back(row.firstLba, (row.size + 511) / 512);
    return pieces;
}

std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string sha256Hex(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> d{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d.data());
    std::string hex;
    char b[3];
    for (unsigned char c : d) {
        // Two lowercase digits per byte; b has room for both plus the terminator.
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    return hex;
}

}  // namespace testing_support
