/*
 * Reads the kernel's mount table text from a replaceable source, parses each line into a
 * MountEntry, keeps only the visible mounts, and caches the result as a shared snapshot.
 * snapshot() asks the process-wide source for its generation first, and reads and parses again
 * only when the source object or its generation differs from the cached ones; each new parse
 * raises the stamp by one. ProcMountInfoSource detects changes by polling an open descriptor of
 * the table, while the scripted source counts its setText calls. Lookups on a parsed table scan
 * the visible entries and match paths by whole components.
 */
#include "MountTable.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace
{
// The slot and its mutex are function-local statics; the slot is only read or written under this
// mutex, and an empty slot is filled lazily by source().
std::mutex &sourceMutex()
{
    static std::mutex mutex;
    return mutex;
}

std::shared_ptr<const MountInfoSource> &sourceSlot()
{
    static std::shared_ptr<const MountInfoSource> slot;
    return slot;
}

// Runs of spaces separate fields, so leading, trailing or doubled spaces give no empty fields: "
// a  b " yields ["a", "b"].
std::vector<std::string_view> splitFields(std::string_view line)
{
    std::vector<std::string_view> fields;
    std::size_t position = 0;
    while (position < line.size()) {
        const std::size_t start = line.find_first_not_of(' ', position);
        if (start == std::string_view::npos)
            break;
        std::size_t end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        fields.push_back(line.substr(start, end - start));
        position = end;
    }
    return fields;
}

// Digits only; a number too large for the field makes the line unparsable.
template<typename Number>
bool parseNumber(std::string_view text, Number &out)
{
    // The leading-digit check rejects a '-' that from_chars would accept for the signed ids; the
    // end check rejects trailing text such as "12x".
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size();
}

std::optional<MountEntry> parseLine(std::string_view line)
{
    const std::vector<std::string_view> fields = splitFields(line);
    // Six fixed fields, optional fields, the "-" separator, then type, source and super options.
    if (fields.size() < 10)
        return std::nullopt;
    // Optional fields sit between field 6 and the "-", which needs three fields after it; with no
    // "-" the separator is end() and the distance is 0, so the line is rejected.
    const auto separator = std::find(fields.begin() + 6, fields.end(), std::string_view("-"));
    if (fields.end() - separator < 4)
        return std::nullopt;

    MountEntry entry;
    const std::string_view device = fields[2];
    // "8:1" gives major 8 and minor 1; a device field without a colon drops the line.
    const std::size_t colon = device.find(':');
    if (!parseNumber(fields[0], entry.mountId) || !parseNumber(fields[1], entry.parentId)
        || colon == std::string_view::npos || !parseNumber(device.substr(0, colon), entry.major)
        || !parseNumber(device.substr(colon + 1), entry.minor))
        return std::nullopt;
    entry.root = MountTable::unescape(fields[3]);
    entry.mountPoint = MountTable::unescape(fields[4]);
    // Mount options and optional fields are kept as written, while the path, type, source and
    // super options are unescaped.
    entry.mountOptions = std::string(fields[5]);
    for (auto it = fields.begin() + 6; it != separator; ++it)
        entry.optionalFields.emplace_back(*it);
    entry.fileSystemType = MountTable::unescape(separator[1]);
    entry.source = MountTable::unescape(separator[2]);
    entry.superOptions = MountTable::unescape(separator[3]);
    // Only absolute mount points are kept, since every path lookup compares against absolute
    // paths.
    if (entry.mountPoint.empty() || entry.mountPoint.front() != '/')
        return std::nullopt;
    return entry;
}

// A mount is hidden when a later mount on the same parent covers its mount point or a
// folder above it; a mount with another mount stacked right on it is replaced by that one.
std::vector<MountEntry> visibleEntries(std::vector<MountEntry> all)
{
    const std::size_t count = all.size();
    std::unordered_map<int, std::size_t> indexOfId;
    std::unordered_map<int, std::vector<std::size_t>> childrenOf;
    // Siblings keep file order, so a higher index among them is a later mount; for a repeated id,
    // emplace keeps the first index.
    for (std::size_t i = 0; i < count; ++i) {
        indexOfId.emplace(all[i].mountId, i);
        childrenOf[all[i].parentId].push_back(i);
    }

    std::vector<bool> hidden(count, false);
    std::vector<bool> replaced(count, false);
    for (const auto &[parentId, siblings] : childrenOf) {
        // An earlier sibling is hidden when a later one's mount point equals or contains its own:
        // "/mnt/a/b" mounted before "/mnt/a" on the same parent is hidden.
        for (std::size_t a = 0; a < siblings.size(); ++a) {
            for (std::size_t b = a + 1; b < siblings.size(); ++b) {
                if (pathHasComponentPrefix(all[siblings[a]].mountPoint, all[siblings[b]].mountPoint))
                    hidden[siblings[a]] = true;
            }
        }
        const auto parent = indexOfId.find(parentId);
        if (parent == indexOfId.end())
            continue;
        // A child on the parent's own mount point is stacked on it; the parent is marked replaced,
        // not hidden, so its other children stay visible.
        for (const std::size_t child : siblings) {
            if (child != parent->second && all[child].mountPoint == all[parent->second].mountPoint)
                replaced[parent->second] = true;
        }
    }

    // Whatever hangs below a hidden mount is hidden with it.
    std::vector<int> state(count, 0); // 0 unknown, 1 visible, 2 hidden
    // Each walk climbs parent links until it reaches a decided entry, a hidden one, or a root.
    // Example: "/mnt" (id 2, hidden) and "/mnt/x" (id 3, parent 2): starting at 3 marks it 1,
    // steps to 2, stops on hidden, then marks both 2.
    for (std::size_t i = 0; i < count; ++i) {
        std::vector<std::size_t> chain;
        std::size_t current = i;
        while (state[current] == 0 && !hidden[current]) {
            state[current] = 1; // provisional: also ends a loop in broken parent links
            chain.push_back(current);
            const auto parent = indexOfId.find(all[current].parentId);
            if (parent == indexOfId.end() || parent->second == current)
                break;
            current = parent->second;
        }
        if (hidden[current] || state[current] == 2) {
            state[current] = 2;
            for (const std::size_t member : chain)
                state[member] = 2;
        }
    }
    for (std::size_t i = 0; i < count; ++i)
        hidden[i] = state[i] == 2;

    // Whatever the parent links say, the last entry for a mount point wins.
    std::unordered_map<std::string, std::size_t> lastForMountPoint;
    // Only entries neither hidden nor replaced count, and the highest index per mount point wins;
    // a mount point whose every entry is hidden or replaced drops out.
    for (std::size_t i = 0; i < count; ++i) {
        if (!hidden[i] && !replaced[i])
            lastForMountPoint[all[i].mountPoint] = i;
    }
    std::vector<MountEntry> visible;
    for (std::size_t i = 0; i < count; ++i) {
        const auto last = lastForMountPoint.find(all[i].mountPoint);
        if (last != lastForMountPoint.end() && last->second == i)
            visible.push_back(std::move(all[i]));
    }
    return visible;
}
}

