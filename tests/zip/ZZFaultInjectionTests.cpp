/*
 * Shows that a failed rewrite of a file-backed archive leaves the original bytes and the folder's
 * contents as they were. The errors are injected at one chosen step, come from a file-size limit,
 * or come from truncating the file after it was loaded. `FaultPlan` counts the calls that
 * `FaultyChannel` and `FaultyOutput` pass on to the real `ZZFileChannel` and its outputs, and
 * makes exactly one numbered call fail with `EIO`. The tests walk that number upwards until a
 * rewrite succeeds, so each step counted along the way has been made to fail once. Each failure
 * must report a write error code from `ZZErrorDomain` and leave no temporary file behind.
 */
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

#include "TestSupport.h"
#include "ZZArchive.h"
#include "ZZError.h"
#include "ZZFileChannel.h"
#include "ZipCleaner.h"
#include "ZipFixtures.h"

namespace
{
// Counts the steps of a rewrite and fails the one chosen.
struct FaultPlan
{
    // Step numbers start at 0; the default -1 never matches, so a plan built without a target
    // never fails.
    int failAt = -1;
    int steps = 0;

    // Every call advances the count, whether or not it fails, so step N is always the (N+1)th
    // counted call.
    bool fails() { return steps++ == failAt; }
};

Error injectedFault()
{
    return Error::posix(EIO);
}

class FaultyOutput : public ZZChannelOutput
{
public:
    FaultyOutput(std::unique_ptr<ZZChannelOutput> output, FaultPlan &plan) : m_output(std::move(output)), m_plan(plan) {}

    std::uint64_t offset() const override { return m_output->offset(); }
    bool seekToOffset(std::uint64_t offset, Error *error) override
    {
        return m_plan.fails() ? zzFail(error, injectedFault()) : m_output->seekToOffset(offset, error);
    }
    using ZZChannelOutput::writeData;
    bool writeData(const ZZBytes &data, Error *error) override
    {
        return m_plan.fails() ? zzFail(error, injectedFault()) : m_output->writeData(data, error);
    }
    bool truncateAtOffset(std::uint64_t offset, Error *error) override
    {
        return m_plan.fails() ? zzFail(error, injectedFault()) : m_output->truncateAtOffset(offset, error);
    }
    bool close(Error *error) override
    {
        // The real output is closed before a failure is injected, so a failed close still releases
        // the file; only the reported result changes.
        const bool closed = m_output->close(error);
        return m_plan.fails() ? zzFail(error, injectedFault()) : closed;
    }

private:
    std::unique_ptr<ZZChannelOutput> m_output;
    FaultPlan &m_plan;
};

class FaultyChannel : public ZZChannel
{
public:
    FaultyChannel(std::unique_ptr<ZZChannel> channel, FaultPlan &plan) : m_channel(std::move(channel)), m_plan(plan) {}

