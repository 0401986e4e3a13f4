/*
 * Loads the program's configuration package for fsprobe, or falls back to English texts.
 * LoadToolConfig looks for Base.dat and Recovery.dat in the program folder. When both are present,
 * InitSoftCfg reads them. When either file is missing, or the folder is unknown,
 * UseBuiltInEnglishTexts registers its own texts with SetLangText and the load still reports
 * success. A false return comes only from a package that is present but left no language texts
 * loaded.
 */
#include "tools/fsprobe/ToolConfig.h"

#include <cstdio>
#include <filesystem>

#include "Base/Config.h"
#include "Base/LangText.h"
#include "Platform/Folders.h"

namespace fsprobe {

// Registers each key/text pair below with SetLangText, one call per entry, in list order. A key
// changed here no longer matches lookups of the old key. The %u and %s markers are printf-style
// conversions, so changing their number, kind or order changes which arguments a formatter of that
// text must pass.
void UseBuiltInEnglishTexts() {
    // The first entry's explicit std::pair fixes the element type for the whole list as a pair of
    // const char pointers. The structured binding then takes each key and text as pointers to the
    // string literals.
    for (auto [key, text] : {std::pair{"FileLost", "Lost files"},
                             {"RecycleBin", "Recycle Bin"},
                             {"LocalDisk", "Local Disk"},
                             {"FindFile", "Files found"},
                             {"Files", "files"},
                             {"FileCount", "%u files"},
                             {"FileCountOne", "%u file"},
                             {"ImagingDone", "Imaging finished!"},
                             {"ImagingStopped", "Imaging stopped!"},
                             {"ImagingFailed", "Imaging failed!"},
                             {"ParseReadLost", "%u sectors (%s) of the disk's folders and file records could not be "
                                               "read. The files and folders listed there are missing from the results."},
                             {"ParseReadLostOne", "%u sector (%s) of the disk's folders and file records could not "
                                                  "be read. The files and folders listed there are missing from the "
                                                  "results."},
                             {"ParseStructureBroken", "Some of the disk's folders and file records are damaged. The "
                                                      "files and folders listed there are missing from the results."},
                             {"ParseBitmapUnread", "Part of a volume's allocation bitmap could not be read: which "
                                                   "of its clusters are in use is not known there. No file or folder "
                                                   "is missing from the results because of it."},
                             {"ParseImageCut", "The disk image ends before the end of a volume: files past that "
                                               "point are missing or incomplete."},
                             {"ParseDiskCut", "The disk ends before the end of a volume: files past that point are "
                                              "missing or incomplete."},
                             {"ParseLostList", "What was lost:"},
                             {"ParseLostRootFolder", "the root folder"},
                             {"ParseLostFolder", "folder %s"},
                             {"ParseLostFile", "file %s"},
                             {"ParseLostRecord", "FILE record %s"},
                             {"ParseLostFat", "the file allocation table (FAT)"},
                             {"ParseLostLogFile", "the NTFS journal ($LogFile)"},
                             {"ParseLostMftRecord", "the NTFS file table's own record ($MFT)"},
                             {"ParseLostMore", "and %u more"},
                             // Why a file is marked (thumb's mark line).
                             {"FilePartUnread", "Part of this file could not be read from the disk."},
                             {"FileBeyondImageEnd", "The disk image ends before this file: none of it is in the image."},
                             {"FileBeyondDiskEnd", "The disk ends before this file: none of it is on the disk."},
                             {"FileCutByImageEnd", "The disk image ends before the end of this file: part of it is "
                                                   "missing."},
                             {"FileCutByDiskEnd", "The disk ends before the end of this file: part of it is missing."},
                             {"FileExtentsShort", "The file system keeps only part of where this file lies: the rest "
                                                  "of it is missing."},
                             {"FileNoExtents", "The file system keeps nothing of where this file lies (after a "
                                               "delete, other files may use its clusters now): none of it can be "
                                               "recovered."},
                             {"FileRecordDamaged", "The file system's record of this file is damaged: its size and "
                                                   "place cannot be trusted."},
                             {"FileClustersShared", "Another file or the file system uses some of this file's clusters "
                                                    "too: part of it may be their data."},
                             {"FileBitmapUnread", "The allocation bitmap for these clusters could not be read: "
                                                  "whether another file uses them now cannot be told, and part of "
                                                  "this file may be its data."},
                             {"FileClustersFree", "The file system's allocation bitmap calls this file's clusters "
                                                  "free (all or most of one of its pieces): its record may point to "
                                                  "the wrong place, and part of it may be another file's data."},
                             {"FileKeptCompressed", "This file's content is kept compressed by Windows, in a stream "
                                                    "of its own: its data holds none of it, and what is recovered "
                                                    "holds zeros in its place."},
                             {"FileStoredOnline", "This file's content is stored online (a cloud file not downloaded "
                                                  "to this disk): what is recovered holds zeros in its place."},
                             {"FileKeptElsewhere", "This file's content is kept elsewhere, where its reparse point "
                                                   "says (a deduplicated file, or a placeholder of a file not on this "
                                                   "disk): its data holds none of it, and what is recovered holds "
                                                   "zeros in its place."},
                             {"FilePlaceGuessed", "Where this file lies was lost and has been guessed: part of it may "
                                                  "be another file's data."}})
        SetLangText(key, text);
}

// True comes back on two paths: the English fallback, which never touches `error`, and the package
// path, which always leaves `error` empty when it returns true.
bool LoadToolConfig(std::string& error) {
    // The folder is joined to the file names by plain concatenation, so it must already end in a
    // path separator for the paths to be right. An empty result counts as no package.
    const std::string folder = platform::programFolder();
    // The error_code overload of exists does not throw. A path that cannot be checked gives false,
    // counts as a missing file, and sends the run to the English fallback.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::exists(folder + "Base.dat", ec) ||
        !std::filesystem::exists(folder + "Recovery.dat", ec)) {
        // The notice goes to stderr, which keeps stdout for the command's tab-separated output.
        std::fprintf(stderr, "fsprobe: no Base.dat and Recovery.dat beside the program: English names stand in\n");
        UseBuiltInEnglishTexts();
        return true;
    }
    // The package's texts and settings are in place once it was read, also
    // when a later step (the edition key, the skin images) fails.
    if (!InitSoftCfg(error) && LangLoaded.load() == 0) {
        // InitSoftCfg may fail without setting a message. This generic one, which names the
        // folder, means every false return carries a non-empty `error`.
        if (error.empty())
            error = "cannot read the configuration package in " + folder;
        return false;
    }
    // Drops any message InitSoftCfg left from a step that failed after the texts loaded, so a true
    // return always comes with an empty `error`.
    error.clear();
    return true;
}

}  // namespace fsprobe
