/*
 * Builds and opens browser addresses, passing on only those IsOpenableUrl accepts, plus a chat
 * link assembled here from digits alone.
 */
#include "CkCtrl/OpenUrl.h"

#include <algorithm>

#include "Base/PathUtil.h"
#include "Platform/Ui/UrlOpener.h"

bool IsUrlToOpen(const std::string& address) { return IsOpenableUrl(address, false); }

bool OpenUrl(const std::string& address) {
    if (!IsOpenableUrl(address, false))
        return false;
    // A second gate: the address must also parse in QUrl's strict mode before the platform opener
    // gets it.
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    return platform::ui::urlOpener().openUrl(url);
}

namespace {

// The maker's web domain the chat link names as its site.
constexpr const char* kMakerDomain = "www.diskrecovery.example";

bool IsHttpAddress(const std::string& address) { return IsOpenableUrl(address, false); }

// One to 20 characters, each an ASCII digit.
bool AllDigits(const std::string& text) {
    return !text.empty() && text.size() <= 20 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// An accepted web address is returned unchanged, and a digits-only value is placed into the chat
// link's query. Anything else, an empty value included, gives an empty result.
std::string ConsultLink(const std::string& qq) {
    if (IsHttpAddress(qq))
        return qq;
    if (AllDigits(qq))
        return "tencent://message/?uin=" + qq + "&Site=" + kMakerDomain + "&Menu=yes";
    return {};
}

bool OpenConsultLink(const std::string& qq) {
    const std::string link = ConsultLink(qq);
    if (link.empty())
        return false;
    // Web addresses go through OpenUrl's checks. The chat link is not a web address, so here it is
    // only parsed strictly before being opened.
    if (IsHttpAddress(link))
        return OpenUrl(link);
    // The chat link: built above from digits only.
    const QUrl url(QString::fromStdString(link), QUrl::StrictMode);
    return url.isValid() && platform::ui::urlOpener().openUrl(url);
}

std::string HelpPageUrl(const std::string& web, const std::string& page) {
    if (!IsHttpAddress(web))
        return {};
    // Trailing slashes come off the address and leading ones off the page. A base ending in two
    // slashes and a page of "/faq" therefore still join with one slash, and an empty page leaves
    // the base with one trailing slash.
    std::string base = web;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    std::size_t first = 0;
    while (first < page.size() && page[first] == '/')
        ++first;
    return base + "/" + page.substr(first);
}
