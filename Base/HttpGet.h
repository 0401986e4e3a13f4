// The one web read of the program (the update check): an HTTP GET of a
// short UTF-16LE text. Only http and https, also for redirects; at most
// 64 KiB; bounded time-outs.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

constexpr std::size_t kHttpTextMaxBytes = 65536;

// 0 with `text` set to the body (UTF-16LE, a leading byte-order mark
// dropped, cut at its first zero character) as UTF-8; otherwise the error
// number (libcurl's, or the HTTP status when it is not 200) and `text`
// unchanged. A stop request ends the transfer early.
std::uint32_t HttpGetText(const std::string& url, std::string& text, std::stop_token stop = {});
