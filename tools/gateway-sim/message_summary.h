// A readable account of the messages the simulator recorded, for the demo.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace brenvik::sim {

// `messages` is the array GET /_sim/messages answers.
std::string message_summary(const nlohmann::ordered_json& messages);

}  // namespace brenvik::sim
