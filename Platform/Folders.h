// Where the program's files live. The program folder holds the executable
// and its read-only data (Base.dat, Recovery.dat); writable files (run state,
// saved scans, temporary copies, dumps, the settings folder) go to the data
// folder: the program folder when it is writable, else the per-user one.
#pragma once

#include <string>

namespace platform {

// Folder of the running executable, ending in "/"; empty when it cannot be read.
std::string programFolder();
// Writable folder for the program's own files, ending in "/".
std::string dataFolder();
// Whether `path` lies on the file system mounted at "/" (the system drive);
// false when it cannot be looked at.
bool onRootFileSystem(const std::string& path);
// Tests and tools point both at a folder of their own.
void setProgramFolderForTests(const std::string& folder);
void setDataFolderForTests(const std::string& folder);

}  // namespace platform
