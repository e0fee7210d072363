// The download and the install end to end: the window against the FTP peer and the stand-in
// service manager, with the boxes answered as a user would.

#include "ArchiveMaker.h"
#include "DownloaderTestSupport.h"
#include "Encipher.h"
#include "Peers.h"
#include "ServiceStandIn.h"

#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTest>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace cb5test;

namespace {

// Enciphers the connection values and is itself written to the ini file as Key, so the two must
// stay the same.
const char* const Key = "0123456789ABCDEF0123456789ABCDEF01234567";
const char* const Service = "Callbook 5 Server";

// Drops the folders of the peers and the stand-in service manager, which live in the scratch temp folder.
std::vector<std::string> WithoutPeers(std::vector<std::string> paths) {
    std::erase_if(paths, [](const std::string& p) {
        // The first test catches names at the top of the listed folder, the second those further
        // down: "cb5x/a" and "tmp/cb5x" go, "tmp/mycb5" stays.
        return p.rfind("cb5", 0) == 0 || p.find("/cb5") != std::string::npos;
    });
    return paths;
}

// Three names contain "DBConfig.config" in some letter case, with extra text before or after it in
// two of them, and belong in the config folder. "DBConfig.cfg" only looks similar and is data. The
// entry in a subfolder is to be extracted but not copied.
const std::vector<ZipEntry> RoutingArchive = {
    {"dbconfig.CONFIG", "config one"},     {"DBConfig.config.bak", "config two"},
    {"myDBConfig.config", "config three"}, {"DBConfig.cfg", "data one"},
    {"Callbook.db", "data two"},           {"sub/inner.db", "not copied"},
};

class EndToEnd : public ::testing::Test {
protected:
    // Declared first, so it is built before the peer and the manager, whose folders live in its
    // temp folder, and destroyed after them.
    FetchHome home;
    FtpPeer peer;
    ServiceStandIn manager;
    std::unique_ptr<ModalWatcher> watcher;
    std::unique_ptr<TfrmMain> window;

    void SetUp() override {
        // Both ini files are written and the service is running before the window is made, so each
        // test starts from a working setup and then breaks the one thing it is about.
        home.WriteServerIni();
        WriteSupportIni();
        manager.Install(Service);
        manager.Start(Service);
        watcher = std::make_unique<ModalWatcher>();
        window = home.MakeWindow();
    }

    void TearDown() override {
        // The window goes first, while the watcher is still there for any box it might open.
        window.reset();
        watcher.reset();
    }

    void WriteSupportIni() {
        // Server, user name and password are enciphered; the key and the port stand beside them as
        // plain text.
        home.Home.WriteIni("Callbook5Support.ini",
                           "[FTP]\nServer=" + cb5tools::EncipherValue(peer.Host(), Key) +
                               "\nUserName=" + cb5tools::EncipherValue(peer.UserName(), Key) +
                               "\nPassword=" + cb5tools::EncipherValue(peer.Password(), Key) +
                               "\nKey=" + Key + "\nPort=" + std::to_string(peer.Port()) + "\n");
    }

    void PutOnServer(const std::string& code, const std::vector<ZipEntry>& entries) {
        // The code goes into the file name as it is, blanks and letter case included. A second
        // call with the same code replaces the archive.
        MakeArchive(peer.HomeFolder() / (code + ".zip"), entries);
    }

    // Download with Yes to the question; the closing box gets OK.
    void Download(const std::string& code) {
        // The answers are queued before the click because click returns only when the whole
        // download is over, boxes included. They are used in order, so if the download fails, the
        // OK goes to the error box. Each call adds two records to Boxes().
        window->edtRepairCode->setText(QString::fromStdString(code));
        watcher->Answer(QMessageBox::Yes);
        watcher->Answer(QMessageBox::Ok);
        window->btnDownload->click();
    }

    void Install() {
        watcher->Answer(QMessageBox::Yes);
        watcher->Answer(QMessageBox::Ok);
        window->btnInstall->click();
    }

    std::vector<LogEntry> Log() const { return FetchHome::LogOf(*window); }
    std::string Status() const { return Text(window->lblStatus->text()); }
    // Needs at least one box on record, since back() on an empty list is undefined.
    const BoxRecord& LastBox() const { return watcher->Boxes().back(); }

