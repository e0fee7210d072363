// The database archive: its name, what it packs, and the compress step of the wizard.

#include "WizardTestSupport.h"

#include "DatabaseArchive.h"
#include "ServiceManagement.h"
#include "ServiceStandIn.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include <gtest/gtest.h>
#include <zip.h>
#include <zlib.h>

#include <map>
#include <random>
#include <thread>

#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace cb5test;
namespace fs = std::filesystem;

namespace {

// Entry name -> contents, read with libzip independently of the writer; AMethods gets each entry's
// compression method.
std::map<std::string, std::string> ReadArchive(const fs::path& path,
                                               std::map<std::string, int>* AMethods = nullptr) {
    std::map<std::string, std::string> entries;
    int error = 0;
    // ZIP_CHECKCONS adds libzip's consistency checks to the open, so a malformed archive is
    // reported here and comes back as an empty map.
    zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!za) {
        ADD_FAILURE() << "cannot open " << path << ": " << error;
        return entries;
    }
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st);
        if (AMethods)
            (*AMethods)[st.name] = st.comp_method;
        std::string data(st.size, '\0');
        zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(i), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        // A repeated name would overwrite the earlier entry, so this map cannot show duplicates;
        // NamesInOrder can.
        entries[st.name] = data;
    }
    zip_close(za);
    return entries;
}

// Bytes that deflate cannot shrink, the same for a given seed.
std::string RandomBytes(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator());
    return bytes;
}

// Record-like text that deflate shrinks well.
std::string Records(size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string text;
    while (text.size() < count)
        text += std::to_string(generator() % 100000) + "|Smith|Front Desk|2021-11-20|" +
                std::to_string(generator() % 1000) + "\n";
    // The loop overshoots by up to one line; cutting the last record makes the length exactly
    // count.
    text.resize(count);
    return text;
}

// The name a source file is expected to have in the archive. ArchiveName.StoredEntriesDropTheRoot
// checks the mapping against literal paths, so the other tests can build their expectations on it.
std::string Stored(const fs::path& p) {
    return cb5::StoredEntryName(p.string());
}

// Lists whatever lies directly in the folder, not just zip files, so leftover partial files show
// up too. A missing folder, or a file in its place, sets ec and gives an empty list. The order is
// whatever the file system returns.
std::vector<fs::path> ArchivesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path());
    return found;
}

// Each test starts from a fresh scratch home with files that belong in the archive and files that
// do not: the hidden one and the one in a subfolder, both containing "no", must stay out.
class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        Env.WriteServerIni();
        Env.Home.WriteIni("Sendvault.ini", "[UserDetails]\nName=Front Desk\nEmail=desk@example.org\n");
        WriteFileBytes(Env.ConfigFolder() / "DBConfig.config", "config");
        WriteFileBytes(Env.ConfigFolder() / ".hidden", "no");
        fs::create_directories(Env.ConfigFolder() / "sub");
        WriteFileBytes(Env.ConfigFolder() / "sub" / "deep.dat", "no");
        WriteFileBytes(Env.DataFolder() / "Callbook.db", std::string(100000, 'd'));
        WriteFileBytes(Env.DataFolder() / "Callbook.log", "log");
        WriteFileBytes(Env.BackupFolder() / "Monday.backup", "monday");
        WriteFileBytes(Env.BackupFolder() / "Tuesday.backup", "tuesday");
    }

    // Joins the log files in directory order, so comparing positions in the result says something
    // about time only within one file.
    std::string Log() const {
        std::string all;
        for (const auto& f : ArchivesIn(Env.Home.ProductFolder() / "ServerLogs"))
            all += ReadFileBytes(f);
        return all;
    }

    // The wizard on its compress page, its timers stopped so the test runs the step itself.
    std::unique_ptr<TfrmMain> OnCompressPage() {
        auto w = Env.MakeWindow();
        // With backups switched off, two clicks on Next lead to the compress page; the check below
        // fails if another page comes between.
        w->chkIncludeBackups->setChecked(false);
        w->btnNext->click();
        w->btnNext->click();
        EXPECT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
        w->CompressTimer->stop();
        return w;
    }

    // A stopped dummy server lingers a moment; the next wizard must not take it for a running server.
    void TearDown() override {
        // Runs after the test body's locals are gone, so a ServiceStandIn declared there has
        // already ended its dummies. The default 10 s of WaitUntil leaves ample room for the 300
        // ms or so that a dummy lingers.
        EXPECT_TRUE(WaitUntil([] { return !cb5::IsProcessRunning("callbook5server.exe"); }));
    }

    // As a fixture member it outlives the windows held in the test bodies, so a window is
    // destroyed before the scratch home it works on.
    WizardHome Env;
};

} // namespace