    std::unique_ptr<ZZChannel> temporaryChannel(Error *error) override
    {
        // Counted before the real temporary channel is created, so a failure here leaves no
        // temporary file to clean up.
        if (m_plan.fails()) {
            zzFail(error, injectedFault());
            return nullptr;
        }
        auto temporary = m_channel->temporaryChannel(error);
        // Temporary channels are wrapped too, so their writes and replacements count on the same
        // plan.
        return temporary ? std::make_unique<FaultyChannel>(std::move(temporary), m_plan) : nullptr;
    }
    bool replaceWithChannel(ZZChannel &channel, Error *error) override
    {
        if (m_plan.fails())
            return zzFail(error, injectedFault());
        // Assumes the argument is a `FaultyChannel`; `temporaryChannel` only ever returns those.
        // The real channels are unwrapped so the replacement works on the file channels
        // themselves.
        return m_channel->replaceWithChannel(*static_cast<FaultyChannel &>(channel).m_channel, error);
    }
    // Removing, reading and load notifications are passed through uncounted, so cleanup after an
    // injected failure always runs.
    void removeAsTemporary() override { m_channel->removeAsTemporary(); }
    std::optional<ZZBytes> newInput(Error *error) override { return m_channel->newInput(error); }
    void inputLoaded(const ZZBytes &input) override { m_channel->inputLoaded(input); }
    std::unique_ptr<ZZChannelOutput> newOutput(Error *error) override
    {
        if (m_plan.fails()) {
            zzFail(error, injectedFault());
            return nullptr;
        }
        auto output = m_channel->newOutput(error);
        return output ? std::make_unique<FaultyOutput>(std::move(output), m_plan) : nullptr;
    }
    std::string URL() const override { return m_channel->URL(); }

private:
    std::unique_ptr<ZZChannel> m_channel;
    FaultPlan &m_plan;
};

std::string makeArchive(const TemporaryDirectory &folder)
{
    // Incompressible, so the rewritten archive stays large.
    std::mt19937 random(7);
    // 300000 bytes from a fixed seed; each filled with the low byte of a 32-bit random value.
    std::string big(300000, 'x');
    for (char &c : big)
        c = static_cast<char>(random());
    makeFiles(folder.path(), {{"src/a.txt", "alpha"}, {"src/._a.txt", "meta"}, {"src/big.bin", big},
                              {"src/d/.DS_Store", "ds"}, {"src/z.txt", "zulu"}});
    EXPECT_EQ(runCommand(folder.path() + "/src", "zip -q ../t.zip a.txt ._a.txt big.bin d/.DS_Store z.txt").status, 0);
    return folder.file("t.zip");
}

std::size_t filesIn(const std::string &folder)
{
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}
}

TEST(ZZFaultInjection, EveryFailedStepLeavesTheOriginalByteIdentical)
{
    TemporaryDirectory folder;
    const std::string path = makeArchive(folder);
    const Data original = readBytes(path);
    // Counts the archive and the `src` folder; any rewrite that fails must leave the same count.
    const std::size_t files = filesIn(folder.path());
    // Removing the first entry rebuilds everything; removing a later one keeps a beginning.
    for (const std::string removed : {"a.txt", "d/.DS_Store"}) {
        bool succeeded = false;
        // Each pass fails a later step than the one before. The first pass that succeeds has a
        // step number past the rewrite's last counted call, and 200 bounds the search.
        for (int failAt = 0; !succeeded && failAt < 200; ++failAt) {
            SCOPED_TRACE(removed + " step " + std::to_string(failAt));
            FaultPlan plan{failAt};
            Error error;
            auto archive = ZZArchive::initWithChannel(
                std::make_shared<FaultyChannel>(std::make_unique<ZZFileChannel>(path), plan), {}, &error);
            ASSERT_NE(archive, nullptr);
            std::vector<std::shared_ptr<ZZArchiveEntry>> kept;
            for (const auto &entry : archive->entries()) {
                if (entry->fileName() != removed)
                    kept.push_back(entry);
            }
            succeeded = archive->updateEntries(kept, &error);
            if (!succeeded) {
                EXPECT_EQ(error.domain(), ZZErrorDomain);
                EXPECT_GE(error.code(), ZZOpenWriteErrorCode);
                EXPECT_LE(error.code(), ZZReplaceWriteErrorCode);
                EXPECT_EQ(readBytes(path), original);
                EXPECT_EQ(filesIn(folder.path()), files) << "a temporary file was left behind";
            }
        }
        EXPECT_TRUE(succeeded);
        EXPECT_TRUE(unzipTestPasses(path));
        EXPECT_EQ(unzipNames(path).size(), 4u);
        // Restores the original so the second removal starts from the same archive.
        writeBytes(path, original);
    }
}

