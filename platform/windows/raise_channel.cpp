// Windows raise door: the named pipe "\\.\pipe\Brenvik-raise-<user SID>-<hash
// of the data folder>", one instance made first (FILE_FLAG_FIRST_PIPE_INSTANCE,
// so a name taken by someone else is never served), with an access list for
// the user alone and network clients refused. The listener reads at most one
// short request per connection, with a time limit.
//
// The foreground: Windows lets only the foreground process (the second start,
// just launched) give the foreground away. The client therefore checks that
// the pipe's server runs as the same user, allows that process to take the
// foreground (AllowSetForegroundWindow), then asks; the first instance's
// window activation (Qt calls SetForegroundWindow) then succeeds.
#include "platform/raise_channel.h"

#include "platform/windows/win32.h"

#include <sddl.h>

#include <string>
#include <thread>
#include <vector>

namespace brenvik::platform {
namespace {

constexpr DWORD kReadLimitMs = 1000;

std::string last_error(const std::string& what) {
    return what + ": " + win32::system_text(::GetLastError());
}

// The token user's SID of a process (its bytes), empty when unreadable.
std::vector<unsigned char> process_user(HANDLE process) {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &raw)) {
        return {};
    }
    const win32::unique_handle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size == 0 || !::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    const DWORD length = ::GetLengthSid(sid);
    const auto* bytes = static_cast<const unsigned char*>(sid);
    return {bytes, bytes + length};
}

std::wstring sid_text(const std::vector<unsigned char>& sid) {
    if (sid.empty()) {
        return L"unknown";
    }
    LPWSTR text = nullptr;
    if (!::ConvertSidToStringSidW(const_cast<unsigned char*>(sid.data()), &text)) {
        return L"unknown";
    }
    std::wstring out(text);
    ::LocalFree(text);
    return out;
}

std::wstring pipe_name(const std::filesystem::path& data_folder) {
    return L"\\\\.\\pipe\\" + win32::to_wide(raise_channel_name(data_folder));
}

class WindowsRaiseListener final : public RaiseListener {
public:
    WindowsRaiseListener(win32::unique_handle pipe, win32::unique_handle stop, std::function<void()> on_raise)
        : pipe_(std::move(pipe)), stop_(std::move(stop)), on_raise_(std::move(on_raise)), thread_([this] { run(); }) {}
    ~WindowsRaiseListener() override {
        ::SetEvent(stop_.get());
        thread_.join();
    }

private:
    // Waits for an overlapped operation, the stop event or the limit; false
    // when it did not complete (the operation is then cancelled).
    bool wait(OVERLAPPED& overlapped, DWORD limit, DWORD* bytes) {
        HANDLE events[2] = {overlapped.hEvent, stop_.get()};
        const DWORD which = ::WaitForMultipleObjects(2, events, FALSE, limit);
        if (which != WAIT_OBJECT_0) {
            ::CancelIoEx(pipe_.get(), &overlapped);
            DWORD ignored = 0;
            ::GetOverlappedResult(pipe_.get(), &overlapped, &ignored, TRUE);
            return false;
        }
        return ::GetOverlappedResult(pipe_.get(), &overlapped, bytes, FALSE) != 0;
    }

    bool stopping() const { return ::WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0; }

