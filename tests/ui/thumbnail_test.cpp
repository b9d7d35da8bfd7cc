#include "test_video.hpp"

#include "transfer/scratch_folder.hpp"
#include "transfer/storage_locations.hpp"
#include "ui/thumbnail.hpp"

#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

#include <algorithm>

namespace tessaport::test {
namespace {

class Thumbnail : public ::testing::Test {
protected:
    ScratchFolder scratch;
};

TEST_F(Thumbnail, APictureIsItsOwnThumbnailWhateverTheCaseOfItsExtension)
{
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

TEST_F(Thumbnail, AVideoGivesItsFirstFrameAtMost128WideInTheTemporaryFolder)
{
    const std::string video = (scratch / "clip.MOV").string();
    ASSERT_TRUE(writeTestVideo(video, 320, 240));

    const auto picture = makeThumbnail(video);

    ASSERT_TRUE(picture.has_value());
    std::string expectedName = video;
    std::replace(expectedName.begin(), expectedName.end(), '/', '_');
    EXPECT_EQ(*picture, (std::filesystem::path(temporaryDir()) / expectedName).string());
    QImageReader reader(QString::fromStdString(*picture));
    reader.setDecideFormatFromContent(true);
    const QImage image = reader.read();
    ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
    EXPECT_EQ(image.width(), 128);
    EXPECT_EQ(image.height(), 96);
    std::filesystem::remove(*picture);
}

TEST_F(Thumbnail, ABrokenVideoHasNone)
{
    EXPECT_EQ(makeThumbnail(scratch.write("broken.mp4", "not a video at all").string()), std::nullopt);
    EXPECT_EQ(makeThumbnail((scratch / "missing.mp4").string()), std::nullopt);
}

} // namespace
} // namespace tessaport::test
