// Throughput of the data-URL encoder (the string form and the block reader a
// document send streams from), the cost of the fresh memory the string form
// needs, and the memory a document send needs.
#include "app/gateway/data_url.h"
#include "app/gateway/gateway_client.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;

fs::path bench_file(std::size_t size) {
    const fs::path path = fs::temp_directory_path() / ("brenvik_bench_" + std::to_string(size) + ".pdf");
    if (!fs::exists(path) || fs::file_size(path) != size) {
        std::string content(size, '\0');
        std::mt19937 random(42);
        for (auto& ch : content) ch = static_cast<char>(random());
        std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    return path;
}

// A line of /proc/self/status in kB ("VmRSS", "VmHWM").
long status_kb(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return -1;
}

void BM_file_to_base64_url(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const std::string path = bench_file(size).string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(brenvik::file_to_base64_url(path));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_file_to_base64_url)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond);

// The block reader as a document send drives it: the whole data URL asked
// for in curl's 1 MiB pieces into one buffer that is reused, the file opened
// once per pass.
void BM_data_url_reader(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    const std::string path = bench_file(size).string();
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        const auto document = brenvik::DataUrlDocument::open(path);
        brenvik::DataUrlReader reader(document);
        std::uint64_t offset = 0;
        while (const std::size_t got = reader.read(offset, buffer.data(), buffer.size())) {
            offset += got;
        }
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_data_url_reader)->Arg(1)->Arg(25)->Arg(200)->Unit(benchmark::kMillisecond);

// The floor under the encoder at large sizes: a string of the data URL's
// size, fresh from the system each time (it is above malloc's mmap
// threshold), written once. Each 4 KiB page costs a fault and its zeroing.
void BM_fresh_memory_of_data_url_size(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1024 * 1024;
    for (auto _ : state) {
        std::string url((size + 2) / 3 * 4, '\0');
        benchmark::DoNotOptimize(url.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_fresh_memory_of_data_url_size)->Arg(1)->Arg(25)->Unit(benchmark::kMillisecond);

// One document send to a loopback server that discards what it reads, in a
// fresh child process so the peak belongs to this send alone: the growth of
// the peak resident set from before the document was opened to the end of
// the send. Argument: the document's size in MB.
void BM_document_send_peak_memory(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0)) * 1000 * 1000;
    const std::string path = bench_file(size).string();
    for (auto _ : state) {
        int fds[2];
        if (pipe(fds) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        const pid_t child = fork();
        if (child == 0) {
            close(fds[0]);
            httplib::Server server;
            server.Post("/sendFile",
                        [](const httplib::Request&, httplib::Response& res, const httplib::ContentReader& reader) {
                            reader([](const char*, size_t) { return true; });
                            res.set_content(R"({"id":"ok"})", "application/json");
                        });
            const int port = server.bind_to_any_port("127.0.0.1");
            std::thread thread([&] { server.listen_after_bind(); });
            while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

            const long before_kb = status_kb("VmRSS");
            double result[3] = {0, 0, 0};
            {
                const auto document = brenvik::DataUrlDocument::open(path);
                const auto sent =
                    brenvik::send_whatsapp_message("9876543210", "caption", document, "big.pdf", "key", "default",
                                                   "http://127.0.0.1:" + std::to_string(port) + "/");
                result[0] = static_cast<double>(document.data_url_size());
                result[1] = static_cast<double>(status_kb("VmHWM") - before_kb) * 1024.0;
                result[2] = sent.status;
            }
            server.stop();
            thread.join();
            (void)!write(fds[1], result, sizeof result);
            _exit(0);
        }
        close(fds[1]);
        double result[3] = {0, 0, 0};
        const bool got = read(fds[0], result, sizeof result) == static_cast<ssize_t>(sizeof result);
        close(fds[0]);
        waitpid(child, nullptr, 0);
        if (!got || result[2] != 200) {
            state.SkipWithError("the send failed");
            return;
        }
        state.counters["data_url_MB"] = result[0] / 1e6;
        state.counters["peak_growth_MB"] = result[1] / 1e6;
    }
}
BENCHMARK(BM_document_send_peak_memory)->Arg(25)->Arg(500)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
