#pragma once
// Points HOME and TMPDIR at a fresh scratch folder for the life of the object, so that the
// product folder, the program data folder and the temporary folder all live inside it.
// On Windows (under Wine) TMP and TEMP point at the scratch folder's tmp; the product folder is the
// machine's own (public documents), so the object holds a machine-wide lock for its life and
// clears the product tree when it is made and when it goes.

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
    // $HOME/Public/Tarnwell Software/Callbook 5 (created); on Windows below public documents.
    std::filesystem::path ProductFolder() const;
    // $HOME/.local/share (created); on Windows the machine's program data folder.
    std::filesystem::path ProgramData() const;

private:
    std::filesystem::path FRoot;
    std::string FOldHome, FOldTmp;
    bool FHadHome = false, FHadTmp = false;
#ifdef _WIN32
    std::string FOldTmpW, FOldTempW;
    bool FHadTmpW = false, FHadTempW = false;
    void* FLock = nullptr;
#endif
};

// Reads and writes whole files as bytes.
std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

} // namespace cb5test
