// Linux raise door: a Unix stream socket in a folder only the user can enter
// ($XDG_RUNTIME_DIR, else /tmp/brenvik-<uid>, made 0700 and refused when it is
// not the user's own or others may enter it). The listener also checks the
// peer's user (SO_PEERCRED) and reads at most one short request per
// connection, with a time limit, so a client can only ask for a raise.
#include "platform/raise_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace brenvik::platform {
namespace {

// Bounds one wait for bytes in read_request; the wait starts afresh after each piece received.
constexpr int kReadLimitMs = 1000;

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string error_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder of the user's alone; empty with `failure` set when there is none.
std::string private_folder(std::string& failure) {
    // A relative, shared or foreign runtime folder is not an error: the search falls through to
    // the one under /tmp.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            return runtime;
        }
    }
    const std::string folder = "/tmp/brenvik-" + std::to_string(::geteuid());
    // EEXIST is accepted because an earlier run may have made the folder; the checks below decide
    // whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        failure = error_text(folder);
        return {};
    }
    struct stat st {};
    // lstat does not follow links, so a link at this name fails the S_ISDIR test even when it
    // points to a proper folder.
    if (::lstat(folder.c_str(), &st) != 0) {
        failure = error_text(folder);
        return {};
    }
    // 077 selects the group and other bits: 0700 & 077 is 0 and passes, while 0750 & 077 is 050
    // and is refused.
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
        failure = folder + ": not a folder of this user's alone";
        return {};
    }
    return folder;
}

bool socket_address(const std::string& path, sockaddr_un& address, std::string& failure) {
    address = {};
    address.sun_family = AF_UNIX;
    // The >= keeps room for the terminating zero: with Linux's 108-byte sun_path, 107 characters
    // fit and 108 do not.
    if (path.size() >= sizeof address.sun_path) {
        failure = path + ": too long for a socket";
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Listener and requester both build their path here, so they meet only if both arrive at the same
// private folder and channel name. An empty result means `failure` says why.
std::string socket_path(const std::filesystem::path& data_folder, std::string& failure) {
    const std::string folder = private_folder(failure);
    return folder.empty() ? std::string() : folder + "/" + raise_channel_name(data_folder) + ".sock";
}

// Owns the listening socket, both ends of the stop pipe and the socket file. One thread serves
// clients in turn and calls on_raise_ itself, so a slow callback holds up the next client.
class LinuxRaiseListener final : public RaiseListener {
public:
    LinuxRaiseListener(int listen_fd, int stop_read, int stop_write, std::string path, std::function<void()> on_raise)
        : listen_fd_(listen_fd),
          stop_read_(stop_read),
          stop_write_(stop_write),
          path_(std::move(path)),
          on_raise_(std::move(on_raise)),
          thread_([this] { run(); }) {}
    // The byte wakes the poll in run(). Joining comes before the closes so the thread never polls
    // a closed descriptor. on_raise_ must not destroy the listener, since the thread would then
    // join itself.
    ~LinuxRaiseListener() override {
        const char byte = 0;
        while (::write(stop_write_, &byte, 1) < 0 && errno == EINTR) {
        }
        thread_.join();
        ::close(listen_fd_);
        ::close(stop_read_);
        ::close(stop_write_);
        ::unlink(path_.c_str());
    }

private:
    void run() {
        for (;;) {
            pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_read_, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            // Looked at before the listening socket, so a client still waiting at shutdown is not
            // served.
            if (fds[1].revents != 0) {
                return;
            }
            if ((fds[0].revents & POLLIN) == 0) {
                continue;
            }
            const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) {
                continue;
            }
            if (read_request(client)) {
                on_raise_();
            }
            ::close(client);
        }
    }

    // Whether the peer is this user and sent the whole request in time.
    bool read_request(int client) const {
        // The kernel supplies these credentials, so the client cannot choose the user id compared
        // here.
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
            return false;
        }
        // sizeof counts the terminating zero, so a 5-character request gets a 7-byte buffer. The
        // exact text never fills it, and the loop then ends when the client closes; a longer
        // request fills it and fails the comparison.
        char buffer[sizeof RAISE_REQUEST + 1];
        std::size_t have = 0;
        while (have < sizeof buffer) {
            pollfd fd{client, POLLIN, 0};
            const int ready = ::poll(&fd, 1, kReadLimitMs);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready <= 0) {
                return false;
            }
            // If poll reported data that is no longer there, MSG_DONTWAIT gives EAGAIN and the
            // loop waits again instead of blocking past the limit.
            const ssize_t got = ::recv(client, buffer + have, sizeof buffer - have, MSG_DONTWAIT);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (got <= 0) {
                break;  // the end of the request
            }
            have += static_cast<std::size_t>(got);
        }
        return std::string(buffer, have) == RAISE_REQUEST;
    }

    int listen_fd_;
    int stop_read_;
    int stop_write_;
    std::string path_;
    std::function<void()> on_raise_;
    // Declared last so that it is initialized last: run() starts at once and uses the members
    // above.
    std::thread thread_;
};

}  // namespace

