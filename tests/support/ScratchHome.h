#pragma once
// Points HOME and TMPDIR at a fresh scratch folder for the life of the object, so that the
// product folder, the program data folder and the temporary folder all live inside it.
// On Windows (under Wine) TMP and TEMP point at the scratch folder's tmp; the product folder is the
// machine's own (public documents), so the object holds a machine-wide lock for its life and
// clears the product tree when it is made and when it goes.

#include <deque>
#include <filesystem>
#include <optional>
#include <string>

namespace cb5test {

// The value of an environment variable; nothing when it is not set.
std::optional<std::string> GetVariable(const char* name);

// Sets an environment variable (or, given no value, removes it) for the life of the object; the old
// value, or its absence, comes back when the object goes. On Windows the CRT's copy and the process
// environment both change.
class ScopedVariable {
public:
    ScopedVariable(std::string name, const std::optional<std::string>& value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    std::string FName;
    std::optional<std::string> FPrevious;
};

// A new, empty folder in the system's temporary folder: prefix, "-" and random digits.
std::filesystem::path MakeScratchFolder(const std::string& prefix);

class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& Root() const { return FRoot; }
    std::filesystem::path Home() const { return FRoot / "home"; }
    std::filesystem::path Temp() const { return FRoot / "tmp"; }
    // $HOME/Public/Tarnwell Software/Callbook 5 (created); on Windows below public documents.
    std::filesystem::path ProductFolder() const;
    // $HOME/.local/share (created); on Windows the machine's program data folder.
    std::filesystem::path ProgramData() const;

    // Writes an ini file of the product folder, each "\n" of the text written as CR LF.
    void WriteIni(const std::string& fileName, const std::string& text) const;

private:
    std::filesystem::path FRoot;
    std::deque<ScopedVariable> FVariables; // HOME and TMPDIR (TMP and TEMP too on Windows)
#ifdef _WIN32
    void* FLock = nullptr;
#endif
};

// Reads and writes whole files as bytes.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

} // namespace cb5test
