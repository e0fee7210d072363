#pragma once
// Points HOME and TMPDIR at a fresh scratch folder for the life of the object, so that the
// product folder, the program data folder and the temporary folder all live inside it.

#include <filesystem>
#include <string>

namespace cb5test {

class ScratchHome {
public:
    ScratchHome();
    ~ScratchHome();
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

    const std::filesystem::path& Root() const { return FRoot; }
    std::filesystem::path Home() const { return FRoot / "home"; }
    std::filesystem::path Temp() const { return FRoot / "tmp"; }
    // $HOME/Public/Tarnwell Software/Callbook 5 (created).
    std::filesystem::path ProductFolder() const;
    // $HOME/.local/share (created).
    std::filesystem::path ProgramData() const;

private:
    std::filesystem::path FRoot;
    std::string FOldHome, FOldTmp;
    bool FHadHome = false, FHadTmp = false;
};

// Reads and writes whole files as bytes.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

} // namespace cb5test