TEST(ArchiveName, NamePartIsConfinedToAPlainFileName) {
    const cb5::TLocalTime t{2021, 11, 20, 0, 30, 31, 0};
    EXPECT_EQ(cb5::ArchiveFileName("Example", t), "Example_CB5DB2021-11-20_00-30-31.zip");
    struct Case {
        std::string typed, confined;
    } cases[] = {
        {"Front Desk", "Front Desk"},        {"A\\B/C:D", "A_B_C_D"},
        {"a*b?c\"d<e>f|g", "a_b_c_d_e_f_g"}, {std::string("tab\there\x01"), "tab_here_"},
        {"Zoë's Café", "Zo_'s Caf_"},        {"ünïcødé Name", "_n_c_d_ Name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cb5::ConfineToFileName(c.typed), c.confined) << c.typed;
}

TEST(ArchiveName, StoredEntriesDropTheRoot) {
    EXPECT_EQ(cb5::StoredEntryName("/srv/db/Config/DBConfig.config"), "srv/db/Config/DBConfig.config");
    EXPECT_EQ(cb5::StoredEntryName("//srv/x"), "srv/x");
}

TEST_F(ArchiveTest, PacksTheFoldersFilesTheServerIniAndTheChosenBackups) {
    auto w = OnCompressPage();
    // The list is set directly, past the page that would fill it. Naming one backup twice must not
    // make the build fail, and Monday.backup, though in the folder, was not chosen and must stay
    // out.
    w->FBackupList = {"Tuesday.backup", "Tuesday.backup"};
    w->CompressDatabase();
    // The compress step has moved on to the upload page; stopping that page's timer before events
    // run again keeps it from firing during the checks.
    w->FTPTimer->stop();

    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabUpload);
    // rfind with position 0 can match only at the very start, so this is a "begins with" test; the
    // rest of the name depends on the clock.
    EXPECT_EQ(w->FZipFilename.rfind("Front Desk_CB5DB", 0), 0u) << w->FZipFilename;
    EXPECT_EQ(w->FZipPathAndFilename, (Env.ArchiveFolder() / w->FZipFilename).string());
    ASSERT_GT(w->FZipFileSize, 0);
    EXPECT_EQ(w->FZipFileSize, static_cast<int64_t>(fs::file_size(w->FZipPathAndFilename)));

    std::map<std::string, int> methods;
    const auto entries = ReadArchive(w->FZipPathAndFilename, &methods);
    // A few bytes grow when deflated, so they are stored.
    EXPECT_EQ(methods[Stored(Env.DataFolder() / "Callbook.db")], ZIP_CM_DEFLATE);
    EXPECT_EQ(methods[Stored(Env.DataFolder() / "Callbook.log")], ZIP_CM_STORE);
    const std::map<std::string, std::string> expected{
        {Stored(Env.ConfigFolder() / "DBConfig.config"), "config"},
        {Stored(Env.DataFolder() / "Callbook.db"), std::string(100000, 'd')},
        {Stored(Env.DataFolder() / "Callbook.log"), "log"},
        {Stored(Env.Home.ProductFolder() / "Callbook5Server.ini"),
         ReadFileBytes(Env.Home.ProductFolder() / "Callbook5Server.ini")},
        {Stored(Env.BackupFolder() / "Tuesday.backup"), "tuesday"},
    };
    // Comparing whole maps catches surplus entries as well as missing ones: .hidden, sub/deep.dat
    // or Monday.backup in the archive would fail here.
    EXPECT_EQ(entries, expected);
    EXPECT_EQ(ArchivesIn(Env.ArchiveFolder()).size(), 1u) << "no partial file is left beside the archive";

    const std::string log = Log();
    const auto at = [&](const char* text) { return log.find(text); };
    // These must be asserted before the order is compared: npos is the largest size_t, so a
    // missing later message would satisfy EXPECT_LT.
    ASSERT_NE(at("Compressing database..."), std::string::npos) << log;
    ASSERT_NE(at("Including backups in upload."), std::string::npos) << log;
    ASSERT_NE(at("Database has been compressed."), std::string::npos) << log;
    EXPECT_LT(at("Compressing database..."), at("Including backups in upload."));
    EXPECT_LT(at("Including backups in upload."), at("Database has been compressed."));
    // overrideCursor() is null only when each override set has been restored, so this also catches
    // a busy cursor left behind.
    EXPECT_FALSE(QApplication::overrideCursor());
    EXPECT_FALSE(w->ProgressIndicator->isVisible());
}

TEST_F(ArchiveTest, WithoutBackupsNothingIsSaidOfThem) {
    auto w = OnCompressPage();
    // Changed after the earlier pages were passed: the archive's name follows the field as it is
    // now, while FUsername still holds the name that came from the ini file.
    w->edtName->setText("A\\B/C:D");
    w->CompressDatabase();
    w->FTPTimer->stop();
    EXPECT_EQ(w->FZipFilename.rfind("A_B_C_D_CB5DB", 0), 0u) << w->FZipFilename;
    EXPECT_EQ(w->FUsername, "Front Desk") << "the name as typed is kept for the notification";
    EXPECT_EQ(Log().find("Including backups in upload."), std::string::npos);
    EXPECT_EQ(ReadArchive(w->FZipPathAndFilename).count(Stored(Env.BackupFolder() / "Monday.backup")), 0u);
}

TEST_F(ArchiveTest, MissingBaseFolderStopsBeforeTheArchive) {
    auto w = OnCompressPage();
    // Removed once the wizard is already on the compress page, so it is the step itself that has
    // to notice.
    fs::remove_all(Env.ServerFolder());
    ModalWatcher watcher;
    // Queued before the step runs, because its message box blocks in a nested event loop until the
    // watcher presses Ok.
    watcher.Answer(QMessageBox::Ok);
    w->CompressDatabase();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text),
              "Unable to continue. The database was not found on this computer!");
    EXPECT_EQ(watcher.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
    EXPECT_FALSE(w->CompressTimer->isActive());
    EXPECT_TRUE(fs::is_directory(Env.ArchiveFolder())) << "the archive folder is made first";
    // ArchivesIn also returns nothing for a missing folder, so the is_directory check above is
    // what shows that the folder was made.
    EXPECT_TRUE(ArchivesIn(Env.ArchiveFolder()).empty());
    EXPECT_FALSE(w->FZipFilename.empty());
    EXPECT_NE(Log().find("Unable to continue. The database was not found on this computer!"),
              std::string::npos);
    EXPECT_FALSE(QApplication::overrideCursor());
}

