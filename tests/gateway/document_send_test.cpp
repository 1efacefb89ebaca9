// Document messages whose data URL is read from the file while the request
// goes out: the bytes on the wire, a file that changes under the send, and a
// receiver that goes away.
#include "app/gateway/gateway_client.h"

#include "tests/support/loopback_listener.h"
#include "tests/support/raw_http_server.h"
#include "tests/support/socket_ops.h"
#include "tests/support/temp_dir.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::raw_response;
using testing::RawConnection;
using testing::RawHttpServer;
using testing::TempDir;
using testing::write_file;

const std::string phone = "9876543210";

// The seed depends on the size alone, so a second call with the same size gives the same bytes.
// The tests use this to work out the expected content again after the sends instead of keeping it.
// Size 0 gives an empty string.
std::string random_bytes(std::size_t size) {
    std::string content(size, '\0');
    std::mt19937 random(static_cast<unsigned>(size) + 7);
    for (auto& ch : content) ch = static_cast<char>(random());
    return content;
}

// Sends take their time-outs from what set_gateway_timeouts() last stored, not from an argument,
// so the limits have to be in place before a test's first send. The documents are written into
// dir, which lives as long as the test.
class DocumentSend : public ::testing::Test {
protected:
    void SetUp() override { set_gateway_timeouts(GatewayTimeouts{5000ms, 5000ms, 5000ms, 5000ms, 5000ms, 5000ms}); }
    TempDir dir;
};

// Both overloads send the same file under the same name, once from the open document and once from
// a data URL built in memory. Any difference in the two requests therefore comes from the
// streaming.
TEST_F(DocumentSend, streamed_request_is_byte_identical_to_the_string_form_around_every_block_edge) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(201, "Created", R"({"id":"m"})")); });
    constexpr std::size_t block = DataUrlReader::BLOCK_BYTES;
    // Sizes 0 to 3 cover the empty file and the base64 endings: one byte ends in two padding
    // signs, two bytes in one, three in none. The others lie just below, on and above a block
    // edge, and the last one leaves a 2-byte rest after three whole blocks.
    const std::size_t sizes[] = {0, 1, 2, 3, block - 1, block, block + 1, 3 * block + 2};
    // The check mark, the quotes and the line break make the caption go through JSON escaping, so
    // the two forms must agree on that as well.
    const std::string caption = "Invoice \u2713 \"17\"\n";
    for (const std::size_t size : sizes) {
        const std::string content = random_bytes(size);
        const fs::path path = dir / "INV.pdf";
        write_file(path, content);
        const DataUrlDocument document = DataUrlDocument::open(path.string());
        const SendResult streamed = send_whatsapp_message(phone, caption, document, "INV.pdf", "k", "sales",
                                                          server.base_url(), "application/pdf");
        const SendResult whole = send_whatsapp_message(phone, caption, file_to_base64_url(path.string()), "INV.pdf",
                                                       "k", "sales", server.base_url(), "application/pdf");
        EXPECT_EQ(streamed.status, 201) << streamed.text;
        EXPECT_EQ(whole.status, 201) << whole.text;
    }
    const auto seen = server.requests();
    // Two requests per size, 16 in all. The sends run one after the other, so the streamed one of
    // size i is at 2 * i and the string form follows at 2 * i + 1.
    ASSERT_EQ(seen.size(), 2 * std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const RawConnection& streamed = seen[2 * i];
        const RawConnection& whole = seen[2 * i + 1];
        EXPECT_EQ(streamed.head(), whole.head());  // Content-Length included
        // Bodies are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them in
        // full on a mismatch.
        EXPECT_TRUE(streamed.body() == whole.body());
        const std::string content = random_bytes(sizes[i]);
        const std::string url = "data:application/pdf;base64," +
                                QByteArray(content.data(), qsizetype(content.size())).toBase64().toStdString();
        // Two equal bodies could still be wrong in the same way, so the URL is also held against
        // base64 made by Qt from the regenerated content.
        EXPECT_TRUE(Json::parse(streamed.body())["file"]["url"] == url);
    }
}