TEST(ZZFaultInjection, FullDiskLeavesTheOriginalByteIdentical)
{
    TemporaryDirectory folder;
    const std::string path = makeArchive(folder);
    const Data original = readBytes(path);
    // A file-size limit below the new archive's size makes every write past it fail like a full disk.
    for (const rlim_t limit : {rlim_t(0), rlim_t(4096), rlim_t(200000)}) {
        SCOPED_TRACE(limit);
        struct rlimit previous;
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
        // Ignoring `SIGXFSZ` makes writes past the limit fail with an error instead of stopping
        // the process; the previous handler and limit are restored straight after the clean.
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = previous;
        limited.rlim_cur = limit;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
        std::vector<std::string> removed;
        Error error;
        const std::int64_t count = ZipCleaner().cleanZipAtURL(path, &removed, &error);
        ::setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);
        // Nothing was removed: the archive is whole.
        EXPECT_EQ(count, 0);
        EXPECT_TRUE(removed.empty());
        EXPECT_EQ(error.domain(), ZZErrorDomain);
        EXPECT_TRUE(error.code() >= ZZOpenWriteErrorCode && error.code() <= ZZReplaceWriteErrorCode) << error.code();
        EXPECT_EQ(readBytes(path), original);
        // The archive and the `src` folder; no temporary copy is left.
        EXPECT_EQ(filesIn(folder.path()), 2u);
    }
}

TEST(ZZFaultInjection, ArchiveTruncatedUnderTheReaderGivesAnErrorNotASignal)
{
    TemporaryDirectory folder;
    const std::string path = folder.path() + "/cut.zip";
    // Stored entries a few pages long, so the cut leaves their data behind the file's new end.
    writeBytes(path, buildStoredArchive({{"first.bin", std::string(64 * 1024, 'a')},
                                         {"._first.bin", std::string(64 * 1024, 'b')},
                                         {"second.bin", std::string(64 * 1024, 'c')}}));
    for (const bool clean : {false, true}) {
        SCOPED_TRACE(clean ? "clean" : "read");
        Error error;
        auto archive = ZZArchive::initWithChannel(std::make_shared<ZZFileChannel>(path), {}, &error);
        ASSERT_NE(archive, nullptr);
        const Data original = readBytes(path);
        // The file shrinks to one page after the archive was loaded, so the entries' recorded
        // offsets now point past its end.
        ASSERT_EQ(::truncate(path.c_str(), 4096), 0);
        if (clean) {
            std::vector<std::shared_ptr<ZZArchiveEntry>> kept;
            for (const auto &entry : archive->entries()) {
                if (entry->fileName() != "._first.bin")
                    kept.push_back(entry);
            }
            EXPECT_FALSE(archive->updateEntries(kept, &error));
            EXPECT_EQ(error.domain(), ZZErrorDomain);
            // A rewrite that cannot read an entry fails as a write; the shortened file is left as it is.
            EXPECT_TRUE(error.code() >= ZZOpenWriteErrorCode && error.code() <= ZZReplaceWriteErrorCode) << error.code();
            // The rewrite does not restore the cut bytes; the file keeps its truncated size.
            EXPECT_EQ(std::filesystem::file_size(path), 4096u);
            EXPECT_EQ(filesIn(folder.path()), 1u) << "a temporary file was left behind";
        } else {
            for (const auto &entry : archive->entries()) {
                // Skipped; only the entries after it are expected to fail when read.
                if (entry->fileName() == "first.bin")
                    continue;
                Error readError;
                EXPECT_FALSE(entry->newDataWithError(&readError)) << entry->fileName().value_or("");
                EXPECT_EQ(readError.domain(), ZZErrorDomain);
                // Any of these read errors is accepted, depending on where each entry's data or
                // header falls relative to the new end of the file.
                EXPECT_TRUE(readError.code() == ZZOpenReadErrorCode || readError.code() == ZZCentralFileHeaderReadErrorCode
                            || readError.code() == ZZLocalFileReadErrorCode || readError.code() == ZZInvalidCRChecksum)
                    << readError.code();
            }
        }
        // Released before the original bytes are written back, so the next case loads the restored
        // file afresh.
        archive.reset();
        writeBytes(path, original);
    }
}
