/*
 * Keeps process-wide application values in file-scope storage. The text values are read and
 * written only under one shared mutex, and each read hands back a copy; the single-character mark
 * and the two flags are atomics that need no lock.
 */
#include "Base/AppState.h"

#include <mutex>

namespace app_state {
namespace {

std::mutex mutex;
std::string machine;
std::string channel;
std::string startUpId;
std::string systemVersion = "6.1.64";
std::atomic<char16_t> deletedMark{u'!'};
std::atomic<bool> joinImprove{false};
std::atomic<bool> ending{false};

// Returns a copy taken under the lock, so a caller never keeps a reference into a string that
// another thread may be replacing.
std::string get(const std::string& s) {
    std::lock_guard lock(mutex);
    return s;
}
void put(std::string& s, const std::string& v) {
    std::lock_guard lock(mutex);
    s = v;
}

}  // namespace

std::string machineId() { return get(machine); }
void setMachineId(const std::string& id) { put(machine, id); }
std::string channelCode() { return get(channel); }
void setChannelCode(const std::string& code) { put(channel, code); }
std::string startUpIdText() { return get(startUpId); }
void setStartUpIdText(const std::string& text) { put(startUpId, text); }
std::string systemVersionText() { return get(systemVersion); }
void setSystemVersionText(const std::string& text) { put(systemVersion, text); }
char16_t deletedNameMark() { return deletedMark.load(); }
void setDeletedNameMark(char16_t mark) { deletedMark.store(mark); }
bool joinImproveFlag() { return joinImprove.load(); }
void setJoinImproveFlag(bool on) { joinImprove.store(on); }
bool programEnding() { return ending.load(); }
void setProgramEnding(bool on) { ending.store(on); }

}  // namespace app_state
