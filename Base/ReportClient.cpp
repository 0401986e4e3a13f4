/*
 * Builds fixed-size report packets, filters them by the usage opt-in and sends each one over its
 * own non-blocking TCP connection bounded by the server timeout. A packet goes out either at once
 * through SendReportPacket or through a FIFO queue. ReportQueueThread drains that queue and is
 * woken by an auto-reset event. The server settings and the version text share one mutex, and the
 * queue has its own lock. A process-wide flag records that some packet went out whole, and that
 * flag gates the program-end event.
 */
#include "Base/ReportClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

#include "Base/AppServices.h"
#include "Base/AppState.h"
#include "Base/LangText.h"
#include "Base/MachineId.h"
#include "Base/Registry.h"
#include "Platform/AutoResetEvent.h"
#include "Platform/CodePage.h"

#ifndef REPORT_SERVER_ADDRESS
// With an empty address SendReportPacket returns false before any connection is made.
#define REPORT_SERVER_ADDRESS ""
#endif
#ifndef REPORT_SERVER_ADDRESS_FENNICK
#define REPORT_SERVER_ADDRESS_FENNICK ""
#endif

namespace {

constexpr std::uint32_t kCodeProgramEnd = 1;
// Event codes that pass without the opt-in.
constexpr std::uint32_t kPassingCodes[] = {0, 1, 3, 18, 19, 27};

std::mutex serverMutex;
ReportServer server{REPORT_SERVER_ADDRESS, REPORT_SERVER_ADDRESS_FENNICK, kReportPort, std::chrono::milliseconds(5000)};
std::string versionText;

// Set by exchange once a whole packet was sent; only the test reset clears it.
std::atomic<bool> delivered{false};

std::mutex ReportQueueLock;
std::deque<std::vector<std::byte>> ReportQueue;
platform::AutoResetEvent ReportQueueEvent;

// Stores the value little-endian: 1104 (0x450) is written as 50 04 00 00.
void putLe32(std::byte* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::byte>(v >> (8 * i));
}

// The text in the ANSI code page; a character without a form there
// becomes '?', so that a report is never lost over one character.
std::string toAnsi(const std::string& utf8) {
    // The code-page conversion is tried first, and the fallback below runs only when it fails.
    if (auto ansi = platform::utf8ToAnsi(utf8))
        return *ansi;
    std::string out;
    for (char c : utf8) {
        const auto b = static_cast<unsigned char>(c);
        // ASCII bytes are kept, each lead byte (0xC0 and up) becomes one '?', and continuation
        // bytes (0x80 to 0xBF) are dropped. For example, C3 A9 21 becomes "?!".
        if (b < 0x80)
            out += c;
        else if (b >= 0xC0)
            out += '?';  // one per character; its continuation bytes go
    }
    return out;
}

class Socket {
public:
    // The socket is non-blocking from the start, so that connect and send can be bounded by poll.
    Socket() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Waits for the socket to be ready for `events` until the deadline.
bool waitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is recomputed on each round, so an EINTR retry never stretches the
        // deadline.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0)
            return false;
        pollfd p{fd, events, 0};
        const int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        // POLLHUP and POLLERR count as ready, so the caller's next step sees the error instead of
        // waiting it out.
        return n > 0 && (p.revents & (events | POLLHUP | POLLERR)) != 0;
    }
}

