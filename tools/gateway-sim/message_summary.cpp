/*
 * Turns the recorded messages into numbered plain text, each with a heading line, the attachment's
 * details for a sendFile record, and the quoted text or caption. String fields of a record are
 * read through text_of, so a gap in one leaves a blank in the output rather than ending the
 * summary.
 */
#include "message_summary.h"

#include <sstream>

namespace brenvik::sim {
namespace {

std::string text_of(const nlohmann::ordered_json& record, const char* key) {
    const auto it = record.find(key);
    // A missing key and a value of another type both give an empty string.
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void quote_block(std::ostringstream& out, const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    // Each line gets its own bar, blank ones too: "a\n\nb" makes three quoted lines, while empty
    // text makes none.
    while (std::getline(lines, line)) {
        out << "     | " << line << '\n';
    }
}

}  // namespace

std::string message_summary(const nlohmann::ordered_json& messages) {
    std::ostringstream out;
    // JSON that failed to parse without exceptions is a discarded value, not an array, so it ends
    // here too.
    if (!messages.is_array() || messages.empty()) {
        out << "The gateway received no messages.\n";
        return out.str();
    }
    out << "The gateway received " << messages.size() << (messages.size() == 1 ? " message" : " messages") << ":\n";
    int n = 0;
    for (const auto& record : messages) {
        const bool is_file = text_of(record, "endpoint") == "sendFile";
        out << '\n'
            << ++n << ". " << (is_file ? "document" : "text") << " message to " << text_of(record, "chatId")
            << " (session " << text_of(record, "session") << ", " << text_of(record, "received_at") << ")\n";
        // The declared type comes from the record and the second one from the attachment, so a
        // mismatch shows in the output.
        if (is_file && record.contains("attachment")) {
            const auto& attachment = record["attachment"];
            out << "   file: " << text_of(record, "filename") << ", declared " << text_of(record, "mimetype") << ", "
                << attachment.value("size", 0) << " bytes of " << attachment.value("mimetype", "") << " beginning \""
                << attachment.value("starts_with", "") << "\"\n";
        }
        out << "   " << (is_file ? "caption" : "text") << ":\n";
        quote_block(out, text_of(record, "text"));
    }
    return out.str();
}

}  // namespace brenvik::sim
