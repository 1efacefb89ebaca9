// The road opens a notification file once: the journal's record takes its
// content hash from the bytes the road read. inotify counts the opens.
#include "app/dispatch/xml_file_handler.h"
#include "tests/history/history_fixture.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <QCryptographicHash>

#include <cerrno>
#include <string>

namespace brenvik {
namespace {

// Counts how often a file is opened while the road handles it, through an inotify watch set just
// before the run. The descriptor must be non-blocking: reading goes on until nothing is left, and
// a blocking read would then wait forever.
int count_opens(int fd) {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return opens;
        }
        for (char* p = buffer; p < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(p);
            opens += (event->mask & IN_OPEN) ? 1 : 0;
            // Records vary in size: a name of len bytes may follow the fixed part.
            p += sizeof(inotify_event) + event->len;
        }
    }
}

class RoadReadsOnce : public testing::HistoryTest {};

TEST_F(RoadReadsOnce, the_file_is_opened_once_and_its_record_holds_the_hash_of_what_was_sent) {
    start_service();
    const std::string xml = "<r><MOBILE>9876543210,9876543211</MOBILE><TEXT>once</TEXT></r>";
    const std::string path = (files / "once.xml").string();
    testing::write_file(path, xml);
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Watched only after the test has written the file, so its own open isn't counted.
    ASSERT_GE(::inotify_add_watch(fd, path.c_str(), IN_OPEN), 0);
    XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});
    ASSERT_TRUE(service->wait_idle(std::chrono::seconds(10)));
    EXPECT_EQ(count_opens(fd), 1);
    ::close(fd);

    // Two recipients mean two requests, yet the file was opened once.
    ASSERT_EQ(gateway.requests().size(), 2u);
    const auto hash =
        QCryptographicHash::hash(QByteArray(xml.data(), static_cast<qsizetype>(xml.size())), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    EXPECT_TRUE(history::Journal::open(journal_path()).journal->knows_file(path, hash));
}

}  // namespace
}  // namespace brenvik
