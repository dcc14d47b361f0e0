/*
 * Tests ZipCleaner and the ZZArchive layer beneath it. They check which entry names count as
 * metadata, how cleanZipAtURL rewrites an archive in place, and which malformed archives it must
 * refuse unchanged. Each test builds an archive in a TemporaryDirectory, either with the zip or 7z
 * tools or byte by byte with buildStoredArchive, localRecord and withCentralDirectory. It then
 * calls cleanZipAtURL and checks the returned count, the names appended to the removed vector and
 * the Error it filled. Refusals are proven by comparing the file's bytes, and sometimes its inode
 * and the folder's entry count, before and after. Successful cleans are checked with Info-ZIP's
 * unzip through unzipNames and unzipTestPasses.
 */
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZZArchive.h"
#include "ZZError.h"
#include "ZZLittleEndian.h"
#include "ZZOldArchiveEntry.h"
#include "ZipCleaner.h"
#include "ZipFixtures.h"

TEST(ZipCleaner, ShouldRemoveItemLooksAtEveryComponent)
{
    // These cases show that a component matches when it begins with "__MACOSX", "._" or
    // ".DS_Store", so "__MACOSXnot" and ".DS_Store.bak" count, while "a._b" does not because its
    // "._" is not at the start.
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem("__MACOSX/a/b.txt"));
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem("x/._a.txt"));
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem("dir/.DS_Store"));
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem("._"));
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem("a//__MACOSXnot/b"));
    EXPECT_TRUE(ZipCleaner::shouldRemoveItem(".DS_Store.bak"));
    EXPECT_FALSE(ZipCleaner::shouldRemoveItem("a/DS_Store"));
    EXPECT_FALSE(ZipCleaner::shouldRemoveItem("a._b/c_.txt"));
    EXPECT_FALSE(ZipCleaner::shouldRemoveItem("MACOSX/file"));
    // An empty name has no component to match and is kept.
    EXPECT_FALSE(ZipCleaner::shouldRemoveItem(""));
}

TEST(ZipCleaner, RemovesMetadataEntriesAndReportsThem)
{
    TemporaryDirectory folder;
    makeFiles(folder.path(), {{"src/photo.jpg", std::string(40000, 'p')},
                              {"src/__MACOSX/._photo.jpg", "ad"},
                              {"src/docs/readme.txt", "read me"},
                              {"src/docs/._readme.txt", "ad"},
                              {"src/docs/.DS_Store", "ds"}});
    // zip -r also stores the directory entries "__MACOSX/" and "docs/". That makes seven entries,
    // of which "__MACOSX/", "__MACOSX/._photo.jpg", "docs/._readme.txt" and "docs/.DS_Store" are
    // metadata, hence the count of 4 below.
    ASSERT_EQ(runCommand(folder.path() + "/src", "zip -q -r ../t.zip photo.jpg __MACOSX docs").status, 0);
    std::vector<std::string> removed;
    Error error;
    const std::int64_t count = ZipCleaner().cleanZipAtURL(folder.file("t.zip"), &removed, &error);
    // An empty domain means no error was set.
    EXPECT_EQ(error.domain(), "");
    EXPECT_EQ(count, 4);
    EXPECT_EQ(removed.size(), 4u);
    EXPECT_NE(std::find(removed.begin(), removed.end(), "__MACOSX/"), removed.end());
    EXPECT_NE(std::find(removed.begin(), removed.end(), "docs/.DS_Store"), removed.end());
    EXPECT_TRUE(unzipTestPasses(folder.file("t.zip")));
    // The three kept entries stay in their original order, and the kept directory entry "docs/" is
    // not treated as metadata.
    EXPECT_EQ(unzipNames(folder.file("t.zip")), (std::vector<std::string>{"photo.jpg", "docs/", "docs/readme.txt"}));
}

