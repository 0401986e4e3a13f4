#include "FileModel/EngineSetup.h"

#include "Base/Config.h"
#include "DiskScan/FileTypeCatalog.h"
#include "DiskScan/ScanHooks.h"
#include "DiskScan/TypeNames.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"

void SetUpEngine() {
    InstallFoundFiles();
    InstallFileSystemProbe();
    SetFragmentRecoveryModes(MovFragRecoveryFlag.load() == 1, MtsFragRecoveryFlag.load() == 1);
    BuildTypeNameTable();
    InitFileFilter();
    ResetScanHooks();
}
