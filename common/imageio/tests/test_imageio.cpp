// Reading pictures for the tools: the size a picture may have is the engine's
// memory budget, not Qt's allocation limit, and a picture beyond the budget is
// refused plainly as too large.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QImageReader>
#include <QImageWriter>
#include <QTemporaryDir>
#include <cstdlib>

#include "imageio.h"

namespace {

class ReadImage : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (!QImageWriter::supportedImageFormats().contains(GetParam()))
            GTEST_SKIP() << "no Qt image plugin for " << GetParam();
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath(QStringLiteral("p.") + GetParam());
        QImage img(1000, 600, QImage::Format_RGB32);  // 2.3 MB in memory
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x & 255, y & 255, 90));
        ASSERT_TRUE(QImageWriter(path_).write(img));
        savedLimit_ = QImageReader::allocationLimit();
        ::unsetenv("VX_ENGINE_MEMORY_MB");
    }
    void TearDown() override {
        QImageReader::setAllocationLimit(savedLimit_);
        ::unsetenv("VX_ENGINE_MEMORY_MB");
    }
    QTemporaryDir dir_;
    QString path_;
    int savedLimit_ = 0;
};

// Qt's limit stands in here at 1 MB for its 256 MB default, which a
// 8000 x 8000 RGB picture exceeds; the budget (the machine's) is far above.
TEST_P(ReadImage, PicturesBeyondQtsLimitWithinTheBudgetAreRead) {
    QImageReader::setAllocationLimit(1);
    QString why;
    const QImage img = vxtool::readImage(path_, &why);
    ASSERT_FALSE(img.isNull()) << why.toStdString();
    EXPECT_EQ(img.size(), QSize(1000, 600));
    EXPECT_EQ(img.pixel(300, 200), qRgb(300 & 255, 200, 90));
}

TEST_P(ReadImage, PicturesBeyondTheBudgetAreRefusedAsTooLarge) {
    ::setenv("VX_ENGINE_MEMORY_MB", "1", 1);
    QString why = "untouched";
    EXPECT_TRUE(vxtool::readImage(path_, &why).isNull());
    EXPECT_TRUE(
        why.startsWith("too large: 1000 x 600 pixels need 3 MB, more than the memory "
                       "budget of 1 MB"))
        << why.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Formats, ReadImage, ::testing::Values("png", "tif"));

}  // namespace