bool exchange(const ReportTarget& target, ByteView packet, std::vector<std::byte>* reply) {
    Socket sock;
    if (sock.fd() < 0)
        return false;
    const auto deadline = std::chrono::steady_clock::now() + target.timeout;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(target.port);
    to.sin_addr.s_addr = target.ipv4;
    // A non-blocking connect normally fails with EINPROGRESS. Its result is then read through
    // SO_ERROR once the socket becomes writable.
    if (::connect(sock.fd(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS || !waitReady(sock.fd(), POLLOUT, deadline))
            return false;
        int error = 0;
        socklen_t len = sizeof error;
        if (::getsockopt(sock.fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0)
            return false;
    }
    std::size_t sent = 0;
    while (sent < packet.size()) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE.
        const ssize_t n = ::send(sock.fd(), packet.data() + sent, packet.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A full send buffer waits for space against the same deadline that bounded the connect.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && waitReady(sock.fd(), POLLOUT, deadline))
            continue;
        return false;
    }
    // Set before any reply is read, so a packet counts as delivered even when no answer comes.
    delivered = true;
    if (reply) {
        reply->clear();
        std::byte buffer[kReportReplyMaxBytes];
        // One recv is made, so only the first part of a split reply is kept, at most 100 bytes.
        if (waitReady(sock.fd(), POLLIN, deadline)) {
            const ssize_t n = ::recv(sock.fd(), buffer, sizeof buffer, 0);
            if (n > 0)
                reply->assign(buffer, buffer + n);
        }
    }
    // A missing or empty reply still gives true, with reply left empty.
    return true;
}

}  // namespace

ReportServer GetReportServer() {
    std::lock_guard lock(serverMutex);
    return server;
}

void SetReportServer(const ReportServer& s) {
    std::lock_guard lock(serverMutex);
    server = s;
}

void SetReportVersionText(const std::string& version) {
    std::lock_guard lock(serverMutex);
    versionText = version;
}

std::string FormatReportText(const std::string& text) {
    // Empty text stays empty, so the version is never sent on its own.
    if (text.empty())
        return {};
    std::string version;
    {
        std::lock_guard lock(serverMutex);
        version = versionText;
    }
    // Example: "Start" with version "5.1" becomes "Start --5.1". The cut to 1024 bytes is made on
    // the converted text.
    std::string ansi = toAnsi(text + " --" + version);
    if (ansi.size() > kReportTextMaxBytes)
        ansi.resize(kReportTextMaxBytes);
    return ansi;
}

ReportPacket BuildReportPacket(std::uint32_t code, const std::string& machineId, const std::string& text) {
    ReportPacket p{};
    std::memcpy(p.data(), "QZM ", 4);
    // The length field holds the size of the whole packet, 1104 bytes.
    putLe32(p.data() + 4, kReportPacketBytes);
    p[8] = std::byte{kReportKindEvent};
    p[9] = std::byte{1};
    putLe32(p.data() + 10, code);
    const std::string id = toAnsi(machineId);
    // At most 64 identifier bytes are copied, so the zero-filled 65-byte field always ends in a
    // terminator.
    std::memcpy(p.data() + kReportIdOffset, id.data(), std::min(id.size(), kReportIdBytes - 1));
    const std::string body = FormatReportText(text);
    // The text field runs from offset 79 to 1103, which is 1025 bytes. Copying at most 1024 keeps
    // its last byte zero.
    std::memcpy(p.data() + kReportTextOffset, body.data(), std::min(body.size(), kReportTextMaxBytes));
    return p;
}

bool PassesReportFilter(ByteView packet) {
    // 14 bytes reach the end of the code field, which starts at offset 10.
    if (packet.size() < 14)
        return false;
    if (app_state::joinImproveFlag())
        return true;
    const auto kind = static_cast<std::uint8_t>(packet[8]);
    // Kind 0 passes like an upload. Without the opt-in, any kind other than 0, 1 or 2 is refused.
    if (kind == 0 || kind == kReportKindUpload)
        return true;
    if (kind != kReportKindEvent)
        return false;
    const std::uint32_t code = leAt<std::uint32_t>(packet, 10);
    for (std::uint32_t c : kPassingCodes)
        if (c == code)
            return true;
    return false;
}

bool SendReportPacket(ByteView packet, std::vector<std::byte>* reply) {
    if (packet.size() < 4 || !PassesReportFilter(packet))
        return false;
    // A program-end event is dropped until an earlier packet of this run has reached the server.
    if (static_cast<std::uint8_t>(packet[8]) == kReportKindEvent &&
        leAt<std::uint32_t>(packet, 10) == kCodeProgramEnd && !delivered.load())
        return false;
    const ReportServer srv = GetReportServer();
    // The brand chooses between the two addresses anew on each send.
    const std::string& address = IsFennickBrand() ? srv.fennickAddress : srv.address;
    if (address.empty())
        return false;
    in_addr ip{};
    // An address that is not dotted IPv4 text shows a message to the user on every attempt.
    if (::inet_pton(AF_INET, address.c_str(), &ip) != 1) {
        appServices().ShowMessageDlg(GetLangText("ServerIpErr"), "", "");
        return false;
    }
    return exchange({ip.s_addr, srv.port, srv.timeout}, packet, reply);
}

