// Descriptors 0-2 closed at exec would be handed to the next open(): the daily
// log on descriptor 1 would then receive every stdout notice.
#include "platform/std_streams.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

namespace brenvik::platform {

void ensure_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd < 0) {
            continue;
        }
        // open() gives the lowest free descriptor, which is `fd` unless a
        // lower one is closed too; those come first in this loop.
        if (null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

}  // namespace brenvik::platform