TEST(ZipCleaner, ArchiveWithoutMetadataIsNotTouched)
{
    TemporaryDirectory folder;
    makeFiles(folder.path(), {{"a.txt", "alpha"}});
    // The archive comment added with -z must survive too, since the byte comparison below covers
    // it.
    ASSERT_EQ(runCommand(folder.path(), "echo 'kept comment' | zip -q -z t.zip a.txt").status, 0);
    struct stat before;
    ASSERT_EQ(::stat(folder.file("t.zip").c_str(), &before), 0);
    const Data bytes = readBytes(folder.file("t.zip"));
    std::vector<std::string> removed;
    Error error;
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(folder.file("t.zip"), &removed, &error), 0);
    EXPECT_TRUE(removed.empty());
    struct stat after;
    ASSERT_EQ(::stat(folder.file("t.zip").c_str(), &after), 0);
    // The same inode shows the file was not replaced by a rewritten copy, not just that its bytes
    // match.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(readBytes(folder.file("t.zip")), bytes);
}

TEST(ZipCleaner, UnreadableArchivesReportTheLayersError)
{
    TemporaryDirectory folder;
    std::vector<std::string> removed;
    Error error;
    // A missing file fails at open, and the count is 0 rather than negative.
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(folder.file("missing.zip"), &removed, &error), 0);
    EXPECT_EQ(error.domain(), ZZErrorDomain);
    EXPECT_EQ(error.code(), ZZOpenReadErrorCode);
    writeFile(folder.file("fake.zip"), "not a zip archive at all, just text");
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(folder.file("fake.zip"), &removed, &error), 0);
    // Plain text has no end of central directory record, so the failure moves to that layer, and
    // the file is left as it was.
    EXPECT_EQ(error.code(), ZZEndOfCentralDirectoryReadErrorCode);
    EXPECT_EQ(readFile(folder.file("fake.zip")), "not a zip archive at all, just text");
    EXPECT_TRUE(removed.empty());
}

TEST(ZipCleaner, NamesInAnotherEncodingAreJudgedByTheirBytes)
{
    TemporaryDirectory folder;
    // The byte 0xE9 is not valid UTF-8 on its own, so matching must work on the name's raw bytes.
    writeBytes(folder.file("latin.zip"), buildStoredArchive({{"caf\xE9/._menu", "ad"}, {"caf\xE9/menu", "menu"}}));
    std::vector<std::string> removed;
    Error error;
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(folder.file("latin.zip"), &removed, &error), 1);
    // The removed list reports the name converted to UTF-8, not the raw bytes stored in the
    // archive.
    EXPECT_EQ(removed, std::vector<std::string>{"caf\xC3\xA9/._menu"});
    EXPECT_EQ(unzipNames(folder.file("latin.zip")).size(), 1u);
    EXPECT_TRUE(unzipTestPasses(folder.file("latin.zip")));
}

TEST(ZipCleaner, ARewriteThatFailsReportsNothingRemoved)
{
    TemporaryDirectory folder;
    makeFiles(folder.path(), {{"a.txt", "alpha"}, {".DS_Store", "ds"}});
    ASSERT_EQ(runCommand(folder.path(), "zip -q t.zip a.txt .DS_Store").status, 0);
    // A second name for the archive: replacing one of them would split the file, so the rewrite is refused.
    ASSERT_EQ(::link(folder.file("t.zip").c_str(), folder.file("second.zip").c_str()), 0);
    const Data bytes = readBytes(folder.file("t.zip"));
    // Prefilled so the test shows that the cleaner only appends to the vector and leaves it
    // untouched when the rewrite fails.
    std::vector<std::string> removed{"earlier"};
    Error error;
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(folder.file("t.zip"), &removed, &error), 0);
    EXPECT_NE(error.domain(), "");
    EXPECT_EQ(removed, std::vector<std::string>{"earlier"});
    // Neither name's bytes change, so the refusal comes before anything is written.
    EXPECT_EQ(readBytes(folder.file("t.zip")), bytes);
}

