/*
 * Takes the updater from manifest to started installer against an HTTPS server on loopback, and
 * judges it by log lines, recorded dialogs, request counts and files on disk. Tests first set what
 * the server answers through serve_manifest() and serve_installer(); a mutex separates them from
 * the server's handlers. Settings, dialogs and the exit handler are set through global functions,
 * so the fixture installs its own for each test and takes the dialogs and handler back afterwards.
 * The exit handler records the status instead of ending the process, which lets a test see that
 * the updater asked to exit.
 */
#include "app/update/updater.h"

#include "app/base/program_state.h"
#include "platform/data_folders.h"
#include "platform/update_handoff.h"
#include "tests/support/environment.h"
#include "tests/support/log_capture.h"
#include "tests/support/log_levels.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"
#include "tests/support/test_tls.h"
#include "tests/update/minisign_keys.h"
#include "tests/update/scripted_dialogs.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

// The gzip form of `text`, as a server that always compresses sends it.
std::string gzip(const std::string& text) {
    z_stream z{};
    // A window size of 15 bits plus 16 makes zlib write a gzip header and trailer instead of its
    // own, as "Content-Encoding: gzip" requires.
    deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound() gives the largest possible result, so one deflate() call with Z_FINISH
    // completes the stream without a loop. The text is then cut to total_out, the bytes really
    // written.
    std::string out(deflateBound(&z, text.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

using ::testing::EndsWith;
using ::testing::HasSubstr;
using testing::LogCapture;
using testing::read_file;
using testing::ScriptedDialogs;
using testing::ShownDialog;
using testing::SodiumMinisignKey;
using ::testing::StartsWith;
using testing::TempDir;
using testing::TestServer;
using testing::write_file;

const std::string update_question_end = "Would you like to download and install it now?";

// One key pair each for the whole suite, made with libsodium in minisign's
// format (SignatureCheckMinisignTool has the minisign command accept it).
class KeyPairs {
public:
    static const SodiumMinisignKey& publisher() { return instance().publisher_; }
    static const SodiumMinisignKey& stranger() { return instance().stranger_; }

private:
    static KeyPairs& instance() {
        // Built on first use and kept until the process ends, so the tests share the same two
        // pairs. The references handed out stay valid for as long as any test runs.
        static KeyPairs k;
        return k;
    }
    SodiumMinisignKey publisher_;
    SodiumMinisignKey stranger_;
};

// An HTTPS publisher on loopback with a certificate from a test CA that only
// the updater settings of the test trust.
class Updater : public ::testing::Test {
protected:
    // Prepares the whole surroundings in a fixed order: certificates, routes, server start, then
    // settings that contain the server's address. The updater's global state comes last, when
    // everything it points to exists.
    Updater()
        : tls_(testing::make_test_tls(dir_.path())), server_(tls_.server_cert.string(), tls_.server_key.string()) {
        server_.server().Get("/version3.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // Counted under the lock even for an error status, so a test can tell a request that
            // failed from one that was never sent.
            ++manifest_requests_;
            res.status = manifest_status_;
            res.set_content(manifest_body_, "application/json");
        });
        server_.server().Get("/installer.run", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++installer_requests_;
            res.status = installer_status_;
            res.set_content(installer_body_, "application/octet-stream");
        });
        server_.server().Get("/installer.run.minisig", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // An empty signature means that the publisher offers none: the handler answers 404
            // instead of an empty file with status 200.
            if (signature_.empty()) {
                res.status = 404;
                res.set_content("missing", "text/plain");
                return;
            }
            res.set_content(signature_, "text/plain");
        });
        server_.server().Get("/compressed.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            // The header is set and the body compressed without looking at what the client
            // accepts, so the updater has to decode it in any case.
            res.set_header("Content-Encoding", "gzip");
            res.set_content(gzip(manifest_body_), "application/json");
        });
        server_.server().Get("/slow.json", [](const httplib::Request&, httplib::Response& res) {
            // Longer than the 300 ms that the time limit test allows, but shorter than the
            // fixture's usual 3 seconds, so the limit under test decides the outcome.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("{}", "application/json");
        });
        server_.server().Get("/moved.json", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_redirect(redirect_target_);
        });
        server_.start();

        settings_.manifest_url = server_.base_url() + "version3.json";
        // The folder is not created here. Tests that need an earlier file in it create it
        // themselves, and the others leave that to the updater.
        settings_.download_folder = dir_ / "home" / "Updates";
        settings_.accepted_publisher_keys = {KeyPairs::publisher().public_key_line()};
        // The server's certificate comes from the test's own CA, so without this file the TLS
        // handshake fails; two tests below rely on that.
        settings_.ca_file = tls_.ca_cert.string();
        settings_.manifest_timeout = std::chrono::milliseconds(3000);
        settings_.download_timeout = std::chrono::milliseconds(3000);
        set_updater_settings(settings_);
        previous_dialogs_ = set_dialogs(dialogs_);
        // The status is stored before the promise is fulfilled, so a test woken by the future
        // reads the final value. A promise can be set only once: a test in which the updater exits
        // several times must install another handler, or the second exit throws.
        program_state::set_exit_handler([this](int status) {
            exit_status_ = status;
            exited_.set_value();
        });
    }

    ~Updater() override {
        server_.stop();  // before the members its handlers use go away
        // The handler captures this fixture, so it has to go before the members it writes to are
        // destroyed.
        program_state::set_exit_handler(nullptr);
        set_dialogs(previous_dialogs_);
    }

    // Takes effect from the next request. The status falls back to 200 on each call, so an error
    // status does not carry over into a later case.
    void serve_manifest(const std::string& body, int status = 200) {
        std::lock_guard lock(mutex_);
        manifest_body_ = body;
        manifest_status_ = status;
    }

    std::string manifest(const std::string& version) {
        // The version is pasted into the JSON without escaping, so it must not hold quotes or
        // backslashes.
        return R"({"latest_version": ")" + version + R"(", "download_url": ")" + installer_url() +
               R"(", "notes": "ignored"})";
    }

    std::string installer_url() const { return server_.base_url() + "installer.run"; }
    // Follows the updater's naming, the text after the URL's last slash inside the download
    // folder. It reads the fixture's settings, so a changed copy of them in a test does not move
    // this path.
    std::filesystem::path installer_path() const { return settings_.download_folder / "installer.run"; }

    // A shell script that leaves a marker, padded well past several write chunks.
    std::string installer_script() const {
        // The marker file is the proof that the script ran: the test sees the effect of the start,
        // not just the log line about it. The script contains its absolute path, so the working
        // directory does not matter.
        std::string script = "#!/bin/sh\necho started > '" + (dir_ / "marker").string() + "'\n";
        // The added lines are shell comments, so they change the size and not what the script
        // does. The loop stops at the first length of 100000 or more.
        while (script.size() < 100000) {
            script += "# padding padding padding padding padding padding padding padding padding\n";
        }
        return script;
    }

    void serve_installer(const std::string& body, const std::string& signature, int status = 200) {
        std::lock_guard lock(mutex_);
        installer_body_ = body;
        signature_ = signature;
        installer_status_ = status;
    }

    // The signature of `body` as the given key makes it.
    std::string signature_for(const std::string& body, const SodiumMinisignKey& key, bool legacy = false) {
        // The signing copy lies outside the download folder, so it cannot be mistaken for a
        // downloaded file there.
        const auto file = dir_ / "to-sign";
        write_file(file, body);
        return key.sign(file, legacy);
    }

    int installer_requests() {
        std::lock_guard lock(mutex_);
        return installer_requests_;
    }
    int manifest_requests() {
        std::lock_guard lock(mutex_);
        return manifest_requests_;
    }

    // Polls because the started script runs as a process of its own and may write the marker after
    // the updater has returned. The file is looked for at least once, even with a limit of zero. A
    // result of false costs the whole limit, so tests that expect no start pass a short one.
    bool marker_written_within(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        do {
            if (std::filesystem::exists(dir_ / "marker")) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    // The order of declaration is the order of construction: the certificates are written into
    // dir_, and the server opens them from tls_. Moving one of these three would use a member
    // before it exists.
    TempDir dir_;
    testing::TestTls tls_;
    TestServer server_;
    UpdaterSettings settings_;
    std::shared_ptr<ScriptedDialogs> dialogs_ = std::make_shared<ScriptedDialogs>();
    std::shared_ptr<Dialogs> previous_dialogs_;
    LogCapture log_;
    // Good for one exit and one get_future() call per test.
    std::promise<void> exited_;
    // -1 means that no exit was asked for, which a real status of 0 would not show. Atomic,
    // because an update check on its own thread sets it.
    std::atomic<int> exit_status_{-1};

    // Guards the members below it, which the server's handlers share with the test's thread.
    std::mutex mutex_;
    std::string manifest_body_;
    int manifest_status_ = 200;
    std::string installer_body_;
    std::string signature_;
    int installer_status_ = 200;
    std::string redirect_target_;
    int manifest_requests_ = 0;
    int installer_requests_ = 0;
};

TEST_F(Updater, same_or_older_version_is_reported_only_when_asked_from_the_menu) {
    // The running version is 7.1. A missing part counts as zero, so 7.1.0 is the same version, and
    // 7.0.9 is older because 0 is less than 1 in the second part.
    for (const std::string version : {"7.1", "7.1.0", "7.0.9"}) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(version + (silent ? " silent" : " menu"));
            // Every case gets a new capture and new dialogs, so the exact comparisons below see
            // the lines and boxes of this one check. The fixture's destructor puts back the
            // dialogs from before the test.
            LogCapture log;
            auto dialogs = std::make_shared<ScriptedDialogs>();
            set_dialogs(dialogs);
            serve_manifest(manifest(version));
            check_for_updates(silent);
            if (silent) {
                EXPECT_EQ(log.lines(), std::vector<std::string>{"Checking for updates..."});
                EXPECT_TRUE(dialogs->shown().empty());
            } else {
                EXPECT_EQ(log.lines(),
                          (std::vector<std::string>{"Checking for updates...", "Application is already up to date."}));
                EXPECT_EQ(dialogs->shown(),
                          (std::vector<ShownDialog>{{"info", "Update", "Your application is already up to date."}}));
            }
        }
    }
}

