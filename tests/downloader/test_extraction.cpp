// Extraction of the repaired archive into the temporary folder, without a window.

#include "ArchiveMaker.h"
#include "Extraction.h"
#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

namespace fs = std::filesystem;
using cb5test::MakeArchive;
using cb5test::ReadFileBytes;
using cb5test::TreeOf;
using cb5test::WriteFileBytes;

namespace {

// The members are initialised in the order of their declaration, and the three paths are built
// from home, so home has to stay first.
class ExtractionTest : public ::testing::Test {
protected:
    cb5test::ScratchHome home;
    // The folder around the extraction folder. An entry such as ../escaped.db would land here, so
    // listing this tree shows an escape as well as a file written inside tempfolder.
    fs::path outside = home.Root() / "outside";
    fs::path base = outside / "tempfolder";
    // The archive lies in the folder it is extracted into, so CODE.zip appears in the tree
    // listings below even when nothing was extracted.
    fs::path archive = base / "CODE.zip";

    void SetUp() override { fs::create_directories(base); }

    cb5::TExtractResult Extract() {
        return cb5::ExtractArchive(archive.string(), base.string(), [] {});
    }
};

TEST_F(ExtractionTest, RecreatesFoldersAndOverwritesFiles) {
    // 3 MiB and 17 bytes, so the last block is a short one whatever power of two from 32 bytes up
    // the reader works with.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    MakeArchive(archive, {{"Callbook.db", big},
                          {"DBConfig.config", "<config/>"},
                          {"sub/inner.db", "inner"},
                          {"win\\style.db", "backslash"},
                          {"empty/", ""}});
    // Callbook.db exists before the extraction, with other and shorter contents, so success needs
    // an overwrite and not merely a creation.
    WriteFileBytes(base / "Callbook.db", "old contents that are longer than nothing");

    const cb5::TExtractResult result = Extract();

    ASSERT_EQ(result.Code, 0) << result.ErrMessage;
    EXPECT_EQ(ReadFileBytes(base / "Callbook.db"), big);
    EXPECT_EQ(ReadFileBytes(base / "DBConfig.config"), "<config/>");
    EXPECT_EQ(ReadFileBytes(base / "sub" / "inner.db"), "inner");
    EXPECT_EQ(ReadFileBytes(base / "win" / "style.db"), "backslash");
    EXPECT_TRUE(fs::is_directory(base / "empty"));
    // The whole tree is compared, so a stray temporary file would fail the test too. The order is
    // by byte value: CODE.zip precedes Callbook.db because O sorts before a.
    EXPECT_EQ(TreeOf(base), (std::vector<std::string>{"CODE.zip", "Callbook.db", "DBConfig.config", "empty",
                                                      "sub", "sub/inner.db", "win", "win/style.db"}));
}

// The label becomes part of the test's name, where GoogleTest accepts letters, digits and
// underscores but no spaces or dots.
struct UnsafeCase {
    const char* label;
    cb5test::ZipEntry entry;
};

// GoogleTest finds this overload through the argument's namespace and prints the label in place of
// the raw bytes of the struct.
void PrintTo(const UnsafeCase& c, std::ostream* os) {
    *os << c.label;
}

class UnsafeEntryTest : public ExtractionTest, public ::testing::WithParamInterface<UnsafeCase> {};

TEST_P(UnsafeEntryTest, RefusesTheArchiveAndWritesNothing) {
    // The safe entry comes first: a refused archive must not even write that one.
    MakeArchive(archive, {{"first.db", "first"}, GetParam().entry, {"last.db", "last"}});

    const cb5::TExtractResult result = Extract();

    EXPECT_EQ(result.Code, cb5::exUnsafe);
    EXPECT_FALSE(result.ErrMessage.empty());
    // Listed from outside, not from base: this catches both a first.db that was written before the
    // refusal and an escaped.db next to tempfolder.
    EXPECT_EQ(TreeOf(outside), (std::vector<std::string>{"tempfolder", "tempfolder/CODE.zip"}));
}

