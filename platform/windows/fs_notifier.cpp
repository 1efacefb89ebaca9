// The file-system notifier's loop on ReadDirectoryChangesW. Every folder of a
// notifier has its own directory handle and 64 KiB buffer (the most a network
// share returns in one notification), and all of them complete on one I/O
// completion port, which the one dispatch thread waits on; stop() posts a
// packet of its own to wake it.
//
// What counts as a creation (the watch is not recursive, so entries inside
// subfolders are never seen):
//  - FILE_ACTION_ADDED: an entry made in the folder, or moved in from another
//    folder (Windows reports that as added in the target).
//  - FILE_ACTION_RENAMED_NEW_NAME right after a FILE_ACTION_RENAMED_OLD_NAME:
//    a rename inside the folder, not reported. Windows queues the two records
//    back to back; when the old name ends one buffer, the pairing carries over
//    to the first record of the next. A new name with no old name before it
//    (as some file systems report a move in) counts as created.
// A buffer overflow (the read completes with no records, or with
// ERROR_NOTIFY_ENUM_DIR) means events were dropped: the overflow callback is
// called for that folder. A watched folder that is deleted or becomes
// unreachable ends its own watch; the others go on.
//
// A folder scheduled twice (or under two names, by its file id) shares one
// watch; its events go to the first handler scheduled for it, as on Linux.
#include "platform/fs_notifier.h"

#include "platform/notifier_dispatch.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace brenvik::platform {
namespace {

constexpr DWORD kBufferBytes = 64 * 1024;
constexpr DWORD kNotifyFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
constexpr ULONG_PTR kStopKey = ~ULONG_PTR{0};

struct Watch {
    std::filesystem::path folder;
    std::shared_ptr<FsEventHandler> handler;
    win32::unique_handle directory;
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(kBufferBytes / sizeof(DWORD));  // DWORD-aligned, as required
    bool pending = false;                                                          // a read is outstanding on the port
    bool ended = false;                                                            // the folder went away
    bool old_name_open = false;  // the last record of the previous read was an old name
};

// The folder's identity, so two names for one folder share a watch.
struct FileId {
    DWORD volume = 0;
    DWORD high = 0;
    DWORD low = 0;
    bool operator==(const FileId&) const = default;
};

std::optional<FileId> file_id(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) {
        return std::nullopt;
    }
    return FileId{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

win32::unique_handle open_folder(const std::filesystem::path& folder) {
    const std::wstring name = win32::system_name(folder);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        win32::throw_windows_error(ERROR_DIRECTORY, "Cannot watch " + win32::path_text(folder));
    }
    // Every share mode: the watch must never keep the accounting package from
    // writing, renaming or deleting, nor the folder from being deleted.
    win32::unique_handle handle(
        ::CreateFileW(name.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
    if (!handle) {
        win32::throw_last_error("Cannot watch " + win32::path_text(folder));
    }
    return handle;
}

class DirectoryChangesLoop final : public NotifierLoop, public std::enable_shared_from_this<DirectoryChangesLoop> {
public:
    void open_watches(const std::vector<ScheduledFolder>& folders) override {
        port_.reset(::CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1));
        if (!port_) {
            win32::throw_last_error("CreateIoCompletionPort");
        }
        std::vector<FileId> ids;
        for (const auto& entry : folders) {
            auto handle = open_folder(entry.folder);
            if (const auto id = file_id(handle.get())) {
                if (std::find(ids.begin(), ids.end(), *id) != ids.end()) {
                    continue;  // already watched under this or another name
                }
                ids.push_back(*id);
            }
            auto watch = std::make_unique<Watch>();
            watch->folder = entry.folder;
            watch->handler = entry.handler;
            watch->directory = std::move(handle);
            const auto key = static_cast<ULONG_PTR>(watches_.size());
            if (::CreateIoCompletionPort(watch->directory.get(), port_.get(), key, 0) == nullptr) {
                win32::throw_last_error("Cannot watch " + win32::path_text(entry.folder));
            }
            watches_.push_back(std::move(watch));
        }
    }

    // The first reads are queued by the dispatch thread itself, so they
    // belong to the thread that takes their completions.
    std::optional<std::system_error> begin() override {
        for (auto& watch : watches_) {
            if (!issue_read(*watch)) {
                std::system_error failure(win32::windows_error(::GetLastError()),
                                          "Cannot watch " + win32::path_text(watch->folder));
                cancel_reads();
                return failure;
            }
        }
        return std::nullopt;
    }

    void wake() override { ::PostQueuedCompletionStatus(port_.get(), 0, kStopKey, nullptr); }

    void run(NotifierDispatch& dispatch) override {
        std::deque<Delivery> pending;
        while (!dispatch.stopping) {
            DWORD length = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &length, &key, &overlapped, INFINITE);
            const DWORD error = ok ? ERROR_SUCCESS : ::GetLastError();
            if (key == kStopKey || overlapped == nullptr) {
                break;  // stop(), or the port itself failed
            }
            if (key >= watches_.size()) {
                continue;
            }
            complete(*watches_[key], ok != FALSE, error, length, pending);
            dispatch.deliver_all(pending);
        }
        // Undelivered events are dropped with `pending`.
        cancel_reads();
    }

    // The system's record does not say whether the entry is a folder: it is
    // asked when the event is delivered.
    FsEvent event_for(const Delivery& created) const override {
        const DWORD attributes = ::GetFileAttributesW(win32::system_name(created.path).c_str());
        const bool is_directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        return {win32::path_text(created.path), is_directory};
    }

private:
    // Queues the next notification of `watch`. False when the folder can no
    // longer be watched (deleted, unreachable).
    bool issue_read(Watch& watch) {
        std::memset(&watch.overlapped, 0, sizeof watch.overlapped);
        watch.pending = ::ReadDirectoryChangesW(watch.directory.get(), watch.buffer.data(), kBufferBytes, FALSE,
                                                kNotifyFilter, nullptr, &watch.overlapped, nullptr) != FALSE;
        return watch.pending;
    }

    void end_watch(Watch& watch) {
        watch.ended = true;
        watch.directory.reset();
    }

    bool folder_exists(const Watch& watch) const {
        const DWORD attributes = ::GetFileAttributesW(win32::system_name(watch.folder).c_str());
        return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    }

    // Turns one completed buffer of `watch` into deliveries, in order.
    void translate(Watch& watch, DWORD length, std::deque<Delivery>& out) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(watch.buffer.data());
        DWORD offset = 0;
        bool old_name_before = watch.old_name_open;
        watch.old_name_open = false;
        for (;;) {
            // The fixed part only: a record of a one-letter name is shorter
            // than sizeof(FILE_NOTIFY_INFORMATION).
            constexpr DWORD fixed = offsetof(FILE_NOTIFY_INFORMATION, FileName);
            if (length - offset < fixed) {
                break;
            }
            const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(bytes + offset);
            const DWORD name_bytes = record->FileNameLength;
            if (name_bytes > length - offset - fixed) {
                break;  // a malformed record: nothing after it can be trusted
            }
            const std::wstring name(record->FileName, name_bytes / sizeof(WCHAR));
            const bool last = record->NextEntryOffset == 0;
            const bool is_old_name = record->Action == FILE_ACTION_RENAMED_OLD_NAME;
            const bool created = record->Action == FILE_ACTION_ADDED ||
                                 (record->Action == FILE_ACTION_RENAMED_NEW_NAME && !old_name_before);
            if (created && !name.empty()) {
                out.push_back({Delivery::Kind::Created, watch.handler, watch.folder / name});
            }
            old_name_before = is_old_name;
            if (last || record->NextEntryOffset > length - offset) {
                watch.old_name_open = is_old_name;
                break;
            }
            offset += record->NextEntryOffset;
        }
    }

