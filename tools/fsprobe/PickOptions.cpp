/*
 * Takes the pick options out of a command's arguments, turns them into Base.dat values and a
 * stored scan record, and asks the post-scan picker what it would show for a parsed volume.
 * takePickOptions runs first. storeScanRecord must precede pickedRecords whenever options pick,
 * because pickedRecords reads the stored record back through GetScanPart.
 */
#include "tools/fsprobe/PickOptions.h"

#include <cstdlib>
#include <filesystem>

#include "Base/Config.h"
#include "Base/DeviceList.h"
#include "DiskScan/PostScan.h"

namespace fsprobe {

bool takePickOptions(std::vector<std::string>& args, PickOptions& pick, std::string& error) {
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Every other argument, unknown options included, is kept in order for the caller.
        if (a != "--mode" && a != "--place" && a != "--base") {
            rest.push_back(a);
            continue;
        }
        if (i + 1 >= args.size()) {
            error = "option " + a + " needs a value";
            return false;
        }
        const std::string& v = args[++i];
        if (a == "--mode") {
            char* end = nullptr;
            const unsigned long mode = std::strtoul(v.c_str(), &end, 10);
            // Refuses empty text, trailing characters such as "3x", and numbers outside the
            // recovery-mode constants' range.
            if (v.empty() || *end != '\0' || mode < kRecoverWholeDevice || mode > kRecoverLostPartitions) {
                error = "--mode takes 1 to 6";
                return false;
            }
            pick.mode = static_cast<std::uint32_t>(mode);
        } else if (a == "--place") {
            pick.place = v;
        } else {
            // Splits at the first '=', so "a=b=c" gives key "a" and value "b=c". An empty key is
            // refused; an empty value is allowed.
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) {
                error = "--base takes KEY=VALUE";
                return false;
            }
            pick.base.emplace_back(v.substr(0, eq), v.substr(eq + 1));
        }
    }
    // `args` is replaced only on success; after an error it stays as passed.
    args = std::move(rest);
    return true;
}

void storeScanRecord(const std::string& image, std::uint64_t startLba, const PickOptions& pick) {
    for (const auto& [key, value] : pick.base)
        SetCfgValue(BaseCfgTable(), key + ":", value);
    CPartInfo scan;
    scan.deviceKind = kDevImageFile;
    scan.openPath = image;
    scan.displayName = image;
    scan.startLba = startLba;
    std::error_code ec;
    const std::uint64_t sectors = std::filesystem::file_size(image, ec) / 512;
    // A 1,048,576-byte image gives 2048 sectors, so with startLba 63 the record spans 1985. A
    // missing file, or a start at or past the end, gives kUnknownSectorCount.
    scan.sectorCount = !ec && sectors > startLba ? sectors - startLba : kUnknownSectorCount;
    scan.recoveryMode = pick.mode.value_or(kRecoverWholeDevice);
    if (pick.place) {
        scan.deviceKind = kDevFolder;
        std::string point, root;
        // Only an absolute path whose mount is found is tied to that mount and canonicalised. A
        // relative or unmatched path is kept as given.
        if (!pick.place->empty() && pick.place->front() == '/' && FindMountOfPath(*pick.place, point, root)) {
            scan.volumePath = point;
            scan.mountRoot = root;
            scan.placePath = std::filesystem::canonical(*pick.place, ec).string();
        } else {
            scan.placePath = *pick.place;
        }
    }
    StoreScanPart(scan);
}

std::vector<CPartInfo> pickedRecords(CPartInfo& part, const PickOptions& pick) {
    if (!pick.picks())
        return {part};
    const CPartInfo scan = GetScanPart();
    std::vector<CPartInfo> records;
    AddParsedRealPart(records, scan.recoveryMode, part, IsPlaceBelowVolumeRoot(scan));
    return records;
}

}  // namespace fsprobe
