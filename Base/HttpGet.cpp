/*
 * Fetches a short UTF-16LE text over http or https with libcurl and returns it as UTF-8. Each call
 * sets up one easy handle whose two callbacks share a Body on the caller's stack: collect gathers
 * the bytes and progress polls the stop token. After the transfer, the size flag is checked first,
 * then the libcurl result, then the HTTP status, and only a 200 body is decoded.
 */
#include "Base/HttpGet.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

#include "Base/TextUtil.h"

namespace {

constexpr long kConnectTimeoutMs = 30000;
constexpr long kTransferTimeoutMs = 60000;
constexpr long kMaxRedirects = 5;
constexpr std::uint32_t kTooLong = 100000;  // not a libcurl number

struct Body {
    std::string bytes;
    bool tooLong = false;
    std::stop_token stop;
};

// Returning fewer bytes than offered makes libcurl end the transfer with a write error. Example:
// with 65000 bytes held, a 1000-byte chunk gives 66000 > 65536, so nothing is appended.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<Body*>(user);
    const std::size_t n = size * count;
    if (body->bytes.size() + n > kHttpTextMaxBytes) {
        body->tooLong = true;
        return 0;  // ends the transfer
    }
    body->bytes.append(data, n);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A nonzero return makes libcurl abort the transfer, so a stop request takes effect at the
    // next progress call.
    return static_cast<Body*>(user)->stop.stop_requested() ? 1 : 0;
}

void initOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlCloser {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::uint32_t HttpGetText(const std::string& url, std::string& text, std::stop_token stop) {
    initOnce();
    std::unique_ptr<CURL, CurlCloser> curl(curl_easy_init());
    if (!curl)
        return CURLE_FAILED_INIT;
    Body body;
    body.stop = stop;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, kTransferTimeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // The system's proxy settings hold, except for this machine itself.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    // Lets libcurl refuse a body whose announced size is over the limit before any of it arrives;
    // collect still bounds bodies sent without a stated size.
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kHttpTextMaxBytes));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &body);
    // Progress callbacks are off by default; without this, stop requests would go unseen.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    const CURLcode result = curl_easy_perform(c);
    // Checked before result, since a body cut off by collect also shows up as a libcurl write
    // error.
    if (body.tooLong)
        return kTooLong;
    if (result != CURLE_OK)
        return static_cast<std::uint32_t>(result);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    // A status of 0, meaning no response code, becomes 1, so this error is never read as success.
    if (status != 200)
        return static_cast<std::uint32_t>(status > 0 ? status : 1);
    std::u16string wide;
    // Bytes are taken as little-endian pairs; an odd last byte is dropped.
    for (std::size_t i = 0; i + 1 < body.bytes.size(); i += 2) {
        const auto unit = static_cast<char16_t>(static_cast<unsigned char>(body.bytes[i]) |
                                                (static_cast<unsigned char>(body.bytes[i + 1]) << 8));
        if (unit == 0)
            break;
        wide += unit;
    }
    if (!wide.empty() && wide.front() == u'\xFEFF')
        wide.erase(0, 1);
    text = utf16ToUtf8(wide);
    return 0;
}