TEST(ZipCleaner, TheRewriteStaysInTheFolderTheArchiveWasReadFrom)
{
    TemporaryDirectory folder;
    makeFiles(folder.path(), {{"in/a.txt", "alpha"}, {"in/.DS_Store", "ds"}, {"outside/a.txt", "other"}});
    ASSERT_EQ(runCommand(folder.path() + "/in", "zip -q t.zip a.txt .DS_Store").status, 0);
    ASSERT_EQ(runCommand(folder.path() + "/outside", "zip -q t.zip a.txt").status, 0);
    const Data outsideBytes = readBytes(folder.file("outside/t.zip"));
    Error error;
    // ZZArchive is used directly so the folder can be swapped between reading the archive and
    // rewriting it.
    auto archive = ZZArchive::archiveWithURL(folder.file("in/t.zip"), &error);
    ASSERT_TRUE(archive);
    // The archive's folder swapped for a link to another folder between the read and the rewrite.
    ASSERT_EQ(::rename(folder.file("in").c_str(), folder.file("moved").c_str()), 0);
    ASSERT_EQ(::symlink(folder.file("outside").c_str(), folder.file("in").c_str()), 0);
    // Keeps only a.txt, the first entry, which drops .DS_Store and forces a real rewrite.
    std::vector<std::shared_ptr<ZZArchiveEntry>> kept{archive->entries().front()};
    EXPECT_TRUE(archive->updateEntries(kept, &error)) << error.localizedDescription();
    // The rewrite must not follow the new link "in" to outside/t.zip. The result lands in the
    // folder now named "moved", where the archive was first read.
    EXPECT_EQ(readBytes(folder.file("outside/t.zip")), outsideBytes);
    EXPECT_EQ(unzipNames(folder.file("moved/t.zip")), std::vector<std::string>{"a.txt"});
}

namespace
{
// Counts the folder's own entries, not recursively. Tests use this to spot a temporary file left
// beside the archive.
std::size_t entriesIn(const std::string &folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder),
                                                  std::filesystem::directory_iterator()));
}

// Cleans with the size of any file this process writes capped: an archive that would be
// written out many times over then fails at once instead of filling the disk.
std::int64_t cleanWithWritesCapped(const std::string &path, std::vector<std::string> *removed, Error *error)
{
    struct rlimit previous;
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    // With SIGXFSZ ignored, a write past the limit fails with an error instead of killing the test
    // process.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit capped = previous;
    // 64 << 20 is 64 MiB, well above any honest rewrite here but far below the many-gigabyte
    // output an overlapping archive would produce.
    capped.rlim_cur = 64 << 20;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &capped), 0);
    const std::int64_t count = ZipCleaner().cleanZipAtURL(path, removed, error);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return count;
}
}

TEST(ZipCleaner, AnArchiveWhoseRecordsAllNameOneEntryIsRefusedAsItIs)
{
    // The published shape of an overlapping zip bomb: 20,000 central records naming one 4 MiB
    // local file, rewritten naively as 80 GB, and one "__MACOSX/" entry to clean.
    TemporaryDirectory folder;
    // 4 << 20 is 4,194,304 bytes of data for the single shared local file.
    const std::string payload(4 << 20, 'p');
    Data local = localRecord("payload.bin", payload);
    // The companion's local file starts right after the payload's, and its central record points
    // there.
    const auto companionOffset = static_cast<std::uint32_t>(local.size());
    const Data companion = localRecord("__MACOSX/._payload.bin", "apple double");
    local.insert(local.end(), companion.begin(), companion.end());
    // All 20,000 records point at offset 0 with the payload's size. The loop below gives each a
    // distinct name, so duplicate names are not what gets the archive refused.
    std::vector<CentralRecord> records(20000, CentralRecord::of("", 0, payload));
    for (std::size_t k = 0; k < records.size(); ++k)
        records[k].name = "payload-" + std::to_string(k) + ".bin";
    // The 20,001st record is the only metadata entry, so a cleaner that accepted the archive would
    // rewrite the other 20,000 in full.
    records.push_back(CentralRecord::of("__MACOSX/._payload.bin", companionOffset, "apple double"));
    const std::string path = folder.file("bomb.zip");
    const Data bytes = withCentralDirectory(local, records);
    writeBytes(path, bytes);

    std::vector<std::string> removed;
    Error error;
    EXPECT_EQ(cleanWithWritesCapped(path, &removed, &error), 0);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(error.domain(), ZZErrorDomain);
    EXPECT_EQ(error.code(), ZZLocalFileReadErrorCode) << error.localizedDescription();
    EXPECT_EQ(error.localizedDescription(), "The zip archive's entries overlap one another.");
    EXPECT_TRUE(readBytes(path) == bytes) << "the archive was changed";
    // Only bomb.zip remains in the folder.
    EXPECT_EQ(entriesIn(folder.path()), 1u) << "a temporary file was left behind";

    // Nor is any entry's data read out of it.
    auto archive = ZZArchive::archiveWithURL(path, &error);
    ASSERT_NE(archive, nullptr);
    // Index 1 is payload-1.bin, which like index 0 points at offset 0. Reading its data alone
    // fails with the same code, so the overlap is refused on read as well as on rewrite.
    EXPECT_FALSE(archive->entries()[1]->newDataWithError(&error));
    EXPECT_EQ(error.code(), ZZLocalFileReadErrorCode);
}

