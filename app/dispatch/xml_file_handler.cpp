#include "app/dispatch/xml_file_handler.h"

#include "app/base/log.h"
#include "app/base/program_state.h"
#include "app/dispatch/notification_file.h"
#include "app/dispatch/notification_values.h"
#include "app/dispatch/own_files.h"
#include "app/dispatch/send_outcome.h"
#include "app/dispatch/templates.h"
#include "app/gateway/data_url.h"
#include "app/gateway/gateway_client.h"
#include "configuration/config.h"
#include "platform/regular_file.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik {
namespace {

namespace fs = std::filesystem;

struct Credentials {
    std::string api_key;
    std::string session;
    std::string base_url;
    DocumentField document_field = DocumentField::url;
    std::string business_name;
    fs::path data_folder;  // Brenvik's own: config.json, the session-key table, the logs
    OwnFiles own_before;   // Brenvik's files before this run wrote config.json anew
};

struct Attachment {
    std::string path;       // where the document is looked for
    std::string file_name;  // last component of the notification's PATH
    bool exists = false;
    // The document as opened when it was looked for; every recipient is sent
    // from this one opened file.
    std::optional<DataUrlDocument> document;
    // Something is there but it cannot be read: the run fails with this when
    // it makes the data URL, as a document that fails to read does.
    std::exception_ptr open_failure;
};

bool names_xml_file(const std::string& path) {
    return path.size() >= 4 && text::iequals_ascii(std::string_view(path).substr(path.size() - 4), ".xml");
}

Credentials read_credentials() {
    // A Config that changes config.json writes it anew, as a new file: a hard
    // link taken to the version it replaces would otherwise no longer be known.
    OwnFiles before;
    if (const Config* snapshot = program_state::startup_snapshot()) {
        before = OwnFiles::in(snapshot->config_dir());
    }
    Config config;
    return {config.get_text({"whatsapp", "api_key"}),
            config.get_text({"whatsapp", "session"}),
            config.get_text({"whatsapp", "base_url"}),
            document_field_of(config.get_text({"whatsapp", "document_field"}, "url")),
            config.get_text({"company_details", "name"}, "Your Business"),
            config.config_dir(),
            std::move(before)};
}

std::string text_only(const std::string& path, const std::string& why) {
    return "The attachment " + path + " " + why + ". Will send as text-only message.";
}

// Why the opened document must not leave the machine, or nothing. It is
// judged by the file that was opened, never by its name: a notification file
// may name any path, and a link or a hard link (made before, or swapped in
// while Brenvik looks) may lead from an innocent name to Brenvik's own files,
// the API keys above all.
std::optional<std::string> refusal(const DataUrlDocument& document, const Credentials& c) {
    const platform::RegularFile& file = document.file();
    const std::optional<bool> inside = file.lies_below(c.data_folder);
    if (inside.value_or(false)) {
        return text_only(document.path(), "is inside Brenvik's data folder and is not sent");
    }
    platform::FileIdentity identity;
    try {
        identity = file.current_identity();
    } catch (const std::system_error& e) {
        return text_only(document.path(), "cannot be examined: " + e.code().message());
    }
    OwnFiles own = OwnFiles::in(c.data_folder);
    own.add(c.own_before);
    if (own.contains(identity)) {
        return text_only(document.path(), "is one of Brenvik's own files and is not sent");
    }
    if (!inside) {
        return text_only(document.path(), "cannot be examined: where it lies cannot be told");
    }
    return std::nullopt;
}

// Opens the document the PATH names and checks what was opened. Whatever
// cannot be examined (a loop of links, a name the system refuses, a folder
// without access) costs the document, with a warning, never the message.
Attachment resolve_attachment(const std::string& raw_path, const Credentials& c) {
    const AttachmentLocation location = locate_attachment(raw_path);
    Attachment attachment{location.path, location.file_name, false, std::nullopt, nullptr};
    if (location.path.empty()) {
        return attachment;
    }
    try {
        attachment.document.emplace(DataUrlDocument::open(attachment.path));
    } catch (const FileNotFoundError&) {
        log::warning("File to send does not exist at " + attachment.path + ". Will send as text-only message.");
        return attachment;
    } catch (const std::exception&) {
        std::error_code ec;
        const bool there = fs::exists(to_path(attachment.path), ec);
        if (ec) {
            log::warning(text_only(attachment.path, "cannot be examined: " + ec.message()));
            return attachment;
        }
        if (!there) {
            log::warning("File to send does not exist at " + attachment.path + ". Will send as text-only message.");
            return attachment;
        }
        attachment.exists = true;
        attachment.open_failure = std::current_exception();
        return attachment;
    }
    attachment.exists = true;
    if (const auto why = refusal(*attachment.document, c)) {
        log::warning(*why);
        attachment.exists = false;
        attachment.document.reset();
    }
    return attachment;
}

std::optional<std::string> look_up_template(const std::optional<std::string>& voucher) {
    try {
        return template_render(voucher ? std::optional<std::string_view>(*voucher) : std::nullopt);
    } catch (const std::exception& e) {
        log::warning("Could not render custom template for voucher '" + voucher.value_or("") + "': " + e.what() +
                     ". Using raw text.");
        return std::nullopt;
    }
}

// The filled template, or the file's TEXT when there is no template or it
// fills to nothing. Empty when neither gives anything: such a message is
// never sent.
std::string choose_message_text(const std::optional<std::string>& template_str, const NotificationValues& values,
                                const std::string& business_name) {
    if (!template_str || template_str->empty()) {
        return values.text;
    }
    const PlaceholderValues placeholders = {{"PARTY", values.party},
                                            {"TRN_NO", values.trn_no},
                                            {"TRN_DATE", values.trn_date},
                                            {"AMOUNT", values.amount},
                                            {"business_name", business_name}};
    std::string filled = render_template_with_values(prepare_template(*template_str), placeholders);
    return filled.empty() ? values.text : filled;
}

bool only_blanks(const std::string& text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
}

// The result's line in the log, then the word to whoever follows the
// gateway's state.
void log_result(const char* kind, const std::string& number, const SendResult& result) {
    const ResultLine line = result_line(kind, number, result);
    log::write(line.level, line.text);
    report_send_result(result);
}

std::string duration_text(std::chrono::milliseconds d) {
    return d.count() % 1000 == 0 ? std::to_string(d.count() / 1000) + " s" : std::to_string(d.count()) + " ms";
}

// What a notification file was like when it was reported; nothing when it
// could not be examined then.
using FileLook = std::optional<platform::FileIdentity>;

bool held_by_another_program(const std::exception& failure) {
    const auto* error = dynamic_cast<const std::system_error*>(&failure);
    return error && platform::is_held_by_another_program(error->code());
}

bool not_usable_xml(const std::exception& failure) {
    return dynamic_cast<const XmlDocumentError*>(&failure) != nullptr;
}

// Gives the road back to other runs (a resend, the catch-up) while this one
// only waits for its file, and takes it again before the run goes on.
class RoadReleased {
public:
    explicit RoadReleased(std::unique_lock<std::mutex>& road) : road_(road) { road_.unlock(); }
    ~RoadReleased() { road_.lock(); }
    RoadReleased(const RoadReleased&) = delete;
    RoadReleased& operator=(const RoadReleased&) = delete;

private:
    std::unique_lock<std::mutex>& road_;
};

// Reads the notification file. An exporter may still be writing it after the
// settling pause: a read that another program's open refuses, or that finds
// no usable XML in a file that changed since it was reported, is tried again
// once the file has been left alone for a while, within a limit. Throws what
// the last read threw when the file settles unusable, a failure naming the
// limit when it never settles; nothing when the run was stopped meanwhile.
// The file's bytes and the document parsed from them: the run's one read,
// which the journal's record of the file also takes its content from.
struct ReadNotification {
    std::string bytes;
    NotificationFile document;
};

ReadNotification read_notification(const fs::path& file) {
    std::string bytes = NotificationFile::read_bytes(file);
    NotificationFile document = NotificationFile::parse(bytes);
    return {std::move(bytes), std::move(document)};
}

std::optional<ReadNotification> read_when_written(const std::string& path, const FileLook& reported,
                                                  const RoadOptions& options, std::unique_lock<std::mutex>& road) {
    using clock = std::chrono::steady_clock;
    const fs::path file = to_path(path);
    std::string last_failure;
    try {
        return read_notification(file);
    } catch (const std::exception& e) {
        if (!held_by_another_program(e) && !(not_usable_xml(e) && platform::identity_at(file) != reported)) {
            throw;
        }
        last_failure = e.what();
    }
    log::info("Waiting for " + path + " to be completely written...");
    const WriteWait& wait = options.write_wait;
    const RoadReleased released(road);
    const auto started = clock::now();
    FileLook seen = platform::identity_at(file);
    auto unchanged_since = clock::now();
    for (;;) {
        if (clock::now() - started >= wait.limit) {
            throw std::runtime_error("still not completely written after " + duration_text(wait.limit) +
                                     ", the last read said: " + last_failure);
        }
        if (options.stop) {
            if (!options.stop->wait_for(wait.poll)) {
                log::warning("Stopped waiting for " + path + ": the watcher is stopping. The file is not sent.");
                return std::nullopt;
            }
        } else {
            std::this_thread::sleep_for(wait.poll);
        }
        if (const FileLook current = platform::identity_at(file); current != seen) {
            seen = current;
            unchanged_since = clock::now();
            continue;
        }
        if (clock::now() - unchanged_since < wait.unchanged) {
            continue;
        }
        try {
            return read_notification(file);
        } catch (const std::exception& e) {
            const FileLook after = platform::identity_at(file);
            // Still held, or written to while it was read: another quiet spell.
            if (!held_by_another_program(e) && !(not_usable_xml(e) && after != seen)) {
                throw;
            }
            last_failure = e.what();
            seen = after;
            unchanged_since = clock::now();
        }
    }
}

// Runs of the road never overlap: the watcher's, the catch-up's and resends
// go one file at a time, whichever thread they are on.
std::mutex& road_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void send_texts(const std::vector<std::string>& recipients, const std::string& message, const Credentials& c,
                RoadRecord& record);

void send_documents(Attachment& attachment, const std::vector<std::string>& recipients, const std::string& message,
                    const Credentials& c, RoadRecord& record) {
    if (attachment.open_failure) {
        std::rethrow_exception(attachment.open_failure);
    }
    // Opened once for all recipients: each send reads it again as its request
    // goes out and fails, rather than sending another version, if the file
    // changed since it was opened or its bytes differ from the first
    // recipient's.
    const DataUrlDocument& document = *attachment.document;
    const std::string mime_type = guess_mime_type(attachment.file_name).value_or("application/octet-stream");
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        const std::string& number = recipients[i];
        // The opened file is checked again before each recipient's reading.
        if (const auto why = refusal(document, c)) {
            log::warning(*why);
            send_texts(std::vector<std::string>(recipients.begin() + static_cast<std::ptrdiff_t>(i), recipients.end()),
                       message, c, record);
            break;
        }
        log::info("Sending media message to: " + number);
        record.sending(number, "media");
        const SendResult result =
            send_whatsapp_message(number, message, document, attachment.file_name, c.api_key, c.session, c.base_url,
                                  mime_type, std::nullopt, c.document_field);
        record.finished(result);
        log_result("media", number, result);
    }
    if (const std::size_t changed = document.changes_found()) {
        const std::string what = "Document changed during sending: " + document.path() + " (" +
                                 std::to_string(changed) + " of " + std::to_string(recipients.size()) +
                                 " recipients did not get it)";
        log::error(what);
        record.failed(what);
    }
}

