// Regular files on Windows: devices are refused from the opened handle; long
// and non-ASCII names are read; errors carry the portable codes.
#include "platform/regular_file.h"
#include "platform/windows/replace_retry.h"
#include "platform/windows/win32.h"
#include "tests/platform/regular_file_cases.h"
#include "tests/support/temp_dir.h"
#include "tests/support/windows_long_paths.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace brenvik::testing {

namespace fs = std::filesystem;

// The null device, by its names.
const std::vector<ReadCase>& system_read_cases() {
    static const std::vector<ReadCase> cases = {
        {"nul_device", [](const fs::path&) { return fs::path(L"NUL"); }, 100, "", platform::not_a_regular_file_error()},
        {"nul_device_in_lower_case", [](const fs::path&) { return fs::path(L"nul"); }, 100, "",
         platform::not_a_regular_file_error()},
        {"nul_device_by_its_device_name", [](const fs::path&) { return fs::path(L"\\\\.\\NUL"); }, 100, "",
         platform::not_a_regular_file_error()},
    };
    return cases;
}

namespace {

namespace fs = std::filesystem;

std::error_code open_error(const fs::path& path) {
    try {
        platform::RegularFile::open(path);
    } catch (const std::system_error& e) {
        return e.code();
    }
    return {};
}

TEST(RegularFileWindows, the_console_is_never_read_as_a_file) {
    // Refused either as a device or because there is none to open.
    EXPECT_TRUE(open_error(L"CON")) << "CON was read as a file";
    EXPECT_TRUE(open_error(L"CONIN$"));
}

TEST(RegularFileWindows, missing_files_and_folders_are_no_such_file) {
    TempDir dir;
    for (const fs::path& path : {dir / "missing.xml", dir.path() / L"absent" / L"x.xml"}) {
        const auto error = open_error(path);
        EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.value() << " " << error.message();
        EXPECT_FALSE(error.message().empty());
    }
    try {
        platform::read_regular_file(dir / "missing.xml", 100);
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing.xml"), std::string::npos) << e.what();
    }
}

TEST(RegularFileWindows, reads_long_and_non_ascii_paths_while_a_writer_holds_the_file) {
    TempDir dir;
    const fs::path deep = make_deep_folder(dir.path(), L'n');
    const fs::path file = deep / L"facture \u00e9.xml";
    write_file(platform::win32::extended_path(file), "<r>\xc3\xa9</r>");
    // The accounting package may still have it open for writing.
    platform::win32::unique_handle writer(::CreateFileW(platform::win32::extended_path(file).c_str(), GENERIC_WRITE,
                                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                                        FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_EQ(platform::RegularFile::open(file).size(), 9u);
    EXPECT_EQ(platform::read_regular_file(file, 9), "<r>\xc3\xa9</r>");
    try {
        platform::read_regular_file(file, 8);
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), std::errc::file_too_large);
    }
    writer.reset();
    remove_tree(dir.path() / L"Donn\u00e9es");
}

// A program that has the file open without sharing it for reading (an
// exporter still writing it) holds it for a moment: the open waits for it
// within the retry budget and reads what it left, and gives up past it.
TEST(RegularFileWindows, a_file_held_without_read_sharing_is_read_once_it_is_let_go) {
    TempDir dir;
    const fs::path file = dir / "INV-1.xml";
    platform::win32::unique_handle writer(
        ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(writer);
    std::thread finish([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const std::string content = "<ENVELOPE/>";
        DWORD written = 0;
        ::WriteFile(writer.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
        writer.reset();
    });
    EXPECT_EQ(platform::read_regular_file(file, 1024), "<ENVELOPE/>");
    finish.join();

    platform::win32::unique_handle holder(
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(holder);
    platform::set_replace_retry_budget(std::chrono::milliseconds(100));
    EXPECT_THROW(platform::RegularFile::open(file), std::system_error);
    platform::set_replace_retry_budget(platform::DEFAULT_REPLACE_RETRY_BUDGET);
}

}  // namespace
}  // namespace brenvik::testing
