// The Windows backend of the platform layer, run under Wine: special folders, the temporary
// folder, version resources and the ANSI code page of the ini and log files.
#include "Callbook5IniSettings.h"
#include "CommonMethods.h"
#include "MyActivityLog.h"
#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using cb5test::ReadFileBytes;
using cb5test::ScratchHome;
using cb5test::WriteFileBytes;

namespace {

// Converts in two calls, one to measure and one to fill. The length is passed explicitly, so no
// terminating zero is counted or written. Empty text returns early because WideCharToMultiByte
// treats a length of zero as an error.
std::string Encode(UINT codePage, const std::wstring& text) {
    if (text.empty())
        return {};
    int n = WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(codePage, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

std::string Utf8(const std::wstring& text) {
    return Encode(CP_UTF8, text);
}

fs::path FromUtf8(const std::string& text) {
    // The char8_t string tells the path that the bytes are UTF-8. A plain std::string would be
    // read in the ANSI code page on Windows, which garbles names outside ASCII.
    return fs::path(std::u8string(text.begin(), text.end()));
}

// Asks the shell directly, so that the platform layer's answer can be compared with one obtained
// independently of it. The result stays empty if the call fails.
std::string PublicDocumentsByKnownFolder() {
    PWSTR path = nullptr;
    std::string result;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_PublicDocuments, 0, nullptr, &path)))
        result = Utf8(path);
    // The caller must free the path whether or not the call succeeded; a null pointer is allowed
    // here.
    CoTaskMemFree(path);
    return result;
}

// The folder of the running test program, beside which the build is expected to place the
// versioned program.
fs::path ProgramFolder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

} // namespace

TEST(WindowsSpecialFolders, CommonDocumentsIsThePrefixsPublicDocuments) {
    const std::string folder = cb5::GetCommonDocumentsFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder, PublicDocumentsByKnownFolder());
    // Callers add their own separator, as the product folder test below does, so a trailing
    // backslash would be doubled.
    EXPECT_NE(folder.back(), '\\');
    ASSERT_TRUE(fs::is_directory(FromUtf8(folder)));

    // Under Wine the folder must be the one inside WINEPREFIX, reached through the Z: drive.
    const char* prefix = std::getenv("WINEPREFIX");
    // The checks above hold on any Windows; only the part about the prefix needs Wine.
    if (!prefix)
        GTEST_SKIP() << "not under Wine";
    // The process number keeps the marker apart from that of another run going on at the same
    // time.
    const fs::path marker = FromUtf8(folder) / ("cb5-marker-" + std::to_string(GetCurrentProcessId()));
    WriteFileBytes(marker, "here");
    std::string unixPrefix = prefix;
    for (char& c : unixPrefix)
        if (c == '/')
            c = '\\';
    const fs::path seen =
        fs::path("Z:" + unixPrefix) / "drive_c" / "users" / "Public" / "Documents" / marker.filename();
    // The result is kept so that the marker can be removed before the check, which leaves nothing
    // behind when the check fails.
    const bool found = fs::exists(seen);
    fs::remove(marker);
    EXPECT_TRUE(found) << seen.string();
}

TEST(WindowsSpecialFolders, UnknownIdentifierGivesEmptyText) {
    for (int32_t csidl : {0x7FFF, 0x00FF, -1})
        EXPECT_EQ(cb5::GetSpecialFolderPath(csidl), "") << csidl;
}

TEST(WindowsSpecialFolders, ProductFolderLiesBelowPublicDocuments) {
    EXPECT_EQ(cb5::GetProductFolder(), cb5::GetCommonDocumentsFolder() + "\\Tarnwell Software\\Callbook 5");
}

TEST(WindowsTempFolder, EndsInBackslashAndFollowsTmp) {
    // Asked once before and once after ScratchHome changes the environment, so a folder remembered
    // from the first call would fail the second check.
    const std::string plain = cb5::GetTempFolderPath();
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.back(), '\\');

    ScratchHome home;
    const std::string scratch = cb5::GetTempFolderPath();
    EXPECT_EQ(scratch, Utf8(home.Temp().wstring()) + "\\");
}

TEST(WindowsFileVersion, ReadsTheVersionResource) {
    ScratchHome home;
    const fs::path text = home.Root() / "notes.txt";
    WriteFileBytes(text, "no version here\r\n");
    const struct {
        fs::path path;
        const char* expected;
    } cases[] = {
        {ProgramFolder() / CB5_VERSIONED_PROGRAM, "5.1.20"},
        {text, "0.0.0"},
        {home.Root() / "missing.exe", "0.0.0"},
        {fs::path(), "2.3.4"}, // the running program, stamped 2.3.4.5
    };
    for (const auto& c : cases)
        EXPECT_EQ(cb5::GetFileVersionString(c.path.empty() ? "" : Utf8(c.path.wstring())), c.expected)
            << c.path.string();
}