TEST_F(Updater, a_compressed_manifest_is_read_decoded) {
    auto settings = settings_;
    // The same manifest as elsewhere, but compressed. Left undecoded, it would not parse, and the
    // log would end in the JSON failure instead of the line expected below.
    settings.manifest_url = server_.base_url() + "compressed.json";
    set_updater_settings(settings);
    serve_manifest(manifest("7.1"));
    LogCapture log;
    check_for_updates(false);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"Checking for updates...", "Application is already up to date."}));
}

TEST_F(Updater, newer_version_is_offered_in_normal_form_even_when_silent) {
    struct Case {
        std::string version;
        std::string shown;
    };
    // Parts are compared as numbers: 7.10 is newer than 7.1 because 10 is more than 1, though as
    // decimal fractions they would be equal. Leading zeros are dropped before the version is
    // shown, so 7.02 becomes 7.2 and 07.1.1 becomes 7.1.1.
    for (const Case& c : {Case{"7.10", "7.10"}, Case{"7.2", "7.2"}, Case{"7.02", "7.2"}, Case{"07.1.1", "7.1.1"}}) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(c.version + (silent ? " silent" : " menu"));
            LogCapture log;
            auto dialogs = std::make_shared<ScriptedDialogs>();
            set_dialogs(dialogs);
            serve_manifest(manifest(c.version));
            check_for_updates(silent);
            EXPECT_EQ(log.lines(),
                      (std::vector<std::string>{"Checking for updates...", "New update available: " + c.shown}));
            EXPECT_EQ(dialogs->shown(),
                      (std::vector<ShownDialog>{
                          {"yes_no", "Update Available",
                           "A new version " + c.shown + " is available (current: 7.1).\n" + update_question_end}}));
        }
    }
    // Every question was answered no: nothing was downloaded.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Counted after the pause, so a download begun in the background would be noticed as well.
    EXPECT_EQ(installer_requests(), 0);
}

