#include "DiskScan/ScanSession.h"

#include <atomic>
#include <cstdio>

#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/DiskHandle.h"
#include "Base/FoundFileServices.h"
#include "Base/LangText.h"
#include "Base/LostSectors.h"
#include "Base/ReadRing.h"
#include "Base/Report.h"
#include "Base/SizeText.h"
#include "DiskScan/ChunkQueue.h"
#include "DiskScan/PendingFiles.h"
#include "DiskScan/ReadWindow.h"
#include "DiskScan/ScanContentChecks.h"
#include "DiskScan/ScanClock.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/ScanSideTables.h"
#include "DiskScan/ScanStatistics.h"
#include "DiskScan/ScanSteps.h"
#include "DiskScan/SectorIndex.h"
#include "DiskScan/SignatureMatcher.h"
#include "ParseFileSystem/ParseExfat/ExfatVisitedDirs.h"
#include "ParseFileSystem/ParseFat/FatDirSector.h"
#include "ParseFileSystem/ParseFat/FatVisited.h"
#include "ParseFileSystem/ParseStatistics.h"
#include "Platform/Folders.h"

namespace {

constexpr std::int64_t kMinSaveSeconds = 300;
constexpr std::uint64_t kMaxUnsavedSectors = 204799;  // below 100 MiB scanned: not worth a save
constexpr std::uint64_t kChunkBytes = kScanChunkSize * 512;

std::atomic<bool> saveOfferAlways{false};

}  // namespace

void SetScanSaveOfferAlways(bool on) { saveOfferAlways = on; }

void SetScanPart(const CPartInfo& record) {
    StoreScanPart(record);
    SmallReadMode = (record.removable != 0 && (record.deviceSectorCount >> 32) < 20) ? 1 : 0;
}

void ApplyDeepScanSettings(const CDeepScanParam& param) {
    SetDeepScanParam(param);
    CPartInfo part = GetScanPart();
    part.startLba = param.ScanStartLba;
    part.sectorCount = param.ScanSectorCount;
    SetScanPart(part);
}

void ResumeSavedScan(platform::StatusWord& state) {
    const CPartInfo part = GetScanPart();
    const CDeepScanParam param = GetDeepScanParam();
    IFoundFileServices* files = foundFiles();
    std::string path;
    bool resumed = false;
    if (files && files->AskUseSaveData(part, path)) {
        resumed = files->LoadScanSaveData(&state, path);
        if (!resumed) {
            appServices().ShowMessageDlg(GetLangText("LoadSaveDataFailed"), "", "");
            // Whatever the failed load put into the index goes: the fresh
            // scan must not carry half a saved one.
            AllocSectorIndex();
        }
    }
    if (!resumed)
        ScanChunks().NewMap(part.deviceSectorCount);
    SetScanRange(part, state, param);
}

bool StartScanSession(platform::StatusWord& state) {
    ScanCompleted = 0;
    ScanClock().Start();
    ResetScanRateMemory();
    if (!AllocSectorIndex())
        return false;
    ResumeSavedScan(state);
    AllocKnownStartMap();
    AllocReadRing();
    InitReadWindow();  // and an empty pending list
    BeginScanContentChecks();
    SetPendingFinishHook(FinishPendingCandidate);
    ResetLastExfatDirLba();
    fat::ClearFatVisitedDirs();
    exfat::ClearExfatVisitedDirs();
    for (const auto& step : scanHooks().sessionStart)
        if (step)
            step();
    StartParseStatistics();
    (void)TakeParseReadLosses();  // an earlier parse's are not this scan's to tell
    // Nor are the sectors earlier reads lost: the path may name another
    // medium by now.
    ForgetLostSectors();
    ClearFoundVolumeLbas();
    IFoundFileServices* files = foundFiles();
    if (files) {
        // The previews of the last scan's files go, asked or built.
        files->ClearPreviewQueue();
        files->ClearPreviewCache();
    }
    AllocSectorFillMap();
    fat::InitFatDirDetect();
    if (files)
        files->Rebuild(&state);
    return true;
}