void send_texts(const std::vector<std::string>& recipients, const std::string& message, const Credentials& c,
                RoadRecord& record) {
    for (const auto& number : recipients) {
        log::info("Sending text message to: " + number);
        record.sending(number, "text");
        const SendResult result = send_text_message(number, message, c.api_key, c.session, c.base_url);
        record.finished(result);
        log_result("text", number, result);
    }
}

}  // namespace

void RoadStop::request_stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    requested_.notify_all();
}

bool RoadStop::wait_for(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !requested_.wait_for(lock, duration, [this] { return stopped_; });
}

XMLFileHandler::XMLFileHandler(std::chrono::milliseconds settle_pause) {
    options_.settle_pause = settle_pause;
}

XMLFileHandler::XMLFileHandler(RoadOptions options) : options_(std::move(options)) {}

void XMLFileHandler::on_created(const platform::FsEvent& event) {
    const std::string& path = event.src_path;
    if (event.is_directory || !names_xml_file(path)) {
        return;
    }
    // Taken as the file is reported, before any wait for the road: a file
    // that moves after this point is still being written.
    const FileLook reported = platform::identity_at(to_path(path));
    std::unique_ptr<RoadRecord> record;
    try {
        std::unique_lock one_file_at_a_time(road_lock());
        if (options_.announce) {
            log::info("\U0001F195 XML File Detected: " + path);
        }
        // Lets the exporter finish writing the file.
        std::this_thread::sleep_for(options_.settle_pause);
        if (auto observer = road_observer()) {
            observer->reading(path);
        }
        // Read once, before the record: the journal knows the file by the
        // content this run sends.
        std::optional<ReadNotification> read;
        std::exception_ptr read_failure;
        try {
            read = read_when_written(path, reported, options_, one_file_at_a_time);
        } catch (...) {
            read_failure = std::current_exception();
        }
        record = begin_road_record(path, options_.context, read ? &read->bytes : nullptr);
        if (record->already_taken()) {
            log::info("Already taken up, not sent again: " + path);
            return;
        }
        try {
            if (read_failure) {
                std::rethrow_exception(read_failure);
            }
            if (!read) {
                record->failed("Stopped waiting for the file to be completely written: the watcher stopped.");
                return;
            }
            const NotificationFile* file = &read->document;
            const Credentials credentials = read_credentials();

            NotificationValues values;
            Attachment attachment;
            std::optional<std::string> template_str;
            try {
                values = read_notification_values(*file);
                if (values.mobile.empty()) {
                    log::warning("Skipping XML file " + path + ": Missing MOBILE.");
                    record->skipped("Missing MOBILE.");
                    return;
                }
                attachment = resolve_attachment(values.path, credentials);
                record->understood(values, attachment.exists);
                template_str = look_up_template(values.voucher);
            } catch (const std::exception& e) {
                log::error("Error parsing XML file " + path + ": " + e.what());
                record->failed("Error parsing XML file: " + std::string(e.what()));
                return;
            }

            const std::string message = choose_message_text(template_str, values, credentials.business_name);
            // A document goes with an empty caption; a text message of nothing
            // is never sent.
            if (!attachment.exists && only_blanks(message)) {
                const std::string why = "The message is empty: the voucher type '" + values.voucher.value_or("") +
                                        "' has no template that gives text and the file has no TEXT.";
                log::error("Not sending " + path + ": " + why);
                record->failed(why);
                return;
            }
            const auto recipients = options_.only_recipient ? std::vector<std::string>{*options_.only_recipient}
                                                            : text::split_trimmed(values.mobile, ',');
            if (attachment.exists) {
                send_documents(attachment, recipients, message.empty() ? std::string(" ") : message, credentials,
                               *record);
            } else {
                send_texts(recipients, message, credentials, *record);
            }
        } catch (const std::exception& e) {
            log::error("Something went wrong with sending message for " + path + ": " + e.what(), log::trace_of(e));
            if (record) {
                record->failed(std::string("Something went wrong with sending message: ") + e.what());
            }
        }
    } catch (...) {
        // Nothing leaves the callback; the notifier goes on with the next file.
        log::error("Something went wrong with sending message for " + path + ": unknown failure",
                   log::trace_of_current_exception());
        if (record) {
            record->failed("Something went wrong with sending message: unknown failure");
        }
    }
}

}  // namespace brenvik
