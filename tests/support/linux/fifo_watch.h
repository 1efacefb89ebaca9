// A FIFO that no one may open for reading. The watch opens its writing end
// whenever someone waits to read it, so a reader blocked in open() is let go
// and counted instead of hanging the test for ever.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace brenvik::testing {

class FifoWatch {
public:
    explicit FifoWatch(std::filesystem::path fifo) : fifo_(std::move(fifo)) {
        if (::mkfifo(fifo_.c_str(), 0600) != 0) {
            throw std::runtime_error("mkfifo " + fifo_.string());
        }
        thread_ = std::thread([this] { watch(); });
    }
    ~FifoWatch() {
        stop_ = true;
        thread_.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    const std::filesystem::path& path() const { return fifo_; }
    // How often a reader was found holding or waiting on the FIFO.
    int readers() const { return readers_; }

private:
    void watch() {
        while (!stop_) {
            // Succeeds only while the FIFO is open for reading somewhere.
            const int fd = ::open(fifo_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ++readers_;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::filesystem::path fifo_;
    std::atomic<bool> stop_{false};
    std::atomic<int> readers_{0};
    std::thread thread_;
};

}  // namespace brenvik::testing