TEST_F(ArchiveTest, UnwritableArchiveFolderGivesTheSizeMessage) {
    auto w = OnCompressPage();
    // A file where the archive folder belongs: nothing can be written there, even by root.
    fs::create_directories(Env.ArchiveFolder().parent_path());
    WriteFileBytes(Env.ArchiveFolder(), "in the way");
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ok);
    w->CompressDatabase();
    ASSERT_EQ(watcher.Boxes().size(), 1u);
    EXPECT_EQ(Text(watcher.Boxes()[0].text), "Unable to continue. The compressed file size is 0!");
    // The message speaks of 0, but the field holds -1 when no archive came about.
    EXPECT_EQ(w->FZipFileSize, -1);
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabCompress);
    EXPECT_FALSE(w->FTPTimer->isActive());
    EXPECT_NE(Log().find("Unable to continue. The compressed file size is 0!"), std::string::npos);
}

TEST_F(ArchiveTest, AnUnreadableSourceLeavesNoArchive) {
    // A folder in place of a chosen file cannot be read as a file: the writer must fail whole.
    const std::vector<std::string> files{(Env.DataFolder() / "Callbook.db").string(),
                                         Env.ConfigFolder().string()};
    // A folder of its own, so that anything the failed write leaves, under whatever name, is seen
    // by ArchivesIn. It is made beforehand so that the failure comes from the source and not from
    // a missing target folder.
    const fs::path target = Env.Home.Root() / "out" / "x.zip";
    fs::create_directories(target.parent_path());
    EXPECT_THROW(cb5::WriteArchive(target.string(), files, [] {}), cb5::Exception);
    EXPECT_TRUE(ArchivesIn(target.parent_path()).empty());
}

