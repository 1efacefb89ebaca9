// A notification file that an exporter is still writing: more of it lands
// just as the road is about to read it (after the settling pause), so the
// file has moved since it was reported, whatever the machine's load.
// Installed as the road observer; it also keeps the reasons the runs failed
// for.
#pragma once

#include "app/dispatch/road_observer.h"
#include "util/utf8_path.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brenvik::testing {

inline void append_to_file(const std::string& path, const std::string& piece) {
    std::ofstream out(to_path(path), std::ios::binary | std::ios::app);
    out << piece;
}

class WrittenOnAsItsRunBegins : public RoadObserver {
public:
    WrittenOnAsItsRunBegins(std::string path, std::string piece) : path_(std::move(path)), piece_(std::move(piece)) {}

    static std::shared_ptr<WrittenOnAsItsRunBegins> install(std::string path, std::string piece) {
        auto observer = std::make_shared<WrittenOnAsItsRunBegins>(std::move(path), std::move(piece));
        set_road_observer(observer);
        return observer;
    }

    void reading(const std::string& path) noexcept override {
        if (path == path_) {
            append_to_file(path, piece_);
        }
    }
    std::unique_ptr<RoadRecord> begin(const std::string&, const RoadContext&, const std::string*) noexcept override {
        return std::make_unique<Record>(*this);
    }
    void watching_started(const std::vector<std::filesystem::path>&) noexcept override {}
    void watching_stopped() noexcept override {}

    std::vector<std::string> failures() {
        std::lock_guard lock(mutex_);
        return failures_;
    }

private:
    class Record : public RoadRecord {
    public:
        explicit Record(WrittenOnAsItsRunBegins& owner) : owner_(owner) {}
        void understood(const NotificationValues&, bool) noexcept override {}
        void skipped(const std::string&) noexcept override {}
        void failed(const std::string& reason) noexcept override {
            std::lock_guard lock(owner_.mutex_);
            owner_.failures_.push_back(reason);
        }
        void sending(const std::string&, const char*) noexcept override {}
        void finished(const SendResult&) noexcept override {}

    private:
        WrittenOnAsItsRunBegins& owner_;
    };

    std::string path_;
    std::string piece_;
    std::mutex mutex_;
    std::vector<std::string> failures_;
};

// Takes the observer out again when the test ends.
struct ObserverReset {
    ~ObserverReset() { set_road_observer(nullptr); }
};

}  // namespace brenvik::testing