RaiseListening listen_for_raise(const std::filesystem::path& data_folder, std::function<void()> on_raise) {
    std::string failure;
    const std::string path = socket_path(data_folder, failure);
    sockaddr_un address{};
    if (path.empty() || !socket_address(path, address, failure)) {
        return {nullptr, failure};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return {nullptr, error_text("socket")};
    }
    // The caller holds the instance guard: a socket left at the name is an
    // earlier run's, in a folder no one else can write.
    ::unlink(path.c_str());
    // From listen() on, clients can connect and queue in the backlog, even before the listener's
    // thread accepts.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        // The text is taken before close, which may change errno.
        const std::string why = error_text(path);
        ::close(fd);
        return {nullptr, why};
    }
    ::chmod(path.c_str(), 0600);
    int stop[2];
    if (::pipe2(stop, O_CLOEXEC) != 0) {
        const std::string why = error_text("pipe");
        ::close(fd);
        ::unlink(path.c_str());
        return {nullptr, why};
    }
    // From here the listener owns the three descriptors and removes the socket file when
    // destroyed.
    return {std::make_unique<LinuxRaiseListener>(fd, stop[0], stop[1], path, std::move(on_raise)), {}};
}

// `delivered` means that the socket took the whole request, not that the other side accepted it or
// raised anything.
RaiseRequest request_raise(const std::filesystem::path& data_folder, std::chrono::milliseconds limit) {
    std::string failure;
    const std::string path = socket_path(data_folder, failure);
    sockaddr_un address{};
    if (path.empty() || !socket_address(path, address, failure)) {
        return {false, failure};
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return {false, error_text("socket")};
    }
    RaiseRequest result;
    // Connecting and sending share this deadline: with a limit of 200 ms, 120 ms of connect
    // retries leave 80 ms for sending. With a limit of 0, connect is tried once and nothing is
    // sent.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // A full backlog (the door serves one client at a time) refuses a
    // non-blocking connect with EAGAIN and leaves the socket unconnected:
    // asked again until the limit.
    int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (connected != 0 && errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    }
    // A backlog still full at the deadline ends here with EAGAIN as the reason. EINPROGRESS goes
    // on to the send loop, whose poll waits for the socket to become writable.
    if (connected != 0 && errno != EINPROGRESS) {
        result.failure = error_text(path);
    } else {
        std::size_t sent = 0;
        // Leaves out the terminating zero, which would make the listener's comparison fail.
        const std::size_t size = sizeof RAISE_REQUEST - 1;
        while (sent < size && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLOUT, 0};
            // Waits in slices of 50 ms so that the loop condition can check the deadline again.
            if (::poll(&p, 1, 50) <= 0) {
                continue;
            }
            // Without MSG_NOSIGNAL, a listener that has closed the connection would raise SIGPIPE
            // here, which by default ends the process.
            const ssize_t put = ::send(fd, RAISE_REQUEST + sent, size - sent, MSG_NOSIGNAL);
            if (put < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            if (put <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(put);
        }
        result.delivered = sent == size;
        if (!result.delivered) {
            result.failure = path + ": the running instance did not take the request";
        }
    }
    ::close(fd);
    return result;
}

// Canonicalizing gives different spellings of one folder the same name: /data/x and /data/./x
// agree. If it fails, the path is hashed as given, so both sides must then spell it alike.
std::string raise_channel_name(const std::filesystem::path& data_folder) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, ec);
    return "brenvik-raise-" + std::to_string(::geteuid()) + "-" + stable_hash_hex((ec ? data_folder : folder).string());
}

}  // namespace brenvik::platform