namespace {

// Whether the build's temporary file is in AFolder: the archive is being written.
bool Writing(const fs::path& AFolder) {
    for (const auto& file : ArchivesIn(AFolder))
        if (file.filename().string().rfind(".sv", 0) == 0)
            return true;
    return false;
}

} // namespace

TEST_F(ArchiveTest, WriterPumpsWhileTheLargeEntryIsWritten) {
    const fs::path big = Env.DataFolder() / "big.db", out = Env.Home.Root() / "out";
    fs::create_directories(out);
    WriteFileBytes(big, Records(48 << 20, 5));
    int pumps = 0, pumpsWhileWriting = 0;
    const auto caller = std::this_thread::get_id();
    bool pumpedElsewhere = false;
    cb5::WriteArchive((out / "big.zip").string(), {big.string()},
                      [&] {
                          ++pumps;
                          pumpsWhileWriting += Writing(out);
                          pumpedElsewhere |= std::this_thread::get_id() != caller;
                      },
                      2);
    EXPECT_GE(pumpsWhileWriting, 3) << pumps << " pumps in all";
    EXPECT_FALSE(pumpedElsewhere);
    EXPECT_TRUE(ReadArchive(out / "big.zip").begin()->second == ReadFileBytes(big));
    EXPECT_EQ(ArchivesIn(out).size(), 1u);
}

// A fault while the large entry is written, from the window's pump: the source cut short, or the
// pump itself raising. Either leaves neither an archive nor a temporary file, and the error that
// comes out is the one that happened.
TEST_F(ArchiveTest, AFaultInTheMiddleOfALargeEntryLeavesNothing) {
    struct PumpFault : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const fs::path big = Env.DataFolder() / "big.db", out = Env.Home.Root() / "out";
    fs::create_directories(out);
    for (const bool cutSource : {true, false}) {
        SCOPED_TRACE(cutSource ? "source cut short" : "pump raises");
        WriteFileBytes(big, Records(48 << 20, 6));
        bool faulted = false;
        const auto pump = [&] {
            if (faulted || !Writing(out))
                return;
            faulted = true;
            if (!cutSource)
                throw PumpFault("pump");
            fs::resize_file(big, 1 << 20);
        };
        try {
            cb5::WriteArchive((out / "big.zip").string(), {big.string()}, pump, 2);
            ADD_FAILURE() << "the build went through; faulted: " << faulted;
        } catch (const cb5::Exception& e) {
            EXPECT_TRUE(cutSource) << e.what();
            EXPECT_NE(std::string(e.what()).find(big.string()), std::string::npos) << e.what();
        } catch (const PumpFault&) {
            EXPECT_FALSE(cutSource);
        }
        EXPECT_TRUE(ArchivesIn(out).empty());
    }
}

