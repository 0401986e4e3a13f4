#include "tools/fsprobe/ReadLosses.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "Base/LangText.h"

namespace fsprobe {
namespace {

// The loss as the detail line names it: what the parser calls it, with the
// path it has ("the root folder" for the root; "FILE record 82
// (/Photos/plage 1.png)").
std::string subject(const ParseReadLoss& loss) {
    if (loss.path.empty())
        return loss.what;
    if (loss.what == "folder")
        return loss.path == "/" ? "the root folder" : "folder " + loss.path;
    return loss.what + " (" + loss.path + ")";
}

}  // namespace

bool PrintReadLosses(const std::vector<ParseReadLoss>& losses, const std::string& where) {
    bool lost = false;
    for (const ParseReadLoss& loss : losses) {
        lost = lost || !IsParseNotice(loss);
        if (IsParseNotice(loss)) {
            // What was made up for from a sound copy: nothing is missing.
            std::fprintf(stderr, "fsprobe: %s%s\n", where.c_str(), loss.broken.c_str());
            continue;
        }
        if (loss.brokenKind == BrokenKind::BootSectorDamaged) {
            std::fprintf(stderr, "fsprobe: %s%s; it was read as it stands, and what it holds may be missing\n",
                         where.c_str(), loss.broken.c_str());
            continue;
        }
        if (IsTableEntryPastEnd(loss)) {
            std::fprintf(stderr, "fsprobe: %s%s\n", where.c_str(), loss.broken.c_str());
            continue;
        }
        if (IsWholeSentenceLoss(loss)) {
            std::fprintf(stderr, "fsprobe: %s%s; what it held is missing\n", where.c_str(), loss.broken.c_str());
            continue;
        }
        if (loss.brokenKind == BrokenKind::EntriesUnread) {
            // The rest of the folder is kept.
            std::fprintf(stderr, "fsprobe: %s%s: %s; what %s named is missing\n", where.c_str(), subject(loss).c_str(),
                         loss.broken.c_str(), loss.brokenCount == 1 ? "it" : "they");
            continue;
        }
        if (loss.brokenKind == BrokenKind::EntriesReadAsZeros) {
            // The entries after the zeros are kept.
            std::fprintf(stderr, "fsprobe: %s%s: %s; what they named is missing\n", where.c_str(),
                         subject(loss).c_str(), loss.broken.c_str());
            continue;
        }
        if (loss.brokenKind == BrokenKind::RecordHeaderDamaged || loss.brokenKind == BrokenKind::UpdateSequenceFails ||
            loss.brokenKind == BrokenKind::NameUnreadable) {
            // A damaged record is read as far as it goes, or by what its
            // folder's index says of it.
            std::fprintf(stderr, "fsprobe: %s%s: %s; it is listed only as far as it could be read\n", where.c_str(),
                         subject(loss).c_str(), loss.broken.c_str());
            continue;
        }
        if (!loss.broken.empty()) {
            // A folder given up at its first cluster lost all it held.
            std::fprintf(stderr, "fsprobe: %s%s: %s; what it held %sis missing\n", where.c_str(),
                         subject(loss).c_str(), loss.broken.c_str(), IsFolderGivenUp(loss) ? "" : "past that ");
            continue;
        }
        // A bitmap holds no file or folder: what is lost is which clusters are in use.
        std::fprintf(stderr, "fsprobe: %s%s: %s from LBA %llu could not be read; %s\n", where.c_str(),
                     subject(loss).c_str(), EnglishCount(loss.sectors, "sector").c_str(),
                     static_cast<unsigned long long>(loss.lba),
                     IsBitmapLoss(loss)                 ? "which clusters are in use there is not known"
                     : loss.sectors == 1 ? "what it held is missing"
                                         : "what they held is missing");
    }
    // A table entry taken as the volume it holds is told once, by the line
    // above: the box's sentence says the same again in other words.
    std::vector<ParseReadLoss> boxed;
    std::copy_if(losses.begin(), losses.end(), std::back_inserter(boxed),
                 [](const ParseReadLoss& loss) { return loss.brokenKind != BrokenKind::TableEntryOddType; });
    const std::string text = ParseReadLossText(boxed);
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos)
            end = text.size();
        std::fprintf(stderr, "fsprobe: %s\n", text.substr(from, end - from).c_str());
        from = end + 1;
    }
    return lost;
}

}  // namespace fsprobe
