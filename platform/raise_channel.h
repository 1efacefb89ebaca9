// The running instance's door for a second start: the second start asks the
// first to bring its window forward, and nothing else can be asked through
// it. The door is named per user and data folder and only its user can open
// it (Linux: a socket in a folder of the user's own; Windows: a named pipe
// that only the user's account may open, refusing network clients).
// On Windows the second start, which Windows lets take the foreground, hands
// that right to the first (AllowSetForegroundWindow) before it asks.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace brenvik::platform {

// The message a raise request carries, whole; anything else is ignored.
inline constexpr char RAISE_REQUEST[] = "raise\n";

class RaiseListener {
public:
    virtual ~RaiseListener() = default;  // stops listening and waits for the listener's thread
};

struct RaiseListening {
    std::unique_ptr<RaiseListener> listener;  // none when the door could not be opened
    std::string failure;                      // why not, for the log
};

// Opens the door for the data folder (the folder of config.json). `on_raise`
// runs on the listener's own thread, once per whole request; it must hand
// the work to the GUI thread itself.
RaiseListening listen_for_raise(const std::filesystem::path& data_folder, std::function<void()> on_raise);

struct RaiseRequest {
    bool delivered = false;
    std::string failure;  // why not, when not delivered
};

// Asks the instance running on the data folder to bring its window forward;
// waits at most `limit` for the door.
RaiseRequest request_raise(const std::filesystem::path& data_folder,
                           std::chrono::milliseconds limit = std::chrono::milliseconds(2000));

// The door's name: the same for the same user and data folder.
std::string raise_channel_name(const std::filesystem::path& data_folder);

// A stable 64-bit FNV-1a of text, as 16 hexadecimal digits (names of doors).
std::string stable_hash_hex(const std::string& text);

}  // namespace brenvik::platform
