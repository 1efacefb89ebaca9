// Notification files and documents that are FIFOs, links to devices or
// folders, kernel files and huge sparse files: POSIX entries, so these run on
// Linux only (the Windows forms are in tests/platform/regular_file_windows.cpp).
#include "app/dispatch/xml_file_handler.h"
#include "tests/dispatch/dispatch_fixture.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

const std::string kEmoji = "\U0001F195 XML File Detected: ";

class XmlFileHandlerSpecialFiles : public testing::DispatchTest {};

// Entries that are no regular file, in the notification file's place or
// named as its document: each fails that one file at once, with the reason,
// and the next file is served.
struct HostileEntry {
    const char* name;
    void (*make)(const fs::path& at);
    const char* reason;  // the notification file's read failure
};

void make_fifo(const fs::path& at) {
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
}
void make_link_to_dev_zero(const fs::path& at) {
    fs::create_symlink("/dev/zero", at);
}
void make_link_to_folder(const fs::path& at) {
    fs::create_symlink(at.parent_path(), at);
}
void make_sparse_2_5_gib(const fs::path& at) {
    write_file(at, "");
    fs::resize_file(at, 2560ull * 1024 * 1024);
}

const HostileEntry kHostileEntries[] = {
    {"fifo_without_writer", make_fifo, "Cannot read XML file: not a regular file"},
    {"link_to_dev_zero", make_link_to_dev_zero, "Cannot read XML file: not a regular file"},
    {"link_to_a_folder", make_link_to_folder, "Cannot read XML file: not a regular file"},
    {"sparse_2_5_gib_file", make_sparse_2_5_gib, "Cannot read XML file of more than 16 MiB: File too large"},
};

long peak_resident_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

class HostileEntries : public XmlFileHandlerSpecialFiles, public ::testing::WithParamInterface<HostileEntry> {
protected:
    void expect_next_file_served() {
        run("next.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>next</TEXT></r>");
        const auto requests = gateway.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].json()["text"], "next");
    }
};

TEST_P(HostileEntries, as_the_notification_file_fail_with_the_read_error_itself) {
    const HostileEntry& c = GetParam();
    const std::string path = (files / "x.xml").string();
    c.make(path);
    const long before = peak_resident_kib();

    XMLFileHandler(std::chrono::milliseconds(0)).on_created({path, false});

    EXPECT_LT(peak_resident_kib() - before, 64 * 1024) << "KiB of peak memory grown";
    EXPECT_EQ(handler_lines(), (std::vector<std::string>{
                                   kEmoji + path,
                                   "Something went wrong with sending message for " + path + ": " + c.reason,
                               }));
    expect_next_file_served();
}

