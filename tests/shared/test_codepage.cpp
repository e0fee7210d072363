/*
 * Checks the conversions between UTF-8, UTF-16 and the single-byte ANSI page; the page test is
 * compiled only off Windows, where the page is fixed to Windows-1252.
 */
#include "CodePage.h"

#include <gtest/gtest.h>

using namespace cb5;

TEST(CodePage, Utf16RoundTripAndLoneSurrogates) {
    std::string text = "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"; // A é € 😀
    std::u16string wide = Utf8ToUtf16(text);
    EXPECT_EQ(wide, (std::u16string{u'A', 0x00E9, 0x20AC, 0xD83D, 0xDE00}));
    EXPECT_EQ(Utf16ToUtf8(wide), text);
    // A lone surrogate has no UTF-8 form, so U+FFFD takes its place, bytes EF BF BD.
    EXPECT_EQ(Utf16ToUtf8(std::u16string{u'x', 0xD800}), "x\xEF\xBF\xBD");
    EXPECT_EQ(Utf8ToUtf16("\xFF"), std::u16string(1, 0xFFFD));
}

#ifndef _WIN32
TEST(CodePage, Windows1252WithQuestionMarkReplacement) {
    EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE2\x82\xAC 5"), "caf\xE9 \x80 5");
    EXPECT_EQ(Utf8ToAnsi("\xD0\x96\xF0\x9F\x98\x80"), "??"); // Ж and an emoji are not in the page
    EXPECT_EQ(AnsiToUtf8("\x80\x9F\xE9\x81"), "\xE2\x82\xAC\xC5\xB8\xC3\xA9\xC2\x81");
}
#endif
