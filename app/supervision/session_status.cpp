#include "app/supervision/session_status.h"

#include "util/text.h"

#include <QString>

#include <stdexcept>

namespace brenvik {

std::string session_status_of(const std::optional<Json>& result) {
    if (!result || !result->is_object() || !result->contains("status")) {
        return "unknown";
    }
    const Json& status = result->at("status");
    if (!status.is_string()) {
        throw std::runtime_error("the gateway's session status is not text: " + answer_for_log(status));
    }
    return QString::fromStdString(status.get<std::string>()).toLower().toStdString();
}

bool is_empty_result(const std::optional<Json>& result) {
    if (!result || result->is_null()) {
        return true;
    }
    const Json& v = *result;
    if (v.is_boolean()) {
        return !v.get<bool>();
    }
    if (v.is_number()) {
        return v.get<double>() == 0.0;
    }
    if (v.is_string()) {
        return v.get_ref<const std::string&>().empty();
    }
    return (v.is_array() || v.is_object()) && v.empty();
}

// Gateway answers are read with a depth bound (parse_json_answer), so the
// recursive dump stays shallow; their size is bounded too, but far above a
// log line's length.
std::string answer_for_log(const Json& value) {
    return text::cut_for_log(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace brenvik
