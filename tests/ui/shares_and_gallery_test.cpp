// Items shared into the application on a (simulated) phone, and which
// received files a phone copies into its gallery.

#include "window_fixture.hpp"

#include "platform/desktop_platform.hpp"
#include "platform/media_type.hpp"
#include "platform/share_receiver.hpp"
#include "platform/simulated_phone_platform.hpp"

#include <QImage>

namespace tessaport::test {
namespace {

// Passing nullopt builds an item that has a kind but no value, as some cases below need.
SharedItem shared(SharedItemKind kind, std::optional<std::string> value)
{
    SharedItem item;
    item.kind = kind;
    item.value = std::move(value);
    return item;
}

// At most one of the two expectations is set. An unset one means that its callback must not run at
// all, so the empty batch leaves both unset.
struct BatchCase {
    std::string name;
    SharedBatch batch;
    std::optional<std::string> sentText;
    std::optional<std::vector<std::string>> sentFiles;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const BatchCase& c, std::ostream* out)
{
    *out << c.name;
}

class SharedBatchHandling : public ::testing::TestWithParam<BatchCase> {};

TEST_P(SharedBatchHandling, ATextFirstIsSentAsTextAnythingElseAsFiles)
{
    std::vector<std::string> texts;
    std::vector<std::vector<std::string>> fileLists;
    // Both callbacks record every call, so a batch reported twice, or to the wrong side, fails as
    // well as one that is not reported.
    ShareReceiver receiver([&](const std::string& text) { texts.push_back(text); },
                           [&](const std::vector<std::string>& paths) { fileLists.push_back(paths); });

    receiver.handleSharedBatch(GetParam().batch);

    const auto& expectedText = GetParam().sentText;
    const auto& expectedFiles = GetParam().sentFiles;
    EXPECT_EQ(texts, expectedText ? std::vector<std::string>{*expectedText} : std::vector<std::string>{});
    EXPECT_EQ(fileLists,
              expectedFiles ? std::vector<std::vector<std::string>>{*expectedFiles}
                            : std::vector<std::vector<std::string>>{});
}

using K = SharedItemKind;

// The first item decides. A link counts as text, and a text in front drops what follows: "hello"
// before an image sends only "hello". Behind an image the same text is passed on in the file list
// as it stands. A leading text without a value does not count as text and leaves no entry, so only
// "/p/b.pdf" remains.
INSTANTIATE_TEST_SUITE_P(
    Batches, SharedBatchHandling,
    ::testing::Values(
        BatchCase{"Empty", {}, std::nullopt, std::nullopt},
        BatchCase{"OneLink", {shared(K::link, "https://example.org/a")}, "https://example.org/a", std::nullopt},
        BatchCase{"TextThenImage", {shared(K::text, "hello"), shared(K::image, "/p/a.jpg")}, "hello", std::nullopt},
        BatchCase{"ImageThenText",
                  {shared(K::image, "/p/a.jpg"), shared(K::text, "hello")},
                  std::nullopt,
                  std::vector<std::string>{"/p/a.jpg", "hello"}},
        BatchCase{"TextWithoutValueCountsAsFiles",
                  {shared(K::text, std::nullopt), shared(K::file, "/p/b.pdf")},
                  std::nullopt,
                  std::vector<std::string>{"/p/b.pdf"}},
        BatchCase{"ThreePhotos",
                  {shared(K::image, "/p/1.jpg"), shared(K::image, "/p/2.jpg"), shared(K::image, "/p/3.jpg")},
                  std::nullopt,
                  std::vector<std::string>{"/p/1.jpg", "/p/2.jpg", "/p/3.jpg"}}),
    [](const auto& info) { return info.param.name; });

TEST(SharedBatchFailure, AFailingReactionDoesNotStopLaterBatches)
{
    int handled = 0;
    // The text callback throws, and the exception must not leave handleSharedBatch. The second
    // batch then has to reach the file callback, which brings handled to 1.
    ShareReceiver receiver([&](const std::string&) { throw std::runtime_error("unreadable"); },
                           [&](const std::vector<std::string>&) { ++handled; });

    EXPECT_NO_THROW(receiver.handleSharedBatch({shared(K::text, "boom")}));
    receiver.handleSharedBatch({shared(K::file, "/p/a")});
    EXPECT_EQ(handled, 1);
}

class SharesIntoTheWindow : public WindowTest {
protected:
    // Not owned: the installed platform owns the object, so the pointer is valid only until
    // TearDown installs another one.
    SimulatedPhonePlatform* phone = nullptr;