TEST_F(Updater, incomplete_manifest_warns_and_shows_its_box_only_from_the_menu) {
    const std::string url = installer_url();
    // Missing, null and empty values count alike, for either field, and so does an empty object.
    // All of them are well-formed JSON and must give the warning, not the parse failure or the
    // unexpected one.
    const std::vector<std::string> manifests = {
        R"({"download_url": ")" + url + R"("})",
        R"({"latest_version": "7.2", "download_url": ""})",
        R"({"latest_version": null, "download_url": ")" + url + R"("})",
        R"({"latest_version": "", "download_url": ")" + url + R"("})",
        R"({"latest_version": "7.2"})",
        R"({})",
    };
    for (const auto& body : manifests) {
        for (const bool silent : {true, false}) {
            SCOPED_TRACE(body + (silent ? " silent" : " menu"));
            LogCapture log;
            auto dialogs = std::make_shared<ScriptedDialogs>();
            set_dialogs(dialogs);
            serve_manifest(body);
            check_for_updates(silent);
            EXPECT_EQ(log.lines(),
                      (std::vector<std::string>{"Checking for updates...",
                                                "Updater Warning: Update check response missing 'latest_version' or "
                                                "'download_url'."}));
            if (silent) {
                EXPECT_TRUE(dialogs->shown().empty());
            } else {
                EXPECT_EQ(dialogs->shown(),
                          (std::vector<ShownDialog>{{"warning", "Update Check", "Update information is incomplete."}}));
            }
        }
    }
}

// What a failed check leaves: its ERROR line, and the box only from the menu.
struct FailedCheck {
    std::string log_line;
    std::string box_text;
};

// Runs one check that must fail and returns its two texts, so callers compare just what is special
// to their case. It expects exactly two log lines, the start and the failure. The checks are
// EXPECT ones because gtest's ASSERT macros cannot be used in a function that returns a value;
// hence the size test before lines[1] is read. box_text stays empty for a silent check.
FailedCheck run_failed_check(bool silent, std::shared_ptr<ScriptedDialogs> dialogs) {
    LogCapture log;
    set_dialogs(dialogs);
    check_for_updates(silent);
    const auto& lines = log.lines();
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "Checking for updates...");
    FailedCheck result;
    result.log_line = lines.size() > 1 ? lines[1] : "";
    const auto shown = dialogs->shown();
    if (silent) {
        EXPECT_TRUE(shown.empty());
    } else if (shown.size() == 1) {
        EXPECT_EQ(shown[0].kind, "error");
        EXPECT_EQ(shown[0].title, "Update Error");
        result.box_text = shown[0].text;
    } else {
        ADD_FAILURE() << "expected one box, got " << shown.size();
    }
    return result;
}

TEST_F(Updater, error_status_and_refused_addresses_are_network_failures) {
    const std::string line_start = "Updater Error: Failed to fetch update info (network/server issue): ";
    const std::string box_start = "Failed to check for updates: Network or server issue.\nDetails: ";

    serve_manifest("<html>gone</html>", 404);
    for (const bool silent : {true, false}) {
        const auto failed = run_failed_check(silent, std::make_shared<ScriptedDialogs>());
        EXPECT_THAT(failed.log_line, StartsWith(line_start));
        EXPECT_THAT(failed.log_line, HasSubstr("404"));
        if (!silent) {
            // The box repeats the details of the log line word for word, so what follows the fixed
            // start of one must equal what follows the fixed start of the other.
            EXPECT_EQ(failed.box_text, box_start + failed.log_line.substr(line_start.size()));
        }
    }

    // Plain http is refused before any request is made.
    TestServer plain;
    int plain_requests = 0;
    plain.server().Get("/version3.json", [&](const httplib::Request&, httplib::Response& res) {
        ++plain_requests;
        // A readable manifest with a newer version: if it were fetched, the check would offer 9.9
        // and the failure line expected below would be missing.
        res.set_content(manifest("9.9"), "application/json");
    });
    plain.start();
    auto settings = settings_;
    settings.manifest_url = plain.base_url() + "version3.json";
    set_updater_settings(settings);
    EXPECT_THAT(run_failed_check(false, std::make_shared<ScriptedDialogs>()).log_line, StartsWith(line_start));
    EXPECT_EQ(plain_requests, 0);

    // So is a redirect from https to plain http.
    const std::string plain_url = plain.base_url() + "version3.json";
    server_.server().Get("/moved.json",
                         [plain_url](const httplib::Request&, httplib::Response& res) { res.set_redirect(plain_url); });
    settings = settings_;
    settings.manifest_url = server_.base_url() + "moved.json";
    set_updater_settings(settings);
    EXPECT_THAT(run_failed_check(false, std::make_shared<ScriptedDialogs>()).log_line, StartsWith(line_start));
    EXPECT_EQ(plain_requests, 0);

    // Trusting only another CA, the server is not trusted: TLS stays verified.
    serve_manifest(manifest("9.9"));
    TempDir other_dir;
    settings = settings_;
    // A second set of certificates in its own folder gives a CA that did not sign the running
    // server's certificate. Everything else in the settings is right, so trust alone decides.
    settings.ca_file = testing::make_test_tls(other_dir.path()).ca_cert.string();
    set_updater_settings(settings);
    // The 404 rounds above have already been counted, so the later comparison is with this number
    // and not with zero. An unchanged count shows that the connection failed before a request was
    // sent.
    const int requests_before = manifest_requests();
    EXPECT_THAT(run_failed_check(false, std::make_shared<ScriptedDialogs>()).log_line, StartsWith(line_start));
    EXPECT_EQ(manifest_requests(), requests_before);
}

TEST_F(Updater, server_not_trusted_by_the_system_roots_is_a_network_failure) {
    serve_manifest(manifest("9.9"));
    auto settings = settings_;
    // With no CA file the updater falls back to the system's roots, which do not know the test CA.
    // The count of zero below shows that the manifest was not even requested.
    settings.ca_file.clear();
    set_updater_settings(settings);
    EXPECT_THAT(run_failed_check(false, std::make_shared<ScriptedDialogs>()).log_line,
                StartsWith("Updater Error: Failed to fetch update info (network/server issue): "));
    EXPECT_EQ(manifest_requests(), 0);
}

