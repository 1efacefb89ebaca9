#include "platform/file_replace.h"

#include "platform/regular_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <optional>
#include <string>
#include <system_error>

namespace brenvik::platform {
namespace {

[[noreturn]] void throw_errno(int error) {
    throw std::system_error(error, std::generic_category());
}

// Closes the descriptor and removes the temporary file unless released.
class TempFile {
public:
    TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~TempFile() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    void close_checked() {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            throw_errno(errno);
        }
    }
    void release() { path_.clear(); }

private:
    int fd_;
    std::string path_;
};

std::filesystem::path folder_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? "." : target.parent_path();
}

// Temporary files are named ".<target name>.tmp-<pid>-<counter>".
std::string temp_prefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp-";
}

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The process id in a temporary file's name, if the name is one of ours.
std::optional<pid_t> temp_owner(std::string_view name, std::string_view prefix) {
    if (!name.starts_with(prefix)) {
        return std::nullopt;
    }
    name.remove_prefix(prefix.size());
    const auto dash = name.find('-');
    if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) || !all_digits(name.substr(dash + 1))) {
        return std::nullopt;
    }
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + dash, pid);
    if (error != std::errc() || pid <= 0) {
        return std::nullopt;
    }
    return pid;
}

bool process_gone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Best effort: a file that cannot be listed or removed stays.
void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string prefix = temp_prefix(target);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder_of(target), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        const auto owner = temp_owner(name, prefix);
        std::error_code type_error;
        if (owner && *owner != ::getpid() &&
            it->symlink_status(type_error).type() == std::filesystem::file_type::regular && process_gone(*owner)) {
            ::unlink(it->path().c_str());
        }
    }
}

TempFile create_temp_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = folder_of(target);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            temp_prefix(target) + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const std::string path = (folder / name).string();
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return TempFile(fd, path);
        }
        if (errno != EEXIST) {
            throw_errno(errno);
        }
    }
    throw_errno(EEXIST);
}

void write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw_errno(errno);
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Best effort: once the rename is done the new content is what readers see,
// so a failed folder sync must not be reported as a failed write (the old
// file is gone); it only weakens the guarantee against power loss.
void sync_folder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// Where a write to `target` lands: the file a chain of symbolic links ends at
// (absent or not). Replacing the link itself would cut it, and its target
// would silently stop receiving what is written.
std::filesystem::path resolve_links(const std::filesystem::path& target) {
    std::filesystem::path at = target;
    // The kernel's own bound on links followed in one lookup.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) {
            if (errno == ENOENT) {
                return at;  // a new file, or a dangling link's target to be made
            }
            throw_errno(errno);
        }
        if (!S_ISLNK(st.st_mode)) {
            return at;
        }
        char buffer[PATH_MAX];
        const ssize_t n = ::readlink(at.c_str(), buffer, sizeof buffer);
        if (n < 0) {
            throw_errno(errno);
        }
        if (static_cast<std::size_t>(n) == sizeof buffer) {
            throw_errno(ENAMETOOLONG);
        }
        const std::filesystem::path link(std::string(buffer, static_cast<std::size_t>(n)));
        at = link.is_absolute() ? link : at.parent_path() / link;
    }
    throw_errno(ELOOP);
}

}  // namespace

void replace_file_contents(const std::filesystem::path& requested, std::string_view content) {
    const std::filesystem::path target = resolve_links(requested);
    // Only a regular file is ever replaced: a FIFO or a device in its place
    // (or at the end of a link) is not Brenvik's to remove.
    struct stat in_place {};
    if (::stat(target.c_str(), &in_place) == 0 && !S_ISREG(in_place.st_mode) && !S_ISDIR(in_place.st_mode)) {
        throw std::system_error(not_a_regular_file_error());
    }
    remove_stale_temporaries(target);
    TempFile temp = create_temp_beside(target);
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
        ::fchmod(temp.fd(), existing.st_mode & 07777);
    }
    write_all(temp.fd(), content);
    if (::fsync(temp.fd()) != 0) {
        throw_errno(errno);
    }
    temp.close_checked();
    // A hard link to the file keeps this version alive under another name
    // once the new file takes the target's place.
    struct stat before_move {};
    if (::stat(target.c_str(), &before_move) == 0 && S_ISREG(before_move.st_mode) && before_move.st_nlink > 1) {
        detail::note_replaced_version_still_linked(
            {static_cast<std::uint64_t>(before_move.st_dev), static_cast<std::uint64_t>(before_move.st_ino),
             static_cast<std::uint64_t>(before_move.st_size),
             static_cast<std::int64_t>(before_move.st_mtim.tv_sec) * 1'000'000'000 + before_move.st_mtim.tv_nsec});
    }
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        throw_errno(errno);
    }
    temp.release();
    sync_folder(target.parent_path());
}

}  // namespace brenvik::platform
