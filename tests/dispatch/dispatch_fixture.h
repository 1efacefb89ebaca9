// Shared set-up for the dispatch tests: a data folder with a config.json that
// points at an in-process gateway, the start-up snapshot, and captures of the
// log, the stdout notices and every send request.
#pragma once

#include "app/base/program_state.h"
#include "app/dispatch/xml_file_handler.h"
#include "configuration/config.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "util/stdout_notice.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

struct CapturedRequest {
    std::string path;
    std::string body;
    std::string api_key;
    Json json() const { return Json::parse(body); }
};

// Answers every send with `status` and `answer`, recording each request.
// While held, answers wait until release(), which keeps the dispatch thread
// inside a file for as long as a test needs.
class FakeGateway {
public:
    FakeGateway() {
        server_.server().Post(R"(/(sendText|sendFile))", [this](const httplib::Request& req, httplib::Response& res) {
            {
                std::unique_lock lock(mutex_);
                requests_.push_back({req.path, req.body, req.get_header_value("X-Api-Key")});
                changed_.notify_all();
                changed_.wait(lock, [this] { return !held_; });
            }
            res.status = status;
            res.set_content(answer, "application/json");
        });
        server_.start();
    }

    ~FakeGateway() { release(); }

    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        changed_.notify_all();
    }

    std::string base_url() const { return server_.base_url(); }
    std::vector<CapturedRequest> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
    }

    int status = 201;
    std::string answer = R"({"id":"msg-1"})";

private:
    TestServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<CapturedRequest> requests_;
    bool held_ = false;
};

class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        Config config;
        config.set({"whatsapp", "base_url"}, gateway.base_url());
        config.set({"whatsapp", "api_key"}, "key-1");
        config.set({"whatsapp", "session"}, "sess");
        config.set({"company_details", "name"}, "Acme Traders");
        program_state::set_startup_snapshot(std::make_unique<Config>());
        previous_sink_ = set_notice_sink([this](const std::string& line) {
            std::lock_guard lock(notice_mutex_);
            notices_.push_back(line);
        });
        log = std::make_unique<LogCapture>();
    }

    void TearDown() override {
        set_notice_sink(previous_sink_);
        program_state::set_startup_snapshot(nullptr);
    }

    // Writes the notification file and hands it to the handler as the
    // notifier would; returns its path.
    std::string run(const std::string& name, const std::string& xml) {
        const std::string path = (files / name).string();
        write_file(path, xml);
        XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
        return path;
    }

    // Replaces the snapshot's template for `type`.
    void use_template(const std::string& type, Json message) {
        Config().set({"templates", type, "message"}, std::move(message));
        program_state::set_startup_snapshot(std::make_unique<Config>());
    }

    // Template selection's notices (the configuration store's own are left out).
    std::vector<std::string> notices() {
        std::lock_guard lock(notice_mutex_);
        std::vector<std::string> out;
        for (const auto& line : notices_) {
            if (line.rfind("No template found", 0) == 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Log lines so far, without the gateway client's own response lines.
    std::vector<std::string> handler_lines() {
        std::vector<std::string> out;
        for (const auto& line : log->lines()) {
            if (line.rfind("Text send response: ", 0) != 0 && line.rfind("Media send response: ", 0) != 0) {
                out.push_back(line);
            }
        }
        return out;
    }

    ScopedDataFolder data;
    FakeGateway gateway;
    TempDir files;
    std::unique_ptr<LogCapture> log;

private:
    NoticeSink previous_sink_;
    std::mutex notice_mutex_;
    std::vector<std::string> notices_;
};

inline Json text_body(const std::string& chat, const std::string& text) {
    Json body;
    body["chatId"] = chat;
    body["reply_to"] = nullptr;
    body["text"] = text;
    body["linkPreview"] = true;
    body["linkPreviewHighQuality"] = false;
    body["session"] = "sess";
    return body;
}

inline std::string invoice_text(const std::string& party, const std::string& business) {
    return "Hi " + party +
           ",\n\nThank you for your purchase!\n\nYou can view and download your invoice here \n\nIf you have any "
           "questions, feel free to contact us.\n\nBest regards,\n" +
           business;
}

}  // namespace brenvik::testing
