// The file-system notifier on inotify. One inotify instance and one dispatch
// thread serve every folder of a notifier; the thread waits in poll() on the
// inotify descriptor and on an eventfd that stop() uses to wake it.
//
// What counts as a creation:
//  - IN_CREATE: an entry made directly in a watched folder (inotify itself is
//    not recursive, so entries inside subfolders are never seen).
//  - IN_MOVED_TO whose cookie does not match an IN_MOVED_FROM of the same
//    watched folder: an entry moved in from elsewhere counts as created.
//  - IN_MOVED_TO paired by cookie with an IN_MOVED_FROM of the same folder is a
//    rename inside the folder and is not reported. The kernel queues the two
//    halves of a rename back to back, so they normally arrive in one read();
//    a read buffer boundary (or a read between the two halves) can still split
//    them, which is why the cookies of IN_MOVED_FROM are remembered across the
//    next reads (kMoveReads) rather than only within one batch. The window is
//    counted in reads, not time: the next read comes only after the batch's
//    callbacks, which may take seconds.
// A folder scheduled twice (or under two names for the same inode) shares one
// inotify watch; its events go to the first handler scheduled for it, so a
// notification file is handled once.
#include "platform/fs_notifier.h"

#include "platform/notifier_dispatch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::platform {
namespace {

// A cookie whose IN_MOVED_TO has not come within this many further reads
// belongs to an entry moved out of the folder.
constexpr std::uint64_t kMoveReads = 2;
constexpr std::uint32_t kWatchMask = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM;

struct Watch {
    std::filesystem::path folder;
    std::shared_ptr<FsEventHandler> handler;
};

struct Delivery {
    enum class Kind { Created, Overflow } kind = Kind::Created;
    std::shared_ptr<FsEventHandler> handler;
    FsEvent event;
    std::filesystem::path folder;
};

struct MoveFrom {
    int wd;
    std::uint64_t read_number;
};

// Everything the dispatch thread touches. Shared with the thread so a notifier
// destroyed while its thread still finishes a callback leaves nothing dangling.
struct Shared : NotifierDispatch {
    int inotify_fd = -1;
    int wake_fd = -1;
    std::map<int, Watch> watches;  // by watch descriptor
    std::vector<std::filesystem::path> folders;
    std::function<void(const std::filesystem::path&)> overflow_callback;

    std::map<std::uint32_t, MoveFrom> recent_moves_from;  // by cookie; dispatch thread only
    std::uint64_t reads = 0;                              // dispatch thread only

    ~Shared() {
        if (inotify_fd >= 0) {
            ::close(inotify_fd);
        }
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }

    void wake() const {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd, &one, sizeof one);
    }

    void forget_old_moves() {
        for (auto it = recent_moves_from.begin(); it != recent_moves_from.end();) {
            it = reads - it->second.read_number > kMoveReads ? recent_moves_from.erase(it) : std::next(it);
        }
    }

