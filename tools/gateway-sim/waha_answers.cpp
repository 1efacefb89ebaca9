/*
 * Builds the JSON bodies of the simulated gateway's refusals and of its answer to a send. Each
 * function is a pure mapping from its arguments and fixed text to a value: there is no shared
 * state, no clock and no required call order, and timestamps come in from the caller. A
 * "statusCode" here is only a body field, so the HTTP status has to be set separately. Json is an
 * ordered type, so keys are written out in the order they are listed, and reordering them changes
 * the bytes a client receives.
 */
#include "waha_answers.h"

namespace brenvik::sim::waha {

Json unauthorized() {
    return Json{{"message", "Unauthorized"}, {"statusCode", 401}};
}

Json session_not_found() {
    return Json{{"statusCode", 404}, {"message", "Session not found"}, {"error", "Not Found"}};
}

Json only_default_session() {
    return Json{{"message",
                 "WAHA Core support only 'default' session. If you want to run more then one WhatsApp account - "
                 "please get WAHA PLUS version."},
                {"error", "Unprocessable Entity"},
                {"statusCode", 422}};
}

// The body carries no "statusCode", unlike its neighbours. "expected" is an array even for one
// state, and the pointer must not be null because it is turned into a string.
Json status_not_expected(const std::string& session, const std::string& status, const char* expected) {
    return Json{{"error", "Session status is not as expected. Try again later or restart the session"},
                {"session", session},
                {"status", status},
                {"expected", Json::array({expected})}};
}

// The one measured length fills both "expected" and "length". The two sizes share a type, so the
// compiler won't catch them being swapped.
Json entity_too_large(std::size_t length, std::size_t limit, const std::string& timestamp) {
    return Json{{"statusCode", 500},
                {"timestamp", timestamp},
                {"exception",
                 {{"message", "request entity too large"},
                  {"expected", length},
                  {"length", length},
                  {"limit", limit},
                  {"type", "entity.too.large"},
                  {"name", "PayloadTooLargeError"}}}};
}

Json file_open_failed(const std::string& url, const std::string& timestamp) {
    // The engine quotes the path it tried; a data URL is cut here, so that
    // the answer stays small.
    const std::string shown = url.size() > 64 ? url.substr(0, 64) + "..." : url;
    // A URL of 64 bytes is quoted whole; one of 65 becomes its first 64 bytes plus three dots.
    return Json{{"statusCode", 500},
                {"timestamp", timestamp},
                {"exception",
                 {{"message", "ENOENT: no such file or directory, open '" + shown + "'"},
                  {"errno", -2},
                  {"code", "ENOENT"},
                  {"syscall", "open"},
                  {"name", "Error"}}}};
}

// "message" is an array with one entry here, where the other refusals give a plain string.
Json bad_request(const std::string& message) {
    return Json{{"message", Json::array({message})}, {"error", "Bad Request"}, {"statusCode", 400}};
}

Json sent_message(Engine engine, const std::string& chat_id, const std::string& serialized_id,
                  const std::string& short_id, const std::string& text, long long seconds) {
    // This shape leaves serialized_id unused and sends the time as a string: 1700000000 goes out
    // as "1700000000", while the other shape keeps it a number.
    if (engine == Engine::noweb) {
        return Json{{"key", {{"remoteJid", chat_id}, {"fromMe", true}, {"id", short_id}}},
                    {"message", {{"extendedTextMessage", {{"text", text}}}}},
                    {"messageTimestamp", std::to_string(seconds)},
                    {"status", "PENDING"}};
    }
    // whatsapp-web.js hands out the whole message model first: several
    // kilobytes before the id.
    Json data{{"id", {{"fromMe", true}, {"remote", chat_id}, {"id", short_id}, {"_serialized", serialized_id}}},
              {"viewed", false},
              {"body", text},
              {"type", "chat"},
              {"t", seconds},
              {"from", "919000000001@c.us"},
              {"to", chat_id},
              {"ack", 0},
              {"isNewMsg", true},
              {"star", false},
              {"kicNotified", false},
              {"isFromTemplate", false},
              {"pollInvalidated", false},
              {"latestEditMsgKey", nullptr},
              {"mentionedJidList", Json::array()},
              {"groupMentions", Json::array()},
              {"links", Json::array()},
              {"padding", std::string(3000, ' ')}};
    // "_data" has to stay first: its 3000 spaces of padding push the top-level "id" beyond the
    // reach of a client that reads only the start of the body.
    return Json{{"_data", std::move(data)},
                {"id", {{"fromMe", true}, {"remote", chat_id}, {"id", short_id}, {"_serialized", serialized_id}}},
                {"ack", 0},
                {"hasMedia", false},
                {"body", text},
                {"type", "chat"},
                {"timestamp", seconds},
                {"from", "919000000001@c.us"},
                {"to", chat_id},
                {"fromMe", true}};
}

}  // namespace brenvik::sim::waha