// Each comma-separated option is compared whole, so "rw,nosuid" is false and super options
// "ro,relatime" make it true.
bool MountEntry::isReadOnly() const
{
    // As statvfs tells it: the mount, or the file system under it, is read-only.
    for (std::string_view options : {std::string_view(mountOptions), std::string_view(superOptions)}) {
        while (!options.empty()) {
            const std::size_t comma = options.find(',');
            if (options.substr(0, comma) == "ro")
                return true;
            if (comma == std::string_view::npos)
                break;
            options.remove_prefix(comma + 1);
        }
    }
    return false;
}

std::uint64_t MountInfoSource::generation() const
{
    // One process-wide counter serves every source without its own tracking; each call returns a
    // new value, so the cache never matches and the text is reread.
    static std::atomic<std::uint64_t> fresh{0};
    return ++fresh;
}

ProcMountInfoSource::ProcMountInfoSource(std::string path)
    : m_path(std::move(path)), m_watch(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC))
{
}

ProcMountInfoSource::~ProcMountInfoSource()
{
    if (m_watch >= 0)
        ::close(m_watch);
}

std::uint64_t ProcMountInfoSource::generation() const
{
    std::lock_guard lock(m_watchMutex);
    if (m_watch < 0)
        return MountInfoSource::generation();
    // The zero timeout only checks the flag. On a change the table is read to its end from offset
    // 0, and the generation advances; the mutex lets one thread take each change.
    pollfd watch{m_watch, POLLPRI, 0};
    if (::poll(&watch, 1, 0) > 0 && (watch.revents & (POLLPRI | POLLERR))) {
        // Reading the table through the watching descriptor clears the flag.
        char buffer[65536];
        ::lseek(m_watch, 0, SEEK_SET);
        while (::read(m_watch, buffer, sizeof buffer) > 0) {
        }
        ++m_generation;
    }
    return m_generation;
}