// A name part as long as a file name allows once the time and ".zip" are added.
TEST(ArchiveName, TheLongestNameIsWritten) {
    cb5test::ScratchHome home;
    const fs::path out = home.Root() / "out";
    fs::create_directories(out);
    WriteFileBytes(home.Root() / "t.db", Records(100000, 1));
    const std::string name = cb5::ArchiveFileName(std::string(220, 'n'), {2021, 11, 20, 0, 30, 31, 0});
    ASSERT_EQ(name.size(), 249u);
    cb5::WriteArchive((out / name).string(), {(home.Root() / "t.db").string()}, [] {});
    EXPECT_EQ(ArchivesIn(out), std::vector<fs::path>{out / name});
}

#ifndef _WIN32
namespace {

// Makes AFolder read-only for this process, root included: a read-only bind mount in a mount
// namespace of the process's own (the worker threads started later share it).
bool MakeReadOnly(const fs::path& AFolder) {
    fs::permissions(AFolder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                 fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
    if (geteuid() != 0)
        return true;
    const std::string folder = AFolder.string();
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
           mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}

} // namespace

TEST_F(ArchiveTest, AReadOnlyArchiveFolderIsNamedInTheReason) {
    const fs::path out = Env.Home.Root() / "out";
    fs::create_directories(out);
    ASSERT_TRUE(MakeReadOnly(out)) << std::strerror(errno);
    const std::string source = (Env.DataFolder() / "Callbook.db").string(), target = (out / "x.zip").string();
    try {
        cb5::WriteArchive(target, {source}, [] {});
        ADD_FAILURE() << "an archive was written into a read-only folder";
    } catch (const cb5::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("\"" + target + "\""), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find(source), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ArchivesIn(out).empty());
}
#endif

#ifndef _WIN32
TEST_F(ArchiveTest, ServiceIsStartedAgainOnlyWhenTheWizardStoppedIt) {
    ServiceStandIn manager;
    manager.Install("Callbook 5 Server");
    manager.Start("Callbook 5 Server");

    auto w = OnCompressPage();
    EXPECT_TRUE(w->FServiceWasRunning);
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRunning("Callbook 5 Server"); }));
    w->CompressDatabase();
    w->FTPTimer->stop();
    EXPECT_EQ(w->WizardPages->currentWidget(), w->tabUpload);
    EXPECT_TRUE(WaitUntil([&] { return manager.IsRunning("Callbook 5 Server"); }));

    // A second wizard that finds the server stopped starts nothing.
    manager.Stop("Callbook 5 Server");
    manager.ClearCalls();
    auto second = OnCompressPage();
    EXPECT_FALSE(second->FServiceWasRunning);
    second->CompressDatabase();
    second->FTPTimer->stop();
    EXPECT_EQ(second->WizardPages->currentWidget(), second->tabUpload);
    for (const auto& call : manager.Calls())
        EXPECT_TRUE(call.empty() || call[0] != "start") << "unexpected start";
    EXPECT_FALSE(manager.IsRunning("Callbook 5 Server"));
}

TEST_F(ArchiveTest, FailedCompressLeavesTheServiceStopped) {
    ServiceStandIn manager;
    manager.Install("Callbook 5 Server");
    manager.Start("Callbook 5 Server");
    auto w = OnCompressPage();
    ASSERT_TRUE(WaitUntil([&] { return !manager.IsRunning("Callbook 5 Server"); }));
    // Taken away after the service has stopped, so the step fails at a moment when the wizard
    // would still owe the service a restart.
    fs::remove_all(Env.ServerFolder());
    ModalWatcher watcher;
    watcher.Answer(QMessageBox::Ok);
    w->CompressDatabase();
    EXPECT_EQ(watcher.Boxes().size(), 1u);
    // A start takes a moment to show as a running process; checking at once could pass although
    // one had been requested.
    Spin(300);
    EXPECT_FALSE(manager.IsRunning("Callbook 5 Server"));
}
#endif

