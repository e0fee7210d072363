/*
 * Redirects environment variables to a throwaway folder and reads and writes whole files for the
 * tests. ScopedVariable saves a variable's old state and puts it back on destruction; ScratchHome
 * keeps several of these over a folder from MakeScratchFolder. The environment belongs to the
 * whole process, so overlapping scopes for one variable must end in reverse order of their
 * creation, or an outdated value comes back.
 */
#include "ScratchHome.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <utility>

#ifdef _WIN32
#include <windows.h>

#include <shlobj.h>
#endif

namespace fs = std::filesystem;

namespace cb5test {

#ifdef _WIN32
// The CRT's copy and the process environment both: GetTempPathW reads the latter.
static void SetEnv(const char* name, const std::string& value) {
    _putenv_s(name, value.c_str());
    SetEnvironmentVariableA(name, value.c_str());
}
static void UnsetEnv(const char* name) {
    // An empty value is how _putenv_s removes a variable; the call below needs a null pointer for
    // that.
    _putenv_s(name, "");
    SetEnvironmentVariableA(name, nullptr);
}

static fs::path CommonDocuments() {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_DOCUMENTS, FALSE))
        throw std::runtime_error("no public documents folder");
    return fs::path(buffer);
}

static void RemoveProductTree() {
    // The error code overload keeps a locked file from throwing, which matters in the destructor.
    std::error_code ec;
    fs::remove_all(CommonDocuments() / "Tarnwell Software", ec);
}
#else
static void SetEnv(const char* name, const std::string& value) {
    setenv(name, value.c_str(), 1);
}
static void UnsetEnv(const char* name) {
    unsetenv(name);
}
#endif

// Returns a copy because a later change to the environment may invalidate getenv's pointer. A
// variable set to an empty text is still distinct from one not set.
std::optional<std::string> GetVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

static void SetVariable(const std::string& name, const std::optional<std::string>& value) {
    if (value)
        SetEnv(name.c_str(), *value);
    else
        UnsetEnv(name.c_str());
}

// FPrevious is read through FName, so FName must stay declared first; the old value is saved
// before the body changes the variable.
ScopedVariable::ScopedVariable(std::string name, const std::optional<std::string>& value)
    : FName(std::move(name)), FPrevious(GetVariable(FName.c_str())) {
    SetVariable(FName, value);
}

ScopedVariable::~ScopedVariable() {
    SetVariable(FName, FPrevious);
}

fs::path MakeScratchFolder(const std::string& prefix) {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / (prefix + "-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns false for a name already taken, so the folder returned is one
        // this call made itself; otherwise another random number is tried.
        if (fs::create_directory(candidate, ec))
            return candidate;
    }
    throw std::runtime_error("cannot create a scratch folder for " + prefix);
}

ScratchHome::ScratchHome() {
#ifdef _WIN32
    // Tests in other processes share the product folder; an abandoned lock is ours just as well.
    FLock = CreateMutexW(nullptr, FALSE, L"Local\\cb5test-scratch-home");
    if (!FLock)
        throw std::runtime_error("cannot create the scratch home lock");
    WaitForSingleObject(FLock, INFINITE);
    // Only with the lock held, or this would delete the tree of a test running in another process.
    RemoveProductTree();
#endif
    // Must come before TMPDIR changes, because temp_directory_path looks there.
    FRoot = MakeScratchFolder("cb5test");
    fs::create_directories(Home());
    fs::create_directories(Temp());
    // emplace_back builds each element in place, as ScopedVariable cannot be copied; a deque
    // allows this where a vector would not.
    FVariables.emplace_back("HOME", Home().string());
    FVariables.emplace_back("TMPDIR", Temp().string());
#ifdef _WIN32
    FVariables.emplace_back("TMP", Temp().string());
    FVariables.emplace_back("TEMP", Temp().string());
#endif
    // Where set, these take precedence over the defaults below HOME in programs that follow the
    // XDG convention, and would lead them out of the scratch folder.
    UnsetEnv("XDG_CONFIG_HOME");
    UnsetEnv("XDG_DATA_HOME");
}

// Tests may leave folders without write or search permission, and their contents could then not be
// deleted. Owner rights are therefore restored from the root down: the loop body opens up a folder
// before the increment descends into it.
ScratchHome::~ScratchHome() {
    std::error_code ec;
    fs::permissions(FRoot, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(FRoot, ec); it != fs::recursive_directory_iterator();
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(FRoot, ec);
#ifdef _WIN32
    // The tree is cleared before the lock is released, so the next holder's files are not touched.
    RemoveProductTree();
    ReleaseMutex(FLock);
    CloseHandle(FLock);
#endif
}

fs::path ScratchHome::ProductFolder() const {
#ifdef _WIN32
    fs::path p = CommonDocuments() / "Tarnwell Software" / "Callbook 5";
#else
    fs::path p = Home() / "Public" / "Tarnwell Software" / "Callbook 5";
#endif
    fs::create_directories(p);
    return p;
}

fs::path ScratchHome::ProgramData() const {
#ifdef _WIN32
    fs::path p = "C:\\ProgramData";
#else
    fs::path p = Home() / ".local" / "share";
#endif
    fs::create_directories(p);
    return p;
}

// "a\nb" is stored as "a\r\nb". Pass plain "\n" only, since "\r\n" would come out as "\r\r\n".
void ScratchHome::WriteIni(const std::string& fileName, const std::string& text) const {
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    WriteFileBytes(ProductFolder() / fileName, crlf);
}

std::string ReadFileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Without this check a missing file would look like an empty one.
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const fs::path& path, const std::string& bytes) {
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    // Binary mode stops Windows from turning "\n" into CR LF, so the bytes land as given; earlier
    // content is replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

} // namespace cb5test
