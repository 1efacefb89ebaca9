// Notification files and documents that are FIFOs, links to devices or
// folders, kernel files and huge sparse files: POSIX entries, so these run on
// Linux only (the Windows forms are in tests/configuration/regular_file_windows_test.cpp).
#include "app/dispatch/xml_file_handler.h"
#include "tests/dispatch/dispatch_fixture.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>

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

}  // namespace
}  // namespace brenvik
