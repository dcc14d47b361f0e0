/*
 * Test doubles and a fixture for engine runs. RunWindows, installed as the display factory in
 * SetUp, makes one RunProgress per run, and that display records under its mutex everything the
 * run reports. SetUp also readies the store and the Docs folder on the STICK volume. TearDown
 * closes each run's window, removes the engines from the active list and checks that none of them
 * outlives the test.
 */
#include "EngineFixture.h"

#include <algorithm>
#include <filesystem>

#include "ModifierKeys.h"
#include "PreferencesSupport.h"
#include "StatisticsManager.h"
#include "TarnwickStore.h"
#include "TestSupport.h"
#include "UserDefaults.h"
#include "XTWStore.h"

using namespace std::chrono_literals;

void RunProgress::setRoot(const URL &) {}

void RunProgress::progressFeedback(const std::string &message, bool)
{
    std::lock_guard lock(m_mutex);
    m_feedback.push_back(message);
}

void RunProgress::displayCleaningProgressForFolder(const URL &folder)
{
    {
        std::lock_guard lock(m_mutex);
        m_folders.push_back(folder.path());
    }
    // The hook is called after the lock is released, so it may call the accessors below, which
    // take the same mutex.
    if (m_onFolder)
        m_onFolder(folder);
}

bool RunProgress::userHasCanceled()
{
    // With cancelFromCall(3), calls 1 and 2 answer false and every call from 3 on answers true;
    // the default of 0 never cancels.
    const int call = ++m_cancelChecks;
    return m_cancelFromCall > 0 && call >= m_cancelFromCall;
}

void RunProgress::showError(const std::string &message)
{
    std::lock_guard lock(m_mutex);
    m_errors.push_back(message);
}

// As the window does: shown, and in the log while deletions are logged.
void RunProgress::logMsg(const std::string &message)
{
    {
        std::lock_guard lock(m_mutex);
        m_lines.push_back(message);
    }
    XProgressProtocol::stdoutMsg(message);
}

void RunProgress::stdoutMsg(const std::string &message)
{
    {
        std::lock_guard lock(m_mutex);
        m_stdout.push_back(message);
    }
    XProgressProtocol::stdoutMsg(message);
}

std::vector<std::string> RunProgress::feedback() const
{
    std::lock_guard lock(m_mutex);
    return m_feedback;
}