    // One completion of `watch`: its deliveries, after the next read has been
    // queued so that changes during slow callbacks are kept by the system.
    void complete(Watch& watch, bool ok, DWORD error, DWORD length, std::deque<Delivery>& out) {
        watch.pending = false;
        if (!ok && error == ERROR_OPERATION_ABORTED) {
            return;
        }
        const bool overflow = (ok && length == 0) || (!ok && error == ERROR_NOTIFY_ENUM_DIR);
        if (ok && length > 0) {
            translate(watch, length, out);
        }
        if ((!ok && !overflow) || !folder_exists(watch)) {
            end_watch(watch);  // deleted or unreachable: this watch is over
            return;
        }
        if (overflow) {
            watch.old_name_open = false;
            out.push_back({Delivery::Kind::Overflow, nullptr, watch.folder});
        }
        if (!issue_read(watch)) {
            end_watch(watch);
        }
    }

    // The buffers must outlive every read the system still holds, so each
    // outstanding read is cancelled and its completion awaited.
    void cancel_reads() {
        std::size_t outstanding = 0;
        for (auto& watch : watches_) {
            if (watch->pending) {
                ::CancelIoEx(watch->directory.get(), &watch->overlapped);
                ++outstanding;
            }
        }
        while (outstanding > 0) {
            DWORD length = 0;
            ULONG_PTR key = 0;
            OVERLAPPED* overlapped = nullptr;
            const BOOL ok = ::GetQueuedCompletionStatus(port_.get(), &length, &key, &overlapped, 2000);
            if (!ok && overlapped == nullptr && ::GetLastError() == WAIT_TIMEOUT) {
                // A read the system never gave back: keep its buffer alive for
                // the rest of the process rather than free memory it may write.
                new std::shared_ptr<DirectoryChangesLoop>(shared_from_this());
                return;
            }
            if (overlapped != nullptr && key < watches_.size() && watches_[key]->pending) {
                watches_[key]->pending = false;
                --outstanding;
            }
        }
        for (auto& watch : watches_) {
            watch->directory.reset();
        }
    }

    win32::unique_handle port_;
    std::vector<std::unique_ptr<Watch>> watches_;
};

}  // namespace

std::unique_ptr<FsNotifier> create_fs_notifier() {
    return make_fs_notifier(std::make_shared<DirectoryChangesLoop>());
}

}  // namespace brenvik::platform
