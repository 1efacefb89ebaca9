// Data URLs refuse FIFOs, devices and kernel files: POSIX entries, so this
// runs on Linux only (tests/platform/regular_file_windows.cpp has
// the Windows devices).
#include "app/gateway/data_url.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace brenvik {
namespace {

using testing::TempDir;

TEST(FileToBase64Url, only_regular_files_are_read) {
    // /proc entries call themselves regular files, report a size of 0 and
    // hold whatever the kernel has (a process's environment): no documents.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe.pdf").c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", dir / "zero.pdf");
    const std::string refused[] = {"/proc/self/environ", "/proc/self/cmdline", "/dev/urandom",
                                   (dir / "pipe.pdf").string(), (dir / "zero.pdf").string()};
    for (const auto& path : refused) {
        try {
            file_to_base64_url(path);
            ADD_FAILURE() << "read " << path;
        } catch (const FileNotFoundError&) {
            ADD_FAILURE() << path << " exists";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "not a regular file: " + path);
        }
    }
}

}  // namespace
}  // namespace brenvik
