#pragma once
// The file work of a download and an install, apart from the window: naming the local archive,
// making the temporary folder, listing and routing the extracted files, and replacing a file whole.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace cb5 {

// The remote name confined to a plain file name: everything up to the last "\", "/" or ":" dropped.
std::string LocalFileName(const std::string& ARemoteName);

enum class TFolderCreation { Created, AlreadyExists, Failed };
// Creates the missing parents, then the folder itself only if it does not exist yet (owner-only on POSIX).
TFolderCreation CreateFolderExclusive(const std::string& APath);
// Creates the folder with its missing parents; raises with the system's message when that fails.
void CreateFolderWithParents(const std::string& APath);

// Regular files directly inside AFolder, sorted by name; raises when the folder cannot be listed.
std::vector<std::string> ListTopLevelFiles(const std::string& AFolder);
// A file whose full path holds "DBConfig.config" (any letter case) belongs in the configuration folder.
bool IsConfigurationFile(const std::string& AFullPath);

// Lets go of the files that replacements took the place of, on a thread of its own: freeing a
// large old file's blocks takes seconds, and the next copy need not wait for it.
class TReplacedFiles {
public:
    TReplacedFiles() = default;
    ~TReplacedFiles();
    TReplacedFiles(const TReplacedFiles&) = delete;
    TReplacedFiles& operator=(const TReplacedFiles&) = delete;

    // Takes the last handle of a replaced file.
    void Add(int AFd);
    // Waits until every file added has been let go, calling APump meanwhile.
    void Finish(const std::function<void()>& APump);

private:
    void Loop();

    std::thread FThread;
    std::mutex FMutex;
    std::condition_variable FWake;
    std::vector<int> FQueue;
    bool FDone = false;
};

// Writes a file under a temporary name beside its target and renames it over the target on Commit,
// so the target is either the old file or the complete new one. Uncommitted, the temporary is removed.
class TReplacingFile {
public:
    // ADurable: flush to disk before the rename (for files that must survive a crash).
    TReplacingFile(const std::string& ATarget, bool ADurable);
    // The replacement made of the open file ASourceFd itself (named ASource), linked under the
    // temporary name instead of copied, so its bytes are not written again; null, having made
    // nothing, where it cannot be linked (another file system, not a plain file, already linked).
    // Whoever wrote the source must be done with it: the target shares its data from then on.
    static std::unique_ptr<TReplacingFile> Linked(int ASourceFd, const std::string& ASource,
                                                  const std::string& ATarget, bool ADurable);
    ~TReplacingFile();
    TReplacingFile(const TReplacingFile&) = delete;
    TReplacingFile& operator=(const TReplacingFile&) = delete;

    void Write(const char* AData, size_t ACount);
    // Appends the rest of the open file ASourceFd (named ASource in errors), in the kernel where it can.
    void CopyFrom(int ASourceFd, const std::string& ASource);
    // AReplaced, when given, takes the old target's last handle, so that the rename frees nothing.
    void Commit(TReplacedFiles* AReplaced = nullptr);
    const std::string& TemporaryPath() const { return FTempPath; }

private:
    struct TNoFile {};
    TReplacingFile(const std::string& ATarget, bool ADurable, TNoFile);
    [[noreturn]] void Fail(int AErrno);
    void Written(size_t ACount);
    std::string TemporaryPrefix() const;

    std::string FTarget;
    std::string FTempPath;
    bool FDurable;
    uint64_t FWritten = 0;
    uint64_t FFlushStarted = 0;
    void* FFile = nullptr; // std::FILE*
    // A linked replacement has the source's owner and mode: these are the ones a new file would get.
    bool FLinked = false;
    unsigned FNewMode = 0;
    unsigned FNewOwner = 0, FNewGroup = 0;
};

// Runs AWork on a thread of its own while the calling thread calls APump at least every 50 ms;
// AWork's exception is raised here once it has ended.
void RunWhilePumping(const std::function<void()>& AWork, const std::function<void()>& APump);

// Copies ASource over ATarget through a durable TReplacingFile. The copy, its flush and the rename
// (which frees the old file's blocks) run off the calling thread, which pumps meanwhile.
// Raises EFOpenError / EFCreateError with the system's message.
void ReplaceFileWhole(const std::string& ASource, const std::string& ATarget,
                      const std::function<void()>& APump, TReplacedFiles* AReplaced = nullptr);

// Deletes AFolder with everything in it off the calling thread, which pumps meanwhile; the error
// that stopped it, if any.
std::error_code RemoveFolderTree(const std::string& AFolder, const std::function<void()>& APump);

} // namespace cb5
