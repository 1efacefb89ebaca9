// The Linux raise door: its raw client, and the folder and socket only the
// user can reach.
#include "platform/raise_channel.h"
#include "tests/platform/raise_channel_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>

namespace brenvik::testing {
namespace {

// Works out the socket's folder on its own, so it must choose as the listener does or these tests
// look in the wrong place. XDG_RUNTIME_DIR counts only if it is absolute, a real directory (lstat
// does not follow a link), owned by the effective user and closed to group and others: mode 0700 &
// 077 gives 0 and is taken, 0755 & 077 gives 055 and falls through to the per-user folder in /tmp.
std::string door_folder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        struct stat st {};
        if (::lstat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0) {
            return runtime;
        }
    }
    return "/tmp/brenvik-" + std::to_string(::geteuid());
}

std::string door_path(const std::filesystem::path& data_folder) {
    return door_folder() + "/" + platform::raise_channel_name(data_folder) + ".sock";
}

// A failed connect is recorded as a test failure without ending the test, and the descriptor is
// returned either way, so the caller owns it and closes it.
int connect_door(const std::filesystem::path& data_folder) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = door_path(data_folder);
    // The extra byte copies the terminating NUL along with the path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << path << ": " << std::strerror(errno);
    }
    return fd;
}

}  // namespace

// MSG_NOSIGNAL turns a write to a door that has already hung up into an error instead of a
// SIGPIPE, which would end the whole test program. The result is dropped because the tests judge
// by the listener's count.
void send_raw(const std::filesystem::path& data_folder, const std::string& bytes) {
    const int fd = connect_door(data_folder);
    (void)::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::close(fd);
}

std::shared_ptr<void> hold_silent_client(const std::filesystem::path& data_folder) {
    const int fd = connect_door(data_folder);
    // The pointer is null and only the deleter matters: shared_ptr runs it when the last copy
    // goes, even for a null pointer, and that closes the connection.
    return std::shared_ptr<void>(nullptr, [fd](void*) { ::close(fd); });
}

namespace {

TEST(RaiseChannelLinux, the_socket_is_the_users_alone_and_goes_with_the_listener) {
    TempDir data;
    auto listening = platform::listen_for_raise(data.path(), [] {});
    ASSERT_TRUE(listening.listener) << listening.failure;
    struct stat folder {};
    ASSERT_EQ(::lstat(door_folder().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_uid, ::geteuid());
    EXPECT_EQ(folder.st_mode & 077, 0u) << std::oct << folder.st_mode;
    struct stat door {};
    ASSERT_EQ(::lstat(door_path(data.path()).c_str(), &door), 0);
    EXPECT_TRUE(S_ISSOCK(door.st_mode));
    // Stricter than the folder's mask, since 0177 also covers the owner's execute bit: 0600
    // passes, while 0755 & 0177 leaves 0155 and fails.
    EXPECT_EQ(door.st_mode & 0177, 0u) << std::oct << door.st_mode;
    // Dropping the listener must come before the last lstat, which expects the socket file to be
    // gone.
    listening.listener.reset();
    EXPECT_NE(::lstat(door_path(data.path()).c_str(), &door), 0) << "the socket outlived its listener";
}

TEST(RaiseChannelLinux, a_socket_left_by_a_crashed_run_does_not_keep_the_door_shut) {
    TempDir data;
    {
        // A bound socket whose process is gone: the file stays behind.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ::mkdir(door_folder().c_str(), 0700);
        const std::string path = door_path(data.path());
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
        ::close(fd);
    }
    RaiseCounter raised;
    // bind() refuses a path that already exists, so the listener can come up here only if it gets
    // past the leftover file. The request that follows shows that the new socket is the one that
    // answers.
    auto listening = platform::listen_for_raise(data.path(), raised.callback());
    ASSERT_TRUE(listening.listener) << listening.failure;
    EXPECT_TRUE(platform::request_raise(data.path()).delivered);
    EXPECT_TRUE(raised.wait_for(1));
}

}  // namespace
}  // namespace brenvik::testing