TEST_F(ArchiveTest, CompressPageTimerRunsTheStepOnceAndMovesOn) {
    // Uses MakeWindow rather than OnCompressPage, which would stop the very timer this test is
    // about.
    auto w = Env.MakeWindow();
    w->chkIncludeBackups->setChecked(false);
    w->btnNext->click();
    w->btnNext->click();
    ASSERT_TRUE(w->CompressTimer->isActive());
    ASSERT_TRUE(WaitUntil([&] { return w->WizardPages->currentWidget() == w->tabUpload; }));
    w->FTPTimer->stop();
    EXPECT_FALSE(w->CompressTimer->isActive());
    // The archive's name carries the time to the second, so a later second run would normally
    // leave a second file here.
    EXPECT_EQ(ArchivesIn(Env.ArchiveFolder()).size(), 1u);
}

namespace {

// Entry names in the order the archive holds them.
std::vector<std::string> NamesInOrder(const fs::path& path) {
    // A list keeps order and repeats, which ReadArchive's map loses. An archive that cannot be
    // opened gives an empty list, and that fails a comparison with the expected names.
    std::vector<std::string> names;
    int error = 0;
    zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
    if (!za)
        return names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        names.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    zip_close(za);
    return names;
}

// The compressed size of the entry AName.
zip_uint64_t CompressedSize(const fs::path& path, const std::string& AName) {
    int error = 0;
    zip_t* za = zip_open(path.string().c_str(), ZIP_RDONLY, &error);
    zip_stat_t st{};
    if (!za || zip_stat(za, AName.c_str(), 0, &st) != 0)
        ADD_FAILURE() << "no entry " << AName << " in " << path;
    if (za)
        zip_close(za);
    return st.comp_size;
}

// ABytes deflated at level 6 in one stream by one thread.
size_t OneStreamSize(const std::string& ABytes) {
    uLongf size = compressBound(static_cast<uLong>(ABytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(ABytes.data()),
              static_cast<uLong>(ABytes.size()), 6);
    return size;
}

} // namespace

TEST(ParallelArchive, HoldsWhatOneThreadWrites) {
    cb5test::ScratchHome home;
    const fs::path db = home.Root() / "db";
    fs::create_directories(db);
    // Records, incompressible bytes (one with a compressible tail past the sample), empty and tiny files.
    std::map<std::string, std::string> contents;
    std::map<std::string, int> wanted;
    std::vector<std::string> files;
    for (int i = 0; i < 40; ++i) {
        const fs::path file = db / ("table" + std::to_string(i) + ".db");
        std::string data;
        int method = ZIP_CM_DEFLATE;
        switch (i % 5) {
        case 0:
            data = Records(300000 + i * 1000, i);
            break;
        case 1:
            data = RandomBytes(200000 + i, i), method = ZIP_CM_STORE;
            break;
        case 2:
            data = RandomBytes(64 * 1024, i) + Records(200000, i), method = ZIP_CM_STORE;
            break;
        case 3:
            data = Records(5000, i);
            break;
        case 4:
            data = i == 4 ? "" : "x", method = ZIP_CM_STORE;
            break;
        }
        WriteFileBytes(file, data);
        files.push_back(file.string());
        contents[Stored(file)] = data;
        wanted[Stored(file)] = method;
    }
    // Entries of many blocks: records throughout, and records around a stretch that deflate cannot
    // shrink.
    for (const auto& [name, data] :
         {std::pair<std::string, std::string>{"large.db", Records(3 << 20, 99)},
          {"mixed.db", Records(1 << 20, 98) + RandomBytes(700000, 98) + Records(900000, 97)}}) {
        WriteFileBytes(db / name, data);
        files.push_back((db / name).string());
        contents[Stored(db / name)] = data;
        wanted[Stored(db / name)] = ZIP_CM_DEFLATE;
    }
    std::vector<std::string> order;
    for (const auto& file : files)
        order.push_back(Stored(file));
    files.push_back(files[7]); // named twice, stored once

    const fs::path one = home.Root() / "one.zip", many = home.Root() / "many.zip";
    cb5::WriteArchive(
        one.string(), files, [] {}, 1);
    const auto caller = std::this_thread::get_id();
    bool pumpedElsewhere = false;
    cb5::WriteArchive(
        many.string(), files, [&] { pumpedElsewhere |= std::this_thread::get_id() != caller; }, 8);

    EXPECT_FALSE(pumpedElsewhere) << "only the calling thread may pump the window";
    EXPECT_TRUE(ReadFileBytes(one) == ReadFileBytes(many)) << "the archive must not depend on the workers";
    EXPECT_EQ(NamesInOrder(many), order);
    std::map<std::string, int> methods;
    EXPECT_TRUE(ReadArchive(many, &methods) == contents);
    EXPECT_EQ(methods, wanted);
    EXPECT_EQ(std::system(("unzip -tqq '" + many.string() + "'").c_str()), 0);
    // The cuts between the blocks cost next to nothing against one stream of the whole entry.
    EXPECT_LE(double(CompressedSize(many, Stored(db / "large.db"))),
              1.01 * double(OneStreamSize(contents[Stored(db / "large.db")])));
}

TEST(ParallelArchive, OneUnreadableSourceAmongManyLeavesNoArchive) {
    cb5test::ScratchHome home;
    const fs::path db = home.Root() / "db", out = home.Root() / "out";
    fs::create_directories(db / "folder.db");
    fs::create_directories(out);
    std::vector<std::string> files;
    for (int i = 0; i < 30; ++i) {
        WriteFileBytes(db / ("t" + std::to_string(i) + ".db"), Records(100000, i));
        files.push_back((db / ("t" + std::to_string(i) + ".db")).string());
    }
    // Index 15 puts the folder in the middle of 31 sources, with 15 good files on either side, so
    // there is finished or running work to clean up when it fails.
    files.insert(files.begin() + 15, (db / "folder.db").string());
    try {
        cb5::WriteArchive((out / "x.zip").string(), files, [] {}, 8);
        ADD_FAILURE() << "a folder in place of a file must fail the build";
    } catch (const cb5::Exception& e) {
        // The message has to name the source that failed, which is why the exception is caught
        // here instead of using EXPECT_THROW.
        EXPECT_NE(std::string(e.what()).find("folder.db"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ArchivesIn(out).empty()) << "neither the archive nor a worker's part is left";
}

#ifndef _WIN32
TEST(ParallelArchive, ManyCompressibleFilesFitTheOpenFileLimit) {
    cb5test::ScratchHome home;
    const fs::path db = home.Root() / "db", out = home.Root() / "out";
    fs::create_directories(db);
    fs::create_directories(out);
    // Below the number of files: the build must not hold a file open for each entry.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024)
        GTEST_SKIP() << "the hard limit leaves no room";
    rlimit low = saved;
    // Lowers just the soft limit and leaves the hard one, so the process may raise it again
    // without privileges: 400 files against 256 descriptors.
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<std::string> files;
    for (int i = 0; i < 400; ++i) {
        const fs::path file = db / ("t" + std::to_string(i) + ".db");
        WriteFileBytes(file, Records(2000, i));
        files.push_back(file.string());
    }
    EXPECT_NO_THROW(cb5::WriteArchive((out / "many.zip").string(), files, [] {}, 4));
    // The limit belongs to the whole process and would carry over to later tests. EXPECT_NO_THROW
    // above lets the test go on after a failure, so this line is still reached.
    setrlimit(RLIMIT_NOFILE, &saved);
    EXPECT_EQ(ReadArchive(out / "many.zip").size(), 400u);
}
#endif

TEST(ParallelArchive, NothingToPackIsSaidPlainlyAndLeavesNoArchive) {
    cb5test::ScratchHome home;
    const fs::path out = home.Root() / "out";
    fs::create_directories(out);
    try {
        cb5::WriteArchive((out / "x.zip").string(), {}, [] {});
        // ADD_FAILURE records the failure without throwing, so it does not end up in the catch
        // below.
        ADD_FAILURE() << "an archive without files was reported as written";
    } catch (const cb5::Exception& e) {
        EXPECT_NE(std::string(e.what()).find("no files"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(ArchivesIn(out).empty());
}
