/*
 * Judges the result of one send: whether it succeeded, which line and level to log, and whether
 * the gateway's state should be looked at again. A single listener, kept behind a mutex for the
 * whole process, is called by report_send_result for results that tell of that state.
 */
#include "app/dispatch/send_outcome.h"

#include "util/phone.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace brenvik {
namespace {

constexpr char SUCCESS_MARK[] = "\u2705";
constexpr char FAILURE_MARK[] = "\u274C";

struct ListenerSlot {
    std::mutex mutex;
    // Shared, so that a sender can take its own reference under the lock and call the function
    // after letting go of it.
    std::shared_ptr<const std::function<void()>> listener;
};

// Never destroyed: a road still running at exit may report.
ListenerSlot& slot() {
    static auto* s = new ListenerSlot;
    return *s;
}

}  // namespace

bool send_succeeded(const SendResult& result) {
    // Both are needed: a 2xx status that comes with a failure kind is no success.
    return result.failure == GatewayFailure::none && result.status >= 200 && result.status <= 299;
}

ResultLine result_line(const char* kind, const std::string& number, const SendResult& result) {
    const bool sent = send_succeeded(result);
    std::string text = std::string(sent ? SUCCESS_MARK : FAILURE_MARK) + " Sent " + kind + " to " + number + ": " +
                       std::to_string(result.status) + " \u2013 " + result.text;
    if (sent) {
        return {log::Level::Info, std::move(text)};
    }
    // The journal counts a number it cannot use as skipped, not failed.
    const bool skipped = !sanitize_phone_number(std::string_view(number));
    return {skipped ? log::Level::Warning : log::Level::Error, std::move(text)};
}

bool tells_of_gateway_state(const SendResult& result) {
    switch (result.failure) {
        case GatewayFailure::unreachable:
        case GatewayFailure::outcome_unknown:
        case GatewayFailure::not_working:
        case GatewayFailure::key_refused:
            return true;
        default:
            return false;
    }
}

void set_gateway_state_listener(std::function<void()> listener) {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    // An empty function is stored as null, so the caller has only the pointer to test.
    s.listener = listener ? std::make_shared<const std::function<void()>>(std::move(listener)) : nullptr;
}

void report_send_result(const SendResult& result) {
    if (!tells_of_gateway_state(result)) {
        return;
    }
    std::shared_ptr<const std::function<void()>> listener;
    {
        auto& s = slot();
        std::lock_guard lock(s.mutex);
        // Copied here and called outside the lock, so a listener may itself set another one
        // without deadlock. One replaced at this moment can still be called once more.
        listener = s.listener;
    }
    if (listener) {
        (*listener)();
    }
}

}  // namespace brenvik
