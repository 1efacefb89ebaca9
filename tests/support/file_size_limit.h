// Limits the size of the files this process may write, so that a write fails
// for real with EFBIG (as on a full disk) even for root, who passes every
// permission check; restores the limit and SIGXFSZ afterwards.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace brenvik::testing {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit previous_{};
    void (*old_handler_)(int) = nullptr;
};

}  // namespace brenvik::testing