TEST_F(Updater, body_that_is_not_json_is_quoted_to_200_characters) {
    // Two-byte characters: the quote is cut by characters, not bytes.
    std::string body;
    // 200 two-byte letters and then 50 of one byte. A cut after 200 bytes would keep just 100 of
    // the letters; a cut after 200 characters keeps all of them and no x.
    for (int i = 0; i < 250; ++i) {
        body += (i < 200 ? "é" : "x");
    }
    serve_manifest(body);
    for (const bool silent : {true, false}) {
        const auto failed = run_failed_check(silent, std::make_shared<ScriptedDialogs>());
        std::string quoted;
        for (int i = 0; i < 200; ++i) {
            quoted += "é";
        }
        const std::string start =
            "Updater Error: Failed to parse update info JSON. Raw response: '" + quoted + "...'\nError: ";
        // An assertion, because the next line cuts the text at the length of this start and would
        // otherwise compare nonsense.
        ASSERT_THAT(failed.log_line, StartsWith(start));
        const auto reader_text = failed.log_line.substr(start.size());
        EXPECT_FALSE(reader_text.empty());
        if (!silent) {
            // The reader quotes the byte it stopped at, half a character: the
            // log holds U+FFFD for it, as the box shows it once decoded.
            EXPECT_EQ(text::decode_utf8_lossy(failed.box_text),
                      "Failed to parse update information.\nPlease check the update URL content.\n"
                      "Details: " +
                          reader_text);
        }
    }

    // A body under the limit is quoted whole and still gets the three dots, so the dots do not
    // prove that anything was cut.
    serve_manifest("short");
    EXPECT_THAT(run_failed_check(true, std::make_shared<ScriptedDialogs>()).log_line,
                StartsWith("Updater Error: Failed to parse update info JSON. Raw response: 'short...'\nError: "));
}

// Writing a too-deep version into the failure text used to end the process.
TEST_F(Updater, manifest_nested_past_the_depth_bound_is_not_valid_json) {
    // 60 KB, within the manifest's size bound.
    const std::string deep = std::string(30000, '[') + std::string(30000, ']');
    // The positions follow from the bound of 64 levels. In the first case 19 bytes come before the
    // first bracket and the object is level 1, so the 64th bracket is level 65, at byte 19 + 64 =
    // 83. In the second 42 bytes come first, which gives 106. In the third there is no object
    // around the brackets, so the 65th is the one too many.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"latest_version": )" + deep + R"(, "download_url": "x"})", "(at byte 83)"},
        {R"({"latest_version": "7.2", "download_url": )" + deep + "}", "(at byte 106)"},
        {deep, "(at byte 65)"},
    };
    for (const auto& [body, where] : cases) {
        SCOPED_TRACE(where);
        serve_manifest(body);
        const auto failed = run_failed_check(false, std::make_shared<ScriptedDialogs>());
        EXPECT_THAT(failed.log_line, StartsWith("Updater Error: Failed to parse update info JSON. Raw response: '"));
        EXPECT_THAT(failed.log_line, EndsWith("...'\nError: JSON nested deeper than 64 levels " + where));
        EXPECT_THAT(failed.box_text, EndsWith("Details: JSON nested deeper than 64 levels " + where));
    }
}

TEST_F(Updater, reader_message_quoting_a_long_token_is_cut) {
    // 60000 characters stay below the 65536-byte bound, so the body is read whole and fails in the
    // JSON reader, whose message may quote the unfinished text. The size limits below hold only if
    // both the raw response and that message are shortened.
    serve_manifest(R"({"latest_version": ")" + std::string(60000, 'v'));  // the text never ends
    const auto failed = run_failed_check(false, std::make_shared<ScriptedDialogs>());
    EXPECT_THAT(failed.log_line, StartsWith("Updater Error: Failed to parse update info JSON. Raw response: '"));
    EXPECT_THAT(failed.log_line, HasSubstr(" characters)"));
    EXPECT_LT(failed.log_line.size(), 2500u);
    EXPECT_LT(failed.box_text.size(), 2500u);
}

TEST_F(Updater, manifest_past_64_kib_is_a_network_failure_also_when_it_only_decodes_to_that) {
    const std::string line_start = "Updater Error: Failed to fetch update info (network/server issue): ";
    // The notes alone fill the 65536 bytes, so the fields around them take the body past the
    // bound. The manifest is otherwise complete, so size is the one ground for refusing it.
    const std::string padded = R"({"latest_version": "7.2", "download_url": ")" + installer_url() + R"(", "notes": ")" +
                               std::string(65536, 'n') + R"("})";
    serve_manifest(padded);
    // The test server may compress it, so the bound is met while decoding.
    EXPECT_THAT(run_failed_check(false, std::make_shared<ScriptedDialogs>()).log_line,
                StartsWith(line_start + "The answer is larger than 65536 bytes"));

    // Ten megabytes of notes compress to a few kilobytes; the bound is on
    // what they decode to.
    serve_manifest(R"({"latest_version": "7.2", "notes": ")" + std::string(10'000'000, 'n') + R"("})");
    // The fixed compressed route makes sure that the size is passed while decoding: what travels
    // over the network is far below the bound. A limit on the received bytes alone would let this
    // body through.
    auto settings = settings_;
    settings.manifest_url = server_.base_url() + "compressed.json";
    set_updater_settings(settings);
    EXPECT_EQ(run_failed_check(true, std::make_shared<ScriptedDialogs>()).log_line,
              line_start + "The answer is larger than 65536 bytes; reading stopped there");
    // The checks ran with dialogs of their own, so the fixture's must have stayed empty.
    EXPECT_EQ(dialogs_->shown().size(), 0u);
}

