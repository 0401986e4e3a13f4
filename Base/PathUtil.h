// File names and paths: name repair, splitting, the program folder, folders.
// Paths of this machine use "/"; paths read from media (recycle-bin records,
// Windows volumes) use "\", and the splitters accept both.
#pragma once

#include <cstddef>
#include <list>
#include <string>
#include <string_view>
#include <vector>

// False for \ / : * ? " < > | and control characters; true for printable
// ASCII and, above 126, only for the CJK unified ideographs U+4E00..U+9FA5.
bool IsValidFileNameChar(char32_t c);
// False when a byte of a FAT short-name extension may not stand there.
bool IsValidFatExtension(const unsigned char* ext3);

// Replaces each character of the last path component that a file name may not
// hold by a random digit; a trailing "/" is dropped first. False when the path
// has no last component.
bool FixLastPathName(std::string& path);
// Copies n characters of a name, turning characters a file name may not hold
// into "_".
std::u16string DupSafeFileName(std::u16string_view name, std::size_t n);

// The components of a path, after dropping everything up to the first ':'
// and leading separators; false when nothing is left to list.
bool SplitPathParts(const std::string& path, std::list<std::string>& parts);

// The program's folder, ending in "/" (empty when unknown).
std::string GetProgramFolder();
// first + "/" + second, without doubling a separator at the joint.
std::string JoinPath(const std::string& first, const std::string& second);
// Creates the last component of the path unless it exists; on failure
// repairs the name once and, when that works, hands back the repaired path.
bool MakeFolder(std::string& path);
// A file or folder of exactly that name exists (no wildcards).
bool PathExists(const std::string& path);

// The one way a name from a medium becomes a path part: no "/", "\", NUL or
// control characters, not "." or "..", at most 255 bytes of whole UTF-8
// characters with the extension kept. Never empty ("_" stands for nothing).
std::string SanitizePathPart(std::string_view name);
// The same for a node's name as a parser reads it (UTF-16).
std::u16string SanitizeNodeName(std::u16string_view name);
// True when `path` (made absolute and normalised) lies inside `folder`.
bool PathIsInside(const std::string& folder, const std::string& path);

// Whether an address may be opened: http and https addresses, and file URLs
// the program built itself (callers pass fileUrlAllowed). Never runs anything.
bool IsOpenableUrl(std::string_view url, bool fileUrlAllowed);
