// The program's unattended run: DiskRecovery --unattended --out DIR
// [--image FILE]... [--volume MOUNTPOINT]... [--volume2 MOUNTPOINT]...
// scans each target (a --volume in scan mode 1, a --volume2 in mode 2,
// after them) through the
// real main window and device page, one after another, with every box
// answered without a user. It prints one line per event on stdout:
//   message\t<text>               a box, answered (its second button, Cancel);
//                                 its lines joined by blanks
//   target\t<path>                a target scanned to its end, then
//   record\t<fs>\t<start>\t...    one line per record of the model
//   skipped\t<path>\t<reason>     a target not scanned ("no disk listed":
//                                 the machine's disks could not be read)
//   progress\t<bar>\t<line 1>\t<line 2>   each change of the scan progress strip
// After a target's records, everything found is recovered into
// OUT/<target's file name or mount point's last part>, reported as
//   end\t<text>                   the end-of-recovery text, line by line
//   folder\t<path>                each record's folder written
//   recovered\t<n> files\t<size>  files written whole
//   failed\t<reason>              files not written whole, a full target
// and ends with 0 only when every target was scanned to its end and its
// recovery ran to its end (a full target or a refused recovery fail it;
// files the medium could not give whole are reported, not fatal).
#pragma once

#include <QStringList>
#include <memory>
#include <string>
#include <vector>

#include "App/DevSelDlg.h"

class IMainWindowHost;
class QtAppServices;

struct UnattendedOptions {
    bool unattended = false;
    std::string outDir;
    std::vector<std::string> images;
    std::vector<std::string> volumes;
    std::vector<std::string> volumes2;  // the second queue: scan mode 2
};

// False with `error` for a command line that asks for an unattended run but
// is incomplete (no --out, no target, an option without its value).
bool ParseUnattendedArgs(const QStringList& arguments, UnattendedOptions& out, std::string& error);

// Lets the device lists take ram and zram disks when mount points are to be
// scanned.
void AdmitVirtualDisksFor(const std::vector<std::string>& mountPoints);

// How an unattended run ends besides 0 (every target scanned and recovered
// whole); 2 is a command line or output folder refused before anything ran.
constexpr int kExitNotAllDone = 1;  // a target not scanned to its end, a recovery refused or ended early
constexpr int kExitDataLost = 3;    // all ran to its end, but a sector could not be read or a file not written whole

class CUnattendedRun {
public:
    explicit CUnattendedRun(UnattendedOptions options);
    ~CUnattendedRun();

    // The output folder's place (refused on a volume or image to be
    // scanned; nothing is made yet), the queue, the switches and the box
    // answers. False with `error`.
    bool Prepare(QtAppServices& services, std::string& error);
    // Makes the output folder with its missing parents, once no other copy
    // runs. False with `error` when it cannot be made or the save settings'
    // checks refuse it; what this call made is then removed again.
    bool MakeOutputFolder(std::string& error);
    // On the main window: the device page that starts the scans and timer 101.
    void Attach(IMainWindowHost& mainWindow);
    // One tick of timer 101.
    void OnTimer101();
    // 0 when every target was scanned to its end and recovered whole, with
    // every sector read; else kExitNotAllDone, or kExitDataLost when only
    // the medium lost data.
    int ExitCode() const;
    bool Finished() const { return finished_; }

    static void PrintLine(const std::string& line);

    // A new folder below the output folder for a target; empty when none
    // could be made.
    std::string TargetFolder(const std::string& name) const;

private:
    // After the device page's first refresh: when it built no device lists,
    // every queued mount point is skipped.
    void SkipDrivesWithoutDeviceLists();

    UnattendedOptions options_;
    IMainWindowHost* mainWindow_ = nullptr;
    std::unique_ptr<class UnattendedUiDialogs> dialogs_;
    int targets_ = 0;
    bool finished_ = false;
};