TEST_F(Updater, array_manifest_and_unreadable_versions_are_unexpected_failures) {
    const std::string line_start = "Updater Error: An unexpected error occurred during update check: ";
    // These parse as JSON but have the wrong shape: an array instead of an object, a number as the
    // version, a version with a letter, a number as the address. They must be told apart from text
    // that is not JSON and from a manifest with missing fields, which have their own messages.
    const std::vector<std::string> bodies = {
        R"([{"latest_version": "7.2", "download_url": "x"}])",
        R"({"latest_version": 7.2, "download_url": ")" + installer_url() + R"("})",
        R"({"latest_version": "v7.2", "download_url": ")" + installer_url() + R"("})",
        R"({"latest_version": "7.2", "download_url": 12})",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        serve_manifest(body);
        const auto failed = run_failed_check(false, std::make_shared<ScriptedDialogs>());
        ASSERT_THAT(failed.log_line, StartsWith(line_start));
        EXPECT_EQ(failed.box_text,
                  "An unexpected error occurred during update check: " + failed.log_line.substr(line_start.size()));
        // The silent run needs no comparison here: the helper itself expects the two log lines and
        // no box.
        run_failed_check(true, std::make_shared<ScriptedDialogs>());
    }
}

TEST_F(Updater, failing_question_is_an_unexpected_failure) {
    serve_manifest(manifest("7.2"));
    dialogs_->fail_questions();
    check_for_updates(false);
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "Checking for updates...", "New update available: 7.2",
                  "Updater Error: An unexpected error occurred during update check: the question could not be shown"}));
    // The question threw before it was recorded, so the error box is the only dialog in the list.
    EXPECT_EQ(dialogs_->shown(),
              (std::vector<ShownDialog>{{"error", "Update Error",
                                         "An unexpected error occurred during update check: the question could not "
                                         "be shown"}}));
}

