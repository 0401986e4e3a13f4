// The configuration package Recovery.dat beside the program: a ZIP archive
// stored scrambled (every 16-bit little-endian word combined with a mask by
// exclusive-or) and guarded by a fixed length and MD5 digest, all three
// recorded by the build that made the package. It holds the edition
// settings (Brand + "/VerCfg.txt"), the language files ("Lang/<language>.txt")
// and the skin images (Brand + "/" + skin name).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the package must look like, and how to unscramble it.
struct PackageCheck {
    std::uint64_t length = 0;
    std::string md5;  // 32 upper-case hexadecimal digits
    std::uint16_t mask = 0;
};

// The values the build recorded for the package it made.
PackageCheck BuiltPackageCheck();
// Tests check packages of their own; nullptr restores the built values.
void SetPackageCheckForTests(const PackageCheck* check);

// Combines every whole 16-bit word with the mask; a last odd byte stays.
void UnscramblePackage(std::span<std::byte> bytes, std::uint16_t mask);

// Tests, unscrambles and reads the package: its edition settings into the
// package table and its language file into the language table. On failure
// `error` is "GetSoftCfgFromFile err N" (1 unreadable or empty, 2 digest
// failed, 3 length or digest differ, 4 no edition settings, 5 no language).
bool GetSoftCfgFromFile(std::string& error);

bool LoadVerCfg(std::span<const std::byte> archive);
bool LoadLangFile(std::span<const std::byte> archive);

// One loaded skin image: its file bytes (BMP or PNG). Valid for the run.
struct SkinFileData {
    const std::byte* bytes = nullptr;
    std::uint32_t size = 0;
};

// The skin names in load order: the edition's banner, then the fixed list.
std::vector<std::string> SkinFileNames();
void LoadSkinFiles(std::span<const std::byte> archive);
// Adds the member Brand + "/" + language + "/" + name when the package holds
// it (the image in the interface language), else Brand + "/" + name.
void LoadSkinFile(std::span<const std::byte> archive, std::string_view name);
// Reads the package a second time and keeps its skin images; false when the
// file cannot be read or is empty.
bool LoadPackageSkins();
// The image loaded under that name (any letter case), or null.
const SkinFileData* GetSkinBitmap(std::string_view name);

void ClearSkinFilesForTests();
