/*
 * Pins down the shared helpers for random letters, file versions, the temp folder, system error
 * text and the standard folders. Tests that touch paths build a ScratchHome first, then change
 * environment variables or user-dirs.dirs below it and ask again within the same process. A helper
 * that kept its first answer would therefore fail here. The folder lookups are compiled only off
 * Windows, as they follow the XDG rules.
 */
#include "CommonMethods.h"
#include "SysUtils.h"
#include "platform/Platform.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace cb5;
using cb5test::ScratchHome;

namespace {

const std::string Alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

} // namespace

// The seed is advanced before a letter is taken from it. Seed 0 becomes 1, and 1 * 52 >> 32 is 0,
// which is 'a'; the next seed is 134775814, times 52 is 7008342328, and the shift leaves 1, which
// is 'b'. The product needs 64 bits, while the seed itself wraps at 32.
TEST(RandomLetters, PinnedForAGivenSeed) {
    // Worked out by hand from seed := seed * 134775813 + 1, index := (seed * 52) >> 32.
    EXPECT_EQ(GetRandomLettersFromSeed(0, 16), "abSkoIqitweydRdp");
    EXPECT_EQ(GetRandomLettersFromSeed(0xDEADBEEF, 16), "tjEDWRxPXJVBcpMs");
    // The largest seed shows the wrap: 0xFFFFFFFF * 134775813 + 1 leaves 4160191484 in 32 bits,
    // whose index is 50, the 'Y'.
    EXPECT_EQ(GetRandomLettersFromSeed(0xFFFFFFFF, 3), "YkB");
    EXPECT_EQ(GetRandomLettersFromSeed(0, 0), "");
}

TEST(RandomLetters, LengthAndAlphabet) {
    for (int count : {1, 16, 200}) {
        std::string letters = GetRandomLetters(count);
        ASSERT_EQ(letters.size(), static_cast<size_t>(count));
        EXPECT_EQ(letters.find_first_not_of(Alphabet), std::string::npos) << letters;
    }
    EXPECT_EQ(GetRandomLetters(0), "");
    // A negative count is treated like zero and does not raise.
    EXPECT_EQ(GetRandomLetters(-3), "");
}

TEST(RandomLetters, ReseedsAtEveryCall) {
    // Each call starts from a new clock reading, so repeated calls do not continue one stream.
    std::string first = GetRandomLetters(16);
    // One different result in twenty is enough, because calls that read the same clock value may
    // give the same letters.
    bool differs = false;
    for (int i = 0; i < 20 && !differs; ++i)
        differs = GetRandomLetters(16) != first;
    EXPECT_TRUE(differs);
}

TEST(FileVersion, OwnProgramMissingFileAndTextFile) {
    ScratchHome home;
    // An empty name means the running program. The fourth number of the version is cut off.
    EXPECT_EQ(GetFileVersionString(""), "5.1.20"); // stamped 5.1.20.7 by the build
    EXPECT_EQ(GetFileVersionString(platform::ExecutablePath()), "5.1.20");
    std::string text = (home.Root() / "notes.txt").string();
    cb5test::WriteFileBytes(text, "just text\n");
    // A file without version data and a file that is absent give the same text, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(GetFileVersionString(text), "0.0.0");
    EXPECT_EQ(GetFileVersionString((home.Root() / "missing.exe").string()), "0.0.0");
}

TEST(TempFolder, EndsInDelimiter) {
    ScratchHome home;
    std::string temp = GetTempFolderPath();
    // Calling back() on an empty string is undefined, so the test has to stop here if there is no
    // path.
    ASSERT_FALSE(temp.empty());
    EXPECT_EQ(temp.back(), PathDelim);
#ifndef _WIN32
    EXPECT_EQ(temp, home.Temp().string() + "/");
    // Without TMPDIR the answer falls back to /tmp, still with the closing delimiter.
    unsetenv("TMPDIR");
    EXPECT_EQ(GetTempFolderPath(), "/tmp/");
#endif
}

TEST(SysUtils, OSErrorMessageCutsTrailingStopAndLineBreak) {
    EOSError e = MakeOSError(1060);
    EXPECT_EQ(e.ErrorCode, 1060u);
    std::string text = SysErrorMessage(1060);
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.back(), '.');
    EXPECT_EQ(e.Message(), "System Error.  Code: 1060.\r\n" + text);
#ifndef _WIN32
    EXPECT_EQ(text, "The specified service does not exist as an installed service");
#endif
}

TEST(SysUtils, LineBreaksAndNulAreFound) {
    EXPECT_FALSE(HoldsLineBreakOrNul("  CODE 1\t"));
    EXPECT_TRUE(HoldsLineBreakOrNul("CODE\r"));
    EXPECT_TRUE(HoldsLineBreakOrNul("CODE\nDELE x"));
    // The explicit length keeps the embedded NUL; built from the bare literal, the string would
    // end after "CO" and hold nothing to find.
    EXPECT_TRUE(HoldsLineBreakOrNul(std::string("CO\0DE", 5)));
}

#ifndef _WIN32

TEST(SpecialFolder, PublicShareFromUserDirs) {
    ScratchHome home;
    std::string h = home.Home().string();
    EXPECT_EQ(GetCommonDocumentsFolder(), h + "/Public"); // no user-dirs.dirs
    EXPECT_EQ(GetProductFolder(), h + "/Public/Tarnwell Software/Callbook 5");

    cb5test::WriteFileBytes(home.Home() / ".config" / "user-dirs.dirs",
                            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                            "XDG_PUBLICSHARE_DIR=\"$HOME/Öffentlich/\"\n");
    // The comment and the desktop entry are passed over, $HOME is replaced and the closing slash
    // is cut.
    EXPECT_EQ(GetCommonDocumentsFolder(), h + "/Öffentlich");

    std::string config = (home.Root() / "cfg").string();
    // XDG_CONFIG_HOME takes precedence: the file under .config still exists but is no longer
    // consulted.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    cb5test::WriteFileBytes(home.Root() / "cfg" / "user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"/srv/share\"\n");
    EXPECT_EQ(GetCommonDocumentsFolder(), "/srv/share");
    unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(GetSpecialFolderPath(5), ""); // an identifier this platform does not know
    EXPECT_FALSE(std::filesystem::exists(home.Home() / "Public")); // never created
}

TEST(SpecialFolder, ProductFolderOnRootOrEmptyDocuments) {
    ScratchHome home;
    // A documents folder that is the root ends in the delimiter already: no second one.
    cb5test::WriteFileBytes(home.Home() / ".config" / "user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"/\"\n");
    EXPECT_EQ(GetCommonDocumentsFolder(), "/");
    EXPECT_EQ(GetProductFolder(), "/Tarnwell Software/Callbook 5");

    // Without HOME the documents folder is empty, and the product folder then starts at the root
    // because the delimiter is still added.
    unsetenv("HOME");
    EXPECT_EQ(GetCommonDocumentsFolder(), "");
    EXPECT_EQ(GetProductFolder(), "/Tarnwell Software/Callbook 5");
    EXPECT_EQ(GetProgramDataFolder(), "");
}

TEST(ProgramData, XdgDataHomeOrLocalShare) {
    ScratchHome home;
    EXPECT_EQ(GetProgramDataFolder(), home.Home().string() + "/.local/share");
    setenv("XDG_DATA_HOME", "/data/xdg/", 1);
    EXPECT_EQ(GetProgramDataFolder(), "/data/xdg");
    unsetenv("XDG_DATA_HOME");
}

#endif