    // The verbs of the start and stop requests the stand-in received, in order.
    std::vector<std::string> ControlCalls() const {
        std::vector<std::string> verbs;
        // Looks at each argument of each call, as options come before the verb. Queries such as
        // show carry neither word and drop out.
        for (const auto& call : manager.Calls())
            for (const std::string& arg : call)
                if (arg == "start" || arg == "stop")
                    verbs.push_back(arg);
        return verbs;
    }

    // The log entries written after the first n.
    std::vector<LogEntry> LogAfter(size_t n) const {
        const std::vector<LogEntry> all = Log();
        // The min keeps the iterator inside the list: with n at or beyond the size, the result is
        // empty.
        return {all.begin() + static_cast<std::ptrdiff_t>(std::min(n, all.size())), all.end()};
    }

    // Runs an install that is expected to fail at one step and checks its three outcomes.
    void ExpectInstallFailure(const std::string& codeEntry, const std::string& sequenceText,
                              const std::string& boxText) {
        // The install must end with two error entries: first the coded one with the caught message
        // behind it, then the plain sentence, which the status label repeats. The box has a longer
        // text of its own.
        const size_t before = Log().size();
        Install();
        const std::vector<LogEntry> entries = LogAfter(before);
        // Guards the size() - 2 below. A failed ASSERT leaves only this helper; the calling test
        // goes on.
        ASSERT_GE(entries.size(), 2u);
        EXPECT_EQ(entries[entries.size() - 2].Level, "Error");
        // rfind with position 0 can match only at the start, so this tests for a prefix.
        EXPECT_EQ(entries[entries.size() - 2].Text.rfind(codeEntry, 0), 0u)
            << entries[entries.size() - 2].Text;
        EXPECT_GT(entries[entries.size() - 2].Text.size(), codeEntry.size()) << "the caught message follows";
        EXPECT_EQ(entries.back(), (LogEntry{"Error", sequenceText}));
        EXPECT_EQ(Status(), sequenceText);
        EXPECT_EQ(Text(LastBox().text), boxText);
        EXPECT_EQ(LastBox().icon, QMessageBox::Critical);
        // The wait cursor must be gone after a failure too.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
};

TEST_F(EndToEnd, DownloadThenInstallRoutesEveryFile) {
    // Blanks at both ends and mixed case show that the code is neither trimmed nor changed on its
    // way to the server and into the file names.
    const std::string code = "  Mixed Case1 ";
    PutOnServer(code, RoutingArchive);
    // Kept to prove a real restart: after the install the service must run under another process
    // id.
    const int pidBefore = manager.Pid(Service);

    Download(code);

    ASSERT_EQ(watcher->Boxes().size(), 2u);
    EXPECT_EQ(Text(watcher->Boxes()[1].text),
              "Your repaired database has been downloaded and is ready to be installed.");
    EXPECT_EQ(watcher->Boxes()[1].icon, QMessageBox::Information);
    EXPECT_EQ(Status(), "Your repaired database has been downloaded.");
    EXPECT_TRUE(window->btnInstall->isEnabled());
    const std::string temp = window->FTempFolder;
    // Taking 16 characters off the path must leave the temp folder and a slash, so the new folder
    // lies directly in it under a name of 16 characters.
    EXPECT_EQ(temp.substr(0, temp.size() - 16), home.Home.Temp().string() + "/");
    struct stat st {};
    ASSERT_EQ(::stat(temp.c_str(), &st), 0);
    // Only the owner may enter the folder.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(window->FDownloadedFilename, temp + "/" + code + ".zip");
    EXPECT_EQ(ReadFileBytes(window->FDownloadedFilename), ReadFileBytes(peer.HomeFolder() / (code + ".zip")));
    EXPECT_EQ(Log(), (std::vector<LogEntry>{
                         {"Info", "Connecting to repair server....."},
                         {"Info", "Established connection with repair server."},
                         {"Info", "Creating temporary folder: " + temp + "....."},
                         {"Info", "Created temp folder: " + temp},
                         {"Info", "Downloading " + code + ".zip....."},
                         {"Info", "Repaired database has been downloaded."},
                     }));

    // Marks the end of the download, so that the log entries and control calls checked below
    // belong to the install alone.
    const size_t before = Log().size();
    manager.ClearCalls();
    Install();

    ASSERT_EQ(watcher->Boxes().size(), 4u);
    EXPECT_EQ(Text(watcher->Boxes()[2].text), "Are you sure you want to install your repaired database?");
    EXPECT_EQ(Text(LastBox().text), "Your repaired database has been successfully installed.");
    EXPECT_EQ(LastBox().icon, QMessageBox::Information);
    EXPECT_EQ(Status(), "Your repaired database has been successfully installed.");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    struct Routed {
        std::string name;
        fs::path folder;
    };
    // The downloaded archive is itself copied to the data folder, next to the files that came out
    // of it.
    const std::vector<Routed> routing = {
        {"dbconfig.CONFIG", home.ConfigFolder()},   {"DBConfig.config.bak", home.ConfigFolder()},
        {"myDBConfig.config", home.ConfigFolder()}, {"DBConfig.cfg", home.DataFolder()},
        {"Callbook.db", home.DataFolder()},         {code + ".zip", home.DataFolder()},
    };
    std::vector<std::string> expectedConfig, expectedData;
    for (const Routed& r : routing) {
        (r.folder == home.ConfigFolder() ? expectedConfig : expectedData).push_back(r.name);
        EXPECT_TRUE(fs::is_regular_file(r.folder / r.name)) << r.name;
    }
    std::sort(expectedConfig.begin(), expectedConfig.end());
    std::sort(expectedData.begin(), expectedData.end());
    // Comparing whole listings also catches files that should not be there, such as a copy of
    // "sub/inner.db".
    EXPECT_EQ(TreeOf(home.ConfigFolder()), expectedConfig);
    EXPECT_EQ(TreeOf(home.DataFolder()), expectedData);
    EXPECT_EQ(ReadFileBytes(home.DataFolder() / "Callbook.db"), "data two");
    EXPECT_FALSE(fs::exists(temp));

    EXPECT_EQ(ControlCalls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(manager.IsRunning(Service));
    EXPECT_NE(manager.Pid(Service), pidBefore);

    std::vector<LogEntry> expected = {{"Info", "Extracting database files....."}};
    // The copy entries follow the sorted listing of the temporary folder.
    const std::string copyingConfig = "Copying DBConfig.config.....";
    // The code begins with a blank, which sorts before letters, so the archive comes first. The
    // three config files log one fixed text whatever their real names, and the folder "sub" gets
    // no entry.
    for (const std::string& text :
         {"Copying " + temp + "/" + code + ".zip.....", "Copying " + temp + "/Callbook.db.....",
          "Copying " + temp + "/DBConfig.cfg.....", copyingConfig, copyingConfig, copyingConfig})
        expected.push_back({"Info", text});
    expected.push_back({"Info", "All files copied to server folders."});
    expected.push_back({"Info", "Service has been restarted."});
    expected.push_back({"Info", "Database successfully installed."});
    EXPECT_EQ(LogAfter(before), expected);
}

TEST_F(EndToEnd, AFileMissingOnTheServerChangesNothing) {
    Download("NOSUCHCODE");

    ASSERT_EQ(watcher->Boxes().size(), 2u);
    EXPECT_EQ(Text(LastBox().text),
              "Unable to locate repaired database on server. Please check the Repair Code and try again.");
    EXPECT_EQ(LastBox().icon, QMessageBox::Critical);
    // The status label still shows the step at which the download ended, while the error appears
    // in the box and in the log.
    EXPECT_EQ(Status(), "Connecting to repair server.....");
    EXPECT_FALSE(window->btnInstall->isEnabled());
    // No folder is made for a file that the server does not have: the check comes before the
    // folder is created.
    EXPECT_TRUE(window->FTempFolder.empty());
    EXPECT_TRUE(WithoutPeers(TreeOf(home.Home.Temp())).empty());
    EXPECT_EQ(Log(), (std::vector<LogEntry>{{"Info", "Connecting to repair server....."},
                                            {"Info", "Established connection with repair server."},
                                            {"Error", "Unable to locate repaired database on server."}}));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(EndToEnd, ACodeOfBlanksIsLookedUpAsIt) {
    // Three blanks are a code like any other and lead to "   .zip".
    PutOnServer("   ", RoutingArchive);
    Download("   ");
    EXPECT_EQ(Text(LastBox().text),
              "Your repaired database has been downloaded and is ready to be installed.");
    EXPECT_EQ(window->FDownloadedFilename, window->FTempFolder + "/   .zip");
    EXPECT_TRUE(fs::is_regular_file(window->FDownloadedFilename));
}

TEST_F(EndToEnd, TwoDownloadsLeaveTwoFoldersAndTheInstallUsesTheSecond) {
    PutOnServer("CODE", {{"Callbook.db", "first"}});
    Download("CODE");
    const std::string first = window->FTempFolder;
    // Replaces the archive on the server under the same code, so the content tells which download
    // was installed.
    PutOnServer("CODE", {{"Callbook.db", "second"}});
    Download("CODE");
    const std::string second = window->FTempFolder;

    EXPECT_NE(first, second);
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_TRUE(fs::is_directory(second));
    Install();
    EXPECT_EQ(ReadFileBytes(home.DataFolder() / "Callbook.db"), "second");
    // The install deletes only the folder it used; the one from the earlier download stays behind.
    EXPECT_TRUE(fs::is_directory(first));
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(EndToEnd, ARefusedStopEndsTheInstallBeforeExtracting) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    // Set only after the download, with the service still running, so the stop request is what
    // fails.
    manager.SetRefusal(ServiceStandIn::Refusal::Control);

    ExpectInstallFailure(
        "ERROR E001: Unable to stop Callbook 5 Server. ", "Unable to stop Callbook 5 Server.",
        "Unable to stop Callbook 5 Server. Please try using Hub Desk to stop it and then try Install again.");
    // The folder still holds nothing but the archive, so no extraction took place.
    EXPECT_EQ(TreeOf(window->FTempFolder), (std::vector<std::string>{"CODE.zip"}));
    EXPECT_TRUE(manager.IsRunning(Service));
}

// Every text the status line shows while the window's loop runs, in order, each once.
class StatusRecorder : public QObject {
public:
    explicit StatusRecorder(const QLabel& label) : FLabel(label) {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            const std::string text = Text(FLabel.text());
            if (Texts.empty() || Texts.back() != text)
                Texts.push_back(text);
        });
        FTimer.start(0);
    }
    std::vector<std::string> Texts;

private:
    const QLabel& FLabel;
    QTimer FTimer;
};

TEST_F(EndToEnd, AServerThatOutlivesTheWaitIsAFailedStop) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    // A second server process that the stop request does not reach.
    DummyProcess lingering(home.Home.Root() / "lingering", "callbook5server");
    window->StopWaitMs = 2000;
    StatusRecorder statuses(*window->lblStatus);

