/*
 * Checks small text and error helpers at their edges: error code zero, empty and already delimited
 * paths, and letters outside ASCII.
 */
#include "SysUtils.h"

#include <gtest/gtest.h>

using namespace cb5;

TEST(SysUtils, OSErrorMessageForCodeZero)
{
    EXPECT_STREQ(MakeOSError(0).what(), "A call to an OS function failed");
}

TEST(SysUtils, TrailingDelimiterAddedOnce)
{
    // Built from PathDelim, so the expectations hold with either platform's delimiter.
    std::string d(1, PathDelim);
    EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a" + d);
    EXPECT_EQ(IncludeTrailingPathDelimiter("a" + d), "a" + d);
    EXPECT_EQ(IncludeTrailingPathDelimiter(""), d);
}

TEST(SysUtils, AsciiOnlyCaseFolding)
{
    EXPECT_TRUE(SameTextAscii("callbook5server.exe", "CALLBOOK5SERVER.EXE"));
    EXPECT_FALSE(SameTextAscii("\xC3\xA9", "\xC3\x89")); // é vs É stay different
    EXPECT_TRUE(ContainsTextAscii("/tmp/x/dbconfig.CONFIG.bak", "DBConfig.config"));
}