void EndScanSession(std::int32_t state) {
    if (state == platform::kStatusFinished)
        ScanCompleted = 1;
    FreeReadRing();  // waits until the reader has finished
    FreeReadWindow();
    // The post-scan gives the carved files the verdicts of their checks.
    FinishScanContentChecks(state != platform::kStatusFinished);
    fat::ClearFatVisitedDirs();
    exfat::ClearExfatVisitedDirs();
    for (const auto& step : scanHooks().sessionEnd)
        if (step)
            step();
    ScanChunks().Free();
    ClearFoundVolumeLbas();
    FreeKnownStartMap();
    IFoundFileServices* files = foundFiles();
    if (files) {
        files->ClearPreviewCache();
        files->ClearPreviewQueue();
    }
    ResetParseStatistics();
    if (files)
        files->Clear();
}

bool ScanSaveAllowedFor(bool scanOnSystemVolume, bool programOnSystemVolume, std::uint64_t sectorCount) {
    const bool upTo450GiB = sectorCount < (1ull << 32) && sectorCount / 0x200000 * 0x200000 <= 0x38400000;
    return !(scanOnSystemVolume && programOnSystemVolume && upTo450GiB);
}

bool CanOfferScanSave() {
    const CPartInfo part = GetScanPart();
    return ScanSaveAllowedFor(part.volumePath == "/", platform::onRootFileSystem(platform::programFolder()),
                              part.sectorCount);
}

void ReportScanMinutes() {
    const std::int64_t elapsed = ScanClock().ActiveSeconds();
    if (elapsed < kMinSaveSeconds)
        return;
    char text[64];
    std::snprintf(text, sizeof text, "Scan minute: %u", static_cast<unsigned>(elapsed / 60));
    SendReportEvent(22, text, true);
}

void AskSaveScanData() {
    if (app_state::programEnding())
        return;
    const bool always = saveOfferAlways.load();
    // A pause in progress counts as paused time.
    if (ScanClock().ActiveSeconds() < kMinSaveSeconds && !always)
        return;
    if (!CanOfferScanSave())
        return;
    ReportScanMinutes();
    // Chunks handed to the reader but never scanned go back to unread, so a
    // resumed scan reads them again.
    const std::uint64_t scanned = ScanChunks().ReleaseHandedOutChunks() * kScanChunkSize;
    if (scanned <= kMaxUnsavedSectors && !always)
        return;
    IAppServices& app = appServices();
    if (app.ShowMessageDlg(GetLangText("IfSaveScanData"), GetLangText("Yes"), GetLangText("No")) != 1)
        return;
    IFoundFileServices* files = foundFiles();
    if (!files || !files->StartSaveScanState())
        app.ShowMessageDlg(GetLangText("SaveScanDataFailed"), "", "");
}

std::string TakeScanReadErrorsText() {
    // Every sector lost is told: a user whose disk is failing must know
    // that the results may miss what those sectors held.
    const std::uint64_t failed = ScanSectorReadFails.load();
    const std::uint64_t total = ScanSectorReads.load();
    if (failed == 0)
        return {};
    char report[64];
    std::snprintf(report, sizeof report, "Disk scan error: %llu / %llu", static_cast<unsigned long long>(failed),
                  static_cast<unsigned long long>(total));
    SendReportEvent(23, report, true);
    return CountLangText(failed, LangKey("ScanEncountErr"), {FormatByteSize(failed * kSectorBytes)});
}

void ReportScanReadErrors() {
    std::string text = TakeScanReadErrorsText();
    if (text.empty())
        return;
    if (MayHavePoorContact(GetScanPart()))
        text += "\n" + GetLangText("MaybeUsbPoorContact");
    appServices().ShowMessageDlg(text, "", "");
}