// The gateway's other document form: the same base64 text, streamed the same
// way, in "file"."data" without the data URL's prefix; nothing else changes.
TEST_F(DocumentSend, data_form_carries_the_bare_base64_in_file_data_and_differs_only_there) {
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(201, "Created", R"({"id":"m"})")); });
    constexpr std::size_t block = DataUrlReader::BLOCK_BYTES;
    const std::size_t sizes[] = {0, 1, block - 1, block + 1, 3 * block + 2};
    for (const std::size_t size : sizes) {
        const std::string content = random_bytes(size);
        const fs::path path = dir / "INV.pdf";
        write_file(path, content);
        const DataUrlDocument document = DataUrlDocument::open(path.string());
        // The same open document serves both sends, so it has to be readable from the start a
        // second time. The second call leaves out the last argument and so gives the default form
        // for comparison.
        EXPECT_EQ(send_whatsapp_message(phone, "Inv \"1\"", document, "INV.pdf", "k", "sales", server.base_url(),
                                        "application/pdf", std::nullopt, DocumentField::data)
                      .status,
                  201);
        EXPECT_EQ(send_whatsapp_message(phone, "Inv \"1\"", document, "INV.pdf", "k", "sales", server.base_url(),
                                        "application/pdf")
                      .status,
                  201);
    }
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 2 * std::size(sizes));
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
        SCOPED_TRACE(sizes[i]);
        const std::string content = random_bytes(sizes[i]);
        const std::string base64 = QByteArray(content.data(), qsizetype(content.size())).toBase64().toStdString();
        const Json data_form = Json::parse(seen[2 * i].body());
        const Json& file = data_form["file"];
        EXPECT_FALSE(file.contains("url"));
        EXPECT_TRUE(file["data"] == base64);
        // Decoding the sent text gives back the file's bytes, which also catches padding or a
        // block boundary in the middle of the text.
        EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(file["data"].get<std::string>())).toStdString(),
                  content);
        EXPECT_EQ(file["mimetype"], "application/pdf");
        EXPECT_EQ(file["filename"], "INV.pdf");
        // Byte for byte the default form with the one member changed.
        std::string url_form = seen[2 * i + 1].body();
        const std::string url_member = R"("url":"data:application/pdf;base64,)";
        const auto at = url_form.find(url_member);
        ASSERT_NE(at, std::string::npos);
        // Only the member's name and the prefix change; the base64 and its closing quote stay. 35
        // characters become 8, so the data form is 27 bytes shorter than the default one.
        url_form.replace(at, url_member.size(), R"("data":")");
        EXPECT_TRUE(seen[2 * i].body() == url_form);
    }
}

TEST(DocumentFieldSetting, only_data_selects_the_data_form) {
    EXPECT_EQ(document_field_of("data"), DocumentField::data);
    // The match is exact: other case, added quotes, an empty setting and unknown words fall back
    // to the URL form instead of failing.
    for (const char* other : {"url", "", "DATA", "base64", "\"data\"", "1"}) {
        EXPECT_EQ(document_field_of(other), DocumentField::url) << other;
    }
}

// A receiver that reads a request's head and the first `pause_after` bytes
// of its body, then waits for the test: resume() reads the rest and answers
// 201 when the whole body came; hang_up() closes the connection instead.
class PausingReceiver {
public:
    // The thread starts in the body, not in the initialiser list: serve() uses the mutex, the
    // condition variable and the flags, which are declared after thread_ and must exist first.
    explicit PausingReceiver(std::size_t pause_after) : pause_after_(pause_after) {
        const auto listener = testing::listen_on_loopback("pausing receiver");
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    // The order matters. Setting the step releases a handle() that is still waiting, and stopping_
    // ends the loop in serve(). The listening socket is closed after the join, so the thread never
    // works on a descriptor that is already closed.
    ~PausingReceiver() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
            step_ = Step::resume;
        }
        changed_.notify_all();
        testing::sockets::shut_down(fd_);
        thread_.join();
        testing::sockets::close_socket(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

    // Gives false after 10 s without a paused connection, so a send that never gets this far fails
    // the test instead of hanging it.
    bool wait_until_paused() {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [this] { return paused_; });
    }
    void resume() { go(Step::resume); }
    void hang_up() { go(Step::hang_up); }

    struct Received {
        std::size_t announced = 0;
        std::size_t body = 0;
    };
    // What the last connection brought, once it ended.
    std::optional<Received> last() {
        // finished_ is cleared in the same locked step that sets paused_. After
        // wait_until_paused() has returned true, this therefore waits for the end of that
        // connection and cannot give the result of an earlier one.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, 10s, [this] { return finished_.has_value(); });
        return finished_;
    }

private:
    enum class Step { wait, resume, hang_up };

    // The step is stored, not just signalled, so it also counts when it is set shortly before
    // handle() begins to wait.
    void go(Step step) {
        {
            std::lock_guard lock(mutex_);
            step_ = step;
        }
        changed_.notify_all();
    }

    // Connections are handled one at a time. The 50 ms limit on the wait lets the loop look at
    // stopping_ regularly even when no client comes.
    void serve() {
        for (;;) {
            const bool readable = testing::sockets::wait_readable(fd_, 50);
            {
                std::lock_guard lock(mutex_);
                if (stopping_)
                    return;
            }
            if (!readable)
                continue;
            const int client = testing::sockets::accept_connection(fd_);
            if (client >= 0) {
                handle(client);
                testing::sockets::close_socket(client);
            }
        }
    }