// nestedParent goes down one level and up two, ending one above the extraction folder, so looking
// at the start of a name is not enough. driveRelative has a colon but no separator after it. For
// symlink, the third field marks a link and the data is its destination.
INSTANTIATE_TEST_SUITE_P(Entries, UnsafeEntryTest,
                         ::testing::Values(UnsafeCase{"parent", {"../escaped.db", "x"}},
                                           UnsafeCase{"nestedParent", {"sub/../../escaped.db", "x"}},
                                           UnsafeCase{"backslashParent", {"..\\escaped.db", "x"}},
                                           UnsafeCase{"absolute", {"/tmp/escaped.db", "x"}},
                                           UnsafeCase{"absoluteBackslash", {"\\escaped.db", "x"}},
                                           UnsafeCase{"driveLetter", {"C:\\escaped.db", "x"}},
                                           UnsafeCase{"driveRelative", {"c:escaped.db", "x"}},
                                           UnsafeCase{"symlink", {"link.db", "/etc/passwd", true}}),
                         [](const auto& info) { return std::string(info.param.label); });

// Two dots are refused as a whole path component, not as a part of a name, and a leading ./ is
// dropped: ./here.db becomes here.db.
TEST_F(ExtractionTest, DotsInsideANameAreAllowed) {
    MakeArchive(archive, {{"Callbook..db", "a"}, {"./here.db", "b"}});
    const cb5::TExtractResult result = Extract();
    ASSERT_EQ(result.Code, 0) << result.ErrMessage;
    EXPECT_EQ(ReadFileBytes(base / "Callbook..db"), "a");
    EXPECT_EQ(ReadFileBytes(base / "here.db"), "b");
}

