/*
 * Checks TIniSettings against real files in a scratch home, mostly by comparing the stored bytes
 * exactly. A test puts a file in place, works on it through one or more stores, and reads the
 * bytes back. The store loads its file at the first operation rather than at construction, answers
 * from memory afterwards, and rewrites the whole file on a change; the expectations about layout,
 * dropped comments and failed writes follow from that. The fixture installs the fallback formats
 * and restores the earlier ones, as these settings are shared. Some POSIX-only tests make the file
 * system itself refuse an operation.
 */
#include "Callbook5IniSettings.h"
#include "FormatSettings.h"
#include "SysUtils.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <vector>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#endif

using namespace cb5;
using cb5test::ReadFileBytes;
using cb5test::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

class IniSettings : public ::testing::Test {
protected:
    // Resetting the shared formats keeps separators and date order independent of whatever was set
    // before the test.
    void SetUp() override {
        FSaved = FormatSettings();
        FormatSettings() = TFormatSettings(); // the fallback formats
        FProduct = FHome.ProductFolder();
        fs::remove(FProduct); // so that the store has to create it
    }
    void TearDown() override { FormatSettings() = FSaved; }

    fs::path File(const char* name = "Test.ini") const { return FProduct / name; }
    std::string Bytes(const char* name = "Test.ini") const { return ReadFileBytes(File(name)); }
    void Given(const std::string& bytes, const char* name = "Test.ini") const {
        WriteFileBytes(File(name), bytes);
    }

    cb5test::ScratchHome FHome;
    fs::path FProduct;
    TFormatSettings FSaved;
};

// Gives the day count with the time of day as its fraction; without a time it is midnight, a whole
// number.
TDateTime At(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
    TLocalTime t;
    t.Year = y, t.Month = mo, t.Day = d, t.Hour = h, t.Minute = mi, t.Second = s;
    return ToDateTime(t);
}

} // namespace

// The inner block destroys the store before the disk is checked, so this also covers a file
// created on destruction.
TEST_F(IniSettings, MissingFileGivesDefaultsAndIsNeverCreatedByReads) {
    {
        TIniSettings ini("Test.ini");
        EXPECT_EQ(ini.Path(), File().string());
        EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
        EXPECT_TRUE(ini.ReadBool("S", "K", true));
        EXPECT_DOUBLE_EQ(ini.ReadFloat("S", "K", 2.5), 2.5);
        EXPECT_DOUBLE_EQ(ini.ReadDate("S", "K", 7.0), 7.0);
        EXPECT_DOUBLE_EQ(ini.ReadTime("S", "K", 0.25), 0.25);
        EXPECT_DOUBLE_EQ(ini.ReadDateTime("S", "K", 9.5), 9.5);
        EXPECT_FALSE(ini.SectionExists("S"));
        EXPECT_FALSE(ini.ValueExists("S", "K"));
    }
    EXPECT_TRUE(fs::is_directory(File().parent_path()));
    EXPECT_FALSE(fs::exists(File()));
}

TEST_F(IniSettings, FirstWriteCreatesTheFile) {
    TIniSettings ini("Fetchvault.ini");
    ini.WriteString("Settings", "RepairCode", "R-123");
    // Each section is written with CRLF line ends and closed by a blank line, also the last one.
    EXPECT_EQ(Bytes("Fetchvault.ini"), "[Settings]\r\nRepairCode=R-123\r\n\r\n");
}

TEST_F(IniSettings, DeleteAndEraseOfAbsentNamesStillRewrite) {
    {
        TIniSettings ini("Test.ini");
        // Neither the section nor the key exists, yet the call still counts as a change and writes
        // the file.
        ini.DeleteKey("S", "K");
    }
    EXPECT_EQ(Bytes(), ""); // created, empty

    Given("; comment\r\nstray=1\r\n[A]\r\nx=1\r\n");
    TIniSettings ini("Test.ini");
    ini.EraseSection("Nothing");
    EXPECT_EQ(Bytes(), "[A]\r\nx=1\r\n\r\n"); // comment and stray line gone
}

