#include "platform/own_file.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace brenvik::platform {
namespace {

// The read and write bits of the folder: whoever may read (or change) the
// folder may read (or change) its files, and nobody else. A folder that
// cannot be examined leaves the file to its owner alone.
mode_t access_mode(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return S_IRUSR | S_IWUSR;
    }
    return st.st_mode & (S_IRUSR | S_IWUSR | S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH);
}

std::error_code system_error_code(int error) {
    return {error, std::generic_category()};
}

// Whatever other than a regular file is at the name (without following a
// link there): refused before it is opened, since opening a device can act
// on it.
bool something_else_is_there(const std::filesystem::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

// O_NOFOLLOW: a link at the name fails the open (ELOOP) instead of reaching
// its target, even a dangling one that O_CREAT would otherwise create;
// O_NONBLOCK: a FIFO put there in between never holds the open.
int open_own(const std::filesystem::path& file, int flags, const std::filesystem::path& access_folder,
             std::error_code& error) {
    if (something_else_is_there(file)) {
        error = not_a_regular_file_error();
        return -1;
    }
    const int fd = ::open(file.c_str(), flags | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                          access_mode(access_folder));
    if (fd < 0) {
        const int failure = errno;
        error =
            failure == ELOOP || something_else_is_there(file) ? not_a_regular_file_error() : system_error_code(failure);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = not_a_regular_file_error();
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    error.clear();
    return fd;
}

}  // namespace

std::FILE* open_own_file_for_append(const std::filesystem::path& file, const std::filesystem::path& access_folder,
                                    std::error_code& error) {
    const int fd = open_own(file, O_WRONLY | O_APPEND, access_folder, error);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* stream = ::fdopen(fd, "ab");
    if (stream == nullptr) {
        error = system_error_code(errno);
        ::close(fd);
    }
    return stream;
}

std::error_code create_own_file(const std::filesystem::path& file, const std::filesystem::path& access_folder) {
    std::error_code error;
    const int fd = open_own(file, O_WRONLY, access_folder, error);
    if (fd >= 0) {
        ::close(fd);
    }
    return error;
}

}  // namespace brenvik::platform
