// The window's picture: one drawing for its icon and the decoration beside the progress bar.

#include "DownloaderTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace cb5test;

namespace {

TEST(FetchvaultPicture, TheWindowAndItsDecorationShowTheProgramsPicture) {
    FetchHome home;
    auto window = home.MakeWindow();

    ASSERT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(IsDrawn(window->windowIcon().pixmap(32)));
    const auto* image = window->findChild<QLabel*>("Image1");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixmap().size(), QSize(80, 80));
    EXPECT_TRUE(IsDrawn(image->pixmap()));
}

} // namespace
