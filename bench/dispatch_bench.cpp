// Notification dispatch: parsing and filling one typical notification file,
// and the latency from a file's creation in a watched folder to the first
// byte and to the whole of its send request at a loopback gateway (settle
// pause set to 0): for a text message and for a 25 MB document.
#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/dispatch/folder_watcher.h"
#include "app/dispatch/notification_file.h"
#include "app/dispatch/templates.h"
#include "configuration/config.h"
#include "util/stdout_notice.h"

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
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace brenvik;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// PARTY carries an escaped ampersand and MOBILE two comma-separated numbers. The elements under
// HEADER are never asked for by the benchmark.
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

// mkdtemp replaces the X's in place, so the pattern must be a writable string; afterwards it holds
// the new folder's name. The caller has to remove the folder.
fs::path make_temp_dir() {
    std::string pattern = (fs::temp_directory_path() / "brenvik-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        throw std::runtime_error("mkdtemp failed");
    }
    return pattern;
}

// A data folder of its own, so no real configuration is touched.
struct BenchEnvironment {
    // Made by its initializer, so the folder exists before the constructor body points the
    // environment at it.
    fs::path data = make_temp_dir();
    // The order matters: the variable must name the new folder before the first Config is
    // constructed, and that Config becomes the startup snapshot.
    BenchEnvironment() {
        ::setenv("ALLUSERSPROFILE", data.c_str(), 1);
        set_notice_sink([](const std::string&) {});
        program_state::set_startup_snapshot(std::make_unique<Config>());
    }
    // Uses the error_code form because an exception must not leave a destructor; a failed removal
    // is ignored.
    ~BenchEnvironment() {
        std::error_code ec;
        fs::remove_all(data, ec);
    }
};

// Built on the first call and destroyed at program exit, so the benchmarks share one data folder
// and each must use its own names inside it.
BenchEnvironment& environment() {
    static BenchEnvironment env;
    return env;
}