std::vector<std::string> RunProgress::lines() const
{
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> RunProgress::stdoutLines() const
{
    std::lock_guard lock(m_mutex);
    return m_stdout;
}

std::vector<std::string> RunProgress::errors() const
{
    std::lock_guard lock(m_mutex);
    return m_errors;
}

std::vector<std::string> RunProgress::foldersShown() const
{
    std::lock_guard lock(m_mutex);
    return m_folders;
}

bool RunWindows::bringWindowCleaningRootToFront(const URL &root)
{
    std::lock_guard lock(m_mutex);
    // Only roots the test listed in m_busyRoots count as having a window; each bring-to-front is
    // recorded.
    if (std::find(m_busyRoots.begin(), m_busyRoots.end(), root.path()) == m_busyRoots.end())
        return false;
    m_broughtToFront.push_back(root.path());
    return true;
}

std::shared_ptr<XProgressProtocol> RunWindows::makeWithParent(const std::shared_ptr<XEngineParent> &parent,
                                                              const URL &)
{
    std::lock_guard lock(m_mutex);
    // Parents are held weakly, so this record keeps no engine alive; TearDown uses it to close the
    // windows.
    m_parents.push_back(parent);
    auto display = std::make_shared<RunProgress>();
    // m_prepare runs while m_mutex is held, so it must not lock that mutex again.
    if (m_prepare)
        m_prepare(*display);
    m_displays.push_back(display);
    return display;
}

void EngineFixture::SetUp()
{
    XTWStore::shared().load();
    StatisticsManager::shared().clearHistory();
    // From here on, each run an engine starts gets a RunProgress from m_windows.
    ProgressDisplayFactory::setCurrent(m_windows);
    ModifierKeys::setFlagsForTesting(0);
    m_docs = m_environment.volume("STICK") + "/Docs";
    std::filesystem::create_directories(m_docs);
}

void EngineFixture::TearDown()
{
    // What a window does when it closes.
    for (const std::weak_ptr<XEngineParent> &parent : m_windows->m_parents) {
        if (const std::shared_ptr<XEngineParent> engine = parent.lock())
            engine->progressWindowClosed();
    }
    // The active list holds the engines, so they leave it before the release check.
    for (const std::shared_ptr<XEngine> &engine : m_engines)
        engine->removeFromActiveEngineList();
    // Weak copies are taken before the fixture drops its own references, so an engine still alive
    // afterwards was kept by something else.
    std::vector<std::weak_ptr<XEngine>> engines(m_engines.begin(), m_engines.end());
    m_engines.clear();
    for (const std::weak_ptr<XEngine> &engine : engines)
        EXPECT_TRUE(gone(engine)) << "an engine outlived its test";
    ModifierKeys::setFlagsForTesting(std::nullopt);
    ProgressDisplayFactory::setCurrent(nullptr);
}

std::shared_ptr<XEngine> EngineFixture::makeEngine(bool manuallyCleaning, bool simulation, bool unmountAfterClean)
{
    // XEngine::make takes simulation before manuallyCleaning. The engine is kept so that TearDown
    // can check it is released.
    m_engines.push_back(XEngine::make(simulation, manuallyCleaning, unmountAfterClean, false, false));
    return m_engines.back();
}

void EngineFixture::setDiskOptions(const std::map<std::string, bool> &options)
{
    XFSDiskOrDirectory record = XTWStore::shared().detailsForDisks();
    for (const auto &[key, enabled] : options) {
        const std::optional<XFSDetailsFlagItem> item = record.findFlag(key);
        // A missing key ends this function through the assertion before anything is stored.
        ASSERT_TRUE(item) << key;
        record.updateFlags({item->withEnabled(enabled)});
    }
    record.setMode(XFSDiskOrDirectory::CleanMode::alwaysClean);
    XTWStore::shared().update(record);
}

void EngineFixture::setWhiteList(const std::vector<std::string> &patterns)
{
    Array list;
    for (const std::string &pattern : patterns)
        list.emplace_back(Dictionary{{"path", Value(pattern)}});
    // Only whitelistFolders is replaced, each pattern as a dictionary with a path key; other
    // general preferences are kept.
    Dictionary general = TarnwickStore::generalPreferences().value_or(Dictionary());
    general["whitelistFolders"] = Value(std::move(list));
    TarnwickStore::updateGeneralPreferences(general);
}

std::string EngineFixture::file(const std::string &relative, const std::string &contents)
{
    const std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    writeFile(full, contents);
    return full;
}

std::string EngineFixture::folder(const std::string &relative)
{
    std::filesystem::create_directories(path(relative));
    return path(relative);
}

bool EngineFixture::gone(const std::weak_ptr<XEngine> &engine)
{
    return runEventLoopUntil([&] { return engine.expired(); });
}

bool EngineFixture::waitForFinishedRuns(std::size_t runs)
{
    return runEventLoopUntil([&] {
        std::lock_guard lock(m_windows->m_mutex);
        // Needs exactly that many displays, each with finishedCleaning already called.
        return m_windows->m_displays.size() == runs
               && std::all_of(m_windows->m_displays.begin(), m_windows->m_displays.end(),
                              [](const auto &display) { return display->m_finished.load(); });
    });
}

std::map<std::string, std::string> EngineFixture::treeSnapshot(const std::string &folder)
{
    std::map<std::string, std::string> entries;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string itemPath = entry.path().string();
        // Links are tested first because is_directory follows them; a link to a folder is recorded
        // by its target and not descended into.
        if (entry.is_symlink())
            entries[itemPath] = "link " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_directory())
            entries[itemPath] = "folder";
        else
            entries[itemPath] = "file " + readFile(itemPath);
    }
    return entries;
}

std::vector<WatchedRoot> watchedRootsAt(const std::vector<std::string> &paths)
{
    std::vector<WatchedRoot> roots;
    for (const std::string &path : paths) {
        const std::optional<WatchedRoot> root = WatchedRoot::at(path);
        // A path for which WatchedRoot::at gives nothing is kept with a default-constructed
        // identity.
        roots.push_back(root ? *root : WatchedRoot{path, {}});
    }
    return roots;
}
