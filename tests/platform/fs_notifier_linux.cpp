// The notifier on inotify: what it cannot watch, and the cases built on
// inotify's record sizes and queue limit (a 64 KiB read filled exactly;
// IN_Q_OVERFLOW).
#include "platform/fs_notifier.h"
#include "tests/platform/fs_event_recorder.h"
#include "tests/platform/fs_notifier_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace brenvik::testing {

// inotify watches a plain file as readily as a folder: only an absent name
// is refused.
std::vector<std::filesystem::path> unwatchable_paths(const TempDir& dir) {
    return {dir / "missing"};
}

std::filesystem::path other_name_of_folder(const std::filesystem::path& folder) {
    return folder / ".";
}

}  // namespace brenvik::testing

namespace brenvik::platform {
namespace {

namespace fs = std::filesystem;
using brenvik::testing::Recorder;
using brenvik::testing::TempDir;
using brenvik::testing::Watched;
using brenvik::testing::write_file;
using namespace std::chrono_literals;

TEST(FsNotifier, a_rename_split_across_two_reads_after_slow_callbacks_is_still_not_a_creation) {
    // Names of 15 characters make 32-byte inotify records, so 2047 creations
    // and the first half of a rename fill the notifier's 64 KiB read exactly;
    // the second half starts the next read. One slow callback in between
    // keeps that next read well apart in time from the first.
    struct SlowRecorder : Recorder {
        void on_created(const FsEvent& event) override {
            if (event.src_path.ends_with("slow")) {
                std::this_thread::sleep_for(700ms);
            }
            Recorder::on_created(event);
        }
    };
    TempDir dir;
    auto recorder = std::make_shared<SlowRecorder>();
    recorder->block_on("hold");
    auto notifier = create_fs_notifier();
    notifier->schedule(recorder, dir.path());
    write_file(dir / "aaaaaaaaaaaaaaa", "");
    notifier->start();
    write_file(dir / "hold", "");
    ASSERT_TRUE(recorder->wait_blocked());

    char name[16];
    for (int i = 0; i < 2046; ++i) {
        std::snprintf(name, sizeof name, "c%014d", i);
        write_file(dir / name, "");
    }
    write_file(dir / "s0000000000slow", "");
    fs::rename(dir / "aaaaaaaaaaaaaaa", dir / "bbbbbbbbbbbbbbb");
    write_file(dir / "zzzzzzzzzzzzzzz", "");
    recorder->release();

    EXPECT_TRUE(recorder->wait_for(dir / "zzzzzzzzzzzzzzz", 10s));
    EXPECT_TRUE(recorder->find(dir / "s0000000000slow"));
    EXPECT_FALSE(recorder->find(dir / "bbbbbbbbbbbbbbb")) << "a rename inside the folder was reported as created";
    notifier->stop(5s);
    notifier->join(5s);
}

TEST(FsNotifier, a_kernel_queue_overflow_is_reported_for_each_folder) {
    TempDir second;
    Watched w;
    auto second_recorder = std::make_shared<Recorder>();
    w.notifier->schedule(second_recorder, second.path());
    std::mutex mutex;
    std::vector<fs::path> overflowed;
    w.notifier->set_overflow_callback([&](const fs::path& folder) {
        std::lock_guard lock(mutex);
        overflowed.push_back(folder);
    });
    w.recorder->block_on("hold");
    w.notifier->start();
    write_file(w.dir / "hold", "");
    ASSERT_TRUE(w.recorder->wait_blocked());

    // More creations than the kernel queues for one instance by default.
    int limit = 16384;
    if (std::FILE* f = std::fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (std::fscanf(f, "%d", &limit) != 1) {
            limit = 16384;
        }
        std::fclose(f);
    }
    for (int i = 0; i < limit + 100; ++i) {
        std::ofstream(w.dir / ("f" + std::to_string(i)));
    }
    w.recorder->release();

    for (int i = 0; i < 1000; ++i) {
        {
            std::lock_guard lock(mutex);
            if (overflowed.size() >= 2) {
                break;
            }
        }
        std::this_thread::sleep_for(10ms);
    }
    std::lock_guard lock(mutex);
    EXPECT_EQ(overflowed, (std::vector<fs::path>{w.dir.path(), second.path()}));
}

}  // namespace
}  // namespace brenvik::platform