TEST_F(Updater, failing_box_is_an_unexpected_failure_and_never_leaves_the_check) {
    const std::string unexpected =
        "Updater Error: An unexpected error occurred during update check: the box could not be shown";
    struct Case {
        std::string body;
        std::vector<std::string> before;
    };
    // Both manifests lead to a box, one of information and one of warning. The lines listed are
    // those logged before that box is tried.
    const Case cases[] = {
        {manifest("7.1"), {"Checking for updates...", "Application is already up to date."}},
        {R"({"latest_version": "7.2"})",
         {"Checking for updates...",
          "Updater Warning: Update check response missing 'latest_version' or 'download_url'."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        LogCapture log;
        auto dialogs = std::make_shared<ScriptedDialogs>();
        // Both boxes of a check fail: the first turns the check into an unexpected failure, and
        // the box that should report this fails too. Each failure adds one line, so four lines are
        // expected in all.
        dialogs->fail_boxes();
        set_dialogs(dialogs);
        serve_manifest(c.body);
        EXPECT_NO_THROW(check_for_updates(false));
        auto expected = c.before;
        expected.push_back(unexpected);
        // The "Update Error" box fails as well; that is only logged.
        expected.push_back("Updater Error: a message box could not be shown.");
        EXPECT_EQ(log.lines(), expected);
    }
}

TEST_F(Updater, manifest_wait_past_the_time_limit_is_a_network_failure) {
    auto settings = settings_;
    settings.manifest_url = server_.base_url() + "slow.json";
    // The slow answer comes after 1500 ms, five times this limit. If the limit were ignored, the
    // answer "{}" would arrive and be logged as incomplete instead of as a network failure.
    settings.manifest_timeout = std::chrono::milliseconds(300);
    set_updater_settings(settings);
    EXPECT_THAT(run_failed_check(true, std::make_shared<ScriptedDialogs>()).log_line,
                StartsWith("Updater Error: Failed to fetch update info (network/server issue): "));
}

TEST_F(Updater, accepted_update_is_downloaded_verified_and_started_then_the_program_exits) {
    const auto script = installer_script();
    serve_installer(script, signature_for(script, KeyPairs::publisher()));
    serve_manifest(manifest("7.2"));
    // Queued before the thread starts, since an empty queue answers no and the update would end
    // there. The check is a silent one and asks all the same.
    dialogs_->answer_next(true);

    start_update_check_thread(true);
    // The exit request is the last step of the update, so it is awaited before anything is
    // examined. The 20 seconds are only an upper limit; a wait without one would hang the run if
    // the update failed.
    ASSERT_EQ(exited_.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(exit_status_, 0);
    EXPECT_TRUE(marker_written_within(std::chrono::seconds(5)));
    EXPECT_EQ(read_file(installer_path()), script);
    // The download arrives as plain data, so the updater has to make the file executable before it
    // can start it.
    EXPECT_NE(std::filesystem::status(installer_path()).permissions() & std::filesystem::perms::owner_exec,
              std::filesystem::perms::none);

    const auto& lines = log_.lines();
    const auto downloading = log_.index_of("Downloading update to: " + installer_path().string());
    const auto starting = log_.index_of("Update downloaded. Starting installer: " + installer_path().string());
    // index_of() gives a negative number for a line that is absent. With the first index at 0 or
    // more, a greater second index proves both that the start was logged and that it came after
    // the download.
    EXPECT_GE(downloading, 0) << ::testing::PrintToString(lines);
    EXPECT_GT(starting, downloading);
    EXPECT_EQ(dialogs_->shown().size(), 1u);  // the question only
}

TEST_F(Updater, installer_past_every_answer_bound_is_downloaded_whole) {
    std::string script = installer_script();
    // 3 MiB is 48 times the manifest's bound of 65536 bytes. The limit on answers must therefore
    // not apply to the installer, and comparing the whole file shows that it was not cut.
    while (script.size() < 3 * 1024 * 1024) {
        script += "# padding padding padding padding padding padding padding padding padding\n";
    }
    serve_installer(script, signature_for(script, KeyPairs::publisher()));
    serve_manifest(manifest("7.2"));
    dialogs_->answer_next(true);
    start_update_check_thread(true);
    ASSERT_EQ(exited_.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(read_file(installer_path()), script);
    EXPECT_TRUE(marker_written_within(std::chrono::seconds(5)));
}

TEST_F(Updater, legacy_signature_is_accepted_and_an_existing_file_is_overwritten) {
    const auto script = installer_script();
    serve_installer(script, signature_for(script, KeyPairs::publisher(), true));
    std::filesystem::create_directories(settings_.download_folder);
    // Longer than the script, so if the new content were written over the old without shortening
    // the file, a tail of "o" would remain and the comparison would fail.
    write_file(installer_path(), std::string(300000, 'o'));
    download_and_install_update(installer_url());
    // The download ran on this thread, so the exit has been asked for by now and no waiting is
    // needed.
    ASSERT_EQ(exited_.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(read_file(installer_path()), script);
    EXPECT_TRUE(marker_written_within(std::chrono::seconds(5)));
}

TEST_F(Updater, installer_without_a_good_signature_is_not_started) {
    const auto script = installer_script();
    struct Case {
        std::string name;
        std::string signature;
    };
    // The ways a signature can fail: none offered, a good one by an unknown key, a good one by the
    // right key for a script that is one byte longer, and text that is no signature. The server
    // answers with the same script in each case, so only the signature differs.
    const std::vector<Case> cases = {
        {"missing", ""},
        {"from another key", signature_for(script, KeyPairs::stranger())},
        {"for other content", signature_for(script + "#", KeyPairs::publisher())},
        {"malformed", "untrusted comment: x\nnot a signature\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        auto dialogs = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs);
        serve_installer(script, c.signature);
        download_and_install_update(installer_url());

        const std::string failure_start = "the installer's publisher signature was refused: ";
        const auto& lines = log.lines();
        // An assertion, because the lines are read by index below. There are just two, so the one
        // about starting the installer was not logged.
        ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0], "Downloading update to: " + installer_path().string());
        EXPECT_THAT(lines[1], StartsWith("Update download or installation failed: " + failure_start));
        ASSERT_EQ(dialogs->shown().size(), 1u);
        EXPECT_EQ(dialogs->shown()[0].kind, "error");
        EXPECT_EQ(dialogs->shown()[0].title, "Updater Error");
        // The box has its own opening words and then the same reason as the log, taken from the
        // log line so that the test does not depend on its exact text.
        EXPECT_EQ(dialogs->shown()[0].text,
                  "Failed to download or install update: " + lines[1].substr(lines[1].find(failure_start)));
        // The refused file stays, but is never run.
        EXPECT_EQ(read_file(installer_path()), script);
    }
    // One wait after the loop serves all four cases, since a script started by any of them would
    // have left the same marker.
    EXPECT_FALSE(marker_written_within(std::chrono::milliseconds(300)));
    EXPECT_EQ(exit_status_, -1);
}

TEST_F(Updater, unsafe_file_names_fail_before_anything_is_fetched_or_written) {
    const std::string base = server_.base_url();
    // The base address ends in a slash, so the first name is empty. The next two name the folder
    // itself and its parent, and those after them contain backslashes, which separate folders on
    // Windows. In the last, the explicit length of 9 keeps the zero byte and the ".run" behind it;
    // a plain literal would end at "evil".
    for (const std::string& url : {base, base + ".", base + "..", base + "sub%2F..\\..\\evil.run",
                                   base + "evil\\..\\x.run", base + std::string("evil\0.run", 9)}) {
        SCOPED_TRACE(url);
        LogCapture log;
        auto dialogs = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs);
        download_and_install_update(url);
        // One line only: the refusal comes before "Downloading update to" is logged.
        ASSERT_EQ(log.lines().size(), 1u) << ::testing::PrintToString(log.lines());
        EXPECT_THAT(log.lines()[0], StartsWith("Update download or installation failed: "));
        ASSERT_EQ(dialogs->shown().size(), 1u);
        EXPECT_EQ(dialogs->shown()[0].title, "Updater Error");
        EXPECT_THAT(dialogs->shown()[0].text, StartsWith("Failed to download or install update: "));
    }
    EXPECT_EQ(installer_requests(), 0);
    // Only the (created) download folder exists, and it is empty.
    EXPECT_TRUE(std::filesystem::is_empty(settings_.download_folder));
    // The home folder may hold only the download folder. A second entry would mean that one of the
    // names had led out of it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ / "home"), {}), 1);
}

TEST_F(Updater, an_error_answer_never_lands_in_the_installer_file) {
    std::filesystem::create_directories(settings_.download_folder);
    // The earlier file has to survive, so the updater must know the answer's status before it
    // opens or empties the target.
    write_file(installer_path(), "the previous installer");
    serve_installer("<html>not found</html>", "", 404);
    download_and_install_update(installer_url());
    ASSERT_EQ(dialogs_->shown().size(), 1u);
    EXPECT_THAT(dialogs_->shown()[0].text, HasSubstr("404"));
    EXPECT_EQ(read_file(installer_path()), "the previous installer");
}

TEST_F(Updater, failed_or_refused_download_is_reported) {
    serve_installer("not found", "", 404);
    download_and_install_update(installer_url());
    ASSERT_EQ(dialogs_->shown().size(), 1u);
    EXPECT_THAT(dialogs_->shown()[0].text, StartsWith("Failed to download or install update: "));
    EXPECT_THAT(dialogs_->shown()[0].text, HasSubstr("404"));

    // The installer is fetched over https only.
    TestServer plain;
    plain.server().Get("/installer.run", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("#!/bin/sh\n", "application/octet-stream");
    });
    plain.start();
    // The route exists and would answer with status 200, so the refusal is due to the address
    // being plain http. The fixture's dialogs are kept through this test, which is why the box is
    // the second in the list.
    download_and_install_update(plain.base_url() + "installer.run");
    ASSERT_EQ(dialogs_->shown().size(), 2u);
    EXPECT_EQ(dialogs_->shown()[1].title, "Updater Error");

    // A download folder that cannot be created.
    write_file(dir_ / "a-file", "");
    // The parent is a regular file, so creating a folder below it fails on every system, whatever
    // rights the test runs with.
    auto settings = settings_;
    settings.download_folder = dir_ / "a-file" / "Updates";
    set_updater_settings(settings);
    download_and_install_update(installer_url());
    ASSERT_EQ(dialogs_->shown().size(), 3u);
    EXPECT_THAT(dialogs_->shown()[2].text, StartsWith("Failed to download or install update: "));
    EXPECT_EQ(exit_status_, -1);
}

TEST_F(Updater, each_line_is_logged_at_its_level_and_failures_with_their_details) {
    testing::LogLevels levels;
    ASSERT_TRUE(levels.opened());
    // Each entry brings out one outcome: up to date, incomplete, newer version, network failure,
    // not JSON, and an array as unexpected failure. The question about 7.2 is answered no because
    // nothing is queued.
    for (const auto& [body, status] : std::vector<std::pair<std::string, int>>{{manifest("7.1"), 200},
                                                                               {R"({"latest_version": "7.2"})", 200},
                                                                               {manifest("7.2"), 200},
                                                                               {"gone", 404},
                                                                               {"not json", 200},
                                                                               {"[1]", 200}}) {
        serve_manifest(body, status);
        check_for_updates(false);
    }
    const auto script = installer_script();
    // First an installer without a signature, for the failure line, then one with a good
    // signature, for the start line. In this order the program exits once, at the end, as the
    // fixture's promise allows.
    serve_installer(script, "");
    download_and_install_update(installer_url());
    serve_installer(script, signature_for(script, KeyPairs::publisher()));
    download_and_install_update(installer_url());
    ASSERT_EQ(exit_status_, 0);

    const std::pair<std::string, std::string> expected[] = {
        {"Checking for updates...", "INFO"},
        {"Application is already up to date.", "INFO"},
        {"Updater Warning: Update check response missing 'latest_version' or 'download_url'.", "WARNING"},
        {"New update available: 7.2", "INFO"},
        {"Updater Error: Failed to fetch update info (network/server issue): ", "ERROR"},
        {"Updater Error: Failed to parse update info JSON. Raw response: 'not json...'", "ERROR"},
        {"Updater Error: An unexpected error occurred during update check: ", "ERROR"},
        {"Downloading update to: ", "INFO"},
        {"Update download or installation failed: ", "CRITICAL"},
        {"Update downloaded. Starting installer: ", "INFO"},
    };
    for (const auto& [line, level] : expected) {
        EXPECT_EQ(levels.level_of(line), level) << line;
    }
    // The four kinds of failure must carry a trace with their details. The warning about an
    // incomplete manifest is not among them.
    for (const char* failure : {"Updater Error: Failed to fetch", "Updater Error: Failed to parse",
                                "Updater Error: An unexpected", "Update download or installation failed: "}) {
        EXPECT_TRUE(levels.has_trace(failure)) << failure;
    }
}

// The keys a build is configured with are the only ones it accepts: the
// updater with such a list (two publisher keys, as during a key change).
TEST_F(Updater, only_signatures_of_the_configured_keys_are_accepted) {
    static const SodiumMinisignKey second;
    auto settings = settings_;
    settings.accepted_publisher_keys = {KeyPairs::publisher().public_key_line(), second.public_key_line()};
    set_updater_settings(settings);
    // The fixture's handler fulfils its promise, which a second accepted installer would do again
    // and so throw; this one just stores the status.
    program_state::set_exit_handler([this](int status) { exit_status_ = status; });  // once per case
    const auto script = installer_script();
    struct Case {
        std::string name;
        const SodiumMinisignKey* signer;
        bool accepted;
    };
    for (const Case& c : {Case{"the first key", &KeyPairs::publisher(), true}, Case{"the second key", &second, true},
                          Case{"a key the build does not know", &KeyPairs::stranger(), false}}) {
        SCOPED_TRACE(c.name);
        // The marker and the status of the case before have to be cleared, or the refused key at
        // the end would seem to have started the script.
        std::filesystem::remove(dir_ / "marker");
        auto dialogs = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs);
        exit_status_ = -1;
        serve_installer(script, signature_for(script, *c.signer));
        download_and_install_update(installer_url());
        EXPECT_EQ(exit_status_, c.accepted ? 0 : -1);
        // The limits differ because the two results take different time: an expected marker ends
        // the wait as soon as it appears, while an expected absence uses up all of the 300 ms.
        EXPECT_EQ(marker_written_within(std::chrono::milliseconds(c.accepted ? 5000 : 300)), c.accepted);
        EXPECT_EQ(dialogs->shown().empty(), c.accepted) << ::testing::PrintToString(dialogs->shown());
    }
}

// A build left with the stand-in key says once that updates cannot be
// verified and downloads no installer, whatever the server offers.
TEST_F(Updater, build_without_real_keys_warns_once_and_downloads_nothing) {
    auto settings = settings_;
    // The accepted keys still include the publisher's, and the signature served below is a good
    // one. The flag alone must therefore stop the download.
    settings.keys_are_placeholders = true;
    set_updater_settings(settings);
    const auto script = installer_script();
    serve_installer(script, signature_for(script, KeyPairs::publisher()));
    serve_manifest(manifest("7.2"));
    const std::string warning = "Updater Warning: This build has no publisher keys; updates cannot be verified.";
    // Two rounds show the difference between the two messages: the warning is logged a single time
    // over all four calls, but each attempt to install gets its own refusal box, two in all.
    for (int round = 0; round < 2; ++round) {
        check_for_updates(true);  // the question is answered no
        download_and_install_update(installer_url());
    }
    const auto& lines = log_.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), warning), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(installer_requests(), 0);
    EXPECT_FALSE(std::filesystem::exists(installer_path()));
    EXPECT_EQ(exit_status_, -1);
    const auto shown = dialogs_->shown();
    const auto refusals = std::count_if(shown.begin(), shown.end(), [](const ShownDialog& d) {
        return d.title == "Updater Error" &&
               d.text ==
                   "Failed to download or install update: this build has no publisher keys, so no installer "
                   "can be verified";
    });
    EXPECT_EQ(refusals, 2) << ::testing::PrintToString(shown);
}