    // The raw pointer is taken before ownership moves away. Subclasses change the phone through
    // configure before it is installed, so the home screen finds it complete when it asks for the
    // launch batch.
    void prepare() override
    {
        auto simulated = std::make_unique<SimulatedPhonePlatform>();
        phone = simulated.get();
        phone->storagePermission = true;
        configure(*phone);
        installPlatform(std::move(simulated));
    }
    void TearDown() override
    {
        // The window has to go first, because its home screen ends its share subscription on the
        // phone when it is destroyed. Only then may the simulated phone be replaced by the desktop
        // platform that later tests expect.
        WindowTest::TearDown();
        installPlatform(std::make_unique<DesktopPlatform>());
    }
    virtual void configure(SimulatedPhonePlatform&) {}
};

TEST_F(SharesIntoTheWindow, SharedPhotosBecomeOneFilesTransfer)
{
    std::vector<std::string> photos;
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
        const std::string path = (scratch / name).string();
        // Real JPEG files are written so that the size in the send list can be compared with the
        // size on disk.
        QImage photo(8, 8, QImage::Format_RGB32);
        photo.fill(Qt::darkCyan);
        ASSERT_TRUE(photo.save(QString::fromStdString(path), "JPG"));
        photos.push_back(path);
    }

    phone->share({shared(K::image, photos[0]), shared(K::image, photos[1]), shared(K::image, photos[2])});

    // The rows reach the list first and are drawn later, so the end of the test waits a second
    // time for the visible ones.
    ASSERT_TRUE(waitUntil([&] { return sendRows() == 3; }));
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendFile);
    EXPECT_EQ(controller().sendList().entryAt(1)->item.name, "2.jpg");
    EXPECT_EQ(controller().sendList().entryAt(1)->item.size,
              static_cast<std::int64_t>(std::filesystem::file_size(photos[1])));
    ASSERT_TRUE(waitUntil([&] { return visibleSendRows() == 3; }));
}

TEST_F(SharesIntoTheWindow, ASharedTextIsSentAsATextAndFilesSharedLaterReplaceIt)
{
    phone->share({shared(K::text, "shared words")});
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
    ASSERT_EQ(sendRows(), 1);
    EXPECT_EQ(controller().sendList().entryAt(0)->text, "shared words");

    phone->share({shared(K::file, writeFile("doc.pdf", "%PDF").toStdString())});
    // A shared text takes effect at once, but files are listed off the UI thread, so the switch to
    // sendFile needs a wait.
    ASSERT_TRUE(waitUntil([&] { return controller().mode() == KavrelTaskMode::sendFile; }));
    ASSERT_EQ(sendRows(), 1);
    EXPECT_EQ(controller().sendList().entryAt(0)->item.name, "doc.pdf");
}

TEST_F(SharesIntoTheWindow, ABatchWithoutPathsStartsNothing)
{
    // An image without a value gives no path, so the file list is empty and no task may start.
    phone->share({shared(K::image, std::nullopt)});
    EXPECT_EQ(controller().status(), KavrelTaskStatus::init);
}

TEST_F(SharesIntoTheWindow, EachHomeScreenFollowsTheShareSheetWhileItLives)
{
    EXPECT_EQ(phone->shareSubscriptions(), 1u);
    EXPECT_EQ(phone->launchBatchRequests, 1);
    // Destroying the engine destroys the home screen, which must take its subscription along. One
    // left behind would call into a deleted object at the next share.
    engine.reset();
    EXPECT_EQ(phone->shareSubscriptions(), 0u);
}

class LaunchedByAShare : public SharesIntoTheWindow {
protected:
    void configure(SimulatedPhonePlatform& simulated) override
    {
        simulated.launchBatch = {shared(K::link, "https://example.org/b")};
    }
};

TEST_F(LaunchedByAShare, TheLaunchBatchIsSentAtStart)
{
    // Checked without a wait: the launch batch must already be in the send list when the window
    // has opened.
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendText);
    ASSERT_EQ(sendRows(), 1);
    EXPECT_EQ(controller().sendList().entryAt(0)->text, "https://example.org/b");
}

class SharesOnADesktop : public SharesIntoTheWindow {
protected:
    // Only the system differs from the phone tests, so the missing subscription below comes from
    // that choice alone.
    void configure(SimulatedPhonePlatform& simulated) override { simulated.system = OperatingSystem::linux; }
};

TEST_F(SharesOnADesktop, NoShareSheetIsFollowedOnlyTheLaunchFilesAskedFor)
{
    EXPECT_EQ(phone->shareSubscriptions(), 0u);
    EXPECT_EQ(phone->launchBatchRequests, 1);
}

// "tessaport --window a b c": the window opens with a, b and the folder c in
// the send list, and a later home screen does not add them again.
class OpenedWithFiles : public WindowTest {
protected:
    std::vector<std::string> paths;

