// Documents named in every form a Windows path takes: the long-path prefix,
// paths past MAX_PATH, a drive's current folder, and shares (under Wine, a
// share is a folder of the prefix's dosdevices\unc). Each is found, sent and
// refused inside the data folder like a plain path; one that cannot be
// reached costs the document, never the message.
#include "app/dispatch/xml_file_handler.h"
#include "platform/windows/win32.h"
#include "tests/dispatch/dispatch_fixture.h"
#include "tests/support/environment.h"
#include "tests/support/windows_long_paths.h"
#include "util/utf8_path.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace brenvik {
namespace {

namespace fs = std::filesystem;
using platform::win32::to_utf8;

// Wine's ntdll.dll exports wine_get_version and the one in Windows does not, so looking the export
// up tells the two apart at run time.
bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Wine serves \\server\share\... from $WINEPREFIX/dosdevices/unc/server/share;
// the prefix is reached through drive Z:, which Wine maps to the Unix root.
class WineShare {
public:
    // Every way out that leaves no usable share also leaves folder_ empty, which is what made()
    // tests. A test must ask made() before it uses folder() or unc(), since an early return leaves
    // unc_ empty too.
    WineShare(const std::wstring& server, const std::wstring& share) {
        const char* prefix = std::getenv("WINEPREFIX");
        if (!under_wine() || prefix == nullptr || prefix[0] != '/') {
            return;
        }
        std::wstring unix_prefix = platform::win32::to_wide(prefix);
        for (auto& c : unix_prefix) {
            if (c == L'/') c = L'\\';
        }
        server_folder_ = fs::path(L"Z:" + unix_prefix) / L"dosdevices" / L"unc" / server;
        folder_ = server_folder_ / share;
        std::error_code ec;
        fs::create_directories(folder_, ec);
        if (ec) {
            // Clearing the path makes made() false and also keeps the destructor from removing
            // anything.
            folder_.clear();
        }
        unc_ = L"\\\\" + server + L"\\" + share;
    }
    ~WineShare() {
        if (!folder_.empty()) {
            std::error_code ec;
            // Removal starts at the server's folder, one level above the share, so everything
            // under that server name goes. Each server name must therefore belong to one test
            // alone. The error_code overload reports a failed removal without throwing from the
            // destructor.
            fs::remove_all(server_folder_, ec);
        }
    }
    bool made() const { return !folder_.empty(); }
    // The share's folder as the local file system sees it, and as \\server\share.
    const fs::path& folder() const { return folder_; }
    std::string unc() const { return to_utf8(unc_); }

private:
    fs::path server_folder_;
    fs::path folder_;
    std::wstring unc_;
};

class XmlFileHandlerWindowsPaths : public testing::DispatchTest {
protected:
    // Runs a notification naming `document` and returns the one request it made.
    std::optional<testing::CapturedRequest> send(const std::string& document) {
        // A test may send several documents, so the new request is recognised by how far the count
        // has grown, not by the total.
        const std::size_t before = gateway.requests().size();
        // The name goes into the XML unescaped, so a document passed here must not contain
        // characters such as & or <.
        run("p.xml", "<r><MOBILE>9876543210</MOBILE><TEXT>t</TEXT><PATH>" + document + "</PATH></r>");
        const auto requests = gateway.requests();
        if (requests.size() != before + 1) {
            ADD_FAILURE() << document << ": " << requests.size() - before << " requests\n"
                          << ::testing::PrintToString(log->lines());
            return std::nullopt;
        }
        return requests.back();
    }
    // The ASSERT leaves only this helper, so the calling test goes on to its next document and to
    // any clean-up after it.
    void expect_document(const std::string& document, const std::string& content) {
        const auto request = send(document);
        ASSERT_TRUE(request) << document;
        EXPECT_EQ(request->path, "/sendFile") << document << ::testing::PrintToString(log->lines());
        // The file fields are compared only for a file request; a text-only one has already failed
        // on its path.
        if (request->path == "/sendFile") {
            EXPECT_EQ(request->json()["file"]["url"],
                      "data:application/pdf;base64," + QByteArray::fromStdString(content).toBase64().toStdString());
            // The name sent is the last part of the path whatever form the path took, so documents
            // checked here must all be called INV.pdf.
            EXPECT_EQ(request->json()["file"]["filename"], "INV.pdf");
        }
    }
    // Refusal still means exactly one request, sent as text. The log line must repeat the path
    // just as the notification spelled it, prefix included.
    void expect_refused_inside(const std::string& document) {
        const auto request = send(document);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->path, "/sendText") << document;
        EXPECT_TRUE(log->contains("The attachment " + document +
                                  " is inside Brenvik's data folder and is not sent. Will send as text-only message."))
            << ::testing::PrintToString(log->lines());
    }
};

std::string long_form(const fs::path& path) {
    return to_utf8(platform::win32::extended_path(path));
}

TEST_F(XmlFileHandlerWindowsPaths, a_long_path_prefix_names_the_document_and_the_data_folder) {
    fs::create_directories(files / "Export");
    testing::write_file(files / "Export" / "INV.pdf", "%PDF-prefixed");
    const std::string prefixed = long_form(files / "Export" / "INV.pdf");
    // Guards the test itself: without the prefix, the checks below would only repeat the
    // plain-path case.
    ASSERT_TRUE(prefixed.starts_with("\\\\?\\")) << prefixed;
    expect_document(prefixed, "%PDF-prefixed");
    // The export rule applies below the prefix's drive.
    expect_document(long_form(files / "Export" / "Sales" / "INV.pdf"), "%PDF-prefixed");
    expect_refused_inside(long_form(data.config_path()));
}

