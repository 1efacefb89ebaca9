// A large document sent in either form never sits whole in memory: the data
// URL, or its bare base64 text, is read from the file while it goes out.
// Linux: the peak is the kernel's count of the process's resident memory.
#include "app/gateway/gateway_client.h"

#include "tests/support/loopback_listener.h"
#include "tests/support/socket_ops.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <fstream>
#include <random>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace sockets = testing::sockets;

// The kernel's figure is a high-water mark, in KiB on Linux, that never falls when memory is
// freed. Only the growth between two calls tells anything.
long peak_resident_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Takes one request, keeps its first bytes and counts the rest, then answers
// 201: a receiver that holds nothing of a large body.
class CountingReceiver {
public:
    // The socket listens before the thread starts, so a client may connect as soon as the
    // constructor returns, even if serve() has not run yet.
    CountingReceiver() {
        const auto listener = testing::listen_on_loopback("counting receiver");
        fd_ = listener.fd;
        port_ = listener.port;
        thread_ = std::thread([this] { serve(); });
    }
    // serve() still uses the listening socket, so the join comes before the close. With no client
    // at all, the join lasts until the 10-second wait in serve() runs out.
    ~CountingReceiver() {
        thread_.join();
        sockets::close_socket(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::size_t announced() const { return announced_; }
    std::size_t body() const { return body_; }
    // The body's first bytes.
    const std::string& start() const { return start_; }

private:
    void serve() {
        if (!sockets::wait_readable(fd_, 10000)) {
            return;
        }
        const int client = sockets::accept_connection(fd_);
        if (client < 0) {
            return;
        }
        std::vector<char> buffer(1 << 16);
        std::string head;
        // While this is npos the header is still arriving; afterwards each received byte counts as
        // body.
        std::size_t head_end = std::string::npos;
        for (;;) {
            const long n = sockets::receive_some(client, buffer.data(), buffer.size());
            if (n <= 0) {
                break;
            }
            // The blank line may be split between two receives, so the gathered text is searched
            // again as a whole.
            if (head_end == std::string::npos) {
                head.append(buffer.data(), std::size_t(n));
                head_end = head.find("\r\n\r\n");
                if (head_end == std::string::npos) {
                    continue;
                }
                const auto at = head.find("Content-Length: ");
                // 16 is the length of "Content-Length: ". Without that header the announced size
                // is 0, and the answer goes out as soon as the header is complete.
                announced_ = at < head_end ? std::stoul(head.substr(at + 16)) : 0;
                start_ = head.substr(head_end + 4, 200);
                // The receive that completes the header may already carry body bytes, which count
                // too. After this, head grows no further.
                body_ = head.size() - (head_end + 4);
            } else {
                body_ += std::size_t(n);
                if (start_.size() < 200) {
                    start_.append(buffer.data(), std::min<std::size_t>(std::size_t(n), 200 - start_.size()));
                }
            }
            // The end is told by the count, since the client may keep its connection open while it
            // waits for the answer.
            if (body_ >= announced_) {
                const std::string answer =
                    "HTTP/1.1 201 Created\r\nContent-Type: application/json\r\nContent-Length: 10\r\n"
                    "Connection: close\r\n\r\n{\"id\":\"m\"}";
                [[maybe_unused]] auto sent = sockets::send_some(client, answer.data(), answer.size());
                break;
            }
        }
        sockets::close_socket(client);
    }

    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::size_t announced_ = 0;
    std::size_t body_ = 0;
    std::string start_;
};

TEST(DocumentMemory, both_forms_send_a_large_document_without_holding_it) {
    set_gateway_timeouts(GatewayTimeouts{5000ms, 5000ms, 5000ms, 5000ms, 5000ms, 20000ms});
    testing::TempDir dir;
    const fs::path path = dir / "big.pdf";
    {
        // One 1 MiB chunk written 96 times makes a 96 MiB file at little cost in memory. The block
        // closes the stream, and so flushes it, before the document is opened.
        std::string chunk(1 << 20, '\0');
        std::mt19937 random(7);
        for (auto& ch : chunk) ch = static_cast<char>(random());
        std::ofstream out(path, std::ios::binary);
        for (int i = 0; i < 96; ++i) out.write(chunk.data(), std::streamsize(chunk.size()));
    }
    const DataUrlDocument document = DataUrlDocument::open(path.string());
    for (const DocumentField field : {DocumentField::url, DocumentField::data}) {
        SCOPED_TRACE(field == DocumentField::data ? "data" : "url");
        // Taken anew for each form, after the file is written, so the chunk above is already part
        // of the peak.
        const long before = peak_resident_kib();
        std::size_t announced = 0, body = 0;
        std::string start;
        SendResult result;
        {
            // The results are copied out before the block ends, because the receiver is destroyed
            // there.
            CountingReceiver receiver;
            result = send_whatsapp_message("9876543210", "c", document, "big.pdf", "k", "s", receiver.base_url(),
                                           std::nullopt, std::nullopt, field);
            announced = receiver.announced();
            body = receiver.body();
            start = receiver.start();
        }
        EXPECT_EQ(result.status, 201) << result.text;
        EXPECT_EQ(body, announced);
        // 96 MiB is 33,554,432 groups of three bytes, each giving four characters: exactly 128 MiB
        // without padding. The JSON around the text makes the body strictly larger.
        EXPECT_GT(announced, std::size_t{128} << 20);  // the base64 text alone is 128 MiB
        EXPECT_NE(start.find(field == DocumentField::data ? R"("data":")" : R"("url":"data:)"), std::string::npos)
            << start;
        // The receiver runs in this same process, so its buffers count as well. Holding the 96 MiB
        // file or its 128 MiB text whole would go far past 32 MiB.
        EXPECT_LT(peak_resident_kib() - before, 32 * 1024) << "KiB of peak memory grown";
    }
}

}  // namespace
}  // namespace brenvik