std::optional<std::string> ProcMountInfoSource::read() const
{
    // A separate stream is opened, so the watching descriptor is left untouched by reading.
    std::ifstream in(m_path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // Only a read error gives nullopt; an empty table gives an empty string and parses to an empty
    // table.
    if (in.bad())
        return std::nullopt;
    return text.str();
}

ScriptedMountInfoSource::ScriptedMountInfoSource(std::string text)
    : m_text(std::move(text))
{
}

void ScriptedMountInfoSource::setText(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_text = std::move(text);
    // Raising the generation under the same mutex that guards the text makes the next snapshot
    // reread it.
    ++m_generation;
}

std::uint64_t ScriptedMountInfoSource::generation() const
{
    std::lock_guard lock(m_mutex);
    return m_generation;
}

std::optional<std::string> ScriptedMountInfoSource::read() const
{
    std::lock_guard lock(m_mutex);
    return m_text;
}

MountTable::MountTable(std::vector<MountEntry> entries)
    : m_entries(std::move(entries))
{
}

MountTable MountTable::parse(std::string_view text)
{
    std::vector<MountEntry> entries;
    // A last line without a newline is still parsed; lines that fail are dropped without notice.
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        if (auto entry = parseLine(text.substr(0, newline)))
            entries.push_back(std::move(*entry));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return MountTable(visibleEntries(std::move(entries)));
}

// The table is parsed again only when its source says it may have changed:
// cleaning asks for it for every item it deletes.
MountTable::Snapshot MountTable::snapshot()
{
    struct Cache
    {
        std::mutex mutex;
        std::shared_ptr<const MountInfoSource> source;
        std::uint64_t generation = 0;
        Snapshot snapshot;
    };
    static Cache *cache = new Cache;

    // The generation is taken before reading. A change between the two leaves the flag set, so the
    // next call sees a newer generation and parses again.
    const std::shared_ptr<const MountInfoSource> from = source();
    const std::uint64_t generation = from->generation();
    {
        std::lock_guard lock(cache->mutex);
        // The cache mutex is not held while reading and parsing, so concurrent callers may parse
        // at once; each one stores its table and raises the stamp.
        if (cache->snapshot.table && cache->source == from && cache->generation == generation)
            return cache->snapshot;
    }
    const std::optional<std::string> text = from->read();
    // Unreadable text caches an empty table under this generation, so it is reused until the
    // generation changes.
    auto table = std::make_shared<const MountTable>(text ? parse(*text) : MountTable());
    std::lock_guard lock(cache->mutex);
    cache->source = from;
    cache->generation = generation;
    // The stamp rises on every parse even when the text is unchanged, so a new stamp means only
    // that the table may have changed.
    cache->snapshot = Snapshot{std::move(table), cache->snapshot.stamp + 1};
    return cache->snapshot;
}

MountTable MountTable::current()
{
    return *snapshot().table;
}

void MountTable::setSourceForTesting(std::shared_ptr<const MountInfoSource> newSource)
{
    std::lock_guard lock(sourceMutex());
    sourceSlot() = std::move(newSource);
}

std::shared_ptr<const MountInfoSource> MountTable::source()
{
    std::lock_guard lock(sourceMutex());
    // After setSourceForTesting(nullptr) a new ProcMountInfoSource is made here, a different
    // object, so the snapshot cache misses.
    if (!sourceSlot())
        sourceSlot() = std::make_shared<ProcMountInfoSource>();
    return sourceSlot();
}

std::string MountTable::unescape(std::string_view field)
{
    // Only a backslash with three octal digits is decoded: "a\040b" becomes "a b". "\777" is 511,
    // above 0xFF, so it stays literal, as does a backslash near the end of the field.
    const auto isOctal = [](char c) { return c >= '0' && c <= '7'; };
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2])
            && isOctal(field[i + 3])) {
            const int value = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (value <= 0xFF) {
                result.push_back(static_cast<char>(value));
                i += 3;
                continue;
            }
        }
        result.push_back(field[i]);
    }
    return result;
}

std::optional<MountEntry> MountTable::mountAt(std::string_view mountPoint) const
{
    // After visibleEntries each mount point appears at most once, so the first exact match is the
    // only one.
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const MountEntry &entry) { return entry.mountPoint == mountPoint; });
    if (it == m_entries.end())
        return std::nullopt;
    return *it;
}

std::optional<MountEntry> MountTable::mountForPath(std::string_view realPath) const
{
    // The longest matching mount point wins: for "/mnt/a/b" among "/", "/mnt/a" and "/mnt/ab",
    // "/mnt/a" is chosen.
    const MountEntry *best = nullptr;
    for (const MountEntry &entry : m_entries) {
        if (pathHasComponentPrefix(realPath, entry.mountPoint)
            && (!best || entry.mountPoint.size() > best->mountPoint.size()))
            best = &entry;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

bool pathHasComponentPrefix(std::string_view path, std::string_view prefix)
{
    // Trailing slashes are trimmed from the prefix only, down to a lone "/". An empty prefix
    // matches nothing; "/" matches any absolute path. Prefix "/mnt/a/" fails for "/mnt/ab" but
    // holds for "/mnt/a/".
    while (prefix.size() > 1 && prefix.back() == '/')
        prefix.remove_suffix(1);
    if (prefix.empty())
        return false;
    if (prefix == "/")
        return !path.empty() && path.front() == '/';
    return path.substr(0, prefix.size()) == prefix && (path.size() == prefix.size() || path[prefix.size()] == '/');
}
