// A run of notification files through the real watcher while the gateway
// simulator answers slowly, stalls, drops connections and answers 5xx: every
// file's result line must say what its send gave, and the watcher must go on
// serving afterwards.
#include "app/dispatch/folder_watcher.h"
#include "app/gateway/gateway_client.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/e2e/sim_process.h"
#include "tests/stress/notification_files.h"
#include "tests/support/loopback_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr auto kSendTimeout = 1000ms;
const std::string kDetected = "\U0001F195 XML File Detected: ";

// What the simulator does with a stretch of consecutive sends.
struct Stretch {
    const char* what;
    int count;
    SimJson fault;  // null: answered normally
    // The status the result line must carry, and for a failure the text
    // after "Error sending text: " or "Error sending media: " (only its
    // beginning where `exact` is false).
    int status;
    std::function<std::string(const std::string& url)> description;
    bool exact = true;
};

// The simulator's fault answer says "simulated fault"; the result carries it
// as the gateway's reason.
std::string reason_for(const std::string& url, int status, const char* reason) {
    return std::to_string(status) + " Server Error: " + reason + " for url: " + url + " \u2013 simulated fault";
}

const std::vector<Stretch>& fault_plan() {
    static const std::vector<Stretch> plan = [] {
        const auto none = [](const std::string&) { return std::string(); };
        const auto server_error = [](int status, const char* reason) {
            return [status, reason](const std::string& url) { return reason_for(url, status, reason); };
        };
        return std::vector<Stretch>{
            {"answered at once", 8, nullptr, 201, none},
            {"answered slowly", 6, {{"delay_ms", 300}}, 201, none},
            // Held well past the send time-out; a send that waited for the
            // answer would log 201 instead.
            {"stalled",
             4,
             {{"stall", true}, {"stall_ms", 4000}},
             500,
             [](const std::string& url) {
                 return "Read timed out: no data for " + std::to_string(kSendTimeout.count()) + " ms from " + url;
             }},
            // The answer's head announces more body than comes.
            {"dropped half-way",
             6,
             {{"drop", true}},
             500,
             [](const std::string&) { return std::string("transfer closed with "); },
             false},
            {"500", 4, {{"status", 500}}, 500, server_error(500, "Internal Server Error")},
            {"502", 4, {{"status", 502}}, 502, server_error(502, "Bad Gateway")},
            {"503", 4, {{"status", 503}}, 503, server_error(503, "Service Unavailable")},
            {"answered at once after the faults", 14, nullptr, 201, none},
        };
    }();
    return plan;
}

std::string text_of(int k) {
    return "fault run " + std::to_string(k);
}

// The run is made of text messages, or of document messages whose file is
// read and carried along with each send.
struct Mode {
    const char* name;
    const char* endpoint;
    const char* kind;  // as in "Sending <kind> message to: " and "Sent <kind> to "
    const char* error_prefix;
};

const Mode kModes[] = {
    {"text", "sendText", "text", "Error sending text: "},
    {"media", "sendFile", "media", "Error sending media: "},
};