// The environment is set up before the timed loop, so its cost is not counted.
void BM_parse_and_render(benchmark::State& state) {
    environment();
    for (auto _ : state) {
        const auto file = NotificationFile::parse(kTypicalFile);
        // The positions in `names` are relied on below: 1 is the voucher that selects the
        // template, and 2, 3, 5 and 6 fill it. The others are read only so that their lookup is
        // timed too.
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

// A bare HTTP server on 127.0.0.1 that notes when the first byte and the
// last byte of each request arrive, then answers 201. It reads in large
// pieces and keeps only the headers, so a big body costs it little.
class FirstByteServer {
public:
    struct Arrival {
        Clock::time_point first_byte;
        Clock::time_point complete;
    };

    // The address leaves the port at 0, so the system picks a free one and getsockname reads it
    // back. The thread starts last, when the socket is listening and the port known.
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
        // The flag is set before shutdown, so a thread woken from poll finds it. The descriptor is
        // closed only after the join, because serve() uses it until it returns.
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Waits for the next whole request and returns when its bytes came.
    std::optional<Arrival> next_request(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The predicate covers both a request that arrived before this call and a spurious
        // wake-up. The lock is released while waiting, so handle() can add its arrival.
        if (!ready_.wait_for(lock, limit, [this] { return !arrivals_.empty(); })) {
            return std::nullopt;
        }
        const auto a = arrivals_.front();
        // Oldest first. Arrivals carry no file name, so a caller can match one to its file only by
        // waiting for each file's request before dropping the next.
        arrivals_.erase(arrivals_.begin());
        return a;
    }

private:
    // Serves one connection at a time; a second one waits in the listen queue, and its first byte
    // is stamped only when its turn comes.
    void serve() {
        auto buffer = std::make_unique<char[]>(BUFFER_SIZE);
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            // The 100 ms limit lets the loop look at `stopping_` again even when nobody connects.
            if (::poll(&p, 1, 100) <= 0) {
                continue;
            }
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            handle(client, buffer.get());
            ::close(client);
        }
    }

    // Works in two phases: bytes are gathered in `head` until the blank line that ends the
    // headers, then body bytes are only counted down. The arrival is recorded when the count
    // reaches zero.
    void handle(int client, char* buffer) {
        std::string head;
        std::optional<Clock::time_point> first;
        std::size_t body_left = 0;
        bool in_body = false;
        while (!in_body || body_left > 0) {
            const ssize_t n = ::recv(client, buffer, BUFFER_SIZE, 0);
            // The peer closed or the read failed before the request was whole, so no arrival is
            // recorded and next_request() keeps waiting.
            if (n <= 0) {
                return;
            }
            if (!first) {
                first = Clock::now();
            }
            auto got = static_cast<std::size_t>(n);
            if (in_body) {
                // The min keeps the unsigned count from wrapping below zero if more bytes come
                // than were announced.
                body_left -= std::min(body_left, got);
                continue;
            }
            head.append(buffer, got);
            const auto header_end = head.find("\r\n\r\n");
            if (header_end == std::string::npos) {
                continue;
            }
            std::size_t length = 0;
            // The match is case-sensitive, and 16 is the length of the searched text. A match
            // after the headers is ignored, and without one the length stays 0, so the request is
            // complete at its blank line.
            const auto pos = head.find("Content-Length: ");
            if (pos != std::string::npos && pos < header_end) {
                length = std::stoul(head.substr(pos + 16));
            }
            // Body bytes that came along with the headers count already. With header_end at 96,
            // 107 bytes read and a length of 10, 7 body bytes are here and 3 are left.
            const std::size_t already = head.size() - (header_end + 4);
            body_left = length - std::min(length, already);
            in_body = true;
        }
        {
            // Recorded before the answer is sent, so the time of answering is not part of the
            // measurement.
            std::lock_guard lock(mutex_);
            arrivals_.push_back({*first, Clock::now()});
        }
        ready_.notify_all();
        const std::string answer =
            "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 11\r\n"
            "Connection: close\r\n\r\n{\"id\":\"m\"}\n";
        // MSG_NOSIGNAL turns a connection closed by the client into an error return instead of a
        // SIGPIPE that would end the process.
        [[maybe_unused]] auto sent = ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
    }

    static constexpr std::size_t BUFFER_SIZE = 1 << 20;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    // Shared between the server thread and the benchmark thread; touched only under `mutex_`.
    std::vector<Arrival> arrivals_;
};

double ms_between(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Median and 95th percentile (nearest rank) of `values`, as counters.
void set_percentile_counters(benchmark::State& state, const std::string& name, std::vector<double> values) {
    // Also keeps the rank lookup and back() from reading an empty vector.
    if (values.empty()) {
        return;
    }
    std::sort(values.begin(), values.end());
    const auto rank = [&](std::size_t q) {
        // Rounds n * q / 100 up to a rank counted from 1, then takes 1 off for the index. For 100
        // values the 95th percentile is index 94; for 10 values it is (950 + 99) / 100 = 10, index
        // 9, the same as the maximum.
        return values[std::max<std::size_t>(1, (values.size() * q + 99) / 100) - 1];
    };
    state.counters[name + "_median_ms"] = rank(50);
    state.counters[name + "_p95_ms"] = rank(95);
    state.counters[name + "_max_ms"] = values.back();
}

// The times from a file's creation to the first and the last byte of its
// send request, gathered over a run.
struct RequestTimes {
    std::vector<double> first_byte_ms;
    std::vector<double> complete_ms;

    // Waits for the next request; false (and the run marked failed) when
    // none arrives within `limit`.
    bool record(benchmark::State& state, FirstByteServer& server, Clock::time_point created,
                std::chrono::milliseconds limit) {
        const auto arrival = server.next_request(limit);
        if (!arrival) {
            // SkipWithError does not leave the benchmark function, so the caller must return on
            // false.
            state.SkipWithError("no send request arrived");
            return false;
        }
        first_byte_ms.push_back(ms_between(created, arrival->first_byte));
        complete_ms.push_back(ms_between(created, arrival->complete));
        return true;
    }
    void report(benchmark::State& state) const {
        set_percentile_counters(state, "first_byte", first_byte_ms);
        set_percentile_counters(state, "whole_request", complete_ms);
    }
};

// A watched folder on `server`, the watcher running with no settle pause.
class WatchedFolder {
public:
    // Calling environment() here ensures that the data folder is in place before the Config below.
    // The folder and the settings must both exist before the watcher starts.
    WatchedFolder(const FirstByteServer& server, const std::string& name) : path_(environment().data / name) {
        fs::create_directories(path_);
        Config config;
        config.set({"whatsapp", "base_url"}, server.base_url());
        config.set({"whatsapp", "api_key"}, "bench-key");
        config.set({"whatsapp", "session"}, "bench");
        config.set({"directory", "watch_directories"}, path_.string());
        start_watch_directory({std::chrono::milliseconds(0), std::chrono::milliseconds(5000)});
    }
    ~WatchedFolder() {
        stop_watch_directory();
        // Drain the log queue nobody reads in a benchmark.
        while (log::log_q().get_nowait()) {
        }
    }
    const fs::path& path() const { return path_; }

    // Writes a notification file; returns the time just before its creation.
    Clock::time_point drop(const std::string& name, const std::string& content) const {
        // Taken before the file is opened, so the latency includes creating and writing it. The
        // stream closes on return, which flushes the content.
        const auto created = Clock::now();
        std::ofstream out(path_ / name, std::ios::binary);
        out << content;
        return created;
    }

private:
    fs::path path_;
};

void BM_creation_to_text_request(benchmark::State& state) {
    // Declared before the folder, so it is destroyed after it: the watcher is stopped while its
    // gateway still listens.
    FirstByteServer server;
    WatchedFolder folder(server, "watched-text");
    // With the single iteration registered below, these 100 files give the samples for the
    // percentiles, while the benchmark's own time covers all of them together.
    constexpr int kFiles = 100;
    int file_number = 0;
    RequestTimes times;
    for (auto _ : state) {
        for (int i = 0; i < kFiles; ++i) {
            const auto created = folder.drop("n" + std::to_string(file_number++) + ".xml",
                                             "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER>"
                                             "<PARTY>Ravi</PARTY></r>");
            if (!times.record(state, server, created, std::chrono::seconds(10))) {
                return;
            }
        }
    }
    times.report(state);
}
// Real time, because the work happens in other threads and the benchmark thread mostly waits.
BENCHMARK(BM_creation_to_text_request)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 25 MB document to one recipient: creation to the first and the last byte
// of its sendFile request.
void BM_creation_to_document_request(benchmark::State& state) {
    FirstByteServer server;
    WatchedFolder folder(server, "watched-document");
    const fs::path pdf = environment().data / "big.pdf";
    {
        // The fixed seed gives the same bytes on every run, and the block frees the 25 MB string
        // before timing starts.
        std::string content(25'000'000, '\0');
        std::mt19937 random(42);
        for (auto& ch : content) ch = static_cast<char>(random());
        std::ofstream(pdf, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    int file_number = 0;
    RequestTimes times;
    for (auto _ : state) {
        const auto created = folder.drop(
            "d" + std::to_string(file_number++) + ".xml",
            "<r><MOBILE>9876543210</MOBILE><VOUCHER>invoice</VOUCHER><PATH>" + pdf.string() + "</PATH></r>");
        // Waiting here keeps the sends from overlapping, so each sample belongs to one document.
        if (!times.record(state, server, created, std::chrono::seconds(30))) {
            return;
        }
    }
    times.report(state);
}
// Ten iterations give ten samples, so the reported 95th percentile equals the maximum.
BENCHMARK(BM_creation_to_document_request)->Iterations(10)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
