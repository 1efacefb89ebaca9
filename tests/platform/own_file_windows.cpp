// Brenvik's own files on Windows: a device or a pipe at the name is refused
// on the opened handle, a folder too, and the stream writes bytes unchanged.
// (Links are the daily log's cases in log_test; Wine 8 makes none.)
#include "platform/own_file.h"
#include "platform/regular_file.h"
#include "platform/windows/win32.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

TEST(OwnFileWindows, a_device_a_pipe_or_a_folder_at_the_name_is_refused) {
    TempDir dir;
    const std::wstring pipe_name = L"\\\\.\\pipe\\brenvik-own-file-" + std::to_wstring(::GetCurrentProcessId());
    platform::win32::unique_handle pipe(::CreateNamedPipeW(pipe_name.c_str(), PIPE_ACCESS_INBOUND,
                                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
    ASSERT_TRUE(pipe) << platform::win32::system_text(::GetLastError());
    fs::create_directory(dir.path() / "folder.log");
    for (const fs::path& name : {fs::path(L"NUL"), fs::path(pipe_name), dir.path() / "folder.log"}) {
        SCOPED_TRACE(platform::win32::path_text(name));
        std::error_code error;
        std::FILE* f = platform::open_own_file_for_append(name, dir.path(), error);
        EXPECT_EQ(f, nullptr);
        if (f != nullptr) {
            std::fclose(f);
        }
        EXPECT_EQ(error, platform::not_a_regular_file_error()) << error.message();
    }
}

TEST(OwnFileWindows, appends_bytes_unchanged_and_creation_leaves_a_file_alone) {
    TempDir dir;
    const fs::path file = dir.path() / L"app_2026-12-21.log";
    write_file(file, "old\r\n");
    std::error_code error;
    std::FILE* f = platform::open_own_file_for_append(file, dir.path(), error);
    ASSERT_NE(f, nullptr) << error.message();
    std::fwrite("a\r\nb\n", 1, 5, f);
    std::fclose(f);
    EXPECT_EQ(read_file(file), "old\r\na\r\nb\n");
    EXPECT_FALSE(platform::create_own_file(file, dir.path()));
    EXPECT_EQ(read_file(file), "old\r\na\r\nb\n");
    EXPECT_FALSE(platform::create_own_file(dir.path() / "history.sqlite3", dir.path()));
    EXPECT_TRUE(fs::is_regular_file(dir.path() / "history.sqlite3"));
    EXPECT_EQ(fs::file_size(dir.path() / "history.sqlite3"), 0u);
}

}  // namespace
}  // namespace brenvik::testing
