// The update check of the start-up thread: one short text fetched from the
// configured address ("WebParam") may override a few package values for
// this run (the update notices, the end dialog's links and the web pages),
// and from them come the links of the end dialog and the pending update
// notice. Nothing is stored on disk. Switches, names and paths of the
// package are never taken from the answer, and only http and https links
// are kept.
#pragma once

#include <cstdint>
#include <stop_token>
#include <string>

// The whole check: fetch, merge, links, notice. Returns early on a stop.
void CheckUpdate(std::stop_token stop = {});
// Up to five tries of the web read, a second apart after each empty
// answer; true as soon as one gives a text.
bool FetchWithRetry(std::string& text, const std::string& url, std::stop_token stop = {});
// Merges the text, reads the links and sets the notice.
void ApplyUpdateText(const std::string& text, const std::string& version);
// Each "<p>...</p>" block that starts with "Default-" or the edition
// ("version-") and a key the answer may set stores its value.
void MergeUpdateText(const std::string& text, const std::string& version);
// Appends "Link1:" to "Link5:" (text*link) to the end dialog's list.
void ReadUpdateLinks();
// "build*text*link": true when the build (plain digits) is above this
// program's, and text and an http(s) link are not empty.
bool ParseUpdateValue(const std::string& value, std::string& text, std::string& link,
                      std::uint32_t programBuild);
// True when the key (as in the package's key list, with ':') may be set
// by an update answer.
bool UpdateMaySetKey(const std::string& key);