TEST_F(IniSettings, ReadingRules) {
    // The input mixes LF, CRLF and lone CR as line ends. The comment ends in a lone CR, so "bare
    // line" has to be seen as a line of its own.
    Given("top=ignored\n"
          "[ settings ]\r\n"
          "  TimeOut  =  30  \r\n"
          "; Timeout=99\r"
          "bare line\n"
          "\tEmpty=\r\n"
          "\r\n"
          "[Settings]\n"
          "Timeout=77\n"
          "Other=here\n");
    TIniSettings ini("Test.ini");
    // Names match without regard to letter case or surrounding blanks, and the first match wins:
    // 30, neither the commented 99 nor the 77 of the second section.
    EXPECT_EQ(ini.ReadInteger("SETTINGS", "timeout", 0), 30);
    // This key exists only in the second section of that name, which lookups do not reach, so the
    // default comes back.
    EXPECT_EQ(ini.ReadString("Settings", "Other", "first section only"), "first section only");
    EXPECT_EQ(ini.ReadString("settings", "top", "none"), "none");
    EXPECT_FALSE(ini.ValueExists("Settings", "bare line"));
    EXPECT_TRUE(ini.ValueExists("Settings", "Empty"));
    // A key without a value is present, so the string is empty rather than the default. The
    // integer read below finds nothing to convert and does fall back.
    EXPECT_EQ(ini.ReadString("Settings", "Empty", "dflt"), "");
    EXPECT_EQ(ini.ReadInteger("Settings", "Empty", -1), -1);

    // A change writes back every section in order, bare lines kept, comments dropped.
    ini.WriteInteger("settings", "TIMEOUT", 45);
    // The key takes the caller's spelling, while the section header keeps the file's own, without
    // the inner blanks. Both sections of the same name survive the rewrite.
    EXPECT_EQ(Bytes(), "[settings]\r\nTIMEOUT=45\r\nbare line\r\nEmpty=\r\n\r\n"
                       "[Settings]\r\nTimeout=77\r\nOther=here\r\n\r\n");
}

TEST_F(IniSettings, ByteOrderMarksSelectTheEncoding) {
    struct Case {
        const char* name;
        // A std::string, because the UTF-16 cases contain zero bytes that would end a C string.
        // Their explicit length is 22: two bytes of mark plus ten characters of two bytes each.
        // They also end without a line break, so the last line must be read without one.
        std::string bytes;
    } cases[] = {
        {"utf8", "\xEF\xBB\xBF[S]\r\nK=caf\xC3\xA9\r\n"},
        {"utf16le", std::string("\xFF\xFE[\0S\0]\0\n\0K\0=\0c\0a\0f\0\xE9\0", 22)},
        {"utf16be", std::string("\xFE\xFF\0[\0S\0]\0\n\0K\0=\0c\0a\0f\0\xE9", 22)},
#ifndef _WIN32
        {"ansi", "[S]\r\nK=caf\xE9\r\n"},
#endif
    };
    for (const Case& c : cases) {
        Given(c.bytes);
        // A new store for each case, since a store that has loaded its file does not look at it
        // again.
        TIniSettings ini("Test.ini");
        EXPECT_EQ(ini.ReadString("S", "K", ""), "caf\xC3\xA9") << c.name;
    }
}

#ifndef _WIN32
// The mark at the start is not written back. On rewriting, C3 A9 becomes E9 and the euro sign E2
// 82 AC becomes 80, so text outside the code page is lost for good.
TEST_F(IniSettings, WritesInTheAnsiCodePageWithoutBom) {
    Given("\xEF\xBB\xBF[S]\r\nK=caf\xC3\xA9\r\n");
    TIniSettings ini("Test.ini");
    ini.WriteString("S", "Name", "\xD0\x96ukov \xE2\x82\xAC"); // Ж is not in Windows-1252
    EXPECT_EQ(Bytes(), "[S]\r\nK=caf\xE9\r\nName=?ukov \x80\r\n\r\n");
}
#endif

