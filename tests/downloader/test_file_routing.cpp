// The file work of a download and an install, without a window.

#include "FileRouting.h"
#include "ScratchHome.h"
#include "SysUtils.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

namespace fs = std::filesystem;
using cb5test::ReadFileBytes;
using cb5test::WriteFileBytes;

namespace {

// The whole path is searched, not just the file name, so Callbook.db counts as configuration
// inside a folder called DBCONFIG.CONFIG. DBConfig.cfg does not, as the full text is missing.
TEST(FileRouting, RoutesByTheTextAnywhereInThePathInAnyCase) {
    struct Case {
        const char* path;
        bool config;
    } cases[] = {
        {"/tmp/abc/DBConfig.config", true},         {"/tmp/abc/dbconfig.CONFIG", true},
        {"/tmp/abc/DBConfig.config.bak", true},     {"/tmp/abc/myDBConfig.config", true},
        {"/tmp/abc/DBConfig.cfg", false},           {"/tmp/abc/Config.config", false},
        {"/tmp/DBCONFIG.CONFIG/Callbook.db", true}, {"/tmp/abc/Callbook.db", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cb5::IsConfigurationFile(c.path), c.config) << c.path;
}

// Slash, backslash and colon all separate. In a\b:c/d\e.zip the last of them is the backslash
// before e.zip, so e.zip remains. Spaces are kept, also at the start.
TEST(FileRouting, LocalNameKeepsOnlyThePartAfterTheLastSeparator) {
    EXPECT_EQ(cb5::LocalFileName("ABC123.zip"), "ABC123.zip");
    EXPECT_EQ(cb5::LocalFileName("  ab c .zip"), "  ab c .zip");
    EXPECT_EQ(cb5::LocalFileName("../../etc/x.zip"), "x.zip");
    EXPECT_EQ(cb5::LocalFileName("a\\b:c/d\\e.zip"), "e.zip");
    EXPECT_EQ(cb5::LocalFileName("C:evil.zip"), "evil.zip");
}

TEST(FileRouting, TheTemporaryFolderIsNewAndOwnerOnly) {
    cb5test::ScratchHome home;
    // The test does not create deeper itself, so the call has to make the parent as well.
    const std::string path = (home.Temp() / "deeper" / "abcdEFGHijklMNOP").string();

    ASSERT_EQ(cb5::CreateFolderExclusive(path), cb5::TFolderCreation::Created);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // An existing folder gets a result of its own, so a caller can tell a name already taken from
    // a real failure.
    EXPECT_EQ(cb5::CreateFolderExclusive(path), cb5::TFolderCreation::AlreadyExists);

    // A path below a regular file can never become a folder, which gives Failed and not
    // AlreadyExists.
    WriteFileBytes(home.Root() / "afile", "x");
    EXPECT_EQ(cb5::CreateFolderExclusive((home.Root() / "afile" / "sub").string()),
              cb5::TFolderCreation::Failed);
}

TEST(FileRouting, ListsOnlyTopLevelFilesSorted) {
    cb5test::ScratchHome home;
    const fs::path folder = home.Root() / "t";
    fs::create_directories(folder / "sub");
    // b.db is written before a.db, so the expected order has to come from sorting and not from the
    // order of creation.
    WriteFileBytes(folder / "b.db", "b");
    WriteFileBytes(folder / "a.db", "a");
    WriteFileBytes(folder / "sub" / "c.db", "c");

    const std::string f = folder.string();
    EXPECT_EQ(cb5::ListTopLevelFiles(f), (std::vector<std::string>{f + "/a.db", f + "/b.db"}));
    // A missing folder raises an exception; an empty list would look like a folder without files.
    EXPECT_THROW(cb5::ListTopLevelFiles(f + "/missing"), cb5::Exception);
}

TEST(FileRouting, CreateFolderWithParentsReportsWhatItCannotCreate) {
    cb5test::ScratchHome home;
    cb5::CreateFolderWithParents((home.Root() / "x" / "y" / "z").string());
    EXPECT_TRUE(fs::is_directory(home.Root() / "x" / "y" / "z"));
    WriteFileBytes(home.Root() / "plain", "x");
    EXPECT_THROW(cb5::CreateFolderWithParents((home.Root() / "plain" / "sub").string()), cb5::EOSError);
}

TEST(FileRouting, ReplacesAFileWholeKeepingItsMode) {
    cb5test::ScratchHome home;
    const fs::path source = home.Root() / "new.db";
    const fs::path target = home.Root() / "dest" / "Callbook.db";
    fs::create_directories(target.parent_path());
    WriteFileBytes(source, std::string(3 << 20, 'n'));
    WriteFileBytes(target, "old");
    ::chmod(target.c_str(), 0640);

    cb5::ReplaceFileWhole(source.string(), target.string(), [] {});

    EXPECT_EQ(ReadFileBytes(target), std::string(3 << 20, 'n'));
    struct stat st {};
    ::stat(target.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // One entry in the folder means that no temporary name was left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

// Uses lstat, so a symbolic link is described itself and not the file it points to. When the call
// fails, the test is marked as failed and a zeroed struct is returned.
struct stat StatOf(const fs::path& APath) {
    struct stat st {};
    EXPECT_EQ(::lstat(APath.c_str(), &st), 0) << APath;
    return st;
}

// Counts one level only; the iterator leaves out the dot and dot-dot entries.
size_t EntriesIn(const fs::path& AFolder) {
    return static_cast<size_t>(std::distance(fs::directory_iterator(AFolder), fs::directory_iterator()));
}

// The mask can be read only by setting it, so it is zero for a moment and then put back. It
// belongs to the whole process: no other thread should create files meanwhile.
mode_t CurrentUmask() {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return mask;
}

// A folder on a file system of its own (the tmpfs of /dev/shm), where no link from the scratch
// folder can reach; empty when that is the same file system here.
class OtherFileSystemFolder {
public:
    explicit OtherFileSystemFolder(const fs::path& ANear) {
        // A writable array, because mkdtemp puts the real name in place of the X characters.
        char name[] = "/dev/shm/routing-XXXXXX";
        // Device numbers decide: if both folders are on the same device, the new one is removed
        // again and FPath stays empty.
        if (::mkdtemp(name) && StatOf(name).st_dev != StatOf(ANear).st_dev)
            FPath = name;
        else
            fs::remove_all(name);
    }
    ~OtherFileSystemFolder() {
        if (!FPath.empty())
            fs::remove_all(FPath);
    }
    // Empty when there is no second file system, so callers test for that before they build a path
    // from it.
    const fs::path& Path() const { return FPath; }

private:
    fs::path FPath;
};

// On one file system the target is the extracted file itself (no second write of its bytes),
// with the owner and mode that a copy would have had.
TEST(FileRouting, OnOneFileSystemTheTargetIsLinkedNotCopied) {
    struct TCase {
        const char* Name;
        bool OldTarget;
        mode_t Expected;
    };
    // An old target passes on its mode 0640. A new one gets what the umask leaves of 0666, for
    // example 0644 with a umask of 022.
    for (const TCase& c : {TCase{"over an old file, its mode", true, 0640},
                           TCase{"a new file, a new file's mode", false, 0666 & ~CurrentUmask()}}) {
        SCOPED_TRACE(c.Name);
        cb5test::ScratchHome home;
        const fs::path source = home.Root() / "temp" / "Callbook.db";
        const fs::path target = home.Root() / "dest" / "Callbook.db";
        fs::create_directories(target.parent_path());
        // The source then gets mode 0604, which differs from the expected 0640, so a link that
        // merely kept the source's mode would be noticed.
        WriteFileBytes(source, std::string(3 << 20, 'n'));
        ::chmod(source.c_str(), 0604);
        if (c.OldTarget) {
            WriteFileBytes(target, "old");
            ::chmod(target.c_str(), 0640);
        }

        cb5::ReplaceFileWhole(source.string(), target.string(), [] {});

        EXPECT_EQ(ReadFileBytes(target), std::string(3 << 20, 'n'));
        const struct stat made = StatOf(target), extracted = StatOf(source);
        EXPECT_EQ(made.st_mode & 07777, c.Expected);
        // The same inode on the same device proves that both names are one file; equal contents
        // alone would also fit a copy.
        EXPECT_EQ(made.st_ino, extracted.st_ino);
        EXPECT_EQ(made.st_dev, extracted.st_dev);
        EXPECT_EQ(EntriesIn(target.parent_path()), 1u);
    }
}

// Where no link can be made the bytes are copied, as before: from another file system, and from a
// symbolic link (a link of which would be a link, not the file).
TEST(FileRouting, WhereNoLinkCanBeMadeTheFileIsCopied) {
    cb5test::ScratchHome home;
    const OtherFileSystemFolder other(home.Root());
    const fs::path real = home.Root() / "real.db";
    WriteFileBytes(real, "symlinked data");
    fs::create_symlink(real, home.Root() / "link.db");
    std::vector<std::pair<fs::path, std::string>> sources = {{home.Root() / "link.db", "symlinked data"}};
    // The second source joins the list only where another file system exists; the symbolic link is
    // tested in either case.
    if (!other.Path().empty()) {
        WriteFileBytes(other.Path() / "far.db", "data from afar");
        sources.emplace_back(other.Path() / "far.db", "data from afar");
    }
    for (const auto& [source, content] : sources) {
        SCOPED_TRACE(source.string());
        const fs::path target = home.Root() / "dest" / source.filename();
        fs::create_directories(target.parent_path());
        WriteFileBytes(target, "old");

        cb5::ReplaceFileWhole(source.string(), target.string(), [] {});

        EXPECT_EQ(ReadFileBytes(target), content);
        const struct stat made = StatOf(target);
        EXPECT_TRUE(S_ISREG(made.st_mode));
        // For a link the inode of the file behind it is compared, as StatOf on the link would give
        // the link's own inode and the check would prove nothing.
        EXPECT_NE(made.st_ino, fs::is_symlink(source) ? StatOf(real).st_ino : StatOf(source).st_ino);
        // A link count of 1 shows that real.db was not given a second name.
        EXPECT_EQ(StatOf(real).st_nlink, 1u);
    }
    EXPECT_EQ(EntriesIn(home.Root() / "dest"), sources.size());
}

// A linked replacement whose rename fails leaves the old one in place and no second name behind.
TEST(FileRouting, AFailedRenameOfALinkLeavesTheOldOneAndNoStrayName) {
    cb5test::ScratchHome home;
    const fs::path source = home.Root() / "temp" / "Callbook.db";
    const fs::path target = home.Root() / "dest" / "Callbook.db";
    WriteFileBytes(source, "new");
    // Writing a file below it makes Callbook.db a folder. A file cannot be renamed over a folder,
    // so the last step of the replacement fails after the link was made.
    WriteFileBytes(target / "inside", "old");

    EXPECT_THROW(cb5::ReplaceFileWhole(source.string(), target.string(), [] {}), cb5::EFCreateError);

    EXPECT_EQ(ReadFileBytes(target / "inside"), "old");
    EXPECT_EQ(EntriesIn(target.parent_path()), 1u);
    // A count of 2 would mean that the temporary link still exists somewhere.
    EXPECT_EQ(StatOf(source).st_nlink, 1u);
}

// The iterator's own descriptor is counted too, but in each call alike, so two results can be
// compared.
size_t OpenDescriptors() {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(FileRouting, TheReplacedFilesAreLetGoByTheEnd) {
    cb5test::ScratchHome home;
    const fs::path source = home.Root() / "new.db";
    WriteFileBytes(source, "new");
    const size_t before = OpenDescriptors();
    {
        // The same object is handed to all three replacements, and Finish then ends what it holds
        // for them.
        cb5::TReplacedFiles replaced;
        for (const char* name : {"a.db", "b.db", "c.db"}) {
            WriteFileBytes(home.Root() / name, "old");
            cb5::ReplaceFileWhole(
                source.string(), (home.Root() / name).string(), [] {}, &replaced);
            EXPECT_EQ(ReadFileBytes(home.Root() / name), "new");
        }
        replaced.Finish([] {});
        // Counted while replaced still exists, so the descriptors have to be closed by Finish and
        // not by the destructor.
        EXPECT_EQ(OpenDescriptors(), before);
    }
}

// A limit on the file size makes the write fail halfway, as a full disk would, also for root.
class FileSizeLimit {
public:
    // Both settings hold for the whole process, so an object of this class should live no longer
    // than the write it is to break.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &FOld);
        // By default this signal ends the process. Ignored, it lets write return an error, so it
        // has to be set before the limit is lowered.
        FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = FOld;
        // Only the soft limit changes. The hard one stays, which lets the destructor raise the
        // soft limit again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &FOld);
        // The handler comes back after the limit is lifted, so there is no moment with a low limit
        // and the default action.
        std::signal(SIGXFSZ, FOldHandler);
    }

private:
    rlimit FOld{};
    void (*FOldHandler)(int) = nullptr;
};

TEST(FileRouting, AFailedWriteLeavesTheOldFileAndNoPartialOne) {
    cb5test::ScratchHome home;
    // From another file system, so that the bytes are copied, not linked.
    const OtherFileSystemFolder other(home.Root());
    if (other.Path().empty())
        GTEST_SKIP() << "no second file system here";
    const fs::path source = other.Path() / "new.db";
    const fs::path target = home.Root() / "dest" / "Callbook.db";
    fs::create_directories(target.parent_path());
    // 4 MiB against a limit of 1 MiB: the copy breaks off after part of the data has been written.
    WriteFileBytes(source, std::string(4 << 20, 'n'));
    WriteFileBytes(target, "old database");

    {
        // The inner block ends the limit before the checks run.
        FileSizeLimit limit(1 << 20);
        EXPECT_THROW(cb5::ReplaceFileWhole(source.string(), target.string(), [] {}), cb5::EFCreateError);
    }

    EXPECT_EQ(ReadFileBytes(target), "old database");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(FileRouting, AReadOnlyDestinationIsNotReplaced) {
    cb5test::ScratchHome home;
    const fs::path source = home.Temp() / "new.db";
    const fs::path target = home.Temp() / "dest" / "old.db";
    WriteFileBytes(source, "new");
    WriteFileBytes(target, "old");
    // A rename needs write permission for the folder and not for the file, so replacing by rename
    // would succeed here unless the file's own mode is looked at first.
    fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    try {
        cb5::ReplaceFileWhole(source.string(), target.string(), {});
        FAIL() << "a read-only destination was replaced";
    } catch (const cb5::EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("Cannot create file"), std::string::npos) << e.what();
    }
    EXPECT_EQ(ReadFileBytes(target), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()), 1);
}

TEST(FileRouting, AMissingSourceRaisesWithTheSystemText) {
    cb5test::ScratchHome home;
    try {
        cb5::ReplaceFileWhole((home.Root() / "none.db").string(), (home.Root() / "t.db").string(), [] {});
        FAIL() << "no error raised";
    } catch (const cb5::EFOpenError& e) {
        EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
    }
    // The failure to open the source must not leave an empty target behind.
    EXPECT_FALSE(fs::exists(home.Root() / "t.db"));
}

// The copy reads a pipe that only the pump fills: it can end only if the pump runs while it works.
// (A watchdog fills it after a long while instead, so that a copy on the pump's thread fails the
// test rather than hanging it.)
TEST(FileRouting, TheWholeReplacementRunsWhileThePumpRuns) {
    cb5test::ScratchHome home;
    const fs::path source = home.Root() / "pipe";
    const fs::path target = home.Root() / "dest" / "Callbook.db";
    fs::create_directories(target.parent_path());
    WriteFileBytes(target, "old");
    ASSERT_EQ(::mkfifo(source.c_str(), 0600), 0);
    // Opened for reading and writing, so the call does not wait for a reader. It also keeps a
    // write end open: the copy waits for data and does not see the end of the file before the pipe
    // is fed.
    const int writer = ::open(source.c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    const std::string data(3 << 20, 'p');
    // The pump and the watchdog may both call feed from different threads; exchange lets just the
    // first of them start the writer.
    std::atomic<bool> fed{false};
    bool fedByPump = false;
    auto feed = [&] {
        if (fed.exchange(true))
            return false;
        // The data is far larger than a pipe holds, so writing it on the pump's thread could block
        // the pump. The detached thread may refer to data because the copy ends only after the
        // pipe is closed, when the last byte has been taken.
        std::thread([writer, &data] {
            for (size_t done = 0; done < data.size();)
                done += static_cast<size_t>(::write(writer, data.data() + done, data.size() - done));
            ::close(writer);
        }).detach();
        return true;
    };
    std::promise<void> finished;
    // The future is moved into the watchdog, which sleeps until finished is set or 20 seconds have
    // passed.
    std::thread watchdog([&, done = finished.get_future()] {
        if (done.wait_for(std::chrono::seconds(20)) == std::future_status::timeout)
            feed();
    });

    // feed stands first so that it is called on every pump. Later calls return false, and the
    // second operand keeps the earlier true.
    cb5::ReplaceFileWhole(source.string(), target.string(), [&] { fedByPump = feed() || fedByPump; });
    // Has to come before the join, which would otherwise wait for the rest of the 20 seconds.
    finished.set_value();
    watchdog.join();

    EXPECT_TRUE(fedByPump);
    EXPECT_EQ(ReadFileBytes(target), data);
}

TEST(FileRouting, WorkOffTheThreadRaisesItsErrorHere) {
    std::promise<void> pumped;
    auto seen = pumped.get_future();
    bool once = false;
    EXPECT_THROW(cb5::RunWhilePumping(
                     [&] {
                         // The work cannot throw until the pump has run once. If both ran in turn
                         // on one thread, this wait would never end.
                         seen.wait();
                         throw cb5::EFOpenError("after the pump");
                     },
                     [&] {
                         // The pump may be called many times, but a promise can be set once; a
                         // second set_value would throw.
                         if (!std::exchange(once, true))
                             pumped.set_value();
                     }),
                 cb5::EFOpenError);
    EXPECT_TRUE(once);
}

TEST(FileRouting, RemovesAFolderTreeOrSaysWhyNot) {
    cb5test::ScratchHome home;
    const fs::path folder = home.Root() / "temp";
    fs::create_directories(folder / "sub" / "deeper");
    WriteFileBytes(folder / "a.db", "a");
    WriteFileBytes(folder / "sub" / "deeper" / "b.db", "b");
    // The result is an error value, so false means success.
    EXPECT_FALSE(cb5::RemoveFolderTree(folder.string(), [] {}));
    EXPECT_FALSE(fs::exists(folder));

    WriteFileBytes(home.Root() / "plain", "x");
    // The parent is a regular file, so this is reported as an error and not taken for a folder
    // that is already gone.
    EXPECT_TRUE(cb5::RemoveFolderTree((home.Root() / "plain" / "sub").string(), [] {}));
}

} // namespace
