#include "app/dispatch/xml_file_handler.h"

#include "app/dispatch/notification_file.h"
#include "app/dispatch/notification_values.h"
#include "app/gateway/gateway_client.h"
#include "app/shell/log.h"
#include "configuration/config.h"
#include "util/data_url.h"
#include "util/templates.h"
#include "util/text.h"
#include "util/utf8_path.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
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
            config.get_text({"whatsapp", "base_url"}), config.get_text({"company_details", "name"}, "Your Business")};
}

// Throws for a path that cannot be examined (a loop, a name too long, a
// folder without access); the caller abandons the file.
Attachment resolve_attachment(const std::string& raw_path) {
    const AttachmentLocation location = locate_attachment(raw_path);
    Attachment attachment{location.path, location.file_name, false};
    if (location.path.empty()) {
        return attachment;
    }
    attachment.exists = fs::exists(to_path(attachment.path));
    if (!attachment.exists) {
        log::warning("File to send does not exist at " + attachment.path + ". Will send as text-only message.");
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

void send_documents(const Attachment& attachment, const std::vector<std::string>& recipients,
                    const std::string& message, const Credentials& c) {
    const std::string data_url = file_to_base64_url(attachment.path);
    const std::string mime_type = guess_mime_type(attachment.file_name).value_or("application/octet-stream");
    for (const auto& number : recipients) {
        log::info("Sending media message to: " + number);
        const SendResult result = send_whatsapp_message(number, message, data_url, attachment.file_name, c.api_key,
                                                        c.session, c.base_url, mime_type);
        log::info(result_line("media", number, result));
    }
}

void send_texts(const std::vector<std::string>& recipients, const std::string& message, const Credentials& c) {
    for (const auto& number : recipients) {
        log::info("Sending text message to: " + number);
        const SendResult result = send_text_message(number, message, c.api_key, c.session, c.base_url);
        log::info(result_line("text", number, result));
    }
}

}  // namespace

XMLFileHandler::XMLFileHandler(std::chrono::milliseconds settle_pause) : settle_pause_(settle_pause) {}

void XMLFileHandler::on_created(const platform::FsEvent& event) {
    const std::string& path = event.src_path;
    if (event.is_directory || !names_xml_file(path)) {
        return;
    }
    try {
        log::info("\U0001F195 XML File Detected: " + path);
        // Lets the exporter finish writing the file.
        std::this_thread::sleep_for(settle_pause_);
        try {
            const Credentials credentials = read_credentials();
            const NotificationFile file = NotificationFile::read(to_path(path));

            NotificationValues values;
            Attachment attachment;
            std::optional<std::string> template_str;
            try {
                values = read_notification_values(file);
                if (values.mobile.empty()) {
                    log::warning("Skipping XML file " + path + ": Missing MOBILE.");
                    return;
                }
                attachment = resolve_attachment(values.path);
                template_str = look_up_template(values.voucher);
            } catch (const std::exception& e) {
                log::error("Error parsing XML file " + path + ": " + e.what());
                return;
            }

            const std::string message = choose_message_text(template_str, values, credentials.business_name);
            const auto recipients = text::split_trimmed(values.mobile, ',');
            if (attachment.exists) {
                send_documents(attachment, recipients, message, credentials);
            } else {
                send_texts(recipients, message, credentials);
            }
        } catch (const std::exception& e) {
            log::error("Something went wrong with sending message for " + path + ": " + e.what(), log::trace_of(e));
        }
    } catch (...) {
        // Nothing leaves the callback; the notifier goes on with the next file.
        log::error("Something went wrong with sending message for " + path + ": unknown failure",
                   log::trace_of_current_exception());
    }
}

}  // namespace brenvik
