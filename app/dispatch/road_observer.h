// Points of the notification road and of the folder watcher that an observer
// (the message journal) follows. The road calls them in its own order and
// nothing they do changes it: every call returns normally.
#pragma once

#include "app/dispatch/notification_values.h"
#include "app/gateway/gateway_client.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brenvik {

// Where a run of the road came from.
enum class RoadOrigin { watched, catch_up, resend, retry };

struct RoadContext {
    RoadOrigin origin = RoadOrigin::watched;
    // A resend: the attempt it repeats.
    std::optional<std::int64_t> resend_of;
    // A resend asked for a message not known to be delivered: nothing is
    // sent when a retry delivered it meanwhile.
    bool unless_delivered = false;
};

// One run of the road for one file, from after the settling pause to its end.
class RoadRecord {
public:
    virtual ~RoadRecord() = default;
    // The file's values are read and its document looked for.
    virtual void understood(const NotificationValues& values, bool document_found) noexcept = 0;
    // The whole file: skipped (no MOBILE) or abandoned on a failure.
    virtual void skipped(const std::string& reason) noexcept = 0;
    virtual void failed(const std::string& reason) noexcept = 0;
    // One recipient: just before its request, and with its result.
    virtual void sending(const std::string& number, const char* kind) noexcept = 0;
    virtual void finished(const SendResult& result) noexcept = 0;
    // The same file (path and content) was already taken up by another run
    // that this one would repeat: the catch-up and the notifier reporting
    // one file. The road then sends nothing.
    virtual bool already_taken() const noexcept { return false; }
};

// Files of a watched folder that no run has taken up and nothing knows of
// (see RoadObserver::unknown_files), oldest first.
struct UnknownFiles {
    std::vector<std::string> paths;
    std::size_t more = 0;  // how many more there are after these
};

class RoadObserver {
public:
    virtual ~RoadObserver() = default;
    // `content`: the file's bytes as the road read them (the one read of the
    // run), or none when it could not read them.
    virtual std::unique_ptr<RoadRecord> begin(const std::string& path, const RoadContext& context,
                                              const std::string* content = nullptr) noexcept = 0;
    // The road is about to read the file (after the settling pause).
    virtual void reading(const std::string& /*path*/) noexcept {}
    // The watcher began watching `folders` (after its notifier started) and
    // stopped again.
    virtual void watching_started(const std::vector<std::filesystem::path>& folders) noexcept = 0;
    virtual void watching_stopped() noexcept = 0;
    // A status pass found the session working: what waits for it may go now.
    virtual void session_working() noexcept {}
    // After the notifier lost events of `folder`: its ".xml" files that no
    // run took up and that are not known otherwise (recorded by path and
    // content, or in the folder's baseline), oldest first, at most `limit`.
    // Nothing when that cannot be told.
    virtual std::optional<UnknownFiles> unknown_files(const std::filesystem::path& /*folder*/,
                                                      std::size_t /*limit*/) noexcept {
        return std::nullopt;
    }
};

// The observer in force, or none. Set at start-up (and by tests).
std::shared_ptr<RoadObserver> road_observer();
void set_road_observer(std::shared_ptr<RoadObserver> observer);

// A record that follows nothing, for runs without an observer.
std::unique_ptr<RoadRecord> begin_road_record(const std::string& path, const RoadContext& context,
                                              const std::string* content = nullptr);

}  // namespace brenvik