    void prepare() override
    {
        // The folder holds 7 and 5 bytes at two depths, so its summed size must be 12. notes.txt
        // has 4.
        writeFile("photos/a.jpg", "seven b");
        writeFile("photos/2026/b.jpg", "three");
        paths = {writeFile("report.txt", "twelve bytes").toStdString(), writeFile("notes.txt", "four").toStdString(),
                 (scratch / "photos").string()};
        installPlatform(std::make_unique<DesktopPlatform>(paths));
    }
    void TearDown() override
    {
        WindowTest::TearDown();
        installPlatform(std::make_unique<DesktopPlatform>());
    }
};

TEST_F(OpenedWithFiles, TheFilesAreInTheSendListOnceAndGetACode)
{
    // The code comes after the listing and the start of the task, so once it exists the rows can
    // be checked without further waits.
    ASSERT_TRUE(waitUntil([&] { return controller().currentCode().has_value(); }));
    EXPECT_EQ(controller().mode(), KavrelTaskMode::sendFile);
    ASSERT_EQ(sendRows(), 3);
    EXPECT_EQ(controller().sendList().entryAt(0)->item.name, "report.txt");
    EXPECT_EQ(controller().sendList().entryAt(1)->item.size, 4);
    const auto folder = controller().sendList().entryAt(2);
    EXPECT_EQ(folder->type, KavrelFileType::directory);
    EXPECT_EQ(folder->item.name, "photos");
    EXPECT_EQ(folder->effectiveSize(), 12);

    // The list is emptied and a second home screen opens on the same platform object. The launch
    // files were handed out to the first one, so the list must stay empty.
    click("sendCancelButton");
    resetController();
    engine.reset();
    openWindow();
    // Files are listed off the UI thread; give a second adding time to show.
    QTest::qWait(300);
    EXPECT_EQ(sendRows(), 0);
}

struct GalleryCase {
    std::string name;
    OperatingSystem system;
    std::string path;
    bool saved;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const GalleryCase& c, std::ostream* out)
{
    *out << c.name;
}

class Gallery : public ::testing::TestWithParam<GalleryCase> {};

// The decision rests on the system and the file name; none of these paths is created. An
// upper-case extension counts, and a dot in a folder name does not: "/dl/v1.jpg/raw" has no
// extension of its own.
TEST_P(Gallery, TakesPicturesAndVideosOfPhonesOnly)
{
    SimulatedPhonePlatform platform;
    platform.system = GetParam().system;

    platform.saveToGalleryIfMedia(GetParam().path);

    EXPECT_EQ(platform.savedToGallery,
              GetParam().saved ? std::vector<std::string>{GetParam().path} : std::vector<std::string>{});
}

using OS = OperatingSystem;

INSTANTIATE_TEST_SUITE_P(Files, Gallery,
                         ::testing::Values(GalleryCase{"UpperCasePhotoOnAndroid", OS::android, "/dl/photo.JPG", true},
                                           GalleryCase{"MovieOnIos", OS::ios, "/docs/movie.mov", true},
                                           GalleryCase{"Mp4", OS::android, "/dl/clip.mp4", true},
                                           GalleryCase{"Text", OS::android, "/dl/notes.txt", false},
                                           GalleryCase{"NoExtension", OS::android, "/dl/README", false},
                                           GalleryCase{"EndsInADot", OS::android, "/dl/photo.", false},
                                           GalleryCase{"DotOnlyInTheFolder", OS::android, "/dl/v1.jpg/raw", false},
                                           GalleryCase{"Desktop", OS::linux, "/dl/photo.jpg", false},
                                           GalleryCase{"Mac", OS::macos, "/dl/movie.mov", false}),
                         [](const auto& info) { return info.param.name; });

TEST(MediaType, ComesFromTheExtensionTable)
{
    EXPECT_EQ(mediaTypeOf("photo.JPG"), "image/jpeg");
    EXPECT_EQ(mediaTypeOf("a.png"), "image/png");
    EXPECT_EQ(mediaTypeOf("movie.mov"), "video/quicktime");
    EXPECT_EQ(mediaTypeOf("clip.mp4"), "video/mp4");
    EXPECT_EQ(mediaTypeOf("notes.txt"), "text/plain");
    // A missing extension and an unknown one both give nullopt, not a general fallback type, so
    // callers must handle the empty case.
    EXPECT_EQ(mediaTypeOf("README"), std::nullopt);
    EXPECT_EQ(mediaTypeOf("strange.zzqq"), std::nullopt);
}

} // namespace
} // namespace tessaport::test
