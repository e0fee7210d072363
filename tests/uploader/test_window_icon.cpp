// The wizard's picture: one drawing for the window's icon and the pages.

#include "WizardTestSupport.h"

#include <QLabel>

#include <gtest/gtest.h>

using namespace cb5test;

namespace {

TEST(SendvaultPicture, TheWindowAndThePagesShowTheProgramsPicture) {
    WizardHome env;
    auto window = env.MakeWindow();

    ASSERT_FALSE(window->windowIcon().isNull());
    EXPECT_TRUE(IsDrawn(window->windowIcon().pixmap(32)));
    const auto* strip = window->findChild<QLabel*>("Image1");
    ASSERT_NE(strip, nullptr);
    EXPECT_EQ(strip->pixmap().size(), QSize(64, 64));
    EXPECT_TRUE(IsDrawn(strip->pixmap()));
}

} // namespace
