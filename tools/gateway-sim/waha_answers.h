// The answer bodies of the open-source WhatsApp HTTP API gateway (Core
// 2024.10), as the simulator's `waha` profile gives them.
#pragma once

#include "sim_options.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace brenvik::sim::waha {

using Json = nlohmann::ordered_json;

// The only session name Core serves.
inline constexpr const char* CORE_SESSION = "default";

Json unauthorized();
Json session_not_found();
// Core's answer to any session name but "default" (start, restart, logout,
// sends, QR).
Json only_default_session();
// A send or QR call while the session is not in the state it needs.
Json status_not_expected(const std::string& session, const std::string& status, const char* expected);
// A body past the JSON limit; the gateway's error filter answers 500.
Json entity_too_large(std::size_t length, std::size_t limit, const std::string& timestamp);
// What the engine that opens "file"."url" as a local path answers for a URL
// that is not http(s), a data URL included.
Json file_open_failed(const std::string& url, const std::string& timestamp);
// A request the gateway's validation refuses (400).
Json bad_request(const std::string& message);
// The message object a send answers: WEBJS puts "id" as an object after a
// long "_data" block, NOWEB answers with "key"."id".
Json sent_message(Engine engine, const std::string& chat_id, const std::string& serialized_id,
                  const std::string& short_id, const std::string& text, long long seconds);

}  // namespace brenvik::sim::waha
