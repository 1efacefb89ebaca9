// Whole-file replace on every system: the temporaries that writers which have
// ended left beside the target are removed, and nothing else.
#include "platform/file_replace.h"
#include "tests/platform/file_replace_cases.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

namespace brenvik::testing {
namespace {

namespace fs = std::filesystem;

std::set<std::string> entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

TEST(FileReplace, removes_the_temporaries_of_processes_that_are_gone_and_nothing_else) {
    TempDir dir;
    const fs::path target = dir / "config.json";
    write_file(target, "old");
    const auto processes = make_process_ids();
    const std::string dead = processes->ended();
    const std::string removed = ".config.json.tmp-" + dead + "-3";
    std::set<std::string> kept = {
        ".config.json.tmp-" + processes->running() + "-0",  // may be writing right now
        ".config.json.tmp-" + processes->own() + "-99",     // this process's own
        ".config.json.tmp-abc-1",
        ".config.json.tmp-" + dead + "-x",
        ".config.json.tmp-" + dead,
        ".config.json.tmp-" + dead + "-",
        ".other.json.tmp-" + dead + "-1",  // another file's
        "config.json.tmp-" + dead + "-1",
        ".config.json.tmp-" + dead + "-4",  // a folder, made below
    };
    if (can_make_links()) {
        kept.insert(".config.json.tmp-" + dead + "-5");  // a link, made below
    }
    write_file(dir / removed, "half a file");
    for (const auto& name : kept) {
        if (name.ends_with("-4")) {
            fs::create_directory(dir / name);
        } else if (name.ends_with("-5")) {
            fs::create_symlink(target, dir / name);
        } else {
            write_file(dir / name, "x");
        }
    }

    platform::replace_file_contents(target, "new");

    EXPECT_EQ(read_file(target), "new");
    std::set<std::string> expected = kept;
    expected.insert("config.json");
    EXPECT_EQ(entries(dir.path()), expected);
}

}  // namespace
}  // namespace brenvik::testing
