/*
 * Checks what makeThumbnail returns for a path: the path itself for a picture, nothing for other
 * files or a video that cannot be read, and a newly written picture for a readable video. The
 * video test puts a PrivateFiles of its own in place of the current one during the call, so that
 * the picture lands in a folder the test can inspect and then close.
 */
#include "test_video.hpp"

#include "transfer/scratch_folder.hpp"
#include "ui/private_files.hpp"
#include "ui/thumbnail.hpp"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

namespace tessaport::test {
namespace {

class Thumbnail : public ::testing::Test {
protected:
    ScratchFolder scratch;
};

TEST_F(Thumbnail, APictureIsItsOwnThumbnailWhateverTheCaseOfItsExtension)
{
    // The test writes none of these files, so the answer has to come from the name.
    for (const std::string name : {"photo.PNG", "a.jpg", "b.webp", "c.gif"}) {
        const std::string path = (scratch / name).string();
        EXPECT_EQ(makeThumbnail(path), path) << name;
    }
}

TEST_F(Thumbnail, OtherFilesHaveNone)
{
    for (const std::string name : {"README", "archive.tar.gz", "notes.txt", "clip.mkv"}) {
        EXPECT_EQ(makeThumbnail(scratch.write(name, "x").string()), std::nullopt) << name;
    }
}

TEST_F(Thumbnail, AVideoGivesItsFirstFrameAtMost128WideInTheWindowsPrivateFilesGoneWhenTheyClose)
{
    const std::string video = (scratch / "clip.MOV").string();
    ASSERT_TRUE(writeTestVideo(video, 320, 240));
    const auto windowFiles = std::make_shared<PrivateFiles>(scratch / "runtime");
    const auto previous = PrivateFiles::current();
    PrivateFiles::install(windowFiles);

    const auto picture = makeThumbnail(video);

    // Put back before the next ASSERT, which would leave the test at once on failure.
    PrivateFiles::install(previous);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(std::filesystem::path(*picture).parent_path().string(), windowFiles->folder().string());
    struct stat status {};
    ASSERT_EQ(::lstat(picture->c_str(), &status), 0);
    EXPECT_TRUE(S_ISREG(status.st_mode));
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::lstat(windowFiles->folder().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    QImageReader reader(QString::fromStdString(*picture));
    // The picture is recognised by its bytes, whatever extension it was given.
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), 128);
    // 320 wide becomes 128, a factor of 0.4, so the height is 240 * 0.4 = 96.
    EXPECT_EQ(image.height(), 96);
    windowFiles->close();
    EXPECT_FALSE(std::filesystem::exists(*picture));
    EXPECT_FALSE(std::filesystem::exists(windowFiles->folder()));
}

TEST_F(Thumbnail, ABrokenVideoHasNone)
{
    EXPECT_EQ(makeThumbnail(scratch.write("broken.mp4", "not a video at all").string()), std::nullopt);
    EXPECT_EQ(makeThumbnail((scratch / "missing.mp4").string()), std::nullopt);
}

} // namespace
} // namespace tessaport::test