    ExpectInstallFailure(
        "ERROR E001: Unable to stop Callbook 5 Server. ", "Unable to stop Callbook 5 Server.",
        "Unable to stop Callbook 5 Server. Please try using Hub Desk to stop it and then try Install again.");
    EXPECT_EQ(Log()[Log().size() - 2].Text,
              "ERROR E001: Unable to stop Callbook 5 Server. The server did not stop within 2 seconds.");
    EXPECT_NE(std::find(statuses.Texts.begin(), statuses.Texts.end(), "Stopping Callbook 5 Server....."),
              statuses.Texts.end());
    EXPECT_EQ(TreeOf(window->FTempFolder), (std::vector<std::string>{"CODE.zip"}));
    EXPECT_TRUE(TreeOf(home.DataFolder()).empty());
    EXPECT_EQ(ControlCalls(), (std::vector<std::string>{"stop"}));
}

enum class Damage { Corrupt, Empty, Missing };

const char* NameOf(Damage damage) {
    switch (damage) {
    case Damage::Corrupt:
        return "Corrupt";
    case Damage::Empty:
        return "Empty";
    case Damage::Missing:
        return "Missing";
    }
    return "?";
}

void PrintTo(Damage damage, std::ostream* os) {
    *os << NameOf(damage);
}

// Adds the kind of damage as a parameter; everything else comes from the fixture.
class BrokenArchive : public EndToEnd, public ::testing::WithParamInterface<Damage> {};

TEST_P(BrokenArchive, FailsTheExtractionAndLeavesTheServerStopped) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    // The damage is done to the local copy after a good download, so it is the install that meets
    // it.
    switch (GetParam()) {
    case Damage::Corrupt:
        // Starts with the signature of a ZIP entry, but no directory of entries follows.
        WriteFileBytes(window->FDownloadedFilename, "PK\x03\x04 but nothing a reader can use");
        break;
    case Damage::Empty:
        // The end record of a ZIP archive without entries: 4 signature bytes and 18 zeros, 22
        // bytes in all. It is well formed, yet an archive with nothing in it must fail as well.
        // The explicit length 4 takes just the signature.
        WriteFileBytes(window->FDownloadedFilename, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
        break;
    case Damage::Missing:
        fs::remove(window->FDownloadedFilename);
        break;
    }

    ExpectInstallFailure(
        "ERROR E002: Unable to extract database files. ", "Unable to extract the database files.",
        "Unable to extract the database files. Please report this to Tarnwell Software Support.");
    // The stop comes before the extraction, and a failed extraction does not start the service
    // again.
    EXPECT_FALSE(manager.IsRunning(Service));
    EXPECT_TRUE(TreeOf(home.DataFolder()).empty());
}

INSTANTIATE_TEST_SUITE_P(Archives, BrokenArchive,
                         ::testing::Values(Damage::Corrupt, Damage::Empty, Damage::Missing),
                         [](const auto& info) { return std::string(NameOf(info.param)); });

struct UnsafeArchive {
    // Becomes the last part of the test's name, so it must be unique and made of letters, digits
    // or underscores.
    const char* label;
    std::string entry; // relative to the scratch root when absolute
    bool symlink;
};

void PrintTo(const UnsafeArchive& c, std::ostream* os) {
    *os << c.label;
}

class UnsafeInstall : public EndToEnd, public ::testing::WithParamInterface<UnsafeArchive> {};

TEST_P(UnsafeInstall, IsRefusedAndWritesNothingOutsideTheTemporaryFolder) {
    const UnsafeArchive& c = GetParam();
    // The scratch root is not known when the parameter list is built, so the word ABSOLUTE stands
    // in it and is replaced here.
    const std::string name = c.entry == "ABSOLUTE" ? (home.Home.Root() / "escaped.db").string() : c.entry;
    // The good entry comes first to show that one bad entry refuses the whole archive: Callbook.db
    // must not be left in the folder either. For the link, the data is its target.
    PutOnServer("CODE", {{"Callbook.db", "fine"}, {name, c.symlink ? "/etc/passwd" : "escaped", c.symlink}});
    Download("CODE");
    const fs::path temp = window->FTempFolder;
    // Taken after the download, so that any difference comes from the install.
    const std::vector<std::string> rootBefore = WithoutPeers(TreeOf(home.Home.Root()));

    ExpectInstallFailure(
        "ERROR E002: Unable to extract database files. ", "Unable to extract the database files.",
        "Unable to extract the database files. Please report this to Tarnwell Software Support.");
    EXPECT_EQ(TreeOf(temp), (std::vector<std::string>{"CODE.zip"}));
    EXPECT_EQ(WithoutPeers(TreeOf(home.Home.Root())), rootBefore);
    EXPECT_FALSE(fs::exists(home.Home.Root() / "escaped.db"));
    // This is where "../escaped.db" would land when resolved from the temporary folder.
    EXPECT_FALSE(fs::exists(home.Home.Temp() / "escaped.db"));
}

INSTANTIATE_TEST_SUITE_P(Entries, UnsafeInstall,
                         ::testing::Values(UnsafeArchive{"parent", "../escaped.db", false},
                                           UnsafeArchive{"absolute", "ABSOLUTE", false},
                                           UnsafeArchive{"symlink", "link.db", true}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(EndToEnd, ACopyThatFailsKeepsTheEarlierFilesAndLeavesNoPartialFile) {
    // In sorted order one of these is copied before the failure, one causes it and one comes after
    // it.
    PutOnServer("CODE", {{"a.db", "new a"}, {"b.db", "new b"}, {"c.db", "new c"}});
    Download("CODE");
    // A folder where b.db belongs cannot be replaced by a file, not even by root.
    fs::create_directories(home.DataFolder() / "b.db" / "inside");
    // Old content under a name whose turn comes after the failure, to show that it is not touched.
    WriteFileBytes(home.DataFolder() / "c.db", "old c");

    ExpectInstallFailure(
        "ERROR E004: Unable to copy files to Server folders. ", "Unable to copy the database files.",
        "Unable to copy the database files. Please report this to Tarnwell Software Support.");
    // The listing is sorted: CODE.zip and a.db went before b.db failed; c.db was not tried.
    EXPECT_EQ(ReadFileBytes(home.DataFolder() / "a.db"), "new a");
    EXPECT_TRUE(fs::is_regular_file(home.DataFolder() / "CODE.zip"));
    EXPECT_EQ(ReadFileBytes(home.DataFolder() / "c.db"), "old c");
    // A half-written copy would show up here as an additional name.
    EXPECT_EQ(TreeOf(home.DataFolder()),
              (std::vector<std::string>{"CODE.zip", "a.db", "b.db", "b.db/inside", "c.db"}));
    // After a failed copy the service stays stopped and the temporary folder with the extracted
    // files is kept.
    EXPECT_FALSE(manager.IsRunning(Service));
    EXPECT_TRUE(fs::is_directory(window->FTempFolder));
}

TEST_F(EndToEnd, ARefusedRestartStillInstallsTheFiles) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    // With the service already down there is nothing to stop, so the refusal set next can only hit
    // the start request at the end.
    manager.Stop(Service);
    manager.SetRefusal(ServiceStandIn::Refusal::Control);

    // The comparison is case-sensitive: this entry starts with "Error", those of E001, E002 and
    // E004 with "ERROR".
    ExpectInstallFailure(
        "Error E003: Unable to restart server. ", "Unable to restart Callbook 5 Server.",
        "Your repaired database has been successfully installed but we were unable to restart "
        "your Callbook 5 Server.\n\nPlease use Hub Desk to restart it.");
    // The download writes six entries, numbers 0 to 5, so 6 is the first one of the install.
    EXPECT_EQ(FetchHome::LogOf(*window)[6],
              (LogEntry{"Error", "Callbook 5 Server is already stopped so no need to stop it."}));
    EXPECT_TRUE(fs::is_regular_file(home.DataFolder() / "Callbook.db"));
    // The files are in place, so the temporary folder is removed although the restart failed.
    EXPECT_FALSE(fs::exists(window->FTempFolder));
}

// Marks a file immutable so that even root cannot delete it; undone when the object goes.
class Undeletable {
public:
    // FSet remembers whether the flag was really set, which takes both the privilege and a file
    // system that supports it.
    explicit Undeletable(const fs::path& path) : FPath(path) { FSet = SetFlag(true); }
    ~Undeletable() {
        // Without this the scratch folder could not be removed after the test. The other branch
        // gives the folder back the write permission that the test takes away when the flag is not
        // available.
        if (FSet)
            SetFlag(false);
        else
            ::chmod(FPath.parent_path().c_str(), 0700);
    }
    bool Set() const { return FSet; }

private:
    bool SetFlag(bool on) {
        const int fd = ::open(FPath.c_str(), O_RDONLY);
        if (fd < 0)
            return false;
        int flags = 0;
        // FS_IOC_SETFLAGS replaces all flags at once, so the current ones are read first and only
        // the immutable bit is changed.
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        ::close(fd);
        return ok;
    }

    fs::path FPath;
    bool FSet = false;
};

TEST_F(EndToEnd, ATemporaryFolderThatCannotBeDeletedIsOnlyLogged) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    // A local object, so its destructor lifts the block before the fixture is torn down and the
    // scratch home cleared.
    Undeletable pin(window->FDownloadedFilename);
    if (!pin.Set()) {
        // Root ignores permission bits, so without the flag there is no way left to make the
        // deletion fail.
        if (::geteuid() == 0)
            GTEST_SKIP() << "this file system keeps no immutable flag";
        // Without root a folder without write permission keeps its files.
        ::chmod(window->FTempFolder.c_str(), 0500);
    }
    const size_t before = Log().size();

    Install();

    EXPECT_EQ(Text(LastBox().text), "Your repaired database has been successfully installed.");
    bool logged = false;
    // The whole install log is searched, so the test does not depend on where the entry stands.
    // The box still reports success.
    for (const LogEntry& e : LogAfter(before))
        logged = logged || (e.Level == "Error" &&
                            e.Text.rfind("Error E005: Unable to delete temporary folder. ", 0) == 0);
    EXPECT_TRUE(logged);
    EXPECT_TRUE(fs::exists(window->FDownloadedFilename));
    EXPECT_TRUE(manager.IsRunning(Service));
}

TEST_F(EndToEnd, ASecondInstallFindsNoArchive) {
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");
    Install();
    ASSERT_EQ(Text(LastBox().text), "Your repaired database has been successfully installed.");
    ASSERT_TRUE(manager.IsRunning(Service));

    ExpectInstallFailure(
        "ERROR E002: Unable to extract database files. ", "Unable to extract the database files.",
        "Unable to extract the database files. Please report this to Tarnwell Software Support.");
    EXPECT_FALSE(manager.IsRunning(Service));
}

// Clicks Download, Install and the close box once while the watched step runs.
class ClicksWhileBusy : public QObject {
public:
    ClicksWhileBusy(TfrmMain& window, std::string statusToWaitFor)
        : FWindow(window), FStatus(std::move(statusToWaitFor)) {
        connect(&FTimer, &QTimer::timeout, this, [this] { Poll(); });
        // An interval of 0 fires on each pass of the event loop, so Poll gets its turn when the
        // busy window processes events in the middle of its work.
        FTimer.start(0);
    }
    bool Fired() const { return FFired; }
    std::string StatusAfter;
    bool StillVisible = false;

private:
    void Poll() {
        // Waits for the exact step named by the status text; being busy alone could also mean an
        // earlier step.
        if (FFired || !FWindow.Busy() || FWindow.lblStatus->text().toStdString() != FStatus)
            return;
        // Set before the clicks: if one of them ran the event loop, the timer could enter Poll
        // again and click a second time.
        FFired = true;
        FWindow.btnDownload->click();
        FWindow.btnInstall->click();
        FWindow.close();
        // Recorded at once, because the running operation soon writes its next status over this
        // one.
        StatusAfter = FWindow.lblStatus->text().toStdString();
        StillVisible = FWindow.isVisible();
    }