class GatewayFaults : public DispatchTest, public ::testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        sim = std::make_unique<SimProcess>(work.path() / "sim", std::vector<std::string>{"--session", "sess=WORKING"});
        Config config;
        config.set({"whatsapp", "base_url"}, sim->base_url());
        config.set({"whatsapp", "api_key"}, SIM_API_KEY);
        config.set({"directory", "watch_directories"}, folder.path().string());
        GatewayTimeouts timeouts;
        timeouts.send = kSendTimeout;
        set_gateway_timeouts(timeouts);
    }
    void TearDown() override {
        stop_watch_directory();
        set_gateway_timeouts({});
        DispatchTest::TearDown();
    }

    fs::path create(int k) {
        char name[32];
        std::snprintf(name, sizeof name, "fault-%02d.xml", k);
        const fs::path path = folder.path() / name;
        std::string content = text_notification(k, text_of(k));
        if (std::string(GetParam().kind) == "media") {
            content.insert(content.size() - 4, "<PATH>" + document().string() + "</PATH>");
        }
        create_whole(path, content);
        return path;
    }

    fs::path document() const { return work.path() / "INV-1.pdf"; }

    // Waits (bounded) until `count` result lines are in the log.
    bool wait_for_results(std::size_t count, std::chrono::seconds limit) {
        return eventually([&] { return result_lines().size() >= count; }, limit);
    }

    std::vector<std::string> result_lines() {
        std::vector<std::string> out;
        for (const auto& line : log->lines()) {
            // A success has its tick, a failure the failure mark.
            if (line.rfind("\u2705 Sent ", 0) == 0 || line.rfind("\u274C Sent ", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // The simulator's message ids by the text they carried.
    std::map<std::string, std::string> accepted_ids() {
        std::map<std::string, std::string> ids;
        for (const auto& message : sim->messages()) {
            ids[message["text"].get<std::string>()] = message["id"].get<std::string>();
        }
        return ids;
    }

    TempDir work;
    TempDir folder;
    std::unique_ptr<SimProcess> sim;
};

TEST_P(GatewayFaults, every_result_line_follows_its_send_result_and_the_watcher_serves_on) {
    const Mode& mode = GetParam();
    write_file(document(), "%PDF-1.4\n" + std::string(4000, 'x') + "\n%%EOF\n");
    std::vector<const Stretch*> plan_of_file;
    for (const auto& stretch : fault_plan()) {
        if (!stretch.fault.is_null()) {
            SimJson fault = stretch.fault;
            fault["endpoint"] = mode.endpoint;
            fault["times"] = stretch.count;
            sim->add_fault(fault);
        } else if (&stretch == &fault_plan().front()) {
            // Lets the first stretch through untouched, so the later faults
            // fall on the sends they are meant for.
            sim->add_fault({{"endpoint", mode.endpoint}, {"times", stretch.count}});
        }
        plan_of_file.insert(plan_of_file.end(), static_cast<std::size_t>(stretch.count), &stretch);
    }
    const int files = static_cast<int>(plan_of_file.size());
    ASSERT_EQ(files, 50);

    start_watch_directory({5ms, 5000ms});
    ASSERT_TRUE(watcher_active());
    std::vector<fs::path> paths;
    for (int k = 0; k < files; ++k) {
        paths.push_back(create(k));
    }
    // Every stall costs one send time-out, every slow answer its delay; the
    // limit is far above both, so only a hang reaches it.
    ASSERT_TRUE(wait_for_results(static_cast<std::size_t>(files), 60s))
        << result_lines().size() << " of " << files << " results logged";

    // The watcher still serves once the gateway behaves again.
    paths.push_back(create(files));
    plan_of_file.push_back(&fault_plan().back());
    ASSERT_TRUE(wait_for_results(static_cast<std::size_t>(files + 1), 10s));

    const std::string url = sim->base_url() + mode.endpoint;
    const auto ids = accepted_ids();
    const auto lines = handler_lines();
    // Watching line, then detection, send and result for each file in turn.
    ASSERT_EQ(lines.size(), 1 + 3 * paths.size());
    EXPECT_EQ(lines[0], "\U0001F440 Watching directory: " + folder.path().string());
    for (std::size_t k = 0; k < paths.size(); ++k) {
        const Stretch& stretch = *plan_of_file[k];
        SCOPED_TRACE("file " + std::to_string(k) + ", " + stretch.what);
        const std::string number = mobile_of(static_cast<int>(k));
        EXPECT_EQ(lines[1 + 3 * k], kDetected + paths[k].string());
        EXPECT_EQ(lines[2 + 3 * k], std::string("Sending ") + mode.kind + " message to: " + number);
        const std::string& result = lines[3 + 3 * k];
        const std::string head = std::string(stretch.status == 201 ? "\u2705 Sent " : "\u274C Sent ") + mode.kind +
                                 " to " + number + ": " + std::to_string(stretch.status) + " \u2013 ";
        ASSERT_EQ(result.substr(0, head.size()), head) << result;
        const std::string text = result.substr(head.size());
        if (stretch.status == 201) {
            const SimJson answer = SimJson::parse(text, nullptr, false);
            ASSERT_TRUE(answer.is_object()) << text;
            EXPECT_EQ(answer.value("chatId", ""), "91" + number + "@c.us");
            ASSERT_TRUE(ids.count(text_of(static_cast<int>(k)))) << "the simulator has no such message";
            EXPECT_EQ(answer.value("id", ""), ids.at(text_of(static_cast<int>(k))));
        } else {
            const std::string expected = mode.error_prefix + stretch.description(url);
            if (stretch.exact) {
                EXPECT_EQ(text, expected);
            } else {
                EXPECT_EQ(text.substr(0, expected.size()), expected) << text;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Stress, GatewayFaults, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

// Accepts each connection, reads the first bytes of the request and resets
// the connection while the client is still sending.
class ResettingServer {
public:
    ResettingServer() {
        const auto listener = listen_on_loopback("the resetting server");
        listen_fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    ~ResettingServer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        thread_.join();
        ::close(listen_fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    int connections() const { return connections_; }

private:
    void serve() {
        while (!stopping_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                return;
            }
            char buffer[4096];
            [[maybe_unused]] const auto got = ::recv(fd, buffer, sizeof buffer, 0);
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            ::close(fd);
            ++connections_;
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread thread_;
};

class StressUploadReset : public DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        Config config;
        config.set({"whatsapp", "base_url"}, server.base_url());
        config.set({"directory", "watch_directories"}, folder.path().string());
    }
    void TearDown() override {
        stop_watch_directory();
        DispatchTest::TearDown();
    }

    ResettingServer server;
    TempDir folder;
    TempDir work;
};

// A write into a connection the peer has reset must come back as a failed
// send, not end the process.
TEST_F(StressUploadReset, a_connection_reset_during_a_document_upload_is_a_failed_send_and_the_watcher_serves_on) {
    const fs::path document = work / "BIG.pdf";
    write_file(document, "%PDF-1.4\n" + std::string(8 * 1024 * 1024, 'x'));
    start_watch_directory({5ms, 5000ms});
    ASSERT_TRUE(watcher_active());
    constexpr int kResetFiles = 3;
    for (int k = 0; k < kResetFiles; ++k) {
        std::string content = text_notification(k, text_of(k));
        content.insert(content.size() - 4, "<PATH>" + document.string() + "</PATH>");
        create_whole(folder / ("reset-" + std::to_string(k) + ".xml"), content);
    }
    const std::string head = "\u274C Sent media to ";
    ASSERT_TRUE(eventually([&] { return log->contains_prefix(head + mobile_of(kResetFiles - 1) + ": "); }, 30s));
    for (int k = 0; k < kResetFiles; ++k) {
        std::string line;
        for (const auto& l : log->lines()) {
            if (l.rfind(head + mobile_of(k) + ": ", 0) == 0) {
                line = l;
            }
        }
        EXPECT_EQ(line.rfind(head + mobile_of(k) + ": 500 \u2013 Error sending media: ", 0), 0u) << line;
    }
    EXPECT_EQ(server.connections(), kResetFiles);
}

}  // namespace
}  // namespace brenvik::testing
