// The phone-only branches of the window, on a simulated phone: folder access
// before the folder picker, and the storage permission of the receive panel.

#include "window_fixture.hpp"

#include "platform/desktop_platform.hpp"
#include "platform/simulated_phone_platform.hpp"

namespace tessaport::test {
namespace {

constexpr const char* permissionDenied = "Fail \"Add Folders\" : Permission Denied.";

class PhoneWindow : public WindowTest {
protected:
    // Borrowed: the installed platform owns the object. The pointer holds from prepare() until
    // TearDown() installs another platform.
    SimulatedPhonePlatform* phone = nullptr;

    // The raw pointer is taken before the move gives up ownership, and configure() runs before the
    // platform is installed, so the installed phone already has the settings of the test case.
    void prepare() override
    {
        auto simulated = std::make_unique<SimulatedPhonePlatform>();
        phone = simulated.get();
        configure(*phone);
        installPlatform(std::move(simulated));
    }
    // The window goes first, while the platform it uses is still installed. Then the desktop
    // platform is put back, because the installed one is shared and would otherwise stay a phone
    // for later tests.
    void TearDown() override
    {
        WindowTest::TearDown();
        installPlatform(std::make_unique<DesktopPlatform>());
    }
    virtual void configure(SimulatedPhonePlatform&) {}

    bool permissionDialogOpen() const { return property("allowPermissionDialog", "opened").toBool(); }
    bool noticeShows(const QString& message) const
    {
        return property("notice", "opened").toBool() && text("noticeText") == message;
    }
    // Sets the picker's answer before the click, so it is ready if the picker is asked, then
    // answers the app's own question with the given button. A failed ASSERT in here leaves only
    // this helper; the calling test goes on.
    void addFolderAndAnswer(const QString& button)
    {
        PickerOverride::instance().answerFolder(QString::fromStdString(scratch.root().string()));
        click("addFolderButton");
        ASSERT_TRUE(waitUntil([&] { return permissionDialogOpen(); }));
        EXPECT_EQ(property("allowPermissionDialog", "question").toString(),
                  "\"Tessaport\" Would like to Access Your Folders?");
        click(button);
    }
};

// Refusing in the app's own dialog must end the matter there: the system is not asked, and the
// picker stays unasked although an answer was set for it.
TEST_F(PhoneWindow, DontAllowShowsTheNoticeAndNoPicker)
{
    addFolderAndAnswer("dontAllowButton");

    ASSERT_TRUE(waitUntil([&] { return noticeShows(permissionDenied); }));
    EXPECT_EQ(phone->allFilesAccessRequests, 0);
    EXPECT_EQ(PickerOverride::instance().folderPicks(), 0);
}

// Here the app's question is accepted but the phone keeps its setting not to grant, so exactly one
// system request is counted before the same notice appears.
TEST_F(PhoneWindow, AllowThenASystemRefusalShowsTheSameNotice)
{
    addFolderAndAnswer("allowButton");

    ASSERT_TRUE(waitUntil([&] { return noticeShows(permissionDenied); }));
    EXPECT_EQ(phone->allFilesAccessRequests, 1);
    EXPECT_EQ(PickerOverride::instance().folderPicks(), 0);
}

TEST_F(PhoneWindow, AllowThenTheSystemsGrantOpensThePicker)
{
    phone->grantAllFilesAccessOnRequest = true;
    addFolderAndAnswer("allowButton");

    ASSERT_TRUE(waitUntil([&] { return PickerOverride::instance().folderPicks() == 1; }));
    EXPECT_FALSE(property("notice", "opened").toBool());
}

// With access already granted there is no dialog to wait for, so the pick must have been counted
// by the time click() returns.
TEST_F(PhoneWindow, GrantedAccessGoesStraightToThePicker)
{
    phone->allFilesAccess = true;
    PickerOverride::instance().answerFolder(QString::fromStdString(scratch.root().string()));
    click("addFolderButton");

    EXPECT_EQ(PickerOverride::instance().folderPicks(), 1);
    EXPECT_FALSE(permissionDialogOpen());
}

struct StorageCase {
    std::string name;
    int sdkLevel;
    bool granted;
    bool fieldEnabled;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const StorageCase& c, std::ostream* out)
{
    *out << c.name;
}

class ReceiveOnPhone : public PhoneWindow, public ::testing::WithParamInterface<StorageCase> {
protected:
    void configure(SimulatedPhonePlatform& simulated) override
    {
        simulated.sdkLevel = GetParam().sdkLevel;
        simulated.storagePermission = GetParam().granted;
    }
};

// The button is expected exactly when the field is disabled. At level 29 without the permission
// the field is off and the button shown; at level 30, also without it, the field is on and the
// button hidden.
TEST_P(ReceiveOnPhone, TheCodeFieldNeedsTheStoragePermissionOnlyBeforeAndroid11)
{
    ASSERT_TRUE(waitUntil([&] { return property("codeField", "enabled").toBool() == GetParam().fieldEnabled; }));
    EXPECT_EQ(shown("addPermissionButton"), !GetParam().fieldEnabled);
}

INSTANTIATE_TEST_SUITE_P(Levels, ReceiveOnPhone,
                         ::testing::Values(StorageCase{"Android10Refused", 29, false, false},
                                           StorageCase{"Android10Granted", 29, true, true},
                                           StorageCase{"Android11NeedsNone", 30, false, true}),
                         [](const auto& info) { return info.param.name; });

TEST_F(PhoneWindow, AddPermissionAsksAgainAndEnablesTheFieldOnceGranted)
{
    // The window already exists here, so a changed level has no effect until the controller reset
    // makes it look again.
    phone->sdkLevel = 29;
    resetController(); // recompute with the old level
    ASSERT_TRUE(waitUntil([&] { return shown("addPermissionButton"); }));
    // Counted after the reset, so that only the request made by the click below shows up as the
    // one extra.
    const int asked = phone->storagePermissionRequests;

    phone->grantStoragePermissionOnRequest = true;
    click("addPermissionButton");

    EXPECT_EQ(phone->storagePermissionRequests, asked + 1);
    ASSERT_TRUE(waitUntil([&] { return property("codeField", "enabled").toBool(); }));
    EXPECT_FALSE(shown("addPermissionButton"));
}

} // namespace
} // namespace tessaport::test