    void handle(int client) {
        std::string data;
        std::vector<char> buffer(1 << 16);
        std::size_t head_end = std::string::npos;
        Received got;
        // Valid only once head_end is set; with npos the sum would wrap around. The loop below
        // tests head_end first for that reason.
        const auto body_bytes = [&] { return data.size() - (head_end + 4); };
        const auto receive = [&] {
            const auto n = testing::sockets::receive_some(client, buffer.data(), buffer.size());
            if (n > 0)
                data.append(buffer.data(), static_cast<std::size_t>(n));
            return n > 0;
        };
        // The smaller of the two numbers counts, so a body shorter than pause_after_ pauses once
        // it is complete instead of waiting for bytes that never come.
        while (head_end == std::string::npos || body_bytes() < std::min(pause_after_, got.announced)) {
            if (!receive())
                return finish(got);
            // The search runs over all data received so far, so a blank line split between two
            // reads is still found.
            if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
                const auto at = data.find("Content-Length: ");
                // The name with its colon and space is 16 characters long, and std::stoul stops at
                // the line's end. A match behind the head, or none at all, counts as a length of
                // 0.
                got.announced = at < head_end ? std::stoul(data.substr(at + 16)) : 0;
            }
        }
        {
            std::unique_lock lock(mutex_);
            paused_ = true;
            finished_.reset();
            changed_.notify_all();
            // Nothing is read during this wait, so the socket buffers fill up and the sender is
            // held in the middle of a large body.
            changed_.wait(lock, [this] { return step_ != Step::wait; });
            if (step_ == Step::hang_up) {
                got.body = body_bytes();
                // finish() takes the same mutex, which is not recursive, so it has to be released
                // first. serve() closes the client's socket after the return.
                lock.unlock();
                return finish(got);
            }
        }
        // Ends with the whole body or when the sender closes early. In the second case got.body
        // stays below got.announced and no answer is sent.
        while (body_bytes() < got.announced && receive()) {
        }
        got.body = body_bytes();
        if (got.body >= got.announced) {
            const std::string answer = raw_response(201, "Created", R"({"id":"m"})");
            [[maybe_unused]] auto sent = testing::sockets::send_some(client, answer.data(), answer.size());
        }
        finish(got);
    }

    // Takes the pause and the step back along with storing the result, so the next connection
    // pauses again instead of running on with the old resume.
    void finish(Received got) {
        std::lock_guard lock(mutex_);
        finished_ = got;
        paused_ = false;
        step_ = Step::wait;
        changed_.notify_all();
    }

    std::size_t pause_after_;
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    // Guards stopping_, paused_, step_ and finished_, which the test's thread and the serving
    // thread share. changed_ signals changes to them in both directions.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stopping_ = false;
    bool paused_ = false;
    Step step_ = Step::wait;
    std::optional<Received> finished_;
};

// Sends on its own thread, so the test can act while the request is out.
class SendInFlight {
public:
    // The thread writes to this object, so the object must stay in place until result() has joined
    // it. Call result() exactly once: a second join throws, and destroying a thread that was not
    // joined ends the process.
    explicit SendInFlight(std::function<SendResult()> send) : thread_([this, send] { result_ = send(); }) {}
    SendResult result() {
        thread_.join();
        return result_;
    }

private:
    // Declared before thread_ so that it is constructed before the thread can write to it.
    SendResult result_;
    std::thread thread_;
};

// A change made to the document's file while its send is out.
struct MidSendChange {
    const char* name;
    std::function<void(const fs::path&)> change;
};

