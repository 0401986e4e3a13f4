// The report client against a TCP server on 127.0.0.1 that keeps the bytes
// of every connection: the packets byte for byte, the filter, the first
// code-1 rule, the queue's order, and servers that are not there.
#include "Base/ReportClient.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "Base/AppState.h"
#include "Base/LangText.h"
#include "tests/support/FakeAppServices.h"
#include "tests/support/LocalServer.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<std::byte> fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::byte> out(s.size());
    std::memcpy(out.data(), s.data(), s.size());
    return out;
}

std::string field(const std::vector<std::byte>& p, std::size_t off, std::size_t size) {
    std::string s(reinterpret_cast<const char*>(p.data()) + off, size);
    return s.substr(0, s.find('\0'));
}

class ReportClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        out = fs::temp_directory_path() / ("reports-" + std::to_string(::getpid()));
        fs::create_directories(out);
        server = std::make_unique<testing_support::LocalServer>(
            std::vector<std::string>{"tcp", out.string(), "--limit", "60"});
        ASSERT_NE(server->port(), 0) << "no python3 to run the test server";
        SetReportServer({"127.0.0.1", "", server->port(), 2000ms});
        SetReportVersionText("1.2.3");
        app_state::setMachineId("0000ABCD00001111-_-SN-1");
        app_state::setJoinImproveFlag(false);
        ResetReportDeliveredForTests();
        ClearReportQueue();
    }
    void TearDown() override {
        server.reset();
        SetReportServer({});
        app_state::setMachineId("");
        fs::remove_all(out);
    }
    // The packets the server kept, in order, once `count` have arrived.
    std::vector<std::vector<std::byte>> received(std::size_t count) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        std::vector<std::vector<std::byte>> packets;
        while (std::chrono::steady_clock::now() < end) {
            packets.clear();
            for (std::size_t i = 0;; ++i) {
                char name[16];
                std::snprintf(name, sizeof name, "%03zu.bin", i);
                if (!fs::exists(out / name))
                    break;
                packets.push_back(fileBytes(out / name));
            }
            if (packets.size() >= count)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return packets;
    }
    fs::path out;
    std::unique_ptr<testing_support::LocalServer> server;
    testing_support::FakeAppServices app;
};

TEST_F(ReportClientTest, PacketsArriveByteForByte) {
    ReportClient client;
    struct Case {
        std::uint32_t code;
        std::string text;
        std::string expected;
    };
    const std::string longText(2000, 'x');
    const std::vector<Case> cases = {
        {0, "start", "start --1.2.3"},
        {3, "", ""},                                      // empty stays empty, no suffix
        {27, longText, std::string(1024, 'x')},           // cut, the suffix lost with the end
        {19, "中文 text", "\xD6\xD0\xCE\xC4 text --1.2.3"},  // CP936 under a Chinese locale, else '?'
    };
    for (const Case& c : cases)
        client.send(c.code, c.text, false);
    const auto packets = received(cases.size());
    ASSERT_EQ(packets.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& p = packets[i];
        ASSERT_EQ(p.size(), kReportPacketBytes);
        EXPECT_EQ(field(p, 0, 4), "QZM ");
        EXPECT_EQ(leAt<std::uint32_t>(p, 4), kReportPacketBytes);
        EXPECT_EQ(static_cast<int>(p[8]), 1);
        EXPECT_EQ(static_cast<int>(p[9]), 1);
        EXPECT_EQ(leAt<std::uint32_t>(p, 10), cases[i].code);
        EXPECT_EQ(field(p, 14, 65), "0000ABCD00001111-_-SN-1");
        const std::string text = field(p, 79, 1025);
        if (i == 3 && text.find('?') != std::string::npos)
            EXPECT_EQ(text, "?? text --1.2.3");  // not a Chinese locale here
        else
            EXPECT_EQ(text, cases[i].expected);
        EXPECT_EQ(p.back(), std::byte{0});  // the text field keeps its terminator
    }
    EXPECT_TRUE(ReportDelivered());
}

TEST_F(ReportClientTest, FilterFirstEndRuleAndMissingIdentity) {
    ReportClient client;
    client.send(1, "end before anything arrived", false);  // refused: nothing reached the server yet
    client.send(22, "Scan minute: 3", false);               // not without the opt-in
    client.send(27, "Need expert", false);
    client.send(1, "end", false);                            // now one has arrived
    app_state::setJoinImproveFlag(true);
    client.send(22, "Scan minute: 4", false);
    app_state::setMachineId("");
    client.send(27, "no identity: nothing", false);
    const auto packets = received(3);
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(received(3).size(), 3u);
    EXPECT_EQ(leAt<std::uint32_t>(packets[0], 10), 27u);
    EXPECT_EQ(leAt<std::uint32_t>(packets[1], 10), 1u);
    EXPECT_EQ(field(packets[1], 79, 1025), "end --1.2.3");
    EXPECT_EQ(leAt<std::uint32_t>(packets[2], 10), 22u);
}

TEST_F(ReportClientTest, TenQueuedPacketsArriveInOrderOverTenConnections) {
    ReportClient client;
    for (int i = 0; i < 10; ++i)
        client.send(3, "n" + std::to_string(i), true);
    const auto packets = received(10);
    ASSERT_EQ(packets.size(), 10u);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(field(packets[i], 79, 1025), "n" + std::to_string(i) + " --1.2.3");
}

TEST_F(ReportClientTest, PacketsQueuedFromManyThreadsAllArriveWhole) {
    // Workers report while the queue worker sends and the client is torn
    // down behind them (run under TSan too): every packet arrives once,
    // each thread's in its own order.
    {
        ReportClient client;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&client, t] {
                for (int i = 0; i < 5; ++i)
                    client.send(3, "t" + std::to_string(t) + "-" + std::to_string(i), true);
            });
        for (std::thread& t : threads)
            t.join();
        const auto packets = received(20);
        ASSERT_EQ(packets.size(), 20u);
        std::map<int, int> next;
        for (const auto& p : packets) {
            const std::string text = field(p, 79, 1025);
            ASSERT_EQ(text.size(), std::string("t0-0 --1.2.3").size()) << text;
            const int t = text[1] - '0', i = text[3] - '0';
            EXPECT_EQ(i, next[t]++) << text;
        }
    }
}

TEST_F(ReportClientTest, ServersThatAreNotThere) {
    ReportClient client;
    const ReportPacket packet = BuildReportPacket(0, "id", "x");
    // Empty address (the build's default): nothing sent, nothing shown.
    SetReportServer({"", "", server->port(), 2000ms});
    EXPECT_FALSE(SendReportPacket(packet));
    // A port nobody listens on: false at once.
    server->stop();
    SetReportServer({"127.0.0.1", "", server->port(), 2000ms});
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(SendReportPacket(packet));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(app.messageBoxes().empty());
    EXPECT_FALSE(ReportDelivered());
    // A queued packet to a dead server is dropped after its attempt; the
    // worker's stop is bounded.
    client.send(0, "dropped", true);
    start = std::chrono::steady_clock::now();
    client.requestStop();
    EXPECT_TRUE(client.joinUntil(std::chrono::steady_clock::now() + 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    // A built-in address that is no IPv4 text is the one failure shown.
    SetLangText("ServerIpErr", "bad server address");
    SetReportServer({"report.example", "", 7000, 2000ms});
    EXPECT_FALSE(SendReportPacket(packet));
    ASSERT_EQ(app.messageBoxes().size(), 1u);
    EXPECT_EQ(app.messageBoxes()[0].text, "bad server address");
    ClearLangTexts();
}

}  // namespace