    // Held by reference, so the window must outlive this object.
    TfrmMain& FWindow;
    std::string FStatus;
    QTimer FTimer;
    bool FFired = false;
};

TEST_F(EndToEnd, ClicksDuringADownloadOrAnInstallStartNothing) {
    // Stored data keeps the archive large, so the transfer reports progress more than once.
    std::string big(24 << 20, '\0');
    // 24 << 20 is 25,165,824 bytes; the formula fills them with a fixed pattern, so each run sends
    // the same data.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 13);
    PutOnServer("CODE", {{"Callbook.db", big, false, true}, {"DBConfig.config", "c"}});

    {
        // Lives only within this block: its timer is gone before the next phase sets up a watcher
        // of its own.
        ClicksWhileBusy clicks(*window, "Downloading repaired database.....");
        Download("CODE");
        ASSERT_TRUE(clicks.Fired());
        EXPECT_EQ(clicks.StatusAfter, TfrmMain::BusyText);
        EXPECT_TRUE(clicks.StillVisible);
    }
    // Only the two boxes of the download itself: the clicks made in between opened none.
    EXPECT_EQ(watcher->Boxes().size(), 2u);
    EXPECT_EQ(Text(LastBox().text),
              "Your repaired database has been downloaded and is ready to be installed.");
    // RETR is the FTP command that fetches a file, so the second click started no transfer.
    EXPECT_EQ(peer.CountCommands("RETR"), 1);
    {
        ClicksWhileBusy clicks(*window, "Copying files.....");
        Install();
        ASSERT_TRUE(clicks.Fired());
        EXPECT_EQ(clicks.StatusAfter, TfrmMain::BusyText);
        EXPECT_TRUE(clicks.StillVisible);
    }
    EXPECT_EQ(watcher->Boxes().size(), 4u);
    EXPECT_EQ(Text(LastBox().text), "Your repaired database has been successfully installed.");
    EXPECT_EQ(peer.CountCommands("RETR"), 1);
    // One stop and one start: the click on Install during the copying did not begin a second
    // install.
    EXPECT_EQ(ControlCalls(), (std::vector<std::string>{"stop", "start"}));
    EXPECT_TRUE(window->isVisible());
}

TEST_F(EndToEnd, TheStatusLineGetsTheRunningStepBackAfterARefusedClick) {
    PutOnServer("CODE", {{"Callbook.db", std::string(4 << 20, 'x'), false, true}});
    const auto progress = window->FTP.OnProgress;
    bool refused = false;
    std::string refusal, afterwards;
    // On the first progress report the user clicks Download again; the transfer is held there until
    // the status line has changed back (or the wait runs out).
    window->FTP.OnProgress = [&](int64_t done, int64_t total) {
        progress(done, total);
        if (refused)
            return;
        refused = true;
        window->btnDownload->click();
        refusal = Status();
        WaitUntil([&] { return Status() != TfrmMain::BusyText; }, TfrmMain::BusyTextMs * 4);
        afterwards = Status();
    };
    Download("CODE");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refusal, TfrmMain::BusyText);
    EXPECT_EQ(afterwards, "Downloading repaired database.....");
    EXPECT_EQ(Status(), "Your repaired database has been downloaded.");
}