INSTANTIATE_TEST_SUITE_P(Entries, HostileEntries, ::testing::ValuesIn(kHostileEntries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(XmlFileHandlerSpecialFiles, entries_that_are_no_regular_file_as_the_document_abandon_the_file) {
    // A large regular document is sent as it is; the others cannot be read.
    const HostileEntry* cases[] = {&kHostileEntries[0], &kHostileEntries[1], &kHostileEntries[2]};
    for (const HostileEntry* c : cases) {
        const fs::path document = files / c->name / "export" / "INV.pdf";
        fs::create_directories(document.parent_path());
        c->make(document);
        const auto path = run("doc.xml", "<r><MOBILE>9876543210</MOBILE><PATH>" + document.string() + "</PATH></r>");
        EXPECT_TRUE(log->contains("Something went wrong with sending message for " + path +
                                  ": not a regular file: " + document.string()))
            << c->name << ::testing::PrintToString(log->lines());
    }
    EXPECT_TRUE(gateway.requests().empty());
}

TEST_F(XmlFileHandlerSpecialFiles, devices_and_kernel_files_are_never_read_as_documents) {
    for (const char* document : {"/dev/zero", "/dev/urandom", "/proc/self/environ"}) {
        const auto path =
            run("dev.xml", std::string("<r><MOBILE>9876543210</MOBILE><PATH>") + document + "</PATH></r>");
        EXPECT_TRUE(log->contains("Something went wrong with sending message for " + path +
                                  ": not a regular file: " + document))
            << ::testing::PrintToString(log->lines());
    }
    EXPECT_TRUE(gateway.requests().empty());
}

// A normal deployment keeps the session-key table (and may keep the
// configuration and the logs) elsewhere, linked into the data folder: the
// files the links end at are Brenvik's own all the same.
TEST_F(XmlFileHandlerSpecialFiles, files_linked_into_the_data_folder_from_elsewhere_are_refused_by_either_name) {
    const fs::path own = data.config_dir();
    const fs::path elsewhere = files / "deploy";
    fs::create_directories(elsewhere);
    fs::create_directories(own / "logs");
    write_file(elsewhere / "keys.json", R"({"shop01": "key_SECRET"})");
    fs::create_symlink(elsewhere / "keys.json", own / "session_keys.json");
    fs::rename(own / "config.json", elsewhere / "config.json");
    fs::create_symlink(elsewhere / "config.json", own / "config.json");
    write_file(elsewhere / "today.log", "key_SECRET");
    fs::create_symlink(elsewhere / "today.log", own / "logs" / "app_2026-01-01.log");

    const std::string refused = " is one of Brenvik's own files and is not sent. Will send as text-only message.";
    const std::pair<fs::path, std::string> cases[] = {
        {elsewhere / "keys.json", refused},
        {elsewhere / "config.json", refused},
        {elsewhere / "today.log", refused},
        // By its name in the data folder: the file it ends at lies elsewhere,
        // and is known by what it is.
        {own / "session_keys.json", refused},
        {own / "config.json", refused},
    };
    for (const auto& [document, line] : cases) {
        run("linked.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH>" + document.string() + "</PATH></r>");
        EXPECT_TRUE(log->contains("The attachment " + document.string() + line))
            << document << ::testing::PrintToString(log->lines());
    }
    const auto requests = gateway.requests();
    ASSERT_EQ(requests.size(), std::size(cases));
    for (const auto& request : requests) {
        EXPECT_EQ(request.path, "/sendText");
    }
}

// export/race.pdf flips between a harmless document and a link to one of
// Brenvik's files while notifications naming it go through: whatever the
// timing, only the harmless bytes ever leave.
TEST_F(XmlFileHandlerSpecialFiles, a_document_swapped_for_a_link_to_a_secret_never_sends_the_secret) {
    const fs::path own = data.config_dir();
    write_file(own / "session_keys.json", R"({"shop01": "key_SECRET"})");
    const fs::path folder = files / "export";
    fs::create_directories(folder);
    const std::string harmless = "%PDF-1.4 harmless invoice";
    const fs::path race = folder / "race.pdf";
    write_file(race, harmless);

    std::atomic<bool> stop{false};
    std::atomic<long> flips{0};
    std::thread flipper([&] {
        const fs::path targets[] = {own / "config.json", own / "session_keys.json"};
        for (long i = 0; !stop; ++i) {
            const fs::path next = folder / ".next";
            std::error_code ec;
            fs::remove(next, ec);
            if (i % 2 == 0) {
                write_file(next, harmless);
            } else {
                fs::create_symlink(targets[(i / 2) % 2], next, ec);
            }
            ::rename(next.c_str(), race.c_str());
            ++flips;
        }
    });

    constexpr int NOTIFICATIONS = 300;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int runs = 0;
    for (; runs < NOTIFICATIONS && std::chrono::steady_clock::now() < deadline; ++runs) {
        run("race.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH>" + race.string() + "</PATH></r>");
    }
    stop = true;
    flipper.join();

    EXPECT_GT(flips.load(), runs) << "the document hardly changed while the notifications ran";
    const std::string harmless_url = "data:application/pdf;base64," + QByteArray::fromStdString(harmless).toBase64().toStdString();
    int documents = 0;
    const auto requests = gateway.requests();
    for (const auto& request : requests) {
        ASSERT_EQ(request.body.find("key_SECRET"), std::string::npos);
        ASSERT_EQ(request.body.find("whatsapp"), std::string::npos);
        if (request.path == "/sendFile") {
            ++documents;
            ASSERT_TRUE(request.json()["file"]["url"] == harmless_url) << request.body.substr(0, 300);
        }
    }
    EXPECT_LE(requests.size(), static_cast<std::size_t>(runs));
    std::printf("%d notifications, %ld flips, %d documents sent, %zu texts\n", runs, flips.load(), documents,
                requests.size() - static_cast<std::size_t>(documents));
}

}  // namespace
}  // namespace brenvik
