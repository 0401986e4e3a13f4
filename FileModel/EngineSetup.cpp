#include "FileModel/EngineSetup.h"

#include "DiskScan/ScanHooks.h"
#include "DiskScan/TypeNames.h"
#include "FileModel/FileFilter.h"
#include "FileModel/FoundFiles.h"
#include "ParseFileSystem/FileSystems.h"

void SetUpEngine() {
    InstallFoundFiles();
    InstallFileSystemProbe();
    BuildTypeNameTable();
    InitFileFilter();
    ResetScanHooks();
}