    void run() {
        const win32::unique_handle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event) {
            return;
        }
        while (!stopping()) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event.get();
            ::ResetEvent(event.get());
            bool connected = ::ConnectNamedPipe(pipe_.get(), &overlapped) != 0;
            if (!connected) {
                const DWORD error = ::GetLastError();
                DWORD ignored = 0;
                if (error == ERROR_PIPE_CONNECTED) {
                    connected = true;
                } else if (error == ERROR_IO_PENDING) {
                    connected = wait(overlapped, INFINITE, &ignored);
                } else if (error == ERROR_NO_DATA) {
                    connected = false;  // the client came and went
                } else {
                    ::Sleep(100);  // not a busy loop on a persistent error
                }
            }
            if (connected && read_request(event.get())) {
                on_raise_();
            }
            ::DisconnectNamedPipe(pipe_.get());
        }
    }

    bool read_request(HANDLE event) {
        char buffer[sizeof RAISE_REQUEST + 1];
        DWORD have = 0;
        while (have < sizeof buffer) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = event;
            ::ResetEvent(event);
            DWORD got = 0;
            if (!::ReadFile(pipe_.get(), buffer + have, static_cast<DWORD>(sizeof buffer - have), &got, &overlapped)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_BROKEN_PIPE) {
                    break;  // the end of the request
                }
                if (error != ERROR_IO_PENDING) {
                    return false;
                }
                if (!wait(overlapped, kReadLimitMs, &got)) {
                    if (::GetLastError() == ERROR_BROKEN_PIPE) {
                        break;
                    }
                    return false;
                }
            }
            if (got == 0) {
                break;
            }
            have += got;
        }
        return std::string(buffer, have) == RAISE_REQUEST;
    }

    win32::unique_handle pipe_;
    win32::unique_handle stop_;
    std::function<void()> on_raise_;
    std::thread thread_;
};

}  // namespace

RaiseListening listen_for_raise(const std::filesystem::path& data_folder, std::function<void()> on_raise) {
    const std::wstring user = sid_text(process_user(::GetCurrentProcess()));
    // The user alone, with every right on the pipe; no one else at all.
    const std::wstring sddl = L"D:P(A;;GA;;;" + user + L")";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user == L"unknown" ||
        !::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr)) {
        return {nullptr, last_error("the raise pipe's access list")};
    }
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
    const std::wstring name = pipe_name(data_folder);
    win32::unique_handle pipe(::CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE | FILE_FLAG_OVERLAPPED,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 64, 0, &attributes));
    const std::string failure = pipe ? std::string() : last_error(win32::to_utf8(name));
    ::LocalFree(descriptor);
    if (!pipe) {
        return {nullptr, failure};
    }
    win32::unique_handle stop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop) {
        return {nullptr, last_error("the raise pipe's stop event")};
    }
    return {std::make_unique<WindowsRaiseListener>(std::move(pipe), std::move(stop), std::move(on_raise)), {}};
}

RaiseRequest request_raise(const std::filesystem::path& data_folder, std::chrono::milliseconds limit) {
    const std::wstring name = pipe_name(data_folder);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    win32::unique_handle pipe;
    for (;;) {
        // Identification only: the server cannot act as this user.
        pipe.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) {
            break;
        }
        const DWORD error = ::GetLastError();
        if (error != ERROR_PIPE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            ::SetLastError(error);
            return {false, last_error(win32::to_utf8(name))};
        }
        ::WaitNamedPipeW(name.c_str(), 100);
    }
    // The foreground goes only to a server that runs as this user.
    ULONG server = 0;
    if (::GetNamedPipeServerProcessId(pipe.get(), &server) && server != 0) {
        const win32::unique_handle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, server));
        if (process && process_user(process.get()) == process_user(::GetCurrentProcess())) {
            ::AllowSetForegroundWindow(server);
        }
    }
    DWORD written = 0;
    const DWORD size = sizeof RAISE_REQUEST - 1;
    if (!::WriteFile(pipe.get(), RAISE_REQUEST, size, &written, nullptr) || written != size) {
        return {false, last_error(win32::to_utf8(name))};
    }
    ::FlushFileBuffers(pipe.get());
    return {true, {}};
}

std::string raise_channel_name(const std::filesystem::path& data_folder) {
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::weakly_canonical(data_folder, ec);
    // Windows paths compare without case.
    std::wstring text = (ec ? data_folder : folder).wstring();
    ::CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return "Brenvik-raise-" + win32::to_utf8(sid_text(process_user(::GetCurrentProcess()))) + "-" +
           stable_hash_hex(win32::to_utf8(text));
}

}  // namespace brenvik::platform