TEST_F(EndToEnd, ACodeWithALineBreakIsRefusedBeforeAnythingIsSent) {
    // An FTP command ends at CR LF, so the text after the break would reach the server as a
    // command of its own.
    window->edtRepairCode->setText("CODE\r\nDELE x");
    // A single answer is enough, because the refusal comes before the question whether to
    // download.
    watcher->Answer(QMessageBox::Ok);
    window->btnDownload->click();

    ASSERT_EQ(watcher->Boxes().size(), 1u);
    EXPECT_EQ(LastBox().icon, QMessageBox::Critical);
    EXPECT_TRUE(LastBox().text.contains("Repair Code"));
    // USER opens the login, so a count of 0 means that the peer was not even asked to log in.
    EXPECT_EQ(peer.CountCommands("USER"), 0);
}

TEST_F(EndToEnd, AMissingSupportFileGivesABoxAndSendsNothing) {
    // Removed while the window is already open; the box at the click shows that the settings are
    // read for each download and not kept from the start.
    fs::remove(home.Home.ProductFolder() / "Callbook5Support.ini");
    PutOnServer("CODE", RoutingArchive);
    Download("CODE");

    ASSERT_EQ(watcher->Boxes().size(), 2u);
    EXPECT_EQ(LastBox().icon, QMessageBox::Critical);
    EXPECT_TRUE(LastBox().text.startsWith("Unable to read the connection settings"));
    EXPECT_EQ(peer.CountCommands("USER"), 0);
    EXPECT_FALSE(window->btnInstall->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Whatever was logged, the password must not appear in it.
    for (const LogEntry& e : Log())
        EXPECT_EQ(e.Text.find(peer.Password()), std::string::npos);
}

TEST_F(EndToEnd, AFailedTransferGoesToTheErrorHandlerAfterClosing) {
    // A second peer that breaks off the data connection; the ini file written below points the
    // window to it instead of the fixture's peer.
    FtpPeer dropping(FtpPeer::Mode::DropData);
    std::string big(4 << 20, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>((i * 2654435761u) >> 11);
    MakeArchive(dropping.HomeFolder() / "CODE.zip", {{"Callbook.db", big, false, true}});
    home.Home.WriteIni("Callbook5Support.ini",
                       "[FTP]\nServer=" + cb5tools::EncipherValue(dropping.Host(), Key) +
                           "\nUserName=" + cb5tools::EncipherValue(dropping.UserName(), Key) +
                           "\nPassword=" + cb5tools::EncipherValue(dropping.Password(), Key) +
                           "\nKey=" + Key + "\nPort=" + std::to_string(dropping.Port()) + "\n");

    window->edtRepairCode->setText("CODE");
    watcher->Answer(QMessageBox::Yes);
    watcher->Answer(QMessageBox::Ignore); // "Continue" in the unexpected-error dialog
    // A real click goes through the application's event dispatch, where unexpected errors end up.
    QTest::mouseClick(window->btnDownload, Qt::LeftButton);

    ASSERT_EQ(watcher->Boxes().size(), 2u);
    EXPECT_EQ(Text(LastBox().title), "Fetchvault");
    // The label stays at the step in which the transfer broke off.
    EXPECT_EQ(Status(), "Downloading repaired database.....");
    // The connection is closed, the cursor restored and the busy mark cleared although the error
    // leaves the download routine.
    EXPECT_FALSE(window->FTP.Active());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(window->btnInstall->isEnabled());
    // The file name is set even though the transfer failed; it is the disabled Install button that
    // keeps the incomplete file from being used.
    EXPECT_EQ(window->FDownloadedFilename, window->FTempFolder + "/CODE.zip");
    EXPECT_FALSE(window->Busy());
}

} // namespace