TEST_F(XmlFileHandlerWindowsPaths, paths_past_max_path_are_found_in_both_forms) {
    const fs::path deep = testing::make_deep_folder(files.path(), L'p') / L"Export";
    ::CreateDirectoryW(platform::win32::extended_path(deep).c_str(), nullptr);
    // The file is written through the extended form because ordinary Win32 path calls stop at
    // MAX_PATH, 260 characters.
    testing::write_file(platform::win32::extended_path(deep / L"INV.pdf"), "%PDF-deep");
    ASSERT_GT(deep.native().size(), 300u);
    expect_document(path_to_utf8(deep / L"INV.pdf"), "%PDF-deep");
    // No Sales folder is created; the document is expected to be found one level up, in Export.
    expect_document(path_to_utf8(deep / L"Sales" / L"INV.pdf"), "%PDF-deep");
    expect_document(long_form(deep / L"INV.pdf"), "%PDF-deep");
    testing::remove_tree(files.path() / L"Donn\u00e9es");
}

TEST_F(XmlFileHandlerWindowsPaths, a_drive_relative_path_counts_from_that_drives_current_folder) {
    fs::create_directories(files / "Export");
    testing::write_file(files / "Export" / "INV.pdf", "%PDF-relative");
    // The current folder belongs to the whole process, so it is kept here and put back once the
    // last document is sent.
    const fs::path previous = fs::current_path();
    fs::current_path(files.path());
    const std::string drive = path_to_utf8(files.path().root_name());  // "C:"
    ASSERT_EQ(drive.size(), 2u) << drive;
    // With no backslash after the colon, C:Export\INV.pdf is resolved from the current folder set
    // above, not from the root of the drive.
    expect_document(drive + "Export\\INV.pdf", "%PDF-relative");
    expect_document(drive + "Export\\Sales\\INV.pdf", "%PDF-relative");
    // This form has a root but no drive, so the drive comes from the current folder.
    // relative_path() drops both the drive and the root, hence the backslash put back in front:
    // C:\T\files gives \T\files\Export\INV.pdf.
    expect_document("\\" + path_to_utf8(files.path().relative_path() / "Export" / "INV.pdf"), "%PDF-relative");
    fs::current_path(previous);
}

TEST_F(XmlFileHandlerWindowsPaths, a_document_on_a_share_is_sent_in_plain_and_long_path_form) {
    WineShare share(L"brenvik-host", L"Tally Data");
    if (!share.made()) {
        GTEST_SKIP() << "a share of our own needs Wine's dosdevices\\unc (on Windows, a shared folder set up by hand)";
    }
    fs::create_directories(share.folder() / "Export");
    testing::write_file(share.folder() / "Export" / "INV.pdf", "%PDF-share");
    const std::string unc = share.unc();
    expect_document(unc + "\\Export\\Apr\\INV.pdf", "%PDF-share");
    // Forward slashes and a lower-case export must still lead to the Export folder made above.
    expect_document("//brenvik-host/Tally Data/export/INV.pdf", "%PDF-share");
    expect_document("\\\\?\\UNC\\brenvik-host\\Tally Data\\Export\\x\\INV.pdf", "%PDF-share");
}

TEST_F(XmlFileHandlerWindowsPaths, a_data_folder_on_a_share_is_refused_by_its_share_name) {
    WineShare share(L"brenvik-data", L"ProgramData");
    if (!share.made()) {
        GTEST_SKIP() << "a share of our own needs Wine's dosdevices\\unc";
    }
    // The data folder moves onto the share, with the test's settings.
    fs::create_directories(share.folder() / "Brenvik");
    fs::copy_file(data.config_path(), share.folder() / "Brenvik" / "config.json");
    // The variable holds the drive Z: path, so of the three names below only the last matches it
    // as text. The two share names are refused only if they are recognised as leading to the same
    // folder. It must be set before the first document is sent.
    testing::set_env("ALLUSERSPROFILE", path_to_utf8(share.folder()));
    const std::string unc = share.unc() + "\\Brenvik\\config.json";
    expect_refused_inside(unc);
    expect_refused_inside("\\\\?\\UNC\\brenvik-data\\ProgramData\\Brenvik\\config.json");
    expect_refused_inside(path_to_utf8(share.folder() / "Brenvik" / "config.json"));
}

TEST_F(XmlFileHandlerWindowsPaths, a_share_that_cannot_be_reached_costs_the_document_not_the_message) {
    for (const std::string document : {std::string("\\\\brenvik-nowhere\\share\\Export\\INV.pdf"),
                                       std::string("\\\\?\\UNC\\brenvik-nowhere\\share\\Export\\INV.pdf")}) {
        // send() insists on exactly one new request, so a message that was dropped or sent twice
        // fails here.
        const auto request = send(document);
        ASSERT_TRUE(request);
        EXPECT_EQ(request->path, "/sendText");
        EXPECT_EQ(request->json()["text"], "t");
        bool warned = false;
        for (const auto& line : log->lines()) {
            // Either warning will do, since an unreachable share may be reported as a missing file
            // or as an error while examining it. The error's own text varies, so only the start
            // and end of that line are compared.
            warned |= line.starts_with("File to send does not exist at " + document) ||
                      (line.starts_with("The attachment " + document + " cannot be examined: ") &&
                       line.ends_with(". Will send as text-only message."));
        }
        EXPECT_TRUE(warned) << ::testing::PrintToString(log->lines());
    }
}

}  // namespace
}  // namespace brenvik