TEST_F(IniSettings, WritePlacesLinesAndSections) {
    Given("[A]\r\nfirst=1\r\nsecond=2\r\n[B]\r\nb=1\r\n");
    TIniSettings ini("Test.ini");
    ini.WriteString("a", "SECOND", "two"); // in place, with the caller's letter case
    ini.WriteString("A", "third", "3");    // end of its section
    // Blanks around a value are written as given, but they do not survive loading, as the second
    // store below shows.
    ini.WriteString("C", "c", "  padded ");
    EXPECT_EQ(Bytes(),
              "[A]\r\nfirst=1\r\nSECOND=two\r\nthird=3\r\n\r\n[B]\r\nb=1\r\n\r\n[C]\r\nc=  padded \r\n\r\n");
    ini.DeleteKey("A", "First");
    ini.EraseSection("b");
    EXPECT_EQ(Bytes(), "[A]\r\nSECOND=two\r\nthird=3\r\n\r\n[C]\r\nc=  padded \r\n\r\n");

    // A fresh store has to parse the file, whereas the first one could answer from memory.
    TIniSettings later("Test.ini");
    EXPECT_EQ(later.ReadString("C", "c", ""), "padded");
}

TEST_F(IniSettings, DeleteAndEraseTakeTheFirstOfTheName) {
    Given("[A]\r\nk=1\r\nk=2\r\n[B]\r\nb=1\r\n[a]\r\nk=3\r\n");
    TIniSettings ini("Test.ini");
    // Removes k=1 only; the duplicate k=2 stays and becomes the value that a lookup finds.
    ini.DeleteKey("a", "K");
    EXPECT_EQ(Bytes(), "[A]\r\nk=2\r\n\r\n[B]\r\nb=1\r\n\r\n[a]\r\nk=3\r\n\r\n");
    // The first section matching without regard to case is [A], so [a] stays although its spelling
    // is the exact one.
    ini.EraseSection("a");
    EXPECT_EQ(Bytes(), "[B]\r\nb=1\r\n\r\n[a]\r\nk=3\r\n\r\n");
}

// A section exists for the caller once it holds a line of some kind; a bare line without an equals
// sign is enough.
TEST_F(IniSettings, SectionWithoutLinesCountsAsAbsent) {
    Given("[Empty]\r\n[Full]\r\nbare\r\n");
    TIniSettings ini("Test.ini");
    EXPECT_FALSE(ini.SectionExists("Empty"));
    EXPECT_TRUE(ini.SectionExists("full"));
    EXPECT_FALSE(ini.SectionExists("Missing"));
}

// Hexadecimal needs a prefix: 0x, x or $ in either letter case. It may use all 32 bits, so
// $FFFFFFFF is -1, and leading zeros do not count, but $100000000 needs a 33rd bit and gives the
// default. Decimal numbers must fit the signed range, so 2147483648 fails while -2147483648
// passes.
TEST_F(IniSettings, IntegerAndBooleanForms) {
    struct Case {
        const char* text;
        int32_t expected;
    } cases[] = {
        {"31", 31},
        {"-7", -7},
        {"+8", 8},
        {"0x1F", 31},
        {"0X1f", 31},
        {"$1F", 31},
        {"x1F", 31},
        {"X1F", 31},
        {"$FFFFFFFF", -1},
        {"$000000001F", 31},
        {"-2147483648", INT32_MIN},
        {"2147483647", INT32_MAX},
        // unconvertible: the default
        {"2147483648", -99},
        {"$100000000", -99},
        {"12abc", -99},
        {"1F", -99},
        {"", -99},
        {"0x", -99},
        {"$", -99},
        {"1.5", -99},
    };
    std::string file = "[N]\r\n";
    // Each text gets its own key, k0, k1 and so on, so that one file holds all the cases. The
    // default -99 is not the value of a convertible case, so the two outcomes cannot be confused.
    for (size_t i = 0; i < std::size(cases); ++i)
        file += "k" + std::to_string(i) + "=" + cases[i].text + "\r\n";
    file += "two=2\r\nzero=0\r\nword=yes\r\n";
    Given(file);
    TIniSettings ini("Test.ini");
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(ini.ReadInteger("N", "k" + std::to_string(i), -99), cases[i].expected) << cases[i].text;

    // A boolean is read as a number, and whatever is not zero is true. A word such as "yes" does
    // not convert, so the default decides, which is why it is read with both defaults.
    EXPECT_TRUE(ini.ReadBool("N", "two", false));
    EXPECT_FALSE(ini.ReadBool("N", "zero", true));
    EXPECT_TRUE(ini.ReadBool("N", "word", true));
    EXPECT_FALSE(ini.ReadBool("N", "word", false));

    // Empties the file of the cases above, so the comparison below shows only what the writes
    // produce.
    ini.EraseSection("N");
    ini.WriteBool("B", "on", true);
    ini.WriteBool("B", "off", false);
    ini.WriteInteger("B", "neg", -120);
    EXPECT_EQ(Bytes(), "[B]\r\non=1\r\noff=0\r\nneg=-120\r\n\r\n");
}

