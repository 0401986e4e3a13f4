/*
 * Fetches a settings text over HTTP and lets it change a fixed set of soft-config keys, then
 * derives update links and an update notice from the result. CheckUpdate drives the chain:
 * FetchWithRetry, then ApplyUpdateText. ApplyUpdateText merges first, because ReadUpdateLinks and
 * the notice parsing read config values that the merge may have just set. A stop token cuts short
 * both the fetch and the waits between tries.
 */
#include "App/UpdateCheck.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "App/ProgramVersion.h"
#include "App/StartUpServices.h"
#include "Base/Config.h"
#include "Base/HttpGet.h"
#include "Base/TextUtil.h"
#include "Platform/Clock.h"

namespace {

// At most five requests. Each failure, the last one included, is followed by a one-second wait
// unless a stop ends it.
constexpr int kFetchTries = 5;
constexpr std::uint32_t kRetrySleepMs = 1000;
constexpr int kLinkCount = 5;

// The keys an answer may set: the notices, the links and the web pages.
constexpr std::string_view kNoticeKeys[] = {"NeedUpdate:", "MustUpdate:", "Link1:", "Link2:", "Link3:",
                                            "Link4:",      "Link5:",      "Advert:"};
// Web pages: their values must be http or https addresses.
constexpr std::string_view kPageKeys[] = {"Web:",        "ProDown:",   "SoftDown:",    "VideoHelp:",
                                          "HelpSoft:",   "HelpParam:", "HelpDeep:",    "HelpDelete:",
                                          "HelpFormat:", "HelpUsbDev:", "HelpRecycle:", "HelpPartLost:",
                                          "HelpFileSel:"};

bool isWebLink(const std::string& link) {
    const std::string lower = AsciiLower(link);
    return (lower.starts_with("http://") && lower.size() > 7) || (lower.starts_with("https://") && lower.size() > 8);
}

bool isPageKey(std::string_view key) {
    for (std::string_view k : kPageKeys)
        if (k == key)
            return true;
    return false;
}

// The value of a block that starts with `full` (the prefix and the key).
std::string blockValue(const std::string& block, const std::string& full) {
    // The caller has already checked that the block starts with `full`, so the substring start is
    // in range.
    std::string value = block.substr(full.size());
    TrimBlanks(value);
    return value;
}

// Sleeps for the wait between tries; false when a stop came first.
bool sleepUnlessStopped(std::stop_token stop, std::uint32_t ms) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    // The predicate is never true and nothing notifies the local variable, so only the timeout or
    // a stop wakes it. The result is true only when the whole wait ran with no stop requested.
    return !cv.wait_for(lock, stop, std::chrono::milliseconds(ms), [] { return false; }) && !stop.stop_requested();
}

}  // namespace

bool UpdateMaySetKey(const std::string& key) {
    for (std::string_view k : kNoticeKeys)
        if (k == key)
            return true;
    return isPageKey(key);
}

bool FetchWithRetry(std::string& text, const std::string& url, std::stop_token stop) {
    if (url.empty())
        return false;
    for (int i = 0; i < kFetchTries && !stop.stop_requested(); ++i) {
        std::string got;
        // An empty body counts as a failure and is retried, just like a non-zero result.
        if (HttpGetText(url, got, stop) == 0 && !got.empty()) {
            text = got;
            return true;
        }
        if (!sleepUnlessStopped(stop, kRetrySleepMs))
            return false;
    }
    return false;
}

void MergeUpdateText(const std::string& text, const std::string& version) {
    std::vector<std::string> blocks;
    SplitParagraphs(text, blocks);
    std::vector<std::string> keys;
    BuildSoftCfgKeyList(keys);
    // Each paragraph is settled by the first key whose common or edition prefix it starts with.
    // When both match, the common name is written. A page key with a non-web value leaves the old
    // setting as it was.
    for (const std::string& block : blocks) {
        for (const std::string& key : keys) {
            const std::string common = "Default-" + key;
            const std::string edition = version.empty() ? std::string() : version + "-" + key;
            const bool isCommon = block.starts_with(common);
            const bool isEdition = !edition.empty() && block.starts_with(edition);
            if (!isCommon && !isEdition)
                continue;
            // A known key decides the block, allowed or not.
            if (UpdateMaySetKey(key)) {
                const std::string full = isCommon ? common : edition;
                const std::string value = blockValue(block, full);
                if (!isPageKey(key) || isWebLink(value))
                    SetCfgValue(SoftCfgTable(), full, value);
            }
            break;
        }
    }
}

void ReadUpdateLinks() {
    std::vector<UpdateLink> links = UpdateLinkList();
    for (int n = 1; n <= kLinkCount; ++n) {
        // Entries have the form link*text. Ones without a web link are dropped, and the rest are
        // appended after the links already listed.
        const std::string value = GetSoftCfg("link" + std::to_string(n) + ":");
        std::string link, text;
        if (!SplitAtStar(value, link, text) || !isWebLink(link))
            continue;
        links.emplace_back(text, link);
    }
    SetUpdateLinkList(std::move(links));
}

bool ParseUpdateValue(const std::string& value, std::string& text, std::string& link, std::uint32_t programBuild) {
    const std::size_t star = value.find('*');
    // The value must be digits*link*text, with one to ten digits. For example,
    // "1234*<link>*<text>" passes when programBuild is below 1234.
    if (star == std::string::npos || star == 0 || star > 10)
        return false;
    std::uint64_t number = 0;
    for (std::size_t i = 0; i < star; ++i) {
        if (value[i] < '0' || value[i] > '9')
            return false;
        number = number * 10 + static_cast<std::uint64_t>(value[i] - '0');
    }
    // Ten digits stay far below the uint64 limit, so the number cannot overflow before the 32-bit
    // check.
    if (number > 0xFFFFFFFFull || number <= programBuild)
        return false;
    std::string after, before;
    SplitAtStar(value.substr(star + 1), after, before);
    if (before.empty() || !isWebLink(after))
        return false;
    text = before;
    link = after;
    return true;
}

void ApplyUpdateText(const std::string& text, const std::string& version) {
    MergeUpdateText(text, version);
    ReadUpdateLinks();
    std::string notice, link;
    int level = 0;
    // MustUpdate is tested first, so a valid level 3 notice wins over a valid NeedUpdate.
    if (ParseUpdateValue(GetSoftCfg("MustUpdate"), notice, link, kProgramBuild))
        level = 3;
    else if (ParseUpdateValue(GetSoftCfg("NeedUpdate"), notice, link, kProgramBuild))
        level = 2;
    if (level != 0)
        SetPendingNotice(level, notice, link);
}

void CheckUpdate(std::stop_token stop) {
    std::string text;
    // The stop check after a successful fetch keeps a late stop from applying the fetched text.
    if (!FetchWithRetry(text, GetSoftCfg("WebParam"), stop) || stop.stop_requested())
        return;
    ApplyUpdateText(text, GetBaseCfg("Version"));
}
