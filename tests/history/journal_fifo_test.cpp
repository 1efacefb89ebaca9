// A FIFO where the journal or one of its companion files should be, or a
// link to one: every reader and the writer refuse it at once, none opens it.
#include "app/history/history_query.h"
#include "app/history/history_service.h"
#include "app/history/journal.h"
#include "app/history/journal_reader.h"
#include "tests/support/linux/fifo_watch.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

namespace brenvik::history {
namespace {

namespace fs = std::filesystem;
using testing::FifoWatch;

struct Placement {
    const char* name;
    // Puts the FIFO in place for the journal at `db`; returns its watch.
    std::unique_ptr<FifoWatch> (*place)(const fs::path& db, const fs::path& elsewhere);
};

const Placement kPlacements[] = {
    {"a FIFO named as the journal",
     [](const fs::path& db, const fs::path&) { return std::make_unique<FifoWatch>(db); }},
    {"a link to a FIFO",
     [](const fs::path& db, const fs::path& elsewhere) {
         auto watch = std::make_unique<FifoWatch>(elsewhere / "pipe");
         fs::create_symlink(watch->path(), db);
         return watch;
     }},
    {"a FIFO as the write-ahead log",
     [](const fs::path& db, const fs::path&) {
         Journal::open(db);
         return std::make_unique<FifoWatch>(fs::path(db.string() + "-wal"));
     }},
    {"a FIFO as the shared-memory file",
     [](const fs::path& db, const fs::path&) {
         Journal::open(db);
         return std::make_unique<FifoWatch>(fs::path(db.string() + "-shm"));
     }},
};

bool says_not_regular(const std::string& text) {
    return text.find("not a regular file") != std::string::npos;
}

TEST(FifoJournal, every_reader_and_the_writer_refuse_it_at_once_and_none_opens_it) {
    for (const auto& placement : kPlacements) {
        SCOPED_TRACE(placement.name);
        testing::TempDir dir;
        testing::TempDir elsewhere;
        const fs::path db = dir / "history.sqlite3";
        const auto watch = placement.place(db, elsewhere.path());

        try {
            HistoryQuery query(db);
            ADD_FAILURE() << "the History window's query opened it";
        } catch (const JournalError& e) {
            EXPECT_TRUE(says_not_regular(e.what())) << e.what();
        }
        EXPECT_THROW(find_damage(db), JournalError);
        EXPECT_THROW(Journal::open(db), JournalError);

        std::string failure;
        {
            JournalReader reader(db);
            reader.post<int>([](HistoryQuery& q) { return q.failed_since(0); }, nullptr,
                             [&](const std::string& error) { failure = error; });
            ASSERT_TRUE(reader.wait_idle(std::chrono::seconds(10)));
        }
        EXPECT_TRUE(says_not_regular(failure)) << failure;

        testing::LogCapture log;
        auto service = HistoryService::start(db);
        ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
        EXPECT_FALSE(service->recording());
        ASSERT_TRUE(service->not_recording_reason());
        EXPECT_TRUE(says_not_regular(*service->not_recording_reason())) << *service->not_recording_reason();
        EXPECT_TRUE(log.contains_prefix("The history database " + db.string() + " cannot be used: "));
        service->stop();

        EXPECT_EQ(watch->readers(), 0) << "something opened the FIFO and would have waited there";
    }
}

// The number of this process's open descriptors that name `file`.
int descriptors_naming(const fs::path& file) {
    int count = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
        std::error_code link_error;
        if (fs::read_symlink(entry.path(), link_error) == file) {
            ++count;
        }
    }
    return count;
}

// A reader's thread ends with the reader and closes its connection there: a
// thread left running would close it during the process's own teardown,
// which crashed the Windows build's window cases at exit.
TEST(JournalReaderLife, the_readers_connection_is_closed_when_the_reader_is_gone) {
    testing::TempDir dir;
    const fs::path db = fs::canonical(dir.path()) / "history.sqlite3";
    Journal::open(db);
    {
        JournalReader reader(db);
        reader.post<int>([](HistoryQuery& q) { return q.failed_since(0); }, [](int) {}, nullptr);
        ASSERT_TRUE(reader.wait_idle(std::chrono::seconds(10)));
        ASSERT_GE(descriptors_naming(db), 1) << "the reader keeps its connection between reads";
    }
    EXPECT_EQ(descriptors_naming(db), 0);
}

}  // namespace
}  // namespace brenvik::history