// Floats are written with up to 15 significant digits, so 0.1 + 0.2 becomes 0.3 and a third gets
// fifteen threes. Very large and very small values switch to an exponent: 0.00001 is still written
// plainly, -2.5e-7 is not.
TEST_F(IniSettings, FloatDateAndTimeInTheFallbackFormats) {
    TIniSettings ini("Test.ini");
    ini.WriteFloat("F", "half", 1.5);
    ini.WriteFloat("F", "sum", 0.1 + 0.2);
    ini.WriteFloat("F", "third", 1.0 / 3);
    ini.WriteFloat("F", "big", 1e20);
    ini.WriteFloat("F", "long", 123456789012345678.0);
    ini.WriteFloat("F", "tiny", -2.5e-7);
    ini.WriteFloat("F", "small", 0.00001);
    ini.WriteFloat("F", "whole", 120);
    ini.WriteDate("D", "date", At(2024, 3, 5, 14, 7, 9));
    ini.WriteTime("D", "time", At(2024, 3, 5, 14, 7, 9));
    ini.WriteDateTime("D", "stamp", At(2024, 3, 5, 14, 7, 9));
    // At midnight the time is left out and only the date is stored; reading such a value as a date
    // and time has to accept the missing part.
    ini.WriteDateTime("D", "midnight", At(2024, 3, 5));
    EXPECT_EQ(Bytes(), "[F]\r\nhalf=1.5\r\nsum=0.3\r\nthird=0.333333333333333\r\nbig=1E20\r\n"
                       "long=1.23456789012346E17\r\ntiny=-2.5E-7\r\nsmall=0.00001\r\nwhole=120\r\n\r\n"
                       "[D]\r\ndate=2024-03-05\r\ntime=14:07:09\r\nstamp=2024-03-05 14:07:09\r\n"
                       "midnight=2024-03-05\r\n\r\n");

    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "half", 0), 1.5);
    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "tiny", 0), -2.5e-7);
    EXPECT_DOUBLE_EQ(ini.ReadDate("D", "date", 0), At(2024, 3, 5));
    // A time alone belongs to day zero, which is 1899-12-30. The tolerance of 1e-9 days is just
    // under a tenth of a millisecond.
    EXPECT_NEAR(ini.ReadTime("D", "time", 0), At(1899, 12, 30, 14, 7, 9), 1e-9);
    EXPECT_NEAR(ini.ReadDateTime("D", "stamp", 0), At(2024, 3, 5, 14, 7, 9), 1e-9);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "midnight", 0), At(2024, 3, 5));

    // The decimal separator is a point here, February has no 30th and a day has no hour 25. Such
    // values give the default instead of being cut short or shifted.
    ini.WriteString("X", "comma", "1,5");
    ini.WriteString("X", "badDate", "2024-02-30");
    ini.WriteString("X", "badTime", "25:00:00");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("X", "comma", -1), -1);
    EXPECT_DOUBLE_EQ(ini.ReadDate("X", "badDate", -1), -1);
    EXPECT_DOUBLE_EQ(ini.ReadTime("X", "badTime", -1), -1);
    EXPECT_DOUBLE_EQ(ini.ReadDateTime("X", "badDate", -1), -1);
}

