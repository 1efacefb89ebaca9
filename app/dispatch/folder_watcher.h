// The folder watcher: one notifier watching every folder of the watch list,
// with an XMLFileHandler per folder. One lock guards its state.
#pragma once

#include "app/dispatch/xml_file_handler.h"

#include <chrono>

namespace brenvik {

// The watcher's intervals; the defaults are the program's values.
struct WatcherTimings {
    std::chrono::milliseconds settle_pause{1000};  // XMLFileHandler's pause
    std::chrono::milliseconds join_limit{5000};    // stop's wait for the thread
    // Stop's wait for a file in progress: long enough for a file's sends to
    // end at their time-outs, bounded so that quitting never hangs on a file
    // stuck in a system call.
    std::chrono::milliseconds file_limit{30000};
    // XMLFileHandler's wait for a file still being written; a stop cuts it short.
    WriteWait write_wait{};
};

// Starts watching the configured folders; the started notifier keeps
// `timings` for its files and for the stop that ends it.
void start_watch_directory(const WatcherTimings& timings = {});
void stop_watch_directory();

// Whether the folder watcher runs; takes the watcher lock briefly.
bool watcher_active();
// How many folders the running watcher watches; 0 when it does not run.
int watched_folder_count();

}  // namespace brenvik
