// The crash handler: a fatal signal on any thread announces the crash on
// the named semaphore "/QZM_Crash_{FC1A0E29-3523-4152-B110-3340363E5DE7}",
// hands the signal, the registers and the crashing thread to a watcher
// thread that writes a small dump (signal, registers, a stack window, the
// module map) into the data folder, uploads it when it is below 256 KB and
// deletes it once delivered, and sends the report "Exit exception". The
// crashing thread waits for that at most 10 s, then the process ends with
// the signal's default action.
//
// Everything the crash path needs (names, folder, server, the report
// packet) is made when the watcher is installed: after a crash nothing is
// allocated. A crash once the program is ending writes no dump.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* kCrashSemaphoreName = "/QZM_Crash_{FC1A0E29-3523-4152-B110-3340363E5DE7}";
// The product number at the head of dump names.
constexpr std::uint32_t kDumpProductNumber = 1;
constexpr std::uint64_t kDumpUploadMaxBytes = 262143;
constexpr std::size_t kDumpUploadHeaderBytes = 74;

// Installs the handlers and starts the watcher thread (once; later calls
// refresh the prepared names and server).
void InstallCrashWatcher();

// "%u%s%u_%s_%s_%02u%02u.dmp": product number, brand (its first letter for
// the maker's own brands), 3, "0", the machine identifier, hour and minute;
// characters other than letters, digits, '-' and '_' become '_'.
std::string CrashDumpName(std::string_view brand, bool ownBrand, std::string_view machineId, unsigned hour,
                          unsigned minute);
// The dump folder, ending in '/' (the data folder, in the ANSI code page).
std::string GetProgramFolderAnsi();
// The text after the last '/' (at index 1 or later), else the whole path.
std::string FileNameOfPath(std::string_view path);

// Uploads one dump file (kind-2 packet: "QZM ", u32 74 + size, 2, 1, the
// name in 64 bytes, the bytes) when it holds 1 to 262143 bytes, and
// deletes it once the server took it whole. A file that was not delivered
// stays for a later look.
void UploadCrashDump(const char* path);
