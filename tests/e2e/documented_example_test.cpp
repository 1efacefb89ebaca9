// The example in the README, run for real: docs/examples/INV-2041.xml through
// the brenvik binary to the gateway simulator gives exactly the messages of
// docs/examples/INV-2041.message.txt. The file's Windows PATH is rewritten to
// the same folders under a scratch folder, since this runs on Linux.
#include "brenvik_process.h"
#include "sim_process.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace brenvik::testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path EXAMPLES = fs::path(BRENVIK_SOURCE_ROOT) / "docs" / "examples";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) {
        text.replace(at, from.size(), to);
    }
    return text;
}

TEST(DocumentedExample, invoice_file_gives_the_documented_message_to_each_number_with_the_pdf) {
    TempDir dir;
    BrenvikRun run(dir.path());
    SimProcess sim(dir.path() / "sim", {"--session", "shop01=WORKING"});
    run.configure(sim.base_url(), SIM_API_KEY, "shop01");
    // The default business name, as a new installation has it.
    auto config = nlohmann::ordered_json::parse(read_file(run.config_path()));
    config.erase("company_details");
    write_file(run.config_path(), config.dump(4));
    run.start();
    ASSERT_TRUE(run.wait_for("\U0001F440 Watching directory: " + run.watch_dir().string())) << run.log_text();

    // The export writes into Export\Sales; the attachment rule looks in Export.
    const fs::path exported = dir.path() / "TallyPrime" / "Export";
    fs::create_directories(exported / "Sales");
    write_file(exported / "INV-2041.pdf", "%PDF-1.4\n%%EOF\n");
    const std::string xml =
        replaced(read_file(EXAMPLES / "INV-2041.xml"), "C:\\TallyPrime\\Export\\Sales\\INV-2041.pdf",
                 (exported / "Sales" / "INV-2041.pdf").string());
    write_file(run.watch_dir() / "INV-2041.xml", xml);
    ASSERT_TRUE(run.wait_for("\u2705 Sent media to ", 2, 30s)) << run.log_text();

    const std::string expected = read_file(EXAMPLES / "INV-2041.message.txt");
    const auto messages = sim.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0]["body"]["chatId"], "919876543210@c.us");
    EXPECT_EQ(messages[1]["body"]["chatId"], "919812345678@c.us");
    for (const auto& message : messages) {
        EXPECT_EQ(message["body"]["file"]["filename"], "INV-2041.pdf");
        EXPECT_EQ(message["body"]["caption"].get<std::string>(), expected);
    }
    EXPECT_EQ(run.count_prefix("\u2705 Sent media to +91 98765 43210: 201 \u2013 "), 1u);
    EXPECT_EQ(run.count_prefix("\u2705 Sent media to 09812345678: 201 \u2013 "), 1u);
    EXPECT_EQ(run.terminate(), 0);
}

// The README shows both files whole, in its code blocks.
TEST(DocumentedExample, readme_shows_the_sample_file_and_the_message_as_committed) {
    const std::string readme = read_file(fs::path(BRENVIK_SOURCE_ROOT) / "README.md");
    const std::string sample = read_file(EXAMPLES / "INV-2041.xml");
    const std::string message = read_file(EXAMPLES / "INV-2041.message.txt");
    ASSERT_FALSE(sample.empty());
    ASSERT_FALSE(message.empty());
    EXPECT_NE(readme.find("```xml\n" + sample + "```\n"), std::string::npos);
    EXPECT_NE(readme.find("```text\n" + message + "\n```\n"), std::string::npos);
}

}  // namespace
}  // namespace brenvik::testing
