// A notification file whose exporter holds it open without sharing it for
// reading while it writes: the road waits until the exporter lets go.
#include "app/dispatch/xml_file_handler.h"
#include "platform/regular_file.h"
#include "platform/windows/replace_retry.h"
#include "platform/windows/win32.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <thread>

namespace brenvik {
namespace {

using namespace std::chrono_literals;

// The sending test compares the handler's lines whole, so this prefix has to match the logged text
// to the last space.
const std::string kDetected = "\U0001F195 XML File Detected: ";

// An exporter's handle on its new file: written, not shared with anyone.
class UnsharedWriter {
public:
    // Share mode 0 makes Windows refuse another open of the file for as long as this handle lives.
    // CREATE_NEW fails when the name already exists. The constructor does not throw on failure, so
    // each test asserts is_open() before relying on the writer.
    explicit UnsharedWriter(const std::string& path)
        : handle_(::CreateFileW(to_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                nullptr)) {}
    bool is_open() const { return static_cast<bool>(handle_); }
    // The file position moves on with each call, so successive pieces end up one after another in
    // the file.
    void write(const std::string& piece) {
        DWORD written = 0;
        ::WriteFile(handle_.get(), piece.data(), static_cast<DWORD>(piece.size()), &written, nullptr);
    }
    // Giving up the handle is what ends the refusal. The file stays on disk with what was written.
    void close() { handle_.reset(); }

private:
    platform::win32::unique_handle handle_;
};

class UnsharedWriterTest : public testing::DispatchTest {
protected:
    void SetUp() override {
        DispatchTest::SetUp();
        // The open's own retries are not what these cases are about.
        platform::set_replace_retry_budget(50ms);
    }
    void TearDown() override {
        // The budget is set through a free function and would outlast this test object, so the
        // default is put back for tests that run later in the same process.
        platform::set_replace_retry_budget(platform::DEFAULT_REPLACE_RETRY_BUDGET);
        DispatchTest::TearDown();
    }

    std::string file(const std::string& name) { return path_to_utf8(files / name); }

    // With no settle pause, the time a case takes comes from its own WriteWait values.
    static RoadOptions waiting(WriteWait wait) {
        RoadOptions options;
        options.settle_pause = 0ms;
        options.write_wait = wait;
        return options;
    }
};

TEST_F(UnsharedWriterTest, the_open_refused_by_the_writer_counts_as_held_by_another_program) {
    const std::string path = file("held.xml");
    UnsharedWriter writer(path);
    ASSERT_TRUE(writer.is_open());
    try {
        platform::RegularFile::open(to_path(path));
        FAIL() << "opened a file its writer does not share";
    } catch (const std::system_error& e) {
        EXPECT_TRUE(platform::is_held_by_another_program(e.code())) << e.what();
    }
    writer.close();
    try {
        // A missing file may raise a system_error too, but it must not count as held. This half
        // shows that the check looks at the code and not merely at the fact that the open failed.
        platform::RegularFile::open(to_path(file("absent.xml")));
    } catch (const std::system_error& e) {
        EXPECT_FALSE(platform::is_held_by_another_program(e.code())) << e.what();
    }
}

TEST_F(UnsharedWriterTest, a_file_written_in_pieces_without_read_sharing_is_sent_once_its_writer_lets_go) {
    const std::string path = file("unshared.xml");
    UnsharedWriter writer(path);
    ASSERT_TRUE(writer.is_open());
    writer.write("<r><MOBILE>9876543210</MOBILE>");

    // on_created does not return until the file could be read or the limit has passed, so it needs
    // a thread of its own while this one keeps writing. The lambda borrows the test's locals,
    // which is sound because the join comes before they go.
    std::thread road([&] {
        XMLFileHandler(waiting({.unchanged = 200ms, .limit = 30s, .poll = 10ms})).on_created({path, false});
    });
    // The result is only checked after the join. An ASSERT here would leave the test with the
    // thread still joinable, and its destructor would then end the whole process.
    const bool waited = log->wait_for_prefix("Waiting for " + path + " to be completely written...");
    // Pauses longer than the quiet spell: while the writer holds the file,
    // no read gets in however long it takes.
    for (const char* piece : {"<TEXT>held", " while", " written</TEXT>", "</r>"}) {
        // Four pauses of 300 ms hold the file for at least 1.2 s, each longer than the 200 ms
        // quiet spell and all far below the 30 s limit.
        std::this_thread::sleep_for(300ms);
        writer.write(piece);
    }
    writer.close();
    road.join();

    EXPECT_TRUE(waited);
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].json()["text"], "held while written");
    EXPECT_EQ(handler_lines(),
              (std::vector<std::string>{kDetected + path, "Waiting for " + path + " to be completely written...",
                                        "Sending text message to: 9876543210",
                                        "\u2705 Sent text to 9876543210: 201 \u2013 {\"id\":\"msg-1\"}"}));
}

TEST_F(UnsharedWriterTest, a_file_held_past_the_limit_fails_naming_the_limit_and_the_refused_read) {
    const std::string path = file("kept.xml");
    UnsharedWriter writer(path);
    ASSERT_TRUE(writer.is_open());
    // The content is complete, so a failure can only come from the refused read and not from
    // cut-off XML.
    writer.write("<r><MOBILE>9876543210</MOBILE><TEXT>kept</TEXT></r>");

    // This runs on the test's own thread: the writer never lets go during the call, and the 500 ms
    // limit is what makes it return.
    XMLFileHandler(waiting({.unchanged = 100ms, .limit = 500ms, .poll = 10ms})).on_created({path, false});
    writer.close();

    EXPECT_TRUE(gateway.requests().empty());
    const auto lines = handler_lines();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[1], "Waiting for " + path + " to be completely written...");
    // rfind with position 0 tests for a prefix. The system's own reason follows it and is left
    // open.
    EXPECT_EQ(lines[2].rfind("Something went wrong with sending message for " + path +
                                 ": still not completely written after 500 ms, the last read said: Cannot read XML "
                                 "file: ",
                             0),
              0u)
        << lines[2];
}

}  // namespace
}  // namespace brenvik