TEST(ZipCleaner, AnEntryNestedInAnotherOrRunningIntoTheDirectoryIsRefused)
{
    TemporaryDirectory folder;
    const std::string path = folder.file("t.zip");
    // One entry's local file inside another's data: the second overlaps the first.
    const Data inner = localRecord("._inner.txt", std::string(1000, 'i'));
    const std::string innerBytes(inner.begin(), inner.end());
    const Data outer = localRecord("outer.bin", innerBytes);
    // 30 is the fixed local header length, and "outer.bin" adds 9, so 39 is where outer's data
    // begins, and that data is inner's whole local record.
    const auto innerOffset = static_cast<std::uint32_t>(30 + std::string("outer.bin").size());
    const Data nested = withCentralDirectory(outer, {CentralRecord::of("outer.bin", 0, innerBytes),
                                                     CentralRecord::of("._inner.txt", innerOffset,
                                                                       std::string(1000, 'i'))});
    // An entry whose data runs on into the central directory.
    const Data kept = localRecord("kept.txt", "kept");
    // kept.txt's local file followed by .DS_Store's, with the central directory after both.
    Data tail = kept;
    const Data dsStore = localRecord(".DS_Store", "ds");
    tail.insert(tail.end(), dsStore.begin(), dsStore.end());
    CentralRecord runsOn = CentralRecord::of("kept.txt", 0, "kept");
    // The recorded size grows from 4 to 204 bytes, so kept.txt's data would run through
    // .DS_Store's local file and on into the central directory.
    runsOn.size += 200;
    const Data intoDirectory = withCentralDirectory(
        tail, {runsOn, CentralRecord::of(".DS_Store", static_cast<std::uint32_t>(kept.size()), "ds")});

    // Both shapes must be refused in the same way, with the file unchanged and no temporary file
    // left.
    for (const Data &bytes : {nested, intoDirectory}) {
        writeBytes(path, bytes);
        std::vector<std::string> removed;
        Error error;
        EXPECT_EQ(cleanWithWritesCapped(path, &removed, &error), 0);
        EXPECT_TRUE(removed.empty());
        EXPECT_EQ(error.code(), ZZLocalFileReadErrorCode) << error.localizedDescription();
        EXPECT_TRUE(readBytes(path) == bytes);
        EXPECT_EQ(entriesIn(folder.path()), 1u);
    }
}

TEST(ZipCleaner, AnArchiveWhoseCentralOrderDiffersFromItsFileOrderIsCleaned)
{
    TemporaryDirectory folder;
    const std::string path = folder.file("reversed.zip");
    writeBytes(path, buildStoredArchive({{"__MACOSX/._a.txt", "ad", 16},
                                         {"a.txt", "alpha"},
                                         {"docs/.DS_Store", "ds", 12},
                                         {"docs/b.txt", "bravo"}},
                                        {}, true));
    std::vector<std::string> removed;
    Error error;
    // Both metadata entries, one from each half of the file, are removed even though the central
    // records list them in the reverse of file order.
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(path, &removed, &error), 2);
    EXPECT_EQ(error.domain(), "") << error.localizedDescription();
    // Removed names and the kept names below come out in central order, which is the reverse of
    // the order the entries were given in.
    EXPECT_EQ(removed, (std::vector<std::string>{"docs/.DS_Store", "__MACOSX/._a.txt"}));
    EXPECT_TRUE(unzipTestPasses(path));
    EXPECT_EQ(unzipNames(path), (std::vector<std::string>{"docs/b.txt", "a.txt"}));
}

