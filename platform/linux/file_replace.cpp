#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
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

TempFile create_temp_beside(const std::filesystem::path& target) {
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path folder = target.parent_path().empty() ? "." : target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name = "." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                 std::to_string(counter.fetch_add(1));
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

}  // namespace

void replace_file_contents(const std::filesystem::path& target, std::string_view content) {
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
    if (::rename(temp.path().c_str(), target.c_str()) != 0) {
        throw_errno(errno);
    }
    temp.release();
    sync_folder(target.parent_path());
}

}  // namespace brenvik::platform
