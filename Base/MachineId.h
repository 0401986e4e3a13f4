// The machine identifier that ties reports to one machine: the processor
// text, "-_-" and the serial number of the disk that holds the system,
// blanks turned into '-'. Every device is opened read-only; a query that
// fails leaves the serial empty, so the identifier is never empty.
#pragma once

#include <cstdint>
#include <string>

#include "Base/Bytes.h"

// Processor identification leaf 1: "%08X%08X" of EDX, then EAX.
std::string GetCpuIdText();

// The whole disk ("/dev/NAME") that holds the volume of `path`.
bool GetVolumeDiskNumber(std::string& diskDevice, const std::string& path);

// The disk's serial number as the system's device files give it
// (`sysRoot` + "/class/block/NAME/..."); true when it is not empty.
bool GetStorageSerial(const std::string& devicePath, std::string& serial, const std::string& sysRoot = "/sys");
// The serial of the drive's identify data (words 10 to 19); true when not empty.
bool GetDiskIdentify(const std::string& devicePath, std::string& serial);

// A descriptor's serial text at `offset`: a text of hexadecimal digits
// (blanks as '0') is read as the bytes it spells, any other printable text
// as it stands; then each pair of bytes is swapped (an odd last byte drops
// off) and white space trimmed. Empty when the offset is 0 or outside the
// bytes, or the text is not printable. Never reads past `descriptor`.
std::string DecodeSerialText(std::int64_t offset, ByteView descriptor);
// Words first..last of identify data, each as its high then its low byte;
// trailing blanks removed. Words past the data's end are not read.
std::string IdentifyWordsToText(std::span<const std::uint16_t> identify, std::size_t firstWord, std::size_t lastWord);

// The identifier from its two parts: the processor text cut to 45
// characters, the serial cut so that both hold 60, "-_-" between, blanks
// as '-', at most 64 characters.
std::string ComposeMachineId(std::string cpuText, std::string serial);
// The identifier of this machine (always true).
bool GetMachineId(std::string& id);