TEST(ZipCleaner, AnArchiveWhoseCountWrappedPastTheLimitIsRefused)
{
    // 65,536 entries: the end record's 16-bit count reads 0, and the metadata among them would
    // stay while "0 removed" looked like success.
    std::vector<StoredEntry> entries;
    // Odd k gives "._" names, so 32,768 of the 65,536 entries are metadata.
    for (int k = 0; k < 65536; ++k)
        entries.push_back({(k % 2 ? "._f" : "f") + std::to_string(k), "x"});
    TemporaryDirectory folder;
    const std::string path = folder.file("many.zip");
    const Data bytes = buildStoredArchive(entries);
    writeBytes(path, bytes);
    std::vector<std::string> removed;
    Error error;
    EXPECT_EQ(ZipCleaner().cleanZipAtURL(path, &removed, &error), 0);
    EXPECT_TRUE(removed.empty());
    EXPECT_EQ(error.domain(), ZZErrorDomain);
    EXPECT_EQ(error.code(), ZZEndOfCentralDirectoryReadErrorCode);
    EXPECT_EQ(error.localizedDescription(),
              "The zip archive's central directory does not hold the number of entries its end record gives.");
    // The refusal comes before any rewrite, so the file is byte for byte as built.
    EXPECT_TRUE(readBytes(path) == bytes);
}

namespace
{
std::string sha256Of(const std::string &path)
{
    // sha256sum prints the 64 hex digits of the digest first, followed by the file name, so only
    // those are kept.
    return runCommand("/", "sha256sum " + shellQuoted(path)).output.substr(0, 64);
}

// Where the local header of the named entry begins.
std::uint64_t localHeaderOf(const Data &bytes, const std::string &name)
{
    Error error;
    // Parses from memory, so the header offset is found in the unchanged bytes before any change
    // is applied to a copy.
    const auto archive = ZZArchive::archiveWithData(bytes, &error);
    EXPECT_NE(archive, nullptr) << error.localizedDescription();
    for (const auto &entry : archive ? archive->entries() : std::vector<std::shared_ptr<ZZArchiveEntry>>()) {
        if (entry->fileName() == name)
            return static_cast<const ZZOldArchiveEntry &>(*entry).localFileHeaderOffset();
    }
    ADD_FAILURE() << name << " is not in the archive";
    return 0;
}

// An entry's records as they stand: its local file (header, data and descriptor) and its
// central record less the local header's offset, which a rewrite may move.
struct Records
{
    Data local;
    Data central;
    // The defaulted comparison compares both byte vectors, so a difference anywhere in the local
    // file or the trimmed central record shows up.
    bool operator==(const Records &) const = default;
};

std::map<std::string, Records> recordsOf(const std::string &path)
{
    std::map<std::string, Records> records;
    Error error;
    const auto archive = ZZArchive::archiveWithURL(path, &error);
    if (!archive) {
        ADD_FAILURE() << error.localizedDescription();
        return records;
    }
    const std::uint8_t *bytes = archive->contents().data;
    // No archive here has a comment: the end record is the last 22 bytes.
    std::uint64_t central = zzRead32(bytes + archive->contents().size - 22 + 16);
    for (const auto &entry : archive->entries()) {
        const auto &old = static_cast<const ZZOldArchiveEntry &>(*entry);
        const std::uint8_t *record = bytes + central;
        // A central record is 46 fixed bytes plus the name, extra field and comment lengths read
        // at 28, 30 and 32. For example, "first.txt" with no extra field or comment gives 46 + 9 =
        // 55 bytes.
        const std::uint64_t centralLength = 46 + zzRead16(record + 28) + zzRead16(record + 30) + zzRead16(record + 32);
        Data centralRecord(record, record + centralLength);
        // Bytes 42 to 45 hold the local header offset, zeroed so that a kept entry moved by the
        // rewrite still compares equal.
        std::fill(centralRecord.begin() + 42, centralRecord.begin() + 46, 0);
        central += centralLength;
        // If the local length cannot be worked out, the local bytes come out empty, and that shows
        // as a mismatch below.
        const std::uint64_t localLength = old.localFileLength(&error).value_or(0);
        const std::uint8_t *local = bytes + old.localFileHeaderOffset();
        // Keyed by the raw name so the before and after maps line up even where a local name was
        // changed.
        records[std::string(old.rawFileName())] = {Data(local, local + localLength), std::move(centralRecord)};
    }
    return records;
}
}