// Where packages come from the system (Linux), a newer version offers the
// build's download page: nothing is downloaded, started or ended.
TEST_F(Updater, newer_version_offers_the_download_page_where_packages_come_from_the_system) {
    struct Case {
        std::string name;
        bool yes;
        bool opens;
    };
    // The cases vary the answer and whether the page opens. With "no" the second value plays no
    // part, since the page is not tried.
    for (const Case& c : {Case{"yes", true, true}, Case{"no", false, true}, Case{"the browser fails", true, false}}) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> opened;
        auto settings = settings_;
        settings.handoff = UpdateHandoff::open_download_page;
        settings.download_page_url = "https://downloads.example/brenvik/";
        settings.open_download_page = [&](const std::string& url) {
            opened.push_back(url);
            // Reports to the updater whether the page could be opened; false makes it show the
            // error box checked below.
            return c.opens;
        };
        set_updater_settings(settings);
        LogCapture log;
        auto dialogs = std::make_shared<ScriptedDialogs>();
        set_dialogs(dialogs);
        // Queued even for "no", so that each case states its answer instead of relying on the
        // empty queue.
        dialogs->answer_next(c.yes);
        // The manifest names an installer; it is never fetched.
        serve_manifest(manifest("7.2"));
        check_for_updates(true);

        const auto shown = dialogs->shown();
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0],
                  (ShownDialog{"yes_no", "Update Available",
                               "A new version 7.2 is available (current: " + normal_version(CURRENT_APP_VERSION) +
                                   ").\nWould you like to open the download page now?"}));
        EXPECT_EQ(opened,
                  c.yes ? std::vector<std::string>{"https://downloads.example/brenvik/"} : std::vector<std::string>{});
        if (c.yes && !c.opens) {
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[1], (ShownDialog{"error", "Updater Error",
                                             "Failed to open the download page: https://downloads.example/brenvik/"}));
        } else {
            EXPECT_EQ(shown.size(), 1u);
        }
        // The line is logged before the result is known, so it is there after a yes even when the
        // browser fails.
        EXPECT_EQ(log.index_of("Opening the download page: https://downloads.example/brenvik/") >= 0, c.yes);
    }
    EXPECT_EQ(installer_requests(), 0);
    EXPECT_EQ(exit_status_, -1);
}

