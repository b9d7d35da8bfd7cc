/*
 * Tests how a device gets its identity: a record of named fields is rendered as text in map form,
 * and such a text is hashed into a version 5 UUID. On Linux the record is filled from an
 * os-release file and a machine id file, which the fixture writes into a folder of its own. Since
 * one changed character gives another identity, the tests pin the order of the fields, their
 * number and how an empty value is written.
 */
#include "connection/device_identity.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string>

namespace tessaport {
namespace {

namespace fs = std::filesystem;

// Expected identities computed independently (Python's uuid5 over the SHA-1 hex).
TEST(DeviceIdentityTest, KnownRecordTextsGiveKnownIdentities)
{
    // The shortest text is what an empty record renders to. If these values change, devices that
    // were known under the old ones get a new identity.
    EXPECT_EQ(deviceIdentityFromRecordText("{}"), "41688ec2-aaf2-5b82-bd2b-e85c7e4859a8");
    EXPECT_EQ(deviceIdentityFromRecordText("{a: b}"), "f149a71e-b599-57cc-a5f6-d5c124aeb2c2");
    EXPECT_EQ(deviceIdentityFromRecordText("{name: Debian GNU/Linux, machineId: 0123}"),
              "1deba55b-ab1c-5f4d-96bc-f4e451645bcf");
}

TEST(DeviceIdentityTest, SameTextSameIdentityOneCharacterChangesIt)
{
    const std::string text = "{name: Debian GNU/Linux, versionId: 12, machineId: 0123456789abcdef}";
    const std::string identity = deviceIdentityFromRecordText(text);
    EXPECT_EQ(deviceIdentityFromRecordText(text), identity);

    // Changes the opening brace, the first digit of the version and the last digit of the machine
    // id, so the start, middle and end of the text are shown to count.
    for (std::size_t position : {std::size_t{0}, text.find("12"), text.size() - 2}) {
        std::string changed = text;
        // Picks y where the character is already x, so the text is sure to differ.
        changed[position] = changed[position] == 'x' ? 'y' : 'x';
        EXPECT_NE(deviceIdentityFromRecordText(changed), identity) << changed;
    }
}

TEST(DeviceIdentityTest, IdentityIsCanonicalVersionFiveUuid)
{
    // The third group starts with the version, 5, and the fourth with 8, 9, a or b, which are the
    // values the UUID variant bits allow. regex_match takes the whole string, so extra characters
    // fail too.
    const std::regex canonical("[0-9a-f]{8}-[0-9a-f]{4}-5[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    // The texts include an empty value and a letter of two UTF-8 bytes, neither of which may
    // disturb the form.
    for (const char* text : {"{}", "{a: b}", "{name: Debian, machineId: }", "{name: \xc3\xa4}"}) {
        const std::string identity = deviceIdentityFromRecordText(text);
        EXPECT_TRUE(std::regex_match(identity, canonical)) << identity;
    }
}

TEST(DeviceRecordTextTest, RendersTheMapForm)
{
    EXPECT_EQ(deviceRecordText({}), "{}");
    // An empty value keeps its key and the space after the colon, as in "machineId: }".
    EXPECT_EQ(deviceRecordText({{"name", "Debian GNU/Linux"}, {"versionId", "12"}, {"machineId", ""}}),
              "{name: Debian GNU/Linux, versionId: 12, machineId: }");
}

TEST(DeviceRecordTextTest, LogTextHidesTheMachineIdOnly)
{
    const DeviceRecord record{{"name", "Debian GNU/Linux"}, {"machineId", "0123456789abcdef0123456789abcdef"}};

    const std::string logText = deviceRecordLogText(record);

    // Looks for 16 of the 32 digits, so an id that was merely cut in half would be found as well.
    EXPECT_EQ(logText.find("0123456789abcdef"), std::string::npos) << logText;
    EXPECT_EQ(logText, "{name: Debian GNU/Linux, machineId: ***}");
    // An empty id stays empty instead of becoming ***, so the log still tells that there was none.
    EXPECT_EQ(deviceRecordLogText({{"name", "x"}, {"machineId", ""}}), "{name: x, machineId: }");
}

class LinuxDeviceRecordTest : public testing::Test {
protected:
    // The process id and the test name keep tests that run in parallel out of each other's
    // folders.
    fs::path folder = fs::temp_directory_path() /
        ("tessaport_device_" + std::to_string(getpid()) + "_" +
         testing::UnitTest::GetInstance()->current_test_info()->name());

    void SetUp() override { fs::create_directories(folder); }
    void TearDown() override { fs::remove_all(folder); }

    std::string write(const std::string& name, const std::string& content)
    {
        // The temporary stream closes at the end of this statement, so the content is on file
        // before the path is returned.
        std::ofstream(folder / name, std::ios::binary) << content;
        return (folder / name).string();
    }
};

TEST_F(LinuxDeviceRecordTest, ReadsOsReleaseFieldsAndMachineIdInFixedOrder)
{
    // Covers values in double quotes, in single quotes and without any, escaped quotes, a comment,
    // an empty line and a key that the record does not take.
    const std::string osRelease = write("os-release",
                                        "# comment line\n"
                                        "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                        "NAME=\"Debian GNU/Linux\"\n"
                                        "VERSION_ID=\"12\"\n"
                                        "VERSION='12 (bookworm)'\n"
                                        "VERSION_CODENAME=bookworm\n"
                                        "ID=debian\n"
                                        "HOME_URL=\"https://www.debian.org/\"\n"
                                        "VARIANT=\"Say \\\"hi\\\"\"\n"
                                        "\n");
    const std::string machineId = write("machine-id", "0123456789abcdef0123456789abcdef\n");

    // The order is the record's own, not the file's: PRETTY_NAME comes first above but seventh
    // here. Keys the file lacks, such as ID_LIKE, stay as empty fields, and the newline after the
    // machine id is gone.
    const DeviceRecord expected{{"name", "Debian GNU/Linux"},
                                {"version", "12 (bookworm)"},
                                {"id", "debian"},
                                {"idLike", ""},
                                {"versionCodename", "bookworm"},
                                {"versionId", "12"},
                                {"prettyName", "Debian GNU/Linux 12 (bookworm)"},
                                {"buildId", ""},
                                {"variant", "Say \"hi\""},
                                {"variantId", ""},
                                {"machineId", "0123456789abcdef0123456789abcdef"}};
    EXPECT_EQ(linuxDeviceRecord(osRelease, machineId), expected);
}

TEST_F(LinuxDeviceRecordTest, MissingFilesLeaveTheirFieldsEmpty)
{
    const std::string osRelease = write("os-release", "ID=debian\n");

    const DeviceRecord withoutMachineId = linuxDeviceRecord(osRelease, (folder / "no-machine-id").string());
    // The os-release file stands in as the machine id file here; what is read from it is not
    // checked.
    const DeviceRecord withoutOsRelease = linuxDeviceRecord((folder / "no-os-release").string(), osRelease);

    // The size must hold before the fields are read by index.
    ASSERT_EQ(withoutMachineId.size(), 11u);
    EXPECT_EQ(withoutMachineId[2], (std::pair<std::string, std::string>{"id", "debian"}));
    EXPECT_EQ(withoutMachineId.back(), (std::pair<std::string, std::string>{"machineId", ""}));
    ASSERT_EQ(withoutOsRelease.size(), 11u);
    // Stops before the last field, machineId, whose file does exist: with 11 fields it checks 0 to
    // 9.
    for (std::size_t i = 0; i + 1 < withoutOsRelease.size(); ++i) {
        EXPECT_EQ(withoutOsRelease[i].second, "") << withoutOsRelease[i].first;
    }
}

TEST_F(LinuxDeviceRecordTest, UnreadableFileFailsTheQuery)
{
    const std::string machineId = write("machine-id", "0123\n");
    // A folder exists but cannot be read as a file. Unlike a missing file, that must throw rather
    // than give empty fields.
    fs::create_directory(folder / "os-release-folder");

    EXPECT_THROW(linuxDeviceRecord((folder / "os-release-folder").string(), machineId), std::runtime_error);
    EXPECT_THROW(linuxDeviceRecord(machineId, (folder / "os-release-folder").string()), std::runtime_error);
}

TEST(DeviceIdentityTest, RunningSystemHasAStableIdentity)
{
    const auto identity = deviceIdentity();

    ASSERT_TRUE(identity.has_value());
    // 32 hex digits and 4 hyphens.
    EXPECT_EQ(identity->size(), 36u);
    EXPECT_EQ(deviceIdentity(), identity);
}

} // namespace
} // namespace tessaport