TEST(ZipCleaner, AKeptEntryIsCopiedAsItStandsAndRefusedOnlyWhereItsRecordCannotBeCopiedWhole)
{
    TemporaryDirectory folder;
    std::string text;
    for (int line = 0; line < 300; ++line)
        text += "line " + std::to_string(line) + " of the kept text\n";
    const std::string metadata = "__MACOSX/._first.txt";
    makeFiles(folder.path(), {{"src/first.txt", text}, {"src/" + metadata, "apple double"}, {"src/last.txt", text}});
    const std::string files = " first.txt " + metadata + " last.txt";
    // Archives as the tools make them, and by hand: a kept entry before the metadata, whose local
    // file stays where it is, and one after it, whose local file is copied.
    struct Maker
    {
        std::string what;
        std::string command;
        std::string password;
        // Whether Info-ZIP's unzip passes every entry whatever the local method: it reads no AES,
        // and takes a stored entry's local method 9 at its word.
        bool unzipTestsAll;
    };
    // Each maker yields first.txt, the metadata file and last.txt, in that order, so removing the
    // metadata leaves one kept entry in place and one to be moved.
    const std::vector<Maker> makers = {
        {"zip", "zip -q ../made.zip" + files, "", true},
        {"zip to a pipe, with data descriptors", "zip -q -" + files + " | cat > ../made.zip", "", true},
        {"7z", "7z a -tzip ../made.zip" + files + " >/dev/null", "", true},
        {"7z with AES", "7z a -tzip -psecret -mem=AES256 ../made.zip" + files + " >/dev/null", "secret", false},
        {"by hand, stored, the last entry with a data descriptor", "", "", false}};
    // What is done to a kept entry's local header.
    struct Change
    {
        std::string what;
        std::function<void(std::uint8_t *local)> apply;
        // unzip warns of a local name other than the central one.
        bool unzipWarns = false;
    };
    // Writers disagree with their own central records on these (a Mac's __MACOSX archive names
    // method 9 where its central records say 8); where the record begins and ends stays the same,
    // so it is copied as it stands.
    const std::vector<Change> copied = {
        {"method 9 where the central record says 8", [](std::uint8_t *local) { zzWrite16(local + 8, 9); }},
        {"another time and date", [](std::uint8_t *local) { zzWrite32(local + 10, 0x4B214321); }},
        {"another version needed", [](std::uint8_t *local) { zzWrite16(local + 4, 63); }},
        {"other option flags", [](std::uint8_t *local) { local[6] ^= 0x06; }},
        {"another name of the same length", [](std::uint8_t *local) { local[30] = 'F'; }, true}};
    // The record cannot be copied whole and exactly.
    const std::vector<Change> refused = {
        {"broken signature", [](std::uint8_t *local) { local[3] = 0; }},
        {"a name running past the local files", [](std::uint8_t *local) { zzWrite16(local + 26, 0xFFFF); }},
        {"a data descriptor flag the central record does not give", [](std::uint8_t *local) { local[6] ^= 0x08; }}};
    // Flipping bit 3 makes the local header claim a data descriptor the central record does not,
    // so where the record ends can no longer be trusted.
    const std::string path = folder.file("t.zip");
    for (const Maker &maker : makers) {
        SCOPED_TRACE(maker.what);
        Data made;
        if (maker.command.empty()) {
            made = buildStoredArchive({{"first.txt", text}, {metadata, "apple double"}, {"last.txt", text, 16}});
        } else {
            // Removing any earlier made.zip first means a failed command cannot leave a stale
            // archive to be read.
            std::filesystem::remove(folder.file("made.zip"));
            if (runCommand(folder.path() + "/src", maker.command).status != 0) {
                ADD_FAILURE() << "could not make the archive with " << maker.command;
                continue;
            }
            made = readBytes(folder.file("made.zip"));
            // Removed again so that, when a refusal is checked, the folder holds only src and
            // t.zip.
            std::filesystem::remove(folder.file("made.zip"));
        }

        for (const std::string kept : {"first.txt", "last.txt"}) {
            // Found once in the unchanged archive, then applied to a fresh copy for each change.
            const std::uint64_t header = localHeaderOf(made, kept);
            for (const Change &change : copied) {
                SCOPED_TRACE(kept + ": " + change.what);
                Data changed = made;
                change.apply(changed.data() + header);
                writeBytes(path, changed);
                const std::map<std::string, Records> before = recordsOf(path);
                // unzip's verdict before cleaning is recorded because some changes make unzip fail
                // already, and the clean must not alter that.
                const bool unzipReadItBefore = unzipTestPasses(path);

                std::vector<std::string> removed;
                Error error;
                // Every copied change must still let exactly the metadata entry go.
                EXPECT_EQ(ZipCleaner().cleanZipAtURL(path, &removed, &error), 1) << error.localizedDescription();
                EXPECT_EQ(removed, std::vector<std::string>{metadata});
                EXPECT_EQ(unzipNames(path), (std::vector<std::string>{"first.txt", "last.txt"}));
                const std::map<std::string, Records> after = recordsOf(path);
                for (const std::string name : {"first.txt", "last.txt"})
                    EXPECT_TRUE(after.count(name) && after.at(name) == before.at(name)) << name << " was not copied as it stood";
                // Other tools read it as they did before.
                EXPECT_EQ(unzipTestPasses(path), unzipReadItBefore);
                // The stricter check applies only where unzip is expected to pass every entry and
                // the change is not a renamed local header.
                if (maker.unzipTestsAll && !change.unzipWarns) {
                    EXPECT_TRUE(unzipTestPasses(path));
                }
                const auto archive = ZZArchive::archiveWithURL(path, &error);
                ASSERT_NE(archive, nullptr) << error.localizedDescription();
                for (const auto &entry : archive->entries()) {
                    // Each surviving entry must decompress to the original text, with the 7z
                    // password for the AES archive and an empty one otherwise.
                    const auto data = entry->newDataWithPassword(maker.password, &error);
                    EXPECT_TRUE(data && std::string(data->begin(), data->end()) == text)
                        << *entry->fileName() << ": " << error.localizedDescription();
                }
            }
            for (const Change &change : refused) {
                SCOPED_TRACE(kept + ": " + change.what);
                Data damaged = made;
                change.apply(damaged.data() + header);
                writeBytes(path, damaged);
                // The hash and inode are taken before cleaning, so the checks below can prove the
                // file was neither altered nor replaced.
                const std::string hashBefore = sha256Of(path);
                struct stat before;
                ASSERT_EQ(::stat(path.c_str(), &before), 0);

                std::vector<std::string> removed;
                Error error;
                EXPECT_EQ(ZipCleaner().cleanZipAtURL(path, &removed, &error), 0) << "reported cleaned";
                EXPECT_TRUE(removed.empty());
                EXPECT_EQ(error.domain(), ZZErrorDomain);
                EXPECT_EQ(error.code(), ZZLocalFileReadErrorCode) << error.localizedDescription();
                EXPECT_EQ(error.localizedDescription(),
                          "A zip entry's local header does not match its central directory entry.");
                EXPECT_EQ(sha256Of(path), hashBefore) << "the archive was changed";
                struct stat after;
                ASSERT_EQ(::stat(path.c_str(), &after), 0);
                EXPECT_EQ(after.st_ino, before.st_ino);
                // Two entries are expected: the src folder and t.zip itself.
                EXPECT_EQ(entriesIn(folder.path()), 2u) << "a temporary copy was left behind";
            }
        }
    }
}
