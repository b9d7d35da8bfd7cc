/*
 * Checks how TURN credentials are derived from a shared secret and how that secret is read from a
 * file. The minting tests use a fixed expiry, so the keyed hash can be compared with values
 * computed elsewhere. The file tests write a small file for each case and remove it afterwards.
 */
#include "server/turn_credentials.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

namespace tessaport::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An empty tag leaves the username as the bare expiry, "1700000000"; the tag "code" is appended
// after a colon, "1700000000:code". The hash covers the whole username, so the two credentials
// differ.
struct MintCase {
    const char* name;
    const char* tag;
    const char* username;
    const char* credential;
};

// Expected values from `printf %s USERNAME | openssl dgst -sha1 -hmac north-wind -binary | base64`,
// what a TURN server with static-auth-secret=north-wind computes.
const MintCase mintCases[] = {
    {"plain", "", "1700000000", "cVe3L6GK/DCmTQvTcoiurB547Vo="},
    {"tagged", "code", "1700000000:code", "wlQIFuDJXZqYzNBJTlP0NgHA9OM="},
};

class TurnCredentialsMint : public ::testing::TestWithParam<MintCase> {};

TEST_P(TurnCredentialsMint, UsernameIsTheExpiryAndPasswordItsKeyedHash)
{
    const auto expiry = std::chrono::system_clock::time_point(1700000000s);

    const auto credentials = mintTurnCredentials("north-wind", expiry, GetParam().tag);

    EXPECT_EQ(credentials.username, GetParam().username);
    EXPECT_EQ(credentials.credential, GetParam().credential);
}

INSTANTIATE_TEST_SUITE_P(Usernames, TurnCredentialsMint, ::testing::ValuesIn(mintCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TurnCredentials, AnotherSecretGivesAnotherPassword)
{
    const auto expiry = std::chrono::system_clock::time_point(1700000000s);
    EXPECT_NE(mintTurnCredentials("south-wind", expiry).credential,
              mintTurnCredentials("north-wind", expiry).credential);
}

class TurnSecretFile : public ::testing::Test {
protected:
    // fs::remove only returns false for a file that is already gone, so a test may delete it
    // first.
    void TearDown() override { fs::remove(file_); }

    fs::path write(const std::string& content)
    {
        // Binary mode keeps "\r\n" as the two bytes given, and the temporary stream has closed the
        // file before the path is returned.
        std::ofstream(file_, std::ios::binary) << content;
        return file_;
    }

    fs::path file_ = fs::temp_directory_path() / ("tessaport-turn-secret-" + std::to_string(::getpid()));
};

TEST_F(TurnSecretFile, LineBreakAtTheEndIsNotPartOfTheSecret)
{
    EXPECT_EQ(readTurnSecret(write("north wind\r\n")), "north wind");
}

TEST_F(TurnSecretFile, EmptyOrMissingFileIsRefused)
{
    // Once its line break is dropped, this file has nothing left and counts as empty.
    EXPECT_THROW(readTurnSecret(write("\n")), std::runtime_error);
    fs::remove(file_);
    EXPECT_THROW(readTurnSecret(file_), std::runtime_error);
}

} // namespace
} // namespace tessaport::test