class DocumentSendChanged : public DocumentSend {
protected:
    // Each change fails its own send, whose body never completes; the next
    // document goes through whole.
    void expect_each_change_fails_its_send(std::span<const MidSendChange> cases) {
        // Larger than the socket buffers and curl's, so the send is still reading
        // the file while the receiver waits.
        const std::size_t size = 24 * 1024 * 1024;
        const std::string content = random_bytes(size);
        PausingReceiver receiver(256 * 1024);
        for (const MidSendChange& c : cases) {
            SCOPED_TRACE(c.name);
            const fs::path path = dir / "big.pdf";
            // Writes the file anew for each case, because the case before has altered, moved or
            // removed it. The document is opened afterwards and before the change.
            write_file(path, content);
            const DataUrlDocument document = DataUrlDocument::open(path.string());
            SendInFlight send(
                [&] { return send_whatsapp_message(phone, "c", document, "big.pdf", "k", "s", receiver.base_url()); });
            // The change must not come earlier: only a paused receiver shows that the head and the
            // start of the body are already out.
            ASSERT_TRUE(receiver.wait_until_paused());
            c.change(path);
            receiver.resume();
            const SendResult result = send.result();
            EXPECT_EQ(result.status, 500);
            EXPECT_TRUE(result.text.starts_with("Error sending media: Request body: the document ")) << result.text;
            // The failure is put down to the document and not to the connection, and the text
            // names the path.
            EXPECT_EQ(result.failure, GatewayFailure::document_failed);
            EXPECT_NE(result.text.find(path.string()), std::string::npos) << result.text;
            // Waiting for the result here also makes sure that paused_ is false again before the
            // next case calls wait_until_paused().
            const auto got = receiver.last();
            ASSERT_TRUE(got.has_value());
            // The length was announced before the change, so a short body is how the receiver can
            // tell that the document is incomplete.
            EXPECT_LT(got->body, got->announced);
        }
        write_file(dir / "next.pdf", "%PDF-1.4 next");
        const DataUrlDocument next = DataUrlDocument::open((dir / "next.pdf").string());
        SendInFlight send(
            [&] { return send_whatsapp_message(phone, "c", next, "next.pdf", "k", "s", receiver.base_url()); });
        ASSERT_TRUE(receiver.wait_until_paused());
        receiver.resume();
        EXPECT_EQ(send.result().status, 201);
        EXPECT_EQ(receiver.last()->body, receiver.last()->announced);
    }
};

TEST_F(DocumentSendChanged, a_file_changed_mid_send_fails_that_send_and_the_body_never_completes) {
    // Growing and shrinking alter the size. After the move and the replacement the original file's
    // size is as before, so a check of the size alone would not notice them.
    const MidSendChange cases[] = {
        {"grows", [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "tail"; }},
        {"shrinks", [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) / 3); }},
        {"moves away to another name", [](const fs::path& p) { fs::rename(p, fs::path(p.string() + ".moved")); }},
        {"is replaced by another file of its size", [](const fs::path& p) { testing::replace_by_another_file(p); }},
    };
    expect_each_change_fails_its_send(cases);
}

TEST_F(DocumentSendChanged, a_file_removed_mid_send_fails_that_send_and_the_body_never_completes) {
    // On POSIX a removed file stays readable through a descriptor that is still open, so
    // successful reads do not prove that it is still there.
    const MidSendChange cases[] = {{"disappears", [](const fs::path& p) { fs::remove(p); }}};
    expect_each_change_fails_its_send(cases);
}

TEST_F(DocumentSend, a_receiver_that_hangs_up_mid_body_fails_the_send_without_a_broken_pipe_signal) {
    // SIGPIPE's default action would end this test process.
    const fs::path path = dir / "big.pdf";
    // About 11 MB of base64 against a pause after 64 KiB, so most of the body is still unsent when
    // the connection closes.
    write_file(path, random_bytes(8 * 1024 * 1024));
    const DataUrlDocument document = DataUrlDocument::open(path.string());
    PausingReceiver receiver(64 * 1024);
    SendInFlight send(
        [&] { return send_whatsapp_message(phone, "c", document, "big.pdf", "k", "s", receiver.base_url()); });
    ASSERT_TRUE(receiver.wait_until_paused());
    receiver.hang_up();
    const SendResult result = send.result();
    EXPECT_EQ(result.status, 500);
    // Only the prefix is fixed, as a lost peer can show up as a reset or as a broken pipe.
    EXPECT_TRUE(result.text.starts_with("Error sending media: ")) << result.text;
}

TEST_F(DocumentSend, a_document_over_the_gateway_limit_is_refused_without_a_request) {
    // The server would answer 201, so the 413 below can only come from the sending side.
    RawHttpServer server([](RawConnection& c) { c.send(raw_response(201, "Created", "{}")); });
    const fs::path path = dir / "huge.pdf";
    write_file(path, "");
    fs::resize_file(path, MAX_DOCUMENT_BYTES + 1);  // sparse: no disk used
    const DataUrlDocument document = DataUrlDocument::open(path.string());
    const SendResult result = send_whatsapp_message(phone, "c", document, "huge.pdf", "k", "s", server.base_url());
    EXPECT_EQ(result.status, 413);
    // One byte over the limit is already given as 2001 MB: the size is rounded up, so the text
    // never shows a refused document as being within the limit.
    EXPECT_EQ(result.text, "Error sending media: the document is 2001 MB; the gateway accepts at most 2000 MB");
    EXPECT_EQ(result.failure, GatewayFailure::too_large);
    EXPECT_TRUE(server.requests().empty());
    // The phone test still comes first.
    EXPECT_EQ(send_whatsapp_message("12", "c", document, "huge.pdf", "k", "s", server.base_url()).status, 400);
}

}  // namespace
}  // namespace brenvik
