#include <gtest/gtest.h>

#include <windows.h>

TEST(WindowsPlatform, RunsAsWindowsProgram) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExW(&info));
    EXPECT_GE(info.dwMajorVersion, 5u);
}
