// Notification dispatch: parsing and filling one typical notification file,
// and the latency from a file's creation in a watched folder to the first
// byte of its send request at a loopback gateway (settle pause set to 0).
#include "app/dispatch/folder_watcher.h"
#include "app/dispatch/notification_file.h"
#include "app/shell/log.h"
#include "app/shell/program_state.h"
#include "configuration/config.h"
#include "util/stdout_notice.h"
#include "util/templates.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const char* const kTypicalFile = R"(<?xml version="1.0" encoding="UTF-8"?>
<ENVELOPE>
  <HEADER><VERSION>1</VERSION><SOURCE>TallyPrime</SOURCE></HEADER>
  <BODY>
    <VOUCHER>invoice</VOUCHER>
    <MOBILE>9876543210, 9123456789</MOBILE>
    <PARTY>Ravi Kumar &amp; Sons</PARTY>
    <TRN_NO>INV-2024-0417</TRN_NO>
    <TRN_DATE>17-Apr-2024</TRN_DATE>
    <AMOUNT>12,450.00</AMOUNT>
    <TEXT>Thank you for your business.</TEXT>
    <PATH>C:\Program Files\TallyPrime\Export\Sales\INV-2024-0417.pdf</PATH>
  </BODY>
</ENVELOPE>
)";

fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// A data folder of its own, so no real configuration is touched.
struct BenchEnvironment {
    fs::path data = make_temp_dir();
    BenchEnvironment() {
        ::setenv("ALLUSERSPROFILE", data.c_str(), 1);
        set_notice_sink([](const std::string&) {});
        program_state::set_startup_snapshot(std::make_unique<Config>());
    }
    ~BenchEnvironment() {
        std::error_code ec;
        fs::remove_all(data, ec);
    }
};

BenchEnvironment& environment() {
    static BenchEnvironment env;
    return env;
}

void BM_parse_and_render(benchmark::State& state) {
    environment();
    for (auto _ : state) {
        const auto file = NotificationFile::parse(kTypicalFile);
        std::string values[8];
        const char* names[] = {"MOBILE", "VOUCHER", "PARTY", "TRN_NO", "TEXT", "TRN_DATE", "AMOUNT", "PATH"};
        for (int i = 0; i < 8; ++i) {
            values[i] = file.element_text(names[i]).value_or("");
        }
        const auto tmpl = template_render(values[1]);
        std::string text = render_template_with_values(tmpl, {{"PARTY", values[2]},
                                                              {"TRN_NO", values[3]},
                                                              {"TRN_DATE", values[5]},
                                                              {"AMOUNT", values[6]},
                                                              {"business_name", "Acme Traders"}});
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(BM_parse_and_render);

// A bare HTTP server on 127.0.0.1 that notes when the first byte of each
// request arrives, then reads the request and answers 200.
class FirstByteServer {
public:
    FirstByteServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("bench server could not listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~FirstByteServer() {
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Waits for the next request's first byte and returns when it came.
    std::optional<Clock::time_point> next_first_byte(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        if (!ready_.wait_for(lock, limit, [this] { return !arrivals_.empty(); })) {
            return std::nullopt;
        }
        const auto t = arrivals_.front();
        arrivals_.erase(arrivals_.begin());
        return t;
    }

private:
    void serve() {
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            handle(client);
            ::close(client);
        }
    }

    void handle(int client) {
        std::string request;
        char buffer[16384];
        bool first = true;
        std::size_t needed = std::string::npos;
        while (needed == std::string::npos || request.size() < needed) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return;
            }
            if (first) {
                first = false;
                {
                    std::lock_guard lock(mutex_);
                    arrivals_.push_back(Clock::now());
                }
                ready_.notify_all();
            }
            request.append(buffer, static_cast<std::size_t>(n));
            const auto header_end = request.find("\r\n\r\n");
            if (needed == std::string::npos && header_end != std::string::npos) {
                std::size_t length = 0;
                const auto pos = request.find("Content-Length: ");
                if (pos != std::string::npos && pos < header_end) {
                    length = std::stoul(request.substr(pos + 16));
                }
                needed = header_end + 4 + length;
            }
        }
        const std::string answer =
            "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"id\":\"m\"}\n";
        [[maybe_unused]] auto sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Clock::time_point> arrivals_;
};

void BM_creation_to_first_request_byte(benchmark::State& state) {
    auto& env = environment();
    FirstByteServer server;
    const fs::path folder = env.data / "watched";
    fs::create_directories(folder);
    {
        Config config;
        config.set({"whatsapp", "base_url"}, server.base_url());
        config.set({"whatsapp", "api_key"}, "bench-key");
        config.set({"whatsapp", "session"}, "bench");
        config.set({"directory", "watch_directories"}, folder.string());
    }
    set_watcher_timings({std::chrono::milliseconds(0), std::chrono::milliseconds(5000)});
    start_watch_directory();

    constexpr int kFiles = 100;
    std::vector<double> latencies_ms;
    int file_number = 0;
    for (auto _ : state) {
        latencies_ms.clear();
        for (int i = 0; i < kFiles; ++i) {
            const fs::path file = folder / ("n" + std::to_string(file_number++) + ".xml");
            const auto created = Clock::now();
            {
                std::ofstream out(file, std::ios::binary);
                out << "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PARTY>Ravi</PARTY></r>";
            }
            const auto first_byte = server.next_first_byte(std::chrono::seconds(10));
            if (!first_byte) {
                state.SkipWithError("no send request arrived");
                break;
            }
            latencies_ms.push_back(std::chrono::duration<double, std::milli>(*first_byte - created).count());
        }
        // Drain the log queue nobody reads in a benchmark.
        while (log::log_q().get_nowait()) {
        }
    }
    stop_watch_directory();
    if (latencies_ms.size() == kFiles) {
        std::sort(latencies_ms.begin(), latencies_ms.end());
        state.counters["median_ms"] = latencies_ms[kFiles / 2];
        state.counters["p95_ms"] = latencies_ms[kFiles * 95 / 100 - 1];
        state.counters["max_ms"] = latencies_ms.back();
    }
}
BENCHMARK(BM_creation_to_first_request_byte)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
