#include "platform/regular_file.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <cerrno>

namespace brenvik::platform {
namespace {

[[noreturn]] void fail(int error, const std::filesystem::path& path) {
    throw std::system_error(error, std::generic_category(), path.string());
}

FileIdentity identity_of(const struct stat& st) {
    return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_size),
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

[[noreturn]] void fail_not_regular(const std::filesystem::path& path) {
    throw std::system_error(not_a_regular_file_error(), path.string());
}

// The kernel's interface file systems (/proc, /sys and their kin) call their
// entries regular files, but an entry has no stored content: its size says 0
// and reading it yields whatever the kernel makes of it at that moment, such
// as a process's environment. None of it is a document.
bool on_kernel_interface_file_system(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) {
        return false;
    }
    switch (static_cast<unsigned long>(fs.f_type)) {
        case PROC_SUPER_MAGIC:
        case SYSFS_MAGIC:
        case DEBUGFS_MAGIC:
        case TRACEFS_MAGIC:
        case SECURITYFS_MAGIC:
        case EFIVARFS_MAGIC:
        case CGROUP_SUPER_MAGIC:
        case CGROUP2_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

}  // namespace

RegularFile RegularFile::open(const std::filesystem::path& path) {
    // A device is never opened at all: opening one can act on it (a tape
    // rewinds, a modem line rises). The type is checked again on the opened
    // descriptor below, which is what counts.
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) {
        fail(errno, path);
    }
    if (!S_ISREG(named.st_mode)) {
        fail_not_regular(path);
    }
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of
    // waiting for one; O_NOCTTY: a terminal named here never becomes ours.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        fail(errno, path);
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        ::close(fd);
        fail(error, path);
    }
    if (!S_ISREG(st.st_mode) || on_kernel_interface_file_system(fd)) {
        ::close(fd);
        fail_not_regular(path);
    }
    // Regular files ignore O_NONBLOCK; clear it all the same so reads behave plainly.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return RegularFile(fd, static_cast<std::uint64_t>(st.st_size));
}

RegularFile::RegularFile(RegularFile&& other) noexcept : handle_(other.handle_), size_(other.size_) {
    other.handle_ = -1;
}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) {
            ::close(static_cast<int>(handle_));
        }
        handle_ = other.handle_;
        size_ = other.size_;
        other.handle_ = -1;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

std::size_t RegularFile::read(void* buffer, std::size_t n) {
    for (;;) {
        const ssize_t got = ::read(static_cast<int>(handle_), buffer, n);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
    }
}

std::size_t RegularFile::read_at(std::uint64_t offset, void* buffer, std::size_t n) const {
    for (;;) {
        const ssize_t got = ::pread(static_cast<int>(handle_), buffer, n, static_cast<off_t>(offset));
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            throw std::system_error(errno, std::generic_category());
        }
    }
}

FileIdentity RegularFile::current_identity() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    return identity_of(st);
}

namespace {

// The name the kernel keeps for an open descriptor: the path it was reached
// by, links resolved, following later renames. Nothing for a descriptor
// without one (a pipe, a deleted file) or when /proc cannot tell.
std::optional<std::string> descriptor_path(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(256, '\0');
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
        if (got < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(got) < target.size()) {
            target.resize(static_cast<std::size_t>(got));
            break;
        }
        if (target.size() >= 64 * 1024) {
            return std::nullopt;
        }
        target.resize(target.size() * 2);
    }
    if (target.empty() || target[0] != '/') {
        return std::nullopt;
    }
    return target;
}

}  // namespace

std::optional<bool> RegularFile::lies_below(const std::filesystem::path& folder) const {
    struct stat wanted {};
    if (::stat(folder.c_str(), &wanted) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return false;
        }
        return std::nullopt;
    }
    if (!S_ISDIR(wanted.st_mode)) {
        return false;
    }
    const int fd = static_cast<int>(handle_);
    struct stat self {};
    // A file without a name left (deleted, or replaced by a rename over it)
    // has no place to judge; /proc would show its last name with " (deleted)".
    if (::fstat(fd, &self) != 0 || self.st_nlink == 0) {
        return std::nullopt;
    }
    const auto where = descriptor_path(fd);
    if (!where) {
        return std::nullopt;
    }
    // The folders above it compared by identity, so that a second name for
    // the folder (a bind mount) counts as the folder.
    std::filesystem::path at = std::filesystem::path(*where).parent_path();
    for (;;) {
        struct stat st {};
        if (::stat(at.c_str(), &st) == 0 && st.st_dev == wanted.st_dev && st.st_ino == wanted.st_ino) {
            return true;
        }
        const std::filesystem::path up = at.parent_path();
        if (up.empty() || up == at) {
            return false;
        }
        at = up;
    }
}

std::optional<FileIdentity> identity_at(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return identity_of(st);
}

}  // namespace brenvik::platform

namespace brenvik::platform {

bool is_held_by_another_program(const std::error_code&) {
    return false;
}

}  // namespace brenvik::platform