bool ResolveReportTarget(ReportTarget& target) {
    const ReportServer srv = GetReportServer();
    const std::string& address = IsFennickBrand() ? srv.fennickAddress : srv.address;
    in_addr ip{};
    if (address.empty() || ::inet_pton(AF_INET, address.c_str(), &ip) != 1)
        return false;
    target = {ip.s_addr, srv.port, srv.timeout};
    return true;
}

bool SendReportBytes(const ReportTarget& target, ByteView packet) {
    // An ipv4 of 0 means that no server was resolved.
    return target.ipv4 != 0 && exchange(target, packet, nullptr);
}

bool ReportDelivered() { return delivered.load(); }
void ResetReportDeliveredForTests() { delivered = false; }

void QueueReportPacket(ByteView packet) {
    {
        std::lock_guard lock(ReportQueueLock);
        // The bytes are copied into the queue, so the caller's buffer may go away at once.
        ReportQueue.emplace_back(packet.begin(), packet.end());
    }
    ReportQueueEvent.set();
}

void ClearReportQueue() {
    std::lock_guard lock(ReportQueueLock);
    ReportQueue.clear();
}

std::size_t ReportQueueLength() {
    std::lock_guard lock(ReportQueueLock);
    return ReportQueue.size();
}

void ReportQueueThread(std::stop_token stop) {
    // The stop callback sets the event, so a worker blocked in wait() wakes and sees the stop
    // request.
    std::stop_callback wake(stop, [] { ReportQueueEvent.set(); });
    while (!stop.stop_requested()) {
        std::vector<std::byte> packet;
        {
            std::lock_guard lock(ReportQueueLock);
            if (!ReportQueue.empty()) {
                packet = std::move(ReportQueue.front());
                ReportQueue.pop_front();
            }
        }
        if (packet.empty()) {
            ReportQueueEvent.wait();
            continue;
        }
        // The result is ignored: a filtered or failed packet is dropped and not retried.
        SendReportPacket(packet);
    }
    // Whatever is still queued when the stop is seen is dropped.
    ClearReportQueue();
}

ReportClient::ReportClient() { worker_.start(ReportQueueThread); }

ReportClient::~ReportClient() {
    // The client uninstalls itself first so that no new event reaches it while it is torn down.
    // Another sink that is installed is left in place.
    setReportSinkIf(this, nullptr);
    requestStop();
    // The wait allows for one exchange in progress, which the timeout bounds, plus one second.
    joinUntil(std::chrono::steady_clock::now() + GetReportServer().timeout + std::chrono::seconds(1));
}

void ReportClient::send(std::uint32_t code, const std::string& text, bool queued) {
    const std::string id = app_state::machineId();
    // Without a machine identifier nothing is built or sent.
    if (id.empty())
        return;
    const ReportPacket packet = BuildReportPacket(code, id, text);
    if (queued)
        QueueReportPacket(packet);
    else
        SendReportPacket(packet);
}

void ReportClient::requestStop() { worker_.requestStop(); }

bool ReportClient::joinUntil(std::chrono::steady_clock::time_point deadline) { return worker_.joinUntil(deadline); }

ReportClient& InstallReportClient() {
    // A function-local static is built once, safely across threads, and destroyed at normal exit,
    // which runs the destructor that stops the worker.
    static ReportClient client;
    // The client is installed only when no sink is set, so a sink already in place, such as a
    // test's recording sink, stays.
    setReportSinkIf(nullptr, &client);
    return client;
}

void InstallReportServices() {
    // The identifier is computed only when none is set yet, and an identifier already set is kept.
    if (app_state::machineId().empty()) {
        std::string id;
        GetMachineId(id);
        app_state::setMachineId(id);
    }
    InstallReportClient();
}
