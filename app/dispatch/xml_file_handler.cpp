#include "app/dispatch/xml_file_handler.h"

#include "app/dispatch/notification_file.h"
#include "app/dispatch/notification_values.h"
#include "app/gateway/gateway_client.h"
#include "app/shell/log.h"
#include "configuration/config.h"
#include "platform/regular_file.h"
#include "util/data_url.h"
#include "util/templates.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <algorithm>
#include <cctype>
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
    std::string business_name;
    fs::path data_folder;  // Brenvik's own: config.json, the session-key table, the logs
};

struct Attachment {
    std::string path;       // where the document is looked for
    std::string file_name;  // last component of the notification's PATH
    bool exists = false;
};

bool names_xml_file(const std::string& path) {
    return path.size() >= 4 && text::iequals_ascii(std::string_view(path).substr(path.size() - 4), ".xml");
}

Credentials read_credentials() {
    Config config;
    return {config.get_text({"whatsapp", "api_key"}), config.get_text({"whatsapp", "session"}),
            config.get_text({"whatsapp", "base_url"}), config.get_text({"company_details", "name"}, "Your Business"),
            config.config_dir()};
}

// Whether `file` (which exists) lies anywhere below `folder`, links resolved.
// The folders are compared by identity, not by spelling, so letter case, a
// second name for the folder or a link into it make no difference.
bool is_inside_folder(const fs::path& file, const fs::path& folder) {
    std::error_code ec;
    if (!fs::exists(folder, ec)) {
        return false;
    }
    const fs::path real = fs::canonical(file);
    for (fs::path at = real.parent_path(); !at.empty(); at = at.parent_path()) {
        if (fs::equivalent(at, folder, ec)) {
            return true;
        }
        if (at == at.parent_path()) {
            break;
        }
    }
    return false;
}

// Throws for a path that cannot be examined (a loop, a name too long, a
// folder without access); the caller abandons the file.
Attachment resolve_attachment(const std::string& raw_path, const fs::path& data_folder) {
    const AttachmentLocation location = locate_attachment(raw_path);
    Attachment attachment{location.path, location.file_name, false};
    if (location.path.empty()) {
        return attachment;
    }
    attachment.exists = fs::exists(to_path(attachment.path));
    if (!attachment.exists) {
        log::warning("File to send does not exist at " + attachment.path + ". Will send as text-only message.");
    } else if (is_inside_folder(to_path(attachment.path), data_folder)) {
        // A notification file may name any path; Brenvik's own files (the API
        // keys above all) never leave the machine.
        log::warning("The attachment " + attachment.path +
                     " is inside Brenvik's data folder and is not sent. Will send as text-only message.");
        attachment.exists = false;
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

std::string choose_message_text(const std::optional<std::string>& template_str, const NotificationValues& values,
                                const std::string& business_name) {
    const std::string fallback = values.text.empty() ? std::string(" ") : values.text;
    if (!template_str || template_str->empty()) {
        return fallback;
    }
    const PlaceholderValues placeholders = {{"PARTY", values.party},
                                            {"TRN_NO", values.trn_no},
                                            {"TRN_DATE", values.trn_date},
                                            {"AMOUNT", values.amount},
                                            {"business_name", business_name}};
    std::string filled = render_template_with_values(template_str, placeholders);
    return filled.empty() ? fallback : filled;
}

std::string result_line(const char* kind, const std::string& number, const SendResult& result) {
    return std::string("\u2705 Sent ") + kind + " to " + number + ": " + std::to_string(result.status) + " \u2013 " +
           result.text;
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
std::optional<NotificationFile> read_when_written(const std::string& path, const FileLook& reported,
                                                  const RoadOptions& options, std::unique_lock<std::mutex>& road) {
    using clock = std::chrono::steady_clock;
    const fs::path file = to_path(path);
    std::string last_failure;
    try {
        return NotificationFile::read(file);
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
            return NotificationFile::read(file);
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

void send_documents(const Attachment& attachment, const std::vector<std::string>& recipients,
                    const std::string& message, const Credentials& c, RoadRecord& record) {
    // Opened once for all recipients: each send reads it again as its request
    // goes out and fails, rather than sending another version, if the file
    // changed since this point.
    const DataUrlDocument document = DataUrlDocument::open(attachment.path);
    const std::string mime_type = guess_mime_type(attachment.file_name).value_or("application/octet-stream");
    for (const auto& number : recipients) {
        log::info("Sending media message to: " + number);
        record.sending(number, "media");
        const SendResult result = send_whatsapp_message(number, message, document, attachment.file_name, c.api_key,
                                                        c.session, c.base_url, mime_type);
        record.finished(result);
        log::info(result_line("media", number, result));
    }
}

void send_texts(const std::vector<std::string>& recipients, const std::string& message, const Credentials& c,
                RoadRecord& record) {
    for (const auto& number : recipients) {
        log::info("Sending text message to: " + number);
        record.sending(number, "text");
        const SendResult result = send_text_message(number, message, c.api_key, c.session, c.base_url);
        record.finished(result);
        log::info(result_line("text", number, result));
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
        record = begin_road_record(path, options_.context);
        try {
            const Credentials credentials = read_credentials();
            const std::optional<NotificationFile> file =
                read_when_written(path, reported, options_, one_file_at_a_time);
            if (!file) {
                record->failed("Stopped waiting for the file to be completely written: the watcher stopped.");
                return;
            }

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
                attachment = resolve_attachment(values.path, credentials.data_folder);
                record->understood(values, attachment.exists);
                template_str = look_up_template(values.voucher);
            } catch (const std::exception& e) {
                log::error("Error parsing XML file " + path + ": " + e.what());
                record->failed("Error parsing XML file: " + std::string(e.what()));
                return;
            }

            const std::string message = choose_message_text(template_str, values, credentials.business_name);
            const auto recipients = options_.only_recipient ? std::vector<std::string>{*options_.only_recipient}
                                                            : text::split_trimmed(values.mobile, ',');
            if (attachment.exists) {
                send_documents(attachment, recipients, message, credentials, *record);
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
