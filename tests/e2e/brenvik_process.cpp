/*
 * Launches a program in a scratch folder and judges it from outside by the log it writes. The
 * constructor makes the folders, configure() writes the settings, and start() adds a process to
 * instances_, which owns it until the destructor ends it. The log readers build on each other:
 * log_file() picks the file, log_text() reads it, messages() splits it into records, and the
 * prefix searches work on those. Nothing is cached between calls, so wait_for() sees new records
 * simply by asking again.
 */
#include "brenvik_process.h"

#include "tests/support/temp_dir.h"

#include <csignal>
#include <regex>

namespace brenvik::testing {

BrenvikRun::BrenvikRun(const std::filesystem::path& dir) : dir_(dir), data_(dir / "data"), watch_(dir / "watch") {
    std::filesystem::create_directories(data_);
    std::filesystem::create_directories(watch_);
}

BrenvikRun::~BrenvikRun() {
    // All instances get the signal before the first wait, so they shut down side by side. One
    // still alive after its ten seconds is killed when its ChildProcess is destroyed.
    for (auto& instance : instances_) {
        instance->send_signal(SIGTERM);
    }
    for (auto& instance : instances_) {
        instance->wait_exit(std::chrono::seconds(10));
    }
}

void BrenvikRun::configure(const std::string& base_url, const std::string& api_key, const std::string& session) {
    const nlohmann::ordered_json config = {
        {"whatsapp", {{"base_url", base_url}, {"api_key", api_key}, {"session", session}}},
        {"directory", {{"watch_directories", watch_.string()}}},
        {"company_details", {{"name", "Test Traders"}}},
    };
    std::filesystem::create_directories(config_path().parent_path());
    write_file(config_path(), config.dump(4));
}

ChildProcess& BrenvikRun::start() {
    // Numbered from 1 by start order: the second call writes brenvik-2.stdout and leaves the first
    // instance's output alone.
    const std::string n = std::to_string(instances_.size() + 1);
    ChildProcess::Spec spec;
    spec.program = BRENVIK_BINARY_PATH;
    spec.env = {
        {"ALLUSERSPROFILE", data_.string()},
        {"QT_QPA_PLATFORM", "offscreen"},
        // The update check must not leave the machine: HTTPS goes to a
        // loopback proxy that is not there. The gateway (plain HTTP on
        // 127.0.0.1) is reached directly.
        {"https_proxy", "http://127.0.0.1:9"},
        {"HTTPS_PROXY", "http://127.0.0.1:9"},
        {"no_proxy", "127.0.0.1,localhost"},
    };
    spec.unset_env = {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "DISPLAY", "WAYLAND_DISPLAY"};
    spec.stdout_file = dir_ / ("brenvik-" + n + ".stdout");
    spec.stderr_file = dir_ / ("brenvik-" + n + ".stderr");
    spec.working_dir = dir_;
    instances_.push_back(std::make_unique<ChildProcess>(spec));
    return *instances_.back();
}

std::filesystem::path BrenvikRun::log_file() const {
    std::filesystem::path newest;
    std::error_code ec;
    // With the error code passed in, a log folder that does not exist yet gives an empty loop
    // instead of an exception, so callers can poll before the program has made it.
    for (const auto& entry : std::filesystem::directory_iterator(log_dir(), ec)) {
        const std::string name = entry.path().filename().string();
        // Newest means greatest by file name, not by modification time. The empty starting path
        // compares below any name, so the first match is taken.
        if (name.rfind("app_", 0) == 0 && entry.path().extension() == ".log" && name > newest.filename().string()) {
            newest = entry.path();
        }
    }
    return newest;
}

std::string BrenvikRun::log_text() const {
    const auto file = log_file();
    return file.empty() ? std::string() : read_file(file);
}

std::vector<std::string> BrenvikRun::messages() const {
    static const std::regex record(
        R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2},\d{3} \[(INFO|WARNING|ERROR|CRITICAL)\] (.*)$)");
    std::vector<std::string> out;
    const std::string text = log_text();
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) {
            break;  // a line still being written
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        std::smatch m;
        // regex_match needs the whole line to fit, so a line without the full time and level
        // prefix counts as a continuation. Continuations ahead of the first record are dropped.
        if (std::regex_match(line, m, record)) {
            out.push_back(m[2]);
        } else if (!out.empty()) {
            out.back() += "\n" + line;
        }
        start = end + 1;
    }
    return out;
}

std::size_t BrenvikRun::count_prefix(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& message : messages()) {
        // rfind with position 0 tests only the start of the message, so a prefix found further in
        // does not count.
        n += message.rfind(prefix, 0) == 0 ? 1 : 0;
    }
    return n;
}

long BrenvikRun::index_of_prefix(const std::string& prefix) const {
    const auto all = messages();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind(prefix, 0) == 0) {
            return long(i);
        }
    }
    return -1;
}

bool BrenvikRun::wait_for(const std::string& prefix, std::size_t count, std::chrono::milliseconds limit) const {
    // At least `count`, not exactly: a test that must rule out extra messages has to check
    // count_prefix() afterwards.
    return eventually([&] { return count_prefix(prefix) >= count; }, limit);
}

std::optional<int> BrenvikRun::terminate(std::chrono::milliseconds limit) {
    if (instances_.empty()) {
        return std::nullopt;
    }
    // Only the first instance is ended here; later ones run on until the destructor.
    instances_.front()->send_signal(SIGTERM);
    return instances_.front()->wait_exit(limit);
}

}  // namespace brenvik::testing
