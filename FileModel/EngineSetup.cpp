#include "FileModel/EngineSetup.h"

#include <QCoreApplication>
#include <QThread>
#include <clocale>
#include <string>

#include "Base/CrashWatcher.h"
#include "Base/ReportClient.h"
#include "DiskScan/ContentCheck.h"
#include "DiskScan/DiskImaging.h"
#include "DiskScan/FileFormatLink.h"
#include "DiskScan/FindFilePart.h"
#include "DiskScan/FoundVolumes.h"
#include "DiskScan/PostScan.h"
#include "DiskScan/LostVolumes.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/TypeNames.h"
#include "DiskScan/MtsFragmentScan.h"
#include "DiskScan/VideoFragmentScan.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFileModel.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"
#include "ParseFileSystem/FoundClaims.h"

std::unique_ptr<QCoreApplication> MakeToolApplication(int& argc, char** argv) {
    if (QCoreApplication::instance())
        return nullptr;
    // Qt takes the user's locale as it starts; a tool keeps the one it had,
    // so that its numbers and columns read the same under every locale.
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());
    return app;
}

void SetUpEngine() {
    // The first thread Qt meets is its main thread for good.
    (void)QThread::currentThread();
    // Reports need the machine identifier; the client's worker serves the
    // queued ones for the whole run.
    InstallReportServices();
    // A fatal signal on any thread: a dump, its upload and "Exit exception".
    InstallCrashWatcher();
    InstallFoundFiles();
    InstallFileSystemProbe();
    // Which deleted files' checks the claims among them wait for.
    SetFoundCheckPendingTest([](const CPartInfo& part, const CFileNode& node) { return ContentCheckWanted(part, node); });
    // The parsers weigh where a deleted file begins by its format's bytes.
    InstallFileFormatProbe();
    BuildTypeNameTable();
    InitFileFilter();
    ResetScanHooks();
    ScanHooks& hooks = scanHooks();
    // Volumes shown while scanning, follow-up chunks, the NTFS rebuilds.
    InstallFoundVolumes(hooks, postScanSteps());
    // Lost FAT32 volumes and lost exFAT directories and volumes after a scan.
    InstallLostVolumeRebuilds(postScanSteps());
    hooks.resetLastMovStart = [] {
        // Copies of a record share its tables, so the model's record is reset.
        CPartInfo carved;
        if (foundFileModel().GetPart(kCarvedRecordIndex, carved))
            ResetLastMovStart(carved);
    };
    // The "MovFragRecovery" editions' handler: the fragment scan and the
    // video reassembly.
    hooks.videoFragmentHandler = VideoFragmentScanHandThread;
    // The "MtsFragRecovery" editions: camera transport streams run by run,
    // chained into files.
    hooks.mtsFragmentHandler = MtsFragmentScanHandThread;
    // The imaging edition ("DedeDidiv") writes the chunks into an image.
    hooks.imagingHandler = DedeDidivHandThread;
}