// For each code page a test run may be given, text the page holds whole and its bytes there.
// The Windows-1252 bytes are the ones the POSIX build writes for the same text.
struct PageText {
    UINT codePage;
    std::wstring text;
    std::string bytes;
};
// Some byte strings are split because a hex escape takes in every hex digit that follows it:
// "\xDF" followed directly by "e" would be read as one escape. The euro sign is 0x80 in one page
// and 0x88 in the other, so mixing up the pages shows.
static const PageText kPageTexts[] = {
    {1252, L"Gr\u00FC\u00DFe \u20AC \u00D1and\u00FA",
     "Gr\xFC\xDF"
     "e \x80 \xD1"
     "and\xFA"},
    {1251, L"\u041F\u0440\u0438\u0432\u0435\u0442 \u0451 \u20AC", "\xCF\xF0\xE8\xE2\xE5\xF2 \xB8 \x88"},
};

// Returns null when the table has no entry for the active page, and the tests then skip.
static const PageText* TextOfThisPage() {
    for (const PageText& p : kPageTexts)
        if (p.codePage == GetACP())
            return &p;
    return nullptr;
}

// tools/test-windows.sh picks the prefix's locale for each run and says which page it expects.
TEST(WindowsCodePage, RunsInTheExpectedAnsiCodePage) {
    const char* expected = std::getenv("CB5_EXPECT_ACP");
    if (!expected)
        GTEST_SKIP() << "no code page expected for this run";
    EXPECT_EQ(GetACP(), UINT(std::strtoul(expected, nullptr, 10)));
}

TEST(WindowsCodePage, SettingsFileIsWrittenInTheAnsiCodePage) {
    const PageText* page = TextOfThisPage();
    if (!page)
        GTEST_SKIP() << "no sample text for code page " << GetACP();
    ScratchHome home;
    // The settings class takes and returns UTF-8; only the file holds the ANSI bytes.
    const std::string value = Utf8(page->text);
    {
        // The inner block destroys this object before the file is read, so anything written as
        // late as that is included.
        cb5::TIniSettings settings("CodePage.ini");
        settings.WriteString("Folders", "Name", value);
    }
    const std::string bytes = ReadFileBytes(home.ProductFolder() / "CodePage.ini");
    EXPECT_EQ(bytes, "[Folders]\r\nName=" + page->bytes + "\r\n\r\n");
    // Checks the table itself against Windows' own conversion, so that a wrong sample is not
    // blamed on the settings class.
    EXPECT_EQ(page->bytes, Encode(CP_ACP, page->text));

    // A second object has to get the value from the file and cannot answer from the first one's
    // memory.
    cb5::TIniSettings again("CodePage.ini");
    EXPECT_EQ(again.ReadString("Folders", "Name", ""), value);
}

TEST(WindowsCodePage, SettingsFileWithoutMarkIsReadInTheAnsiCodePage) {
    const PageText* page = TextOfThisPage();
    if (!page)
        GTEST_SKIP() << "no sample text for code page " << GetACP();
    ScratchHome home;
    // The bytes are written directly, with no byte order mark, so reading is tested without
    // relying on WriteString.
    WriteFileBytes(home.ProductFolder() / "Read.ini", "[Folders]\r\nName=" + page->bytes + "\r\n");
    cb5::TIniSettings settings("Read.ini");
    EXPECT_EQ(settings.ReadString("Folders", "Name", ""), Utf8(page->text));
}

TEST(WindowsCodePage, ActivityLogIsWrittenInTheAnsiCodePage) {
    const PageText* page = TextOfThisPage();
    if (!page)
        GTEST_SKIP() << "no sample text for code page " << GetACP();
    ScratchHome home;
    cb5::TActivityLog log("ServerLogs", "CodePage");
    log.Active = true;
    log.AddLogEntry(Utf8(page->text));
    const std::string bytes = ReadFileBytes(FromUtf8(log.LogFilePath()));
    EXPECT_NE(bytes.find(";Info;" + page->bytes + ";\r\n"), std::string::npos) << bytes;
    // The samples contain characters outside ASCII, whose UTF-8 bytes differ from the ANSI ones.
    // Finding the UTF-8 form would mean that the entry was not converted.
    EXPECT_EQ(bytes.find(Utf8(page->text)), std::string::npos);
}