// The check covers the value as it will be written. The number just below 2958466 is still inside
// the range, but rounding carries it into the next day, so it must raise as well.
TEST_F(IniSettings, DateValuesOutsideTheRangeRaiseAConvertError) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        const char* message; // empty: a value that rounds past the end, whatever its text
    } cases[] = {
        {1e300, "'1E300' is not a valid date and time"},
        {-1e300, "'-1E300' is not a valid date and time"},
        {std::nan(""), "'NAN' is not a valid date and time"},
        {inf, "'INF' is not a valid date and time"},
        {-inf, "'-INF' is not a valid date and time"},
        {static_cast<double>(INT64_MIN), "'-9.22337203685478E18' is not a valid date and time"},
        {MinDateTime - 1, "'-693594' is not a valid date and time"},
        {2958466.0, "'2958466' is not a valid date and time"},
        {std::nextafter(2958466.0, 0.0), ""},
        {std::nextafter(MinDateTime - 1, 0.0), ""},
    };
    Given("[D]\r\nkeep=1\r\n");
    TIniSettings ini("Test.ini");
    using Write = void (TIniSettings::*)(const std::string&, const std::string&, TDateTime);
    // WriteTime is held to the same range, although it stores no date.
    for (Write write : {&TIniSettings::WriteDate, &TIniSettings::WriteTime, &TIniSettings::WriteDateTime}) {
        for (const Case& c : cases) {
            try {
                (ini.*write)("D", "when", c.value);
                ADD_FAILURE() << "no error for " << c.value;
            } catch (const EConvertError& e) {
                // Values next to a limit have long texts that depend on rounding, so for them only
                // the exception type counts.
                if (*c.message) {
                    EXPECT_EQ(e.Message(), c.message);
                }
            }
        }
    }
    EXPECT_FALSE(ini.ValueExists("D", "when"));
    // There is no blank line after the section, as a rewrite would add one, so the refused writes
    // did not touch the file at all.
    EXPECT_EQ(Bytes(), "[D]\r\nkeep=1\r\n");

    // The ends of the range themselves.
    ini.WriteDate("D", "first", MinDateTime);
    // Before day zero the whole part still counts days and the fraction still counts forward from
    // midnight. Half a day below the first date is therefore noon of that same date, not of the
    // day before.
    ini.WriteDateTime("D", "firstNoon", MinDateTime - 0.5);
    ini.WriteDateTime("D", "last", MaxDateTime);
    ini.WriteTime("D", "lastTime", MaxDateTime);
    EXPECT_EQ(Bytes(), "[D]\r\nkeep=1\r\nfirst=0001-01-01\r\nfirstNoon=0001-01-01 12:00:00\r\n"
                       "last=9999-12-31 23:59:59\r\nlastTime=23:59:59\r\n\r\n");
    EXPECT_DOUBLE_EQ(ini.ReadDate("D", "first", 0), MinDateTime);

    // Stored dates outside the range read as the default.
    for (const char* text : {"1E300", "10000-01-01", "0000-12-31", "99999999999-01-01", "-1e300"}) {
        // Stored as a plain string, which gets around the range check of the date writers and
        // leaves the refusal to the readers.
        ini.WriteString("D", "stored", text);
        EXPECT_DOUBLE_EQ(ini.ReadDate("D", "stored", -1), -1) << text;
        EXPECT_DOUBLE_EQ(ini.ReadDateTime("D", "stored", -1), -1) << text;
        EXPECT_DOUBLE_EQ(ini.ReadTime("D", "stored", -1), -1) << text;
    }
}

TEST_F(IniSettings, RegionalFormatsFromTheLocale) {
    // A German locale's data: radix ",", date "%d.%m.%Y", time "%T".
    FormatSettings() = FormatSettingsFromPosix(",", "%d.%m.%Y", "%T");
    TIniSettings ini("Test.ini");
    ini.WriteFloat("F", "half", -1.5);
    ini.WriteDateTime("D", "stamp", At(2024, 3, 5, 9, 7, 9));
    EXPECT_EQ(Bytes(), "[F]\r\nhalf=-1,5\r\n\r\n[D]\r\nstamp=05.03.2024 09:07:09\r\n\r\n");
    EXPECT_DOUBLE_EQ(ini.ReadFloat("F", "half", 0), -1.5);
    EXPECT_NEAR(ini.ReadDateTime("D", "stamp", 0), At(2024, 3, 5, 9, 7, 9), 1e-9);

    // A US locale's data: "%m/%d/%Y" and "%r" (12-hour clock with AM/PM).
    TFormatSettings us = FormatSettingsFromPosix(".", "%m/%d/%Y", "%r");
    // These formats are passed as an argument and not installed, so the store above keeps the
    // German ones.
    EXPECT_EQ(DateTimeToStr(At(2024, 3, 5, 14, 7, 9), us), "03/05/2024 02:07:09 PM");
    TDateTime parsed = 0;
    // The PM marker has to be read too; without it the result would be twelve hours early.
    ASSERT_TRUE(TryStrToDateTime("03/05/2024 02:07:09 PM", parsed, us));
    EXPECT_NEAR(parsed, At(2024, 3, 5, 14, 7, 9), 1e-9);
}