TEST_F(ExtractionTest, MissingEmptyAndDamagedArchivesFail) {
    // SetUp makes the folder but no archive, so this first call meets a missing file. The order
    // matters, as the later steps put a file at the same path.
    EXPECT_EQ(Extract().Code, cb5::exOpen);

    // libzip writes no file for an archive without entries; an empty central directory is 22 bytes.
    WriteFileBytes(archive, std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    // The 4 signature bytes and 18 zeros form a valid end record with an entry count of zero. The
    // archive therefore opens, and the result is exEmpty rather than exOpen.
    EXPECT_EQ(Extract().Code, cb5::exEmpty);

    WriteFileBytes(archive, "this is not a zip archive at all, only text");
    const cb5::TExtractResult garbage = Extract();
    EXPECT_EQ(garbage.Code, cb5::exOpen);
    EXPECT_FALSE(garbage.ErrMessage.empty());
}

TEST_F(ExtractionTest, DamagedEntryDataFailsAndLeavesNoPartialFile) {
    // The name Callbook.db has 11 characters and so ends at offset 30 + 11 = 41. The flipped bytes
    // 60 to 69 lie beyond it, and the run of one letter still deflates to more bytes than that.
    const std::string data(200000, 'q');
    MakeArchive(archive, {{"Callbook.db", data}});
    std::string bytes = ReadFileBytes(archive);
    // Flip bytes inside the compressed data, past the 30-byte local header and the name.
    for (size_t i = 60; i < 70 && i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFileBytes(archive, bytes);

    const cb5::TExtractResult result = Extract();

    // Any failure code passes here, because the damage may show while inflating or later as a
    // wrong checksum.
    EXPECT_NE(result.Code, 0);
    EXPECT_EQ(TreeOf(base), (std::vector<std::string>{"CODE.zip"}));
}

// Many entries of different sizes and methods, in folders, one name met twice.
std::vector<cb5test::ZipEntry> ManyEntries(int count) {
    std::vector<cb5test::ZipEntry> entries;
    for (int i = 0; i < count; ++i) {
        // Sizes go from nothing to about 240 KB: i = 0 gives 0 bytes, i = 6 gives 6 * 40000 + 6 =
        // 240006, and i = 7 starts again with 7.
        std::string data(static_cast<size_t>(i % 7) * 40000 + static_cast<size_t>(i), 'a' + i % 26);
        // Changing each 97th byte breaks up the run of one letter, so that a block written at the
        // wrong place shows up in the comparison.
        for (size_t at = 0; at < data.size(); at += 97)
            data[at] = static_cast<char>(i * 31 + at);
        // Multiples of three go into one of four folders: i = 9 becomes sub1/t9.db, while i = 10
        // becomes t10.db at the top. The last field stores odd entries without compression, so
        // both ways of reading are used.
        entries.push_back(
            {(i % 3 ? "" : "sub" + std::to_string(i % 4) + "/") + "t" + std::to_string(i) + ".db", data,
             false, i % 2 == 1});
    }
    return entries;
}

TEST_F(ExtractionTest, ManyEntriesOnManyWorkersMatchTheArchive) {
    std::vector<cb5test::ZipEntry> entries = ManyEntries(120);
    // Two entries for one file: the later one is what writing them in turn leaves.
    entries.push_back({"./t5.db", "the later one"});
    MakeArchive(archive, entries);
    std::map<std::string, std::string> expected;
    // A leading ./ is cut off, so ./t5.db and t5.db share one key, and the later assignment
    // replaces the earlier one just as the later entry has to win on disk.
    for (const auto& entry : entries)
        expected[entry.Name.substr(entry.Name.rfind("./", 0) == 0 ? 2 : 0)] = entry.Data;
    // Checks the test's own setup: 5 is no multiple of three, so t5.db lies at the top and really
    // collides with the added entry.
    ASSERT_EQ(expected["t5.db"], "the later one");
    for (unsigned workers : {1u, 8u}) {
        // The second round runs over the files of the first. Without sub0 it has to create that
        // folder again while it overwrites the files elsewhere.
        fs::remove_all(base / "sub0");
        const cb5::TExtractResult result = cb5::ExtractArchive(
            archive.string(), base.string(), [] {}, workers);
        ASSERT_EQ(result.Code, 0) << result.ErrMessage;
        // EXPECT_TRUE on the comparison keeps a failure from printing contents of up to 240 KB.
        for (const auto& [name, data] : expected)
            EXPECT_TRUE(ReadFileBytes(base / name) == data) << name << " with " << workers << " workers";
        // 121 entries give 120 names, so the tree has 120 + 1 + 4 = 125 items. A leftover
        // temporary file would raise the number.
        EXPECT_EQ(TreeOf(base).size(), expected.size() + 1 + 4) << "the files, the archive and four folders";
    }
}

TEST_F(ExtractionTest, AnUnsafeEntryDeepInALargeArchiveWritesNothing) {
    for (const cb5test::ZipEntry& unsafe : {cb5test::ZipEntry{"sub/../../escaped.db", "x"},
                                            cb5test::ZipEntry{"link.db", "/etc/passwd", true}}) {
        std::vector<cb5test::ZipEntry> entries = ManyEntries(200);
        // 150 good entries come before the bad one, so the names have to be checked through to the
        // end before the first file is written.
        entries.insert(entries.begin() + 150, unsafe);
        MakeArchive(archive, entries);
        const cb5::TExtractResult result = Extract();
        EXPECT_EQ(result.Code, cb5::exUnsafe) << unsafe.Name;
        EXPECT_NE(result.ErrMessage.find(unsafe.Name), std::string::npos) << result.ErrMessage;
        EXPECT_EQ(TreeOf(outside), (std::vector<std::string>{"tempfolder", "tempfolder/CODE.zip"}));
    }
}

TEST_F(ExtractionTest, OneDamagedEntryAmongManyFailsWithItsMessage) {
    std::vector<cb5test::ZipEntry> entries = ManyEntries(60);
    entries.insert(entries.begin() + 40, {"damaged.db", std::string(300000, 'q')});
    MakeArchive(archive, entries);
    std::string bytes = ReadFileBytes(archive);
    // The first occurrence of the name is its local header; its data follows the name.
    const size_t at = bytes.find("damaged.db") + 10;
    // The name has 10 characters, so at is the offset just after it. Ten bytes are changed from
    // two further on, and XOR with a nonzero value alters every one of them.
    for (size_t i = at + 2; i < at + 12; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFileBytes(archive, bytes);

    const cb5::TExtractResult result = cb5::ExtractArchive(
        archive.string(), base.string(), [] {}, 8);

    EXPECT_EQ(result.Code, cb5::exRead);
    EXPECT_NE(result.ErrMessage.find("damaged.db"), std::string::npos) << result.ErrMessage;
    // Nothing is asked about the other 60 files: with eight workers, which of them were finished
    // before the failure depends on timing.
    EXPECT_FALSE(fs::exists(base / "damaged.db"));
}

// Record-like text: many deflate blocks, long and short matches, literals between them.
std::string Records(size_t size) {
    std::string data;
    // The fixed start value makes the text repeatable: two calls with the same size return the
    // same bytes, which the test below relies on.
    uint32_t state = 12345;
    while (data.size() < size) {
        state = state * 1103515245u + 12345u;
        // The first record is "0|DL3389|m|QSL via bureau": its offset, the top 12 bits of state (0
        // to 4095), and one character picked from the first 20 of the literal.
        data += std::to_string(data.size()) + "|DL" + std::to_string(state >> 20) + "|" +
                "CW SSB FT8 RTTY 20m 40m 80m "[(state >> 8) % 20] + "|QSL via bureau\r\n";
    }
    // The loop stops after a whole record and so may overshoot; the cut gives exactly the size
    // asked for.
    data.resize(size);
    return data;
}

TEST_F(ExtractionTest, ALargeEntryOfManyBlocksIsInflatedWhole) {
    // Larger than the writer's two buffers, so that inflating and writing overlap; an odd size.
    const std::string large = Records((5 << 20) + 4321);
    MakeArchive(archive, {{"Callbook.db", large}, {"small.db", Records(777)}});
    for (unsigned workers : {1u, 4u}) {
        const cb5::TExtractResult result = cb5::ExtractArchive(
            archive.string(), base.string(), [] {}, workers);
        ASSERT_EQ(result.Code, 0) << result.ErrMessage;
        EXPECT_TRUE(ReadFileBytes(base / "Callbook.db") == large) << workers << " workers";
        EXPECT_EQ(ReadFileBytes(base / "small.db"), Records(777));
    }
}

// The CRC-32 that both headers of the first entry give, changed; the data itself is intact.
void ChangeStoredCrc(const fs::path& path) {
    std::string bytes = ReadFileBytes(path);
    // The field lies 14 bytes into the local header and 16 into the central one. Both get the same
    // change, so the headers still agree and the error can come only from comparing with the data.
    for (const auto& [signature, at] :
         {std::pair{std::string("PK\x03\x04", 4), 14}, std::pair{std::string("PK\x01\x02", 4), 16}}) {
        const size_t header = bytes.find(signature);
        // A failed ASSERT returns from this helper alone; the calling test goes on.
        ASSERT_NE(header, std::string::npos);
        bytes[header + at] = static_cast<char>(bytes[header + at] ^ 0x01);
    }
    WriteFileBytes(path, bytes);
}

TEST_F(ExtractionTest, AWrongCrcFailsTheEntry) {
    // Stored and deflated entries are both tried, since a stored one has no inflating step that
    // could notice an error.
    for (const bool store : {false, true}) {
        MakeArchive(archive, {{"Callbook.db", Records(3 << 20), false, store}});
        ChangeStoredCrc(archive);
        const cb5::TExtractResult result = Extract();
        EXPECT_EQ(result.Code, cb5::exRead) << result.ErrMessage;
        EXPECT_FALSE(fs::exists(base / "Callbook.db")) << (store ? "stored" : "deflated");
    }
}

TEST_F(ExtractionTest, AnEntryNamedLikeTheArchiveLeavesWhatExtractingInTurnLeaves) {
    // The entry CODE.zip replaces the downloaded archive in the folder while the other entries are
    // still being read from it; the inner archive's own files must not be read in their place.
    std::vector<cb5test::ZipEntry> inner, outer;
    for (int i = 0; i < 60; ++i)
        inner.push_back({"f" + std::to_string(i) + ".db", "inner " + std::to_string(i)});
    const fs::path innerArchive = home.Root() / "inner.zip";
    MakeArchive(innerArchive, inner);
    outer.push_back({"CODE.zip", ReadFileBytes(innerArchive)});
    // Entries large enough that workers started after CODE.zip was written still find work.
    for (const cb5test::ZipEntry& entry : ManyEntries(60))
        outer.push_back(
            {"f" + entry.Name.substr(entry.Name.rfind('/') + 1), entry.Data + std::string(100000, 'x')});

    // The archive is built outside base because each run empties that folder.
    const fs::path made = home.Root() / "outer.zip";
    MakeArchive(made, outer);
    // Whether a worker opens the archive before or after CODE.zip is replaced depends on timing,
    // so the case is repeated.
    for (int run = 0; run < 40; ++run) {
        fs::remove_all(base);
        fs::create_directories(base);
        fs::copy_file(made, archive);
        // 61 workers for 61 entries: the 60 large ones and CODE.zip itself.
        const cb5::TExtractResult result = cb5::ExtractArchive(
            archive.string(), base.string(), [] {}, 61);
        ASSERT_EQ(result.Code, 0) << "run " << run << ": " << result.ErrMessage;
        // The check includes CODE.zip, which has to end up with the bytes of the inner archive.
        for (const auto& entry : outer)
            ASSERT_TRUE(ReadFileBytes(base / entry.Name) == entry.Data) << entry.Name << " in run " << run;
    }
}

} // namespace
