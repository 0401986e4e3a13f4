// The life of one deep-scan session around its two threads: the current
// scan record, the resets and allocations before the reading, the save
// offer after it, and the release of the session's buffers at its end.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "Base/LangText.h"  // FillLangText, used with the scan's texts
#include "Base/PartInfo.h"
#include "DiskScan/DeepScanParam.h"
#include "Platform/StatusWord.h"

// Makes the record the current scan record. Reads go in small pieces for a
// removable disk below 40 TiB.
void SetScanPart(const CPartInfo& record);
// What the settings dialog's OK does: the block becomes the global settings
// and its scan range the current record's start and sector count.
void ApplyDeepScanSettings(const CDeepScanParam& param);

// Before the reading: clock, index, chunk map (fresh, or resumed from a
// saved scan the user takes), known starts, ring, side tables, model. False
// when the device's size is unusable: the user was told and nothing was
// started.
bool StartScanSession(platform::StatusWord& state);
// After the handler's loop: waits for the reader to finish, then frees the
// session's buffers and clears the model. The sector index stays for the
// result organisation. `state` is the scan's status word's value.
void EndScanSession(std::int32_t state);

// Offers the saved scan of the current disk; on refusal or a failed load a
// fresh chunk map. Then the range and the queue.
void ResumeSavedScan(platform::StatusWord& state);

// After the handler's loop: offers to save a scan that ran at least 300
// seconds (paused time left out) over more than 204799 sectors, unless the
// program is closing or the drive rule forbids it.
void AskSaveScanData();
// Tools that must save every scan they run (fsprobe carve --save) lift the
// time and size rule; the question is still asked. Off by default.
void SetScanSaveOfferAlways(bool on);
// False for the system volume scanned from a program on the system volume,
// up to 450 GiB: its saved scan would be written onto the scanned volume.
bool CanOfferScanSave();
bool ScanSaveAllowedFor(bool scanOnSystemVolume, bool programOnSystemVolume, std::uint64_t sectorCount);
// Report of the scan's duration, from 300 seconds on.
void ReportScanMinutes();
// After the read loop: tells the user how many sectors the scan could not
// read ("ScanEncountErr", with the advice for a poorly connected USB or
// removable disk), in a box of its own, and reports it.
void ReportScanReadErrors();
// The same sentence alone (empty when no sector was lost), the report
// sent: for the handler that tells it in one box with what the parses lost
// (ReportParseReadLosses), which then gives the advice.
std::string TakeScanReadErrorsText();