TEST_F(IniSettings, FileThatCannotBeOpenedRaisesFromTheFirstOperation) {
    fs::create_directories(File()); // exists, but no file can be read from it
    // Construction does not raise even here, since the file is first opened by the read below.
    TIniSettings ini("Test.ini");
    EXPECT_THROW(ini.ReadString("S", "K", ""), EFOpenError);
    try {
        ini.ValueExists("S", "K");
        FAIL() << "no error";
    } catch (const EFOpenError& e) {
        // Searching backwards from position 0 can match only at the start, so this checks the
        // beginning of the message. The system's reason that follows is left open.
        EXPECT_EQ(e.Message().rfind("Cannot open file \"" + File().string() + "\". ", 0), 0u) << e.Message();
    }
}

TEST_F(IniSettings, FailedWriteKeepsTheChangeForTheNextWrite) {
    TIniSettings ini("Test.ini");
    // Makes the store load now, while the file is merely absent. Loading after the folder is in
    // place would raise EFOpenError on opening instead of the EFCreateError wanted below.
    EXPECT_EQ(ini.ReadString("S", "A", ""), ""); // read while the file is absent
    fs::create_directories(File());              // now the file cannot be created
    EXPECT_THROW(ini.WriteString("S", "A", "1"), EFCreateError);
    EXPECT_EQ(ini.ReadString("S", "A", ""), "1");
    fs::remove(File());
    // The write of B carries A along, because the whole content in memory goes to disk.
    ini.WriteString("S", "B", "2");
    EXPECT_EQ(Bytes(), "[S]\r\nA=1\r\nB=2\r\n\r\n");
}

TEST_F(IniSettings, StoresReadOnceAndLastWriterWins) {
    Given("[S]\r\nK=old\r\n");
    TIniSettings first("Test.ini");
    EXPECT_EQ(first.ReadString("S", "K", ""), "old");
    {
        TIniSettings second("Test.ini");
        second.WriteString("S", "Other", "x");
    }
    EXPECT_EQ(first.ReadString("S", "Other", "unseen"), "unseen"); // never reads the file again
    // Writes the content as this store knows it, so the key added by the second store disappears
    // from the file.
    first.WriteString("S", "K", "new");
    EXPECT_EQ(Bytes(), "[S]\r\nK=new\r\n\r\n");
}