TEST(InstallerFileName, is_the_text_after_the_last_slash_unchanged) {
    // A query is not cut off: it becomes part of the name. A name may also begin with two dots, as
    // "..setup" does, because only a name that consists of nothing but dots points to another
    // folder.
    EXPECT_EQ(installer_file_name("https://h/a/b/Brenvik-7.2.run"), "Brenvik-7.2.run");
    EXPECT_EQ(installer_file_name("https://h/setup.run?build=3&x=y"), "setup.run?build=3&x=y");
    EXPECT_EQ(installer_file_name("https://h/..setup"), "..setup");
}

TEST(UpdaterDefaults, use_the_built_in_address_keys_and_the_users_data_folder) {
    // The user's home as each system names it: HOME on Linux, USERPROFILE
    // on Windows (each ignores the other's variable).
    TempDir home;
    const char* home_variables[] = {"HOME", "USERPROFILE"};
    // The optional keeps a variable that was not set apart from one set to empty text, so that the
    // first kind is unset again afterwards and not left empty.
    std::vector<std::optional<std::string>> saved;
    for (const char* name : home_variables) {
        const char* previous = std::getenv(name);
        // Copied before the variable is changed, because the pointer from getenv() may no longer
        // be valid after that.
        saved.push_back(previous ? std::optional<std::string>(previous) : std::nullopt);
        testing::set_env(name, path_to_utf8(home.path()));
    }
    const auto settings = default_updater_settings();
    // Asked for while the variables still point to the temporary home. They are put back before
    // the first check, so a failing one cannot leave later tests with the wrong home.
    const auto user_folder = platform::user_app_data_folder("Brenvik");
    for (std::size_t i = 0; i < saved.size(); ++i) {
        if (saved[i]) {
            testing::set_env(home_variables[i], *saved[i]);
        } else {
            testing::unset_env(home_variables[i]);
        }
    }
    EXPECT_EQ(settings.manifest_url, UPDATE_CHECK_URL);
    EXPECT_THAT(settings.manifest_url, StartsWith("https://"));
    EXPECT_THAT(settings.manifest_url, ::testing::EndsWith("/version3.json"));
    // The platform's per-user data folder (~/.local/share/Brenvik or
    // %USERPROFILE%\AppData\Local\Brenvik), in the user's home.
    EXPECT_EQ(settings.download_folder, user_folder / "Updates");
    // A relative path that begins with ".." leads out of the home, and an empty one means that no
    // relative path exists, as between two drives on Windows. Either would place downloads outside
    // the user's folder.
    const auto inside_home = std::filesystem::relative(settings.download_folder, home.path());
    EXPECT_FALSE(inside_home.empty() || *inside_home.begin() == "..") << path_to_utf8(settings.download_folder);
    EXPECT_EQ(settings.download_folder.parent_path().filename(), "Brenvik");
    EXPECT_EQ(settings.accepted_publisher_keys, builtin_publisher_keys());
    EXPECT_EQ(settings.accepted_authenticode_publishers, builtin_authenticode_publishers());
    // The build's stand-in key (cmake/BrenvikReleaseKeys.cmake) or none: no real keys.
    const auto& keys = builtin_publisher_keys();
    // The flag must be set for an empty list and for a list of exactly this one key. A second key
    // beside it, or a different one, makes the flag false.
    EXPECT_EQ(
        settings.keys_are_placeholders,
        keys.empty() || keys == std::vector<std::string>{"RWRH05hXGabEobQLgnZC6Sa8JfwoPxW0lZ4H3YWWz4Bj7BXnzdlqs+Wy"});
    EXPECT_EQ(settings.keys_are_placeholders, builtin_keys_are_placeholders());
    // The system decides which way updates take: where downloaded installers are run the installer
    // is started, elsewhere the download page is offered.
    EXPECT_EQ(settings.handoff, platform::runs_downloaded_installers() ? UpdateHandoff::run_installer
                                                                       : UpdateHandoff::open_download_page);
    EXPECT_THAT(settings.download_page_url, StartsWith("https://"));
    // Empty means the system's roots are used, as the test with a cleared CA file shows, so a
    // default build trusts no extra CA.
    EXPECT_TRUE(settings.ca_file.empty());
    EXPECT_EQ(settings.manifest_timeout, std::chrono::milliseconds(10000));
}

}  // namespace
}  // namespace brenvik
