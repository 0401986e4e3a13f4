// The report client: usage and failure events as fixed 1104-byte packets,
// one TCP connection each, to the report server, sent at once or through
// a queue served by one worker thread. A filter lets only a few event codes
// through unless the user agreed to send usage reports. The server
// addresses are build settings, empty by default: without one nothing is
// sent and nothing is shown.
#pragma once

#include <array>
#include <chrono>
#include <stop_token>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Bytes.h"
#include "Base/Report.h"
#include "Platform/BoundedThread.h"

constexpr std::size_t kReportPacketBytes = 1104;
constexpr std::size_t kReportIdOffset = 14;
constexpr std::size_t kReportIdBytes = 65;
constexpr std::size_t kReportTextOffset = 79;
constexpr std::size_t kReportTextMaxBytes = 1024;
constexpr std::size_t kReportReplyMaxBytes = 100;
constexpr std::uint16_t kReportPort = 7000;
constexpr std::uint8_t kReportKindEvent = 1;
constexpr std::uint8_t kReportKindUpload = 2;

// The wire form: "QZM ", u32 length 1104, kind 1, version 1, u32 code, the
// machine identifier (65 bytes) and the text (1025 bytes), both ANSI,
// zero-terminated and zero-filled.
using ReportPacket = std::array<std::byte, kReportPacketBytes>;

struct ReportServer {
    std::string address;         // IPv4 text; empty: reports go nowhere
    std::string fennickAddress;  // the "Fennick" brand's server
    std::uint16_t port = kReportPort;
    // Bounds every exchange: a dead server costs at most this per packet.
    std::chrono::milliseconds timeout{5000};
};
// The build's settings until replaced.
ReportServer GetReportServer();
void SetReportServer(const ReportServer& server);

// The version text appended to event texts (" --" and it).
void SetReportVersionText(const std::string& version);
// Empty stays empty; else the text, " --" and the version, in the ANSI code
// page, cut to 1024 bytes.
std::string FormatReportText(const std::string& text);
ReportPacket BuildReportPacket(std::uint32_t code, const std::string& machineId, const std::string& text);

// The opt-in lets everything through; else kind 2 (uploads) and kind 1 with
// the codes 0, 1, 3, 18, 19 and 27.
bool PassesReportFilter(ByteView packet);

// One TCP exchange with the server: the whole packet is sent or the result
// is false. A code-1 report goes out only once an earlier packet of the run
// reached the server. `reply` (when given) gets what the server answers,
// at most 100 bytes.
bool SendReportPacket(ByteView packet, std::vector<std::byte>* reply = nullptr);
// True once any packet of this run reached the server whole.
bool ReportDelivered();
// A new run as far as ReportDelivered goes (tests).
void ResetReportDeliveredForTests();

// A resolved server for a path that must not allocate (the crash watcher).
struct ReportTarget {
    std::uint32_t ipv4 = 0;  // network order; 0: no server
    std::uint16_t port = kReportPort;
    std::chrono::milliseconds timeout{5000};
};
// The server that SendReportPacket would use now; false without one.
bool ResolveReportTarget(ReportTarget& target);
// One exchange without the filter or any allocation: the packet whole, or false.
bool SendReportBytes(const ReportTarget& target, ByteView packet);

// Copies the packet into the queue and wakes the worker.
void QueueReportPacket(ByteView packet);
// Drops what is still queued.
void ClearReportQueue();
std::size_t ReportQueueLength();

// The worker: sends queued packets in order until asked to stop; what is
// still queued then is dropped.
void ReportQueueThread(std::stop_token stop);

// The program's report sink: SendReportEvent builds packets for it. Starts
// the queue worker; the destructor stops and joins it (each send is
// bounded by the server timeout).
class ReportClient : public IReportSink {
public:
    ReportClient();
    ~ReportClient() override;
    ReportClient(const ReportClient&) = delete;
    ReportClient& operator=(const ReportClient&) = delete;

    void send(std::uint32_t code, const std::string& text, bool queued) override;
    void requestStop();
    // False when the worker has not ended by the deadline.
    bool joinUntil(std::chrono::steady_clock::time_point deadline);

private:
    platform::BoundedThread worker_;
};

// The process's report client, made (and its worker started) on first use;
// installed as the report sink unless another sink is in place.
ReportClient& InstallReportClient();
// The report services of the program: the machine identifier (computed
// when none is set yet) and the report client.
void InstallReportServices();