#ifndef _WIN32
// A path that cannot be reached reads like a missing file, whatever error the system gives.
// Writing must still raise, and the value then stays in memory.
TEST_F(IniSettings, FileThatCannotBeFoundGivesDefaultsWhateverTheReason) {
    struct Case {
        const char* reason;
        std::function<void()> arrange;
        std::string fileName = "Test.ini";
    };
    // Each arrangement starts with the product folder absent. The link names itself as its target,
    // so following it never ends.
    std::vector<Case> cases = {
        {"a plain file on the path (ENOTDIR)", [&] { WriteFileBytes(FProduct, "not a folder"); }},
        {"a link loop on the path (ELOOP)", [&] { fs::create_symlink(FProduct.filename(), FProduct); }},
        {"a name too long (ENAMETOOLONG)", [] {}, std::string(300, 'n') + ".ini"},
    };
    // Permission bits do not hold root back, so as root this case would not fail as intended. Read
    // permission without execute lets a folder be listed but not entered.
    if (geteuid() != 0) // root searches every folder
        cases.push_back({"a folder that cannot be searched (EACCES)", [&] {
                             fs::create_directories(FProduct);
                             fs::permissions(FProduct, fs::perms::owner_read);
                         }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::error_code ec;
        // The previous case may have left a folder that cannot be entered, so its rights come back
        // before it is removed. Errors are ignored here because there may be nothing to change.
        fs::permissions(FProduct, fs::perms::owner_all, ec);
        fs::remove_all(FProduct, ec);
        fs::create_directories(FProduct.parent_path());
        c.arrange();
        TIniSettings ini(c.fileName);
        EXPECT_EQ(ini.ReadString("S", "K", "dflt"), "dflt");
        EXPECT_EQ(ini.ReadInteger("S", "K", 42), 42);
        EXPECT_FALSE(ini.SectionExists("S"));
        EXPECT_FALSE(ini.ValueExists("S", "K"));
        EXPECT_THROW(ini.WriteString("S", "K", "v"), EFCreateError);
        EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
    }
    std::error_code ec;
    fs::permissions(FProduct, fs::perms::owner_all, ec);
}

TEST_F(IniSettings, RewriteKeepsTheModeAndFollowsALink) {
    fs::create_directories(FProduct);
    Given("[S]\r\nK=old\r\n", "Real.ini");
    // Mode 0640 differs from the usual results for new files, 0644 and 0600, so a replacement file
    // that did not take over the mode would be noticed.
    fs::permissions(File("Real.ini"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("Real.ini", File());
    {
        TIniSettings ini("Test.ini");
        ini.WriteString("S", "K", "new");
    }
    // Renaming a new file onto the link's own path would have turned the link into a plain file
    // and left Real.ini with the old value.
    EXPECT_TRUE(fs::is_symlink(File()));
    EXPECT_EQ(Bytes("Real.ini"), "[S]\r\nK=new\r\n\r\n");
    EXPECT_EQ(fs::status(File("Real.ini")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(FProduct))
        names.push_back(entry.path().filename().string());
    // The two entries are the link and its target.
    EXPECT_EQ(names.size(), 2u) << "a temporary file was left behind";

    // A device is written to and stays in place: a null device of our own, so that the machine's is
    // never at stake.
    fs::remove(File());
    // Creating a device node needs privileges. The checks above have already run when the test
    // skips here.
    if (::mknod(File().c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "cannot make a device node here (" << std::strerror(errno) << ")";
    TIniSettings ini("Test.ini");
    ini.WriteString("S", "K", "gone");
    EXPECT_TRUE(fs::is_character_file(File()));
}

TEST_F(IniSettings, FullDiskLeavesTheOldFileWholeAndKeepsTheChange) {
    fs::create_directories(FProduct);
    // A file system of 64 KiB over the product folder can be filled without touching the machine's
    // own disk.
    if (::mount("tmpfs", FProduct.c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0)
        GTEST_SKIP() << "cannot mount a small file system here (" << std::strerror(errno)
                     << "); the full-disk case needs root or a mount namespace";
    // Unmounts however the test ends, including the early return of FAIL. The detaching form works
    // even while something in the folder is still open.
    struct Unmount {
        fs::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{FProduct};

    const std::string old = "[Settings]\r\nEmail=support@example.com\r\n\r\n";
    // Already laid out as the store would write it, blank line included, so the later comparison
    // is exact.
    Given(old);
    {
        std::ofstream filler(FProduct / "filler", std::ios::binary);
        const std::string block(4096, 'f');
        // The flush pushes each block out of the stream's buffer, so a full disk shows up at once
        // and ends the loop.
        while (filler.write(block.data(), block.size()) && filler.flush()) {
        }
    }
    TIniSettings ini("Test.ini");
    // Larger than the old file, so that a rewrite in place could not fit into its freed blocks either.
    const std::string big(3 * 4096, 'x');
    try {
        ini.WriteString("Settings", "Notes", big);
        FAIL() << "a full disk must raise";
    } catch (const EFCreateError& e) {
        // The message must name the settings file the caller asked for, not a temporary one.
        EXPECT_EQ(e.Message(), "Cannot create file \"" + File().string() + "\". " + SysErrorMessage(112));
    }
    // The old content must survive complete, neither cut off nor partly replaced.
    EXPECT_EQ(Bytes(), old);
    // Only the settings file and the filler may be there.
    EXPECT_EQ(std::distance(fs::directory_iterator(FProduct), fs::directory_iterator()), 2)
        << "a temporary file was left behind";
    EXPECT_EQ(ini.ReadString("Settings", "Notes", ""), big);

    // Frees the space, after which writing another key also brings the large value to disk that
    // failed before.
    fs::remove(FProduct / "filler");
    ini.WriteString("Settings", "Name", "n");
    EXPECT_EQ(Bytes(), "[Settings]\r\nEmail=support@example.com\r\nNotes=" + big + "\r\nName=n\r\n\r\n");
}
#endif
