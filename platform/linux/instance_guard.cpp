// Linux single-instance guard: an exclusive flock on "instance.lock" in the
// data folder. The lock belongs to the file, so it holds for every process
// that reaches the same folder, whichever user runs it and whatever network
// or mount namespace it runs in; the kernel drops it when the process ends,
// even after a crash, so a stale file never blocks a start. Only who can
// write the data folder can interfere with it, and they can change
// config.json anyway.
#include "platform/instance_guard.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <string>

namespace brenvik::platform {
namespace {

std::string failure(const std::filesystem::path& file, const std::string& why) {
    return file.string() + ": " + why;
}

}  // namespace

InstanceGuard acquire_instance_guard(const std::filesystem::path& data_folder) {
    const std::filesystem::path file = data_folder / "instance.lock";
    // Read-only is enough for flock, so another account can lock a file the
    // first account made. Never through a link, never blocking on a FIFO.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) {
        return {true, failure(file, std::strerror(errno))};
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {true, failure(file, "not a regular file")};
    }
    // A restrictive umask would leave the file to its creator alone; the
    // others must still open it to find the running instance.
    if (st.st_uid == ::geteuid() && (st.st_mode & 0444) != 0444) {
        ::fchmod(fd, (st.st_mode & 07777) | 0444);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return {false, {}};
        }
        return {true, failure(file, std::strerror(error))};
    }
    return {true, {}};  // the descriptor, and with it the lock, stays until the process ends
}

}  // namespace brenvik::platform
