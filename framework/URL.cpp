/*
 * Turns paths into normalised absolute file URLs and answers questions about the item at each one.
 * resourceValues, isReachable and diskFormatRaw run their system calls through
 * MountAnswers::reach, and fall back to nullopt or false when reach gives no value. During one
 * examination, ItemVolume finds the item's physical path, then its mount entry, then the volume
 * facts, each at most once. The icon helpers pick a theme icon by the item's kind. On the main
 * thread they look the icon up at once; on other threads they defer the lookup until the icon is
 * first drawn.
 */
#include "URL.h"

#include <QFile>
#include <QIconEngine>
#include <QMimeDatabase>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "FileSystemTypes.h"
#include "MainThread.h"
#include "MountAnswers.h"
#include "MountTable.h"
#include "PackageExtensions.h"
#include "PhysicalPath.h"
#include "VolumeFacts.h"
#include "VolumesFolders.h"
#include "XdgPaths.h"

namespace
{
// The physical path, of any length; empty when it cannot be found (removed, or a folder
// above unreadable).
std::string currentFolder()
{
    // Starts at PATH_MAX and doubles on ERANGE (4096, then 8192, and so on), so a folder nested
    // deeper than that is still found; any other error gives the empty string.
    std::string buffer(PATH_MAX, '\0');
    while (!getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return {};
        buffer.resize(buffer.size() * 2);
    }
    // getcwd writes a terminated string into a larger buffer, so cutting at the terminator drops
    // the trailing zeros.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

// Makes the path absolute and squeezes its slashes: "a//b/" in "/home" gives "/home/a/b". The "."
// and ".." components are kept literally, and no link is resolved.
std::string normalizedPath(const std::string &path)
{
    std::string absolute = path;
    if (absolute.empty() || absolute.front() != '/') {
        // Without the current folder the path stays relative: still the right item for the
        // system calls, never a look-alike under "/".
        const std::string folder = currentFolder();
        // An empty path stands for the current folder itself.
        if (!folder.empty())
            absolute = absolute.empty() ? folder : folder + "/" + absolute;
    }
    std::string result;
    result.reserve(absolute.size());
    // Drops each slash that follows another, so any run of slashes collapses to one.
    for (const char c : absolute) {
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result.push_back(c);
    }
    // A trailing slash goes, except that the root "/" stays as it is.
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// The volume of the item itself: for a symbolic link, the folder that holds the link.
class ItemVolume
{
public:
    // Holds a reference to the URL, so it must not outlive that URL; each caller keeps it on its
    // own stack beside the URL it examines. Nothing is looked up until mount() or facts() is first
    // called.
    ItemVolume(const URL &url, bool isLink) : m_url(url), m_isLink(isLink) {}

    const std::optional<MountEntry> &mount()
    {
        // The lookup runs once even when it finds nothing, so a path with no physical form or no
        // mount is not retried for each key.
        if (!m_mountLooked) {
            m_mountLooked = true;
            // A link's path is resolved only through its folder, so the link is not followed to
            // its target.
            m_physicalPath = m_isLink ? resolvedFolderOfLink() : physicalPath(m_url.path());
            if (m_physicalPath)
                m_mount = MountTable::snapshot().table->mountForPath(*m_physicalPath);
        }
        return m_mount;
    }

    bool isMountRoot()
    {
        // Links are never volume roots. Any other item is a root when its physical path equals its
        // mount's mount point.
        return !m_isLink && mount() && *m_physicalPath == m_mount->mountPoint;
    }

    const std::optional<VolumeFacts> &facts()
    {
        if (!m_factsLooked) {
            m_factsLooked = true;
            // Facts need the mount, so asking for facts also triggers the mount lookup.
            if (mount())
                m_facts = VolumeFacts::forMount(*m_mount);
        }
        return m_facts;
    }

private:
    std::optional<std::string> resolvedFolderOfLink() const
    {
        const std::optional<std::string> folder = physicalPath(m_url.deletingLastPathComponent().path());
        if (!folder)
            return std::nullopt;
        // The root case avoids a doubled slash: a link "/x" has folder "/" and gives "/x", while a
        // link in "/a" gives "/a/x".
        return (*folder == "/" ? std::string() : *folder) + "/" + m_url.lastPathComponent();
    }

    const URL &m_url;
    bool m_isLink;
    bool m_mountLooked = false;
    bool m_factsLooked = false;
    // Set by mount(); whenever m_mount holds a value, this holds one too, which isMountRoot relies
    // on.
    std::optional<std::string> m_physicalPath;
    std::optional<MountEntry> m_mount;
    std::optional<VolumeFacts> m_facts;
};

// A theme icon named now and looked up where it is first drawn: Qt's theme lookup and its icon
// cache belong to the main thread, while the item's kind may be read on any thread.
class ThemeIconEngine : public QIconEngine
{
public:
    // Only the names are stored and no theme lookup happens here, so an engine can be built on any
    // thread.
    ThemeIconEngine(QString name, QString fallback)
        : m_name(std::move(name))
        , m_fallback(std::move(fallback))
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        // Every drawing and sizing call goes through icon(), which does the theme lookup on first
        // use and keeps the result.
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
    {
        return icon().availableSizes(mode, state);
    }
    QString iconName() override { return m_name; }
    // Null only when both names are empty; a name that the theme lacks still gives a non-null
    // engine.
    bool isNull() override { return m_name.isEmpty() && m_fallback.isEmpty(); }
    QString key() const override { return QStringLiteral("TallowThemeIconEngine"); }
    // The copy starts without the cached icon and does its own lookup on first use.
    QIconEngine *clone() const override { return new ThemeIconEngine(m_name, m_fallback); }

private:
    const QIcon &icon()
    {
        // The fallback name's icon is passed as the lookup's fallback, so it shows when the theme
        // lacks the first name.
        if (!m_icon)
            m_icon = QIcon::fromTheme(m_name, QIcon::fromTheme(m_fallback));
        return *m_icon;
    }

    const QString m_name;
    const QString m_fallback;
    std::optional<QIcon> m_icon;
};

QIcon themeIcon(const QString &name, const QString &fallback = {})
{
    // On the main thread the lookup happens at once. Elsewhere an engine holds the names and looks
    // them up when the icon is first drawn.
    if (MainThread::isCurrent())
        return fallback.isEmpty() ? QIcon::fromTheme(name) : QIcon::fromTheme(name, QIcon::fromTheme(fallback));
    return QIcon(new ThemeIconEngine(name, fallback));
}

// Icons come from the desktop's icon theme by kind; any thread may ask for one.
QIcon effectiveIcon(const std::string &path, const struct stat &status, bool isVolume)
{
    // Order matters: a volume root is also a folder, but it gets the drive icon rather than the
    // folder icon.
    if (isVolume)
        return themeIcon(QStringLiteral("drive-harddisk"));
    if (S_ISDIR(status.st_mode))
        return themeIcon(QStringLiteral("folder"));
    // Any other item takes the icon of the MIME type guessed for its path, with the type's generic
    // icon as the fallback.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(QFile::decodeName(path.c_str()));
    return themeIcon(type.iconName(), type.genericIconName());
}
}

URL::URL(std::string path)
    : m_path(std::move(path))
{
}

URL URL::fileURLWithPath(const std::string &path)
{
    // Normalises before storing, because the private constructor keeps its path exactly as given.
    return URL(normalizedPath(path));
}

std::optional<URL> URL::URLForFileWhichExists(const std::string &path)
{
    // The tilde is expanded first, so "~/x" is not read as relative to the current folder.
    const URL url = fileURLWithPath(XdgPaths::expandTilde(path));
    if (!url.isReachable())
        return std::nullopt;
    return url;
}

std::string URL::lastPathComponent() const
{
    // The root and the empty path are their own last components.
    if (m_path == "/" || m_path.empty())
        return m_path;
    // "/a/b" gives "b"; a path with no slash gives itself, because npos plus one is zero.
    return m_path.substr(m_path.rfind('/') + 1);
}

URL URL::appendingPathComponent(const std::string &component) const
{
    // Normalising merges the joining slash, so "/" plus "a" gives "/a" rather than "//a".
    return URL(normalizedPath(m_path + "/" + component));
}

URL URL::deletingLastPathComponent() const
{
    const std::size_t slash = m_path.rfind('/');
    // "/a" gives the root, and so does a path with no slash; "/a/b" gives "/a".
    if (slash == std::string::npos || slash == 0)
        return URL("/");
    return URL(m_path.substr(0, slash));
}

// When reach gives no value, value_or turns that into nullopt, the same answer as for an item that
// cannot be examined.
std::optional<URLResourceValues> URL::resourceValues(const std::set<URLValues> &keys) const
{
    // On the main thread an item on a share that does not answer is one that cannot be examined.
    return MountAnswers::reach<std::optional<URLResourceValues>>(m_path, [url = *this, keys] {
               return url.resourceValuesNow(keys);
           })
        .value_or(std::nullopt);
}

std::optional<URLResourceValues> URL::resourceValuesNow(const std::set<URLValues> &keys) const
{
    struct stat status;
    // lstat looks at the item itself, so a link is described rather than its target. An empty path
    // or a failed lstat gives nullopt for the whole call.
    if (m_path.empty() || lstat(m_path.c_str(), &status) != 0)
        return std::nullopt;
    const bool isLink = S_ISLNK(status.st_mode);
    // One ItemVolume serves every key of this call, so the mount and the volume facts are found at
    // most once, however many keys need them.
    ItemVolume itemVolume(*this, isLink);

    URLResourceValues values;
    for (const URLValues key : keys) {
        switch (key) {
        case URLValues::customIconKey:
            // Linux file managers keep no custom icons that this system reads.
            break;
        case URLValues::effectiveIconKey:
            values.emplace(key, effectiveIcon(m_path, status, itemVolume.isMountRoot()));
            break;
        case URLValues::isDirectoryKey:
            values.emplace(key, S_ISDIR(status.st_mode));
            break;
        case URLValues::isHiddenKey:
            // A leading dot in the last path component marks the item hidden.
            values.emplace(key, lastPathComponent().front() == '.');
            break;
        case URLValues::isPackageKey:
            // Only folders can be packages; a plain file with a package extension gives false.
            values.emplace(key, S_ISDIR(status.st_mode) && PackageExtensions::hasPackageExtension(lastPathComponent()));
            break;
        case URLValues::isVolumeKey:
            values.emplace(key, itemVolume.isMountRoot());
            break;
        case URLValues::isWritableKey:
            // Tests the caller's write access to the item itself, without following a link.
            values.emplace(key, faccessat(AT_FDCWD, m_path.c_str(), W_OK, AT_SYMLINK_NOFOLLOW) == 0);
            break;
        case URLValues::localizedNameKey:
            // Only a volume root whose facts are known takes the volume's localised name. Every
            // other item, and a root without facts, shows its last path component.
            if (itemVolume.isMountRoot() && itemVolume.facts())
                values.emplace(key, itemVolume.facts()->localizedName);
            else
                values.emplace(key, lastPathComponent());
            break;
        case URLValues::parentDirectoryURLKey:
            // The root has no parent, so this key is left absent for it.
            if (m_path != "/")
                values.emplace(key, deletingLastPathComponent());
            break;
        case URLValues::volumeIsLocalKey:
            // The volume keys are absent when the item's mount or its facts cannot be found.
            if (itemVolume.facts())
                values.emplace(key, itemVolume.facts()->isLocal);
            break;
        case URLValues::volumeIsReadOnlyKey:
            if (itemVolume.facts())
                values.emplace(key, itemVolume.facts()->isReadOnly);
            break;
        case URLValues::volumeLocalizedFormatDescriptionKey:
            if (itemVolume.facts())
                values.emplace(key, itemVolume.facts()->localizedFormatDescription);
            break;
        case URLValues::volumeURLKey:
            if (itemVolume.mount())
                values.emplace(key, URL(itemVolume.mount()->mountPoint));
            break;
        }
    }
    return values;
}

bool URL::isReachable() const
{
    return MountAnswers::reach<bool>(m_path, [path = m_path] {
               struct stat status;
               // Because lstat does not follow links, a dangling link counts as reachable. When
               // reach gives no value, the answer is false.
               return !path.empty() && lstat(path.c_str(), &status) == 0;
           })
        .value_or(false);
}

std::optional<URL> URL::volume() const
{
    // Goes through value<T>, which asks resourceValues for this one key and gives nullopt when the
    // key is absent or holds another type.
    return value<URL>(URLValues::volumeURLKey);
}

std::string URL::displayName() const
{
    // A missing name, as for an item that cannot be examined, falls back to the last path
    // component.
    return value<std::string>(URLValues::localizedNameKey).value_or(lastPathComponent());
}

std::string URL::displayPath() const
{
    const VolumeLocation location = VolumesFolders::locate(m_path);
    // The prefix is removed only from a path that starts with it and is strictly longer, and never
    // on the startup disk. A path equal to the prefix, or outside it, is returned whole.
    if (!location.isStartupDisk && m_path.size() > location.prefix.size()
        && m_path.compare(0, location.prefix.size(), location.prefix) == 0)
        return m_path.substr(location.prefix.size());
    return m_path;
}

std::optional<std::string> URL::diskFormatRaw() const
{
    return MountAnswers::reach<std::optional<std::string>>(m_path, [url = *this]() -> std::optional<std::string> {
               struct stat status;
               // The lstat and the mount lookup both run inside reach, so they are covered by the
               // same fallback.
               if (url.m_path.empty() || lstat(url.m_path.c_str(), &status) != 0)
                   return std::nullopt;
               ItemVolume itemVolume(url, S_ISLNK(status.st_mode));
               if (!itemVolume.mount())
                   return std::nullopt;
               // Reached only with a mount entry, whose type is translated here; a path with no
               // mount entry gave nullopt above.
               return FileSystemTypes::translate(*itemVolume.mount());
           })
        .value_or(std::nullopt);
}
