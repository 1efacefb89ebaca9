// The file-system notifier's loop on inotify. One inotify instance serves
// every folder of a notifier; the dispatch thread waits in poll() on the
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

#include <cerrno>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <system_error>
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

struct MoveFrom {
    int wd;
    std::uint64_t read_number;
};

std::system_error errno_error(const std::string& what) {
    return {errno, std::generic_category(), what};
}

class InotifyLoop final : public NotifierLoop {
public:
    ~InotifyLoop() override {
        if (inotify_fd_ >= 0) {
            ::close(inotify_fd_);
        }
        if (wake_fd_ >= 0) {
            ::close(wake_fd_);
        }
    }

    void open_watches(const std::vector<ScheduledFolder>& folders) override {
        inotify_fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_fd_ < 0) {
            throw errno_error("inotify_init1");
        }
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) {
            throw errno_error("eventfd");
        }
        for (const auto& w : folders) {
            const int wd = ::inotify_add_watch(inotify_fd_, w.folder.c_str(), kWatchMask);
            if (wd < 0) {
                throw errno_error("Cannot watch " + w.folder.string());
            }
            if (watches_.try_emplace(wd, Watch{w.folder, w.handler}).second) {
                folders_.push_back(w.folder);
            }
        }
    }

    void wake() override {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
    }

    void run(NotifierDispatch& dispatch) override {
        alignas(inotify_event) char buffer[64 * 1024];
        std::deque<Delivery> pending;
        while (!dispatch.stopping) {
            pollfd fds[2] = {{inotify_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                break;
            }
            if (dispatch.stopping || (fds[1].revents & POLLIN)) {
                break;
            }
            if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
                break;
            }
            if (!(fds[0].revents & POLLIN)) {
                continue;
            }
            const ssize_t n = ::read(inotify_fd_, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                    continue;
                }
                break;
            }
            translate(buffer, static_cast<std::size_t>(n), pending);
            dispatch.deliver_all(pending);
        }
        // Undelivered events are dropped with `pending`.
    }

private:
    void forget_old_moves() {
        for (auto it = recent_moves_from_.begin(); it != recent_moves_from_.end();) {
            it = reads_ - it->second.read_number > kMoveReads ? recent_moves_from_.erase(it) : std::next(it);
        }
    }

    // Turns one read() worth of inotify records into deliveries, in order.
    void translate(const char* buffer, std::size_t length, std::deque<Delivery>& out) {
        ++reads_;
        forget_old_moves();
        std::size_t offset = 0;
        while (offset + sizeof(inotify_event) <= length) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + offset);
            offset += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                for (const auto& folder : folders_) {
                    out.push_back({Delivery::Kind::Overflow, nullptr, folder});
                }
                continue;
            }
            const auto watch = watches_.find(ev->wd);
            if (watch == watches_.end() || ev->len == 0) {
                continue;
            }
            if (ev->mask & IN_MOVED_FROM) {
                recent_moves_from_[ev->cookie] = {ev->wd, reads_};
                continue;
            }
            if (ev->mask & IN_MOVED_TO) {
                const auto from = recent_moves_from_.find(ev->cookie);
                const bool renamed_inside = from != recent_moves_from_.end() && from->second.wd == ev->wd;
                if (from != recent_moves_from_.end()) {
                    recent_moves_from_.erase(from);
                }
                if (renamed_inside) {
                    continue;
                }
            } else if (!(ev->mask & IN_CREATE)) {
                continue;
            }
            out.push_back({Delivery::Kind::Created, watch->second.handler, watch->second.folder / ev->name,
                           (ev->mask & IN_ISDIR) != 0});
        }
    }

    int inotify_fd_ = -1;
    int wake_fd_ = -1;
    std::map<int, Watch> watches_;  // by watch descriptor
    std::vector<std::filesystem::path> folders_;

    std::map<std::uint32_t, MoveFrom> recent_moves_from_;  // by cookie; dispatch thread only
    std::uint64_t reads_ = 0;                              // dispatch thread only
};

}  // namespace

std::unique_ptr<FsNotifier> create_fs_notifier() {
    return make_fs_notifier(std::make_shared<InotifyLoop>());
}

}  // namespace brenvik::platform
