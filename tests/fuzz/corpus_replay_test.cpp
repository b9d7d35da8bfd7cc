// Every input kept under corpus/<entry>/ (the seeds and each input that once
// crashed, hung, leaked or tripped a sanitizer) goes through its entry again.
// A crash, a hang (ctest's time limit) or, in the sanitizer build, a report
// fails the test.

#include "fuzz/fuzz_entries.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessaport::fuzz {
namespace {

namespace fs = std::filesystem;

class CorpusReplay : public ::testing::TestWithParam<NamedEntry> {};

TEST_P(CorpusReplay, EveryKeptInputEndsInADefinedOutcome)
{
    const fs::path folder = fs::path(TESSAPORT_FUZZ_CORPUS) / std::string(GetParam().name);
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    std::vector<fs::path> inputs;
    for (const auto& file : fs::directory_iterator(folder))
        inputs.push_back(file.path());
    ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder;
    std::sort(inputs.begin(), inputs.end());
    for (const fs::path& path : inputs) {
        SCOPED_TRACE(path.filename().string());
        std::ifstream file(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        GetParam().entry(bytes.data(), bytes.size());
    }
}

INSTANTIATE_TEST_SUITE_P(Entries, CorpusReplay, ::testing::ValuesIn(allEntries),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace tessaport::fuzz
