// Whole transfers into a download folder that already holds something at the item's names:
// what was there stays as it was, nothing outside the folder changes, and the item arrives
// whole under its name or the first free alternative.

#include "byte_pattern.hpp"
#include "scratch_folder.hpp"
#include "transfer_pair.hpp"

#include "transfer/file_times.hpp"
#include "transfer/send_paths_task.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t sendersTime = 1600000000;

// Everything under `root` as it is: folders, links (with where they lead) and file bytes.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> found;
    if (!fs::exists(root)) return found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string relative = fs::relative(entry.path(), root).string();
        if (entry.is_symlink()) {
            found[relative] = "link to " + fs::read_symlink(entry.path()).string();
        } else if (entry.is_directory()) {
            found[relative] = "folder";
        } else {
            found[relative] = "file: " + readFile(entry.path());
        }
    }
    return found;
}

class ReceiveRules : public ::testing::Test {
public:
    ScratchFolder scratch;
    const std::string content = randomContent(300000, 31);

    fs::path source() const { return scratch / "source"; }
    fs::path target() const { return scratch / "target"; }
    fs::path outside() const { return scratch / "outside"; }

    ReceiveRules()
    {
        scratch.write("outside/secret.txt", "not for the peer");
        scratch.write("outside/inner/kept.txt", "kept");
        fs::create_directories(target());
    }

    std::string writeSource(const std::string& name)
    {
        const auto path = scratch.write("source/" + name, content);
        setModifiedTimeSeconds(path.string(), sendersTime);
        return path.string();
    }
};

struct RuleCase {
    std::string name;
    std::function<void(ReceiveRules&)> prepare; // what the download folder holds before
    std::string receivedAs;
    std::string sentName = "a.txt";
    friend void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }
};

class ExistingNames : public ReceiveRules, public ::testing::WithParamInterface<RuleCase> {};

TEST_P(ExistingNames, StayAsTheyWereAndTheItemArrivesWhole)
{
    const RuleCase& c = GetParam();
    const std::string sent = writeSource(c.sentName);
    c.prepare(*this);
    const auto outsideBefore = snapshot(outside());
    const auto targetBefore = snapshot(target());

    TransferPair pair;
    PairOutcome outcome = pair.run(std::make_shared<SendPathsTask>(std::vector<std::string>{sent}), target().string());

    ASSERT_EQ(outcome.sent, TaskResult::success);
    ASSERT_EQ(outcome.received, TaskResult::success);
    EXPECT_EQ(snapshot(outside()), outsideBefore);
    const auto targetAfter = snapshot(target());
    for (const auto& [path, what] : targetBefore) {
        const auto now = targetAfter.find(path);
        ASSERT_NE(now, targetAfter.end()) << path << " is gone";
        EXPECT_TRUE(now->second == what) << path << " changed";
    }
    ASSERT_FALSE(fs::is_symlink(target() / c.receivedAs));
    EXPECT_TRUE(readFile(target() / c.receivedAs) == content) << c.receivedAs << " holds other bytes";
    EXPECT_FALSE(fs::exists(target() / (c.receivedAs + ".tessaport")));
    // Both faces show the item where it landed.
    const ItemSizes& items = outcome.receiver->itemSizes();
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(fs::path(outcome.receiver->shownPath(std::string(items[0].first)).value_or("")), target() / c.receivedAs);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExistingNames,
    ::testing::Values(
        RuleCase{"file_of_other_length", [](ReceiveRules& r) { r.scratch.write("target/a.txt", "older"); }, "a-1.txt"},
        RuleCase{"file_of_equal_length_and_other_content",
                 [](ReceiveRules& r) {
                     r.scratch.write("target/a.txt", randomContent(r.content.size(), 32));
                     setModifiedTimeSeconds((r.target() / "a.txt").string(), sendersTime + 60);
                 },
                 "a-1.txt"},
        // Equal bytes are not known to be equal without reading them: the time differs.
        RuleCase{"file_of_equal_content_and_other_time",
                 [](ReceiveRules& r) { r.scratch.write("target/a.txt", r.content); }, "a-1.txt"},
        // As an earlier transfer leaves it: its length and the sender's time prove it here.
        RuleCase{"file_of_equal_length_and_time",
                 [](ReceiveRules& r) {
                     r.scratch.write("target/a.txt", r.content);
                     setModifiedTimeSeconds((r.target() / "a.txt").string(), sendersTime);
                 },
                 "a.txt"},
        // What makes it likely the item is no proof: the sender's checksum tells them apart.
        RuleCase{"file_of_equal_length_and_time_and_other_content",
                 [](ReceiveRules& r) {
                     r.scratch.write("target/a.txt", randomContent(r.content.size(), 33));
                     setModifiedTimeSeconds((r.target() / "a.txt").string(), sendersTime);
                 },
                 "a-1.txt"},
        RuleCase{"folder", [](ReceiveRules& r) { r.scratch.write("target/a.txt/inside", "mine"); }, "a-1.txt"},
        RuleCase{"link_to_a_file_outside",
                 [](ReceiveRules& r) { fs::create_symlink(r.outside() / "secret.txt", r.target() / "a.txt"); },
                 "a-1.txt"},
        RuleCase{"link_to_a_folder_outside",
                 [](ReceiveRules& r) { fs::create_symlink(r.outside(), r.target() / "a.txt"); }, "a-1.txt"},
        RuleCase{
            "link_at_the_partial_name",
            [](ReceiveRules& r) { fs::create_symlink(r.outside() / "secret.txt", r.target() / "a.txt.tessaport"); },
            "a-1.txt"},
        RuleCase{"planted_partial_without_a_record",
                 [](ReceiveRules& r) { r.scratch.write("target/a.txt.tessaport", "planted by someone else"); },
                 "a-1.txt"},
        // The sender's name would pose as the partial of "a.txt": it travels as another name.
        RuleCase{"name_ending_like_a_partial", [](ReceiveRules& r) { r.scratch.write("target/a.txt", "mine"); },
                 "a.txt.tessaport_", "a.txt.tessaport"}),
    [](const auto& info) { return info.param.name; });

TEST_F(ReceiveRules, LinkAmongTheItemsFoldersEndsTheTransferWithNothingWrittenThrough)
{
    scratch.write("source/docs/a.txt", content);
    fs::create_symlink(outside(), target() / "docs");
    const auto outsideBefore = snapshot(outside());

    TransferPair pair;
    PairOutcome outcome = pair.run(
        std::make_shared<SendPathsTask>(std::vector<std::string>{(source() / "docs").string()}), target().string());

    EXPECT_EQ(outcome.received, TaskResult::failed);
    EXPECT_EQ(outcome.receiver->error(), TaskError::dataOpen);
    EXPECT_EQ(snapshot(outside()), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(target() / "docs"));
}

} // namespace
} // namespace tessaport::test
