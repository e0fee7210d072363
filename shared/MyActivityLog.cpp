/*
 * Appends timestamped, semicolon-separated entries to a log file that changes with the local date.
 * The Add methods check their switch and FBusy, then pass a level and text to WriteEntry, which
 * picks the day's file, cleans the line and appends it. Errors depend on ErrorLogging and the
 * other entries on Active, so errors are recorded even while normal logging is off.
 */
#include "MyActivityLog.h"

#include "BusyGuard.h"
#include "CodePage.h"
#include "CommonMethods.h"
#include "FileIO.h"
#include "FormatSettings.h"
#include "SysUtils.h"

#include <fstream>

#ifdef _WIN32
#include <windows.h>
// psapi.h needs the types of windows.h.
#include <psapi.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

namespace cb5 {

namespace {

std::string Pad(int value, size_t width) {
    std::string digits = std::to_string(value);
    return digits.size() < width ? std::string(width - digits.size(), '0') + digits : digits;
}

// Zero padding and a fixed year-first order make the file names of one prefix sort by date,
// whatever the regional date format is.
std::string FileDate(const TLocalTime& t) {
    return Pad(t.Year, 4) + "-" + Pad(t.Month, 2) + "-" + Pad(t.Day, 2);
}

// "yyyy-mm-dd hh:nn:ss.zzz" with the regional time separator.
std::string TimeStamp(const TLocalTime& t) {
    const std::string& sep = FormatSettings().TimeSeparator;
    return FileDate(t) + " " + Pad(t.Hour, 2) + sep + Pad(t.Minute, 2) + sep + Pad(t.Second, 2) + "." +
           Pad(t.Millisecond, 3);
}

// Keeps breaks in the caller's text from splitting an entry over several lines.
std::string StripLineBreaks(std::string s) {
    std::erase(s, '\n');
    std::erase(s, '\r');
    return s;
}

// A sign with a blank on both sides is read as a comparison, as in "a < b", and not as part of a
// tag. At either end of the text it never qualifies.
bool IsPlainSign(const std::string& s, size_t i) {
    return i > 0 && s[i - 1] == ' ' && i + 1 < s.size() && s[i + 1] == ' ';
}

std::string ReplaceAll(std::string s, const std::string& from, const std::string& to) {
    // Continues behind the inserted text, so a replacement is never searched again. from must not
    // be empty.
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
        s.replace(at, from.size(), to);
    return s;
}

// The logging component's removal of HTML markup.
std::string StripMarkup(const std::string& line) {
    std::string s;
    for (size_t i = 0; i < line.size();) {
        bool replaced = false;
        // Line-breaking tags become real breaks before other tags are removed. Callers strip raw
        // breaks earlier, so these tags are the way to spread an entry over several lines.
        for (const char* tag : {"<BR>", "<BR/>", "<HR>"}) {
            size_t n = std::char_traits<char>::length(tag);
            if (i + n <= line.size() && SameTextAscii(line.substr(i, n), tag)) {
                s += "\r\n";
                i += n;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            s += line[i++];
    }
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '<' || IsPlainSign(s, i)) {
            out += s[i];
            continue;
        }
        size_t close = i + 1;
        // A ">" between blanks does not close a tag, so the search goes on to the next one.
        while (close < s.size() && (s[close] != '>' || IsPlainSign(s, close)))
            ++close;
        if (close >= s.size()) { // no closing sign: the rest stays as it is
            out += s.substr(i);
            break;
        }
        i = close;
    }
    // Entities are decoded last, so the signs they produce are not taken for tags.
    return ReplaceAll(ReplaceAll(out, " &lt; ", " < "), " &gt; ", " > ");
}

std::string MemoryUsageText() {
#ifdef _WIN32
    PROCESS_MEMORY_COUNTERS pmc{};
    pmc.cb = sizeof pmc;
    uint64_t bytes = K32GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc) ? pmc.WorkingSetSize : 0;
#else
    uint64_t bytes = 0;
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    // The second number in statm is the resident size in pages, hence the factor. If reading
    // fails, the result stays 0 KB.
    if (statm >> size >> resident)
        bytes = resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
#endif
    return "Memory usage: " + std::to_string(bytes / 1024) + " KB";
}

std::string SystemInformationText() {
#ifdef _WIN32
    // RtlGetVersion reports the real version; GetVersionEx is capped by the manifest.
    using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
    // Zero-initialised, so a failed lookup yields "Windows 0.0 build 0" rather than random
    // numbers.
    OSVERSIONINFOW vi{};
    vi.dwOSVersionInfoSize = sizeof vi;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll"))
        if (auto fn = reinterpret_cast<RtlGetVersionFn>(
                reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion"))))
            fn(&vi);
    return "Windows " + std::to_string(vi.dwMajorVersion) + "." + std::to_string(vi.dwMinorVersion) +
           " build " + std::to_string(vi.dwBuildNumber);
#else
    utsname u{};
    if (uname(&u) != 0)
        return "Unknown operating system";
    return std::string(u.sysname) + " " + u.release + " " + u.machine;
#endif
}

} // namespace

TActivityLog::TActivityLog(const std::string& ALogFolder, const std::string& ALogFilenamePrefix, TClock Clock)
    : FClock(std::move(Clock)) {
    FLogFolder = GetProductFolder() + PathDelim + ALogFolder;
    FLogFilenamePrefix = ALogFilenamePrefix;
    ForceDirectories(FLogFolder);
    // Needs the clock, folder and prefix set above, as the file path is built from them.
    CheckLogDate();
    LogBanner.clear();
    FBusy = false;
    Active = false;
    ErrorLogging = true;
}

std::string TActivityLog::LogFilePath() const {
    return FLogFilePath;
}

// Only works out the path and remembers its date; no file is opened here. The prefix "App" gives a
// name like "App-2024-03-05.logfile".
void TActivityLog::CreateLogger() {
    TLocalTime today = FClock();
    FLogFilePath =
        IncludeTrailingPathDelimiter(FLogFolder) + FLogFilenamePrefix + "-" + FileDate(today) + ".logfile";
    FLogDate = today;
    FHasLogger = true;
}

// Compares calendar days rather than elapsed time, so the first entry after midnight goes to a new
// file.
void TActivityLog::CheckLogDate() {
    if (FHasLogger) {
        TLocalTime now = FClock();
        if (now.Year == FLogDate.Year && now.Month == FLogDate.Month && now.Day == FLogDate.Day)
            return;
        FHasLogger = false;
    }
    CreateLogger();
}

void TActivityLog::WriteEntry(const std::string& level, const std::string& text) {
    TBusyGuard busy(FBusy);
    CheckLogDate();
    std::string stamp = TimeStamp(FClock());
    // A finished line looks like "2024-03-05 14:07:09.250;Info;Started;". Markup is removed from
    // the whole line, after it is put together.
    std::string line = StripMarkup(stamp + ";" + level + ";" + text + ";");
#ifdef _WIN32
    std::u16string wide = Utf8ToUtf16(StripMarkup(stamp + level + text));
    OutputDebugStringW(reinterpret_cast<const wchar_t*>(wide.c_str()));
#endif
    AppendToFile(FLogFilePath, Utf8ToAnsi(line + "\r\n"));
}

void TActivityLog::AddLogEntry(const std::string& S) {
    if (Active && !FBusy)
        WriteEntry("Info", StripLineBreaks(S));
}

void TActivityLog::AddErrorEntry(const std::string& S) {
    // Uses its own switch, which is on by default, while Active starts off.
    if (ErrorLogging && !FBusy)
        WriteEntry("Error", StripLineBreaks(S));
}

void TActivityLog::AddWarningEntry(const std::string& S) {
    if (Active && !FBusy)
        WriteEntry("Warning", StripLineBreaks(S));
}

void TActivityLog::AddDebugEntry(const std::string& S) {
    if (Active && !FBusy)
        WriteEntry("Debug", StripLineBreaks(S));
}

void TActivityLog::AddMemoryUsage() {
    // The empty level leaves two semicolons in a row, so the text stays in the third field.
    if (Active && !FBusy)
        WriteEntry("", MemoryUsageText());
}

void TActivityLog::AddSystemInformation() {
    if (Active && !FBusy)
        WriteEntry("", SystemInformationText());
}

} // namespace cb5