    // Turns one read() worth of inotify records into deliveries, in order.
    void translate(const char* buffer, std::size_t length, std::deque<Delivery>& out) {
        ++reads;
        forget_old_moves();
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= length) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                for (const auto& folder : folders) {
                    out.push_back({Delivery::Kind::Overflow, nullptr, {}, folder});
                }
                continue;
            }
            const auto watch = watches.find(ev->wd);
            if (watch == watches.end() || ev->len == 0) {
                continue;
            }
            if (ev->mask & IN_MOVED_FROM) {
                recent_moves_from[ev->cookie] = {ev->wd, reads};
                continue;
            }
            if (ev->mask & IN_MOVED_TO) {
                const auto from = recent_moves_from.find(ev->cookie);
                const bool renamed_inside = from != recent_moves_from.end() && from->second.wd == ev->wd;
                if (from != recent_moves_from.end()) {
                    recent_moves_from.erase(from);
                }
                if (renamed_inside) {
                    continue;
                }
            } else if (!(ev->mask & IN_CREATE)) {
                continue;
            }
            FsEvent created{(watch->second.folder / ev->name).string(), (ev->mask & IN_ISDIR) != 0};
            out.push_back({Delivery::Kind::Created, watch->second.handler, std::move(created), watch->second.folder});
        }
    }

    // Runs one delivery unless a stop came first. Nothing escapes a callback.
    bool deliver(const Delivery& d) {
        std::lock_guard lock(delivery_mutex);
        if (stopping) {
            return false;
        }
        try {
            if (d.kind == Delivery::Kind::Overflow) {
                if (overflow_callback) {
                    overflow_callback(d.folder);
                }
            } else {
                d.handler->on_created(d.event);
            }
        } catch (...) {
        }
        return true;
    }

    void run() {
        alignas(inotify_event) char buffer[64 * 1024];
        std::deque<Delivery> pending;
        while (!stopping) {
            pollfd fds[2] = {{inotify_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (stopping || (fds[1].revents & POLLIN)) {
                break;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                break;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            const ssize_t n = ::read(inotify_fd, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                break;
            }
            translate(buffer, static_cast<std::size_t>(n), pending);
            while (!pending.empty()) {
                if (!deliver(pending.front())) {
                    break;
                }
                pending.pop_front();
            }
        }
        // Undelivered events are dropped with `pending`.
    }
};

std::system_error errno_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

class InotifyNotifier final : public FsNotifier {
public:
    InotifyNotifier() : shared_(std::make_shared<Shared>()) {}

    // Never blocks: a callback in progress is left to finish on its own, and
    // the thread is detached so it cannot hold up the process's exit.
    ~InotifyNotifier() override {
        if (!thread_.joinable()) {
            return;
        }
        shared_->stopping = true;
        shared_->wake();
        shared_->let_go(thread_);
    }

    void schedule(std::shared_ptr<FsEventHandler> handler, const std::filesystem::path& folder) override {
        if (started_) {
            throw std::logic_error("folders must be scheduled before the notifier starts");
        }
        scheduled_.push_back({folder, std::move(handler)});
    }

    void set_overflow_callback(std::function<void(const std::filesystem::path&)> callback) override {
        if (started_) {
            throw std::logic_error("the overflow callback must be set before the notifier starts");
        }
        shared_->overflow_callback = std::move(callback);
    }

    void start() override {
        if (started_) {
            throw std::logic_error("a notifier starts only once");
        }
        auto& s = *shared_;
        s.inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (s.inotify_fd < 0) {
            throw errno_error("inotify_init1");
        }
        s.wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (s.wake_fd < 0) {
            throw errno_error("eventfd");
        }
        for (const auto& w : scheduled_) {
            const int wd = ::inotify_add_watch(s.inotify_fd, w.folder.c_str(), kWatchMask);
            if (wd < 0) {
                throw errno_error("Cannot watch " + w.folder.string());
            }
            if (s.watches.try_emplace(wd, w).second) {
                s.folders.push_back(w.folder);
            }
        }
        started_ = true;
        s.alive = true;
        thread_ = std::thread([shared = shared_] {
            shared->mark_started();
            shared->run();
            shared->mark_finished();
        });
    }

    bool stop(std::chrono::milliseconds limit) override {
        if (!started_) {
            return true;
        }
        shared_->stopping = true;
        shared_->wake();
        return shared_->wait_for_delivery_to_end(limit);
    }

    bool is_alive() const override { return shared_->alive; }

    bool join(std::chrono::milliseconds limit) override { return shared_->join(thread_, limit); }

private:
    std::shared_ptr<Shared> shared_;
    std::vector<Watch> scheduled_;
    std::thread thread_;
    bool started_ = false;
};

}  // namespace

std::unique_ptr<FsNotifier> create_fs_notifier() {
    return std::make_unique<InotifyNotifier>();
}

}  // namespace brenvik::platform
