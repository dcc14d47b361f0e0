/*
 * Packs a folder's listing into growing byte blocks, one record per entry: a flag byte, a two-byte
 * name length and the NUL-terminated name. listed fills the blocks through add. The mark
 * functions, setRemoved and setChosen then flip bits in a record's flag byte in place, found by
 * the FolderPosition the walk hands out. dropRemoved turns the removed bits, and the names the
 * clean reports removed, into the dropped bit, which next and the iterator skip. Records never
 * move, so positions stay valid, and m_count follows the entries not dropped.
 */
#include "FolderContents.h"

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>
#include <unordered_set>

#include "DirectoryRecords.h"
#include "OwnTemporaryFiles.h"

namespace
{
// An entry: one byte of flags, two of name length, the name and a NUL.
constexpr std::size_t headerSize = 3;
constexpr std::uint8_t directoryFlag = 0x01;
constexpr std::uint8_t regularFileFlag = 0x02;
constexpr std::uint8_t mayBeRemovedFlag = 0x04;
constexpr std::uint8_t removedFlag = 0x08;
constexpr std::uint8_t droppedFlag = 0x10;
constexpr std::uint8_t chosenFlag = 0x20;

// The first block holds a small folder whole; each further one doubles, up to the largest.
constexpr std::size_t firstBlockSize = 512;
constexpr std::size_t largestBlockSize = 65536;

// A name of 5 bytes takes 3 + 5 + 1 = 9 bytes.
std::size_t recordSize(std::size_t nameLength)
{
    return headerSize + nameLength + 1;
}

std::uint32_t nameLengthAt(const char *record)
{
    std::uint16_t length;
    // The length is copied rather than read through a cast because a record may start at any byte
    // offset. It is kept in the machine's byte order.
    std::memcpy(&length, record + 1, sizeof length);
    return length;
}

char lowered(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool equalIgnoringCase(std::string_view left, std::string_view right)
{
    return left.size() == right.size()
           && std::equal(left.begin(), left.end(), right.begin(),
                         [](char a, char b) { return lowered(a) == lowered(b); });
}

std::string loweredName(std::string_view name)
{
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), lowered);
    return lower;
}
}

FolderContents FolderContents::listed(int folderFd, std::uint8_t *buffer, std::size_t size)
{
    FolderContents contents;
    contents.m_listingError =
        DirectoryRecords::read(folderFd, buffer, size, [&contents](std::string_view name, unsigned char type) {
            contents.add(name, type == DT_DIR, type == DT_REG);
        });
    return contents;
}

void FolderContents::add(std::string_view name, bool isDirectory, bool isRegularFile)
{
    // A name is at most 255 bytes on every file system the kernel lists; the length field holds more.
    const std::size_t length = std::min<std::size_t>(name.size(), UINT16_MAX);
    const std::size_t needed = recordSize(length);
    // A new block starts when there is none or the record does not fit in the rest of the last
    // one. The old block's unused tail is left as it is, since next stops at used.
    if (m_blocks.empty() || m_blocks.back().used + needed > m_blocks.back().size) {
        // Sizes go 512, 1024, 2048 and so on up to 65536, and stay there. Taking the max with
        // needed makes room for a record larger than the grown size, up to 3 + 65535 + 1 bytes.
        const std::size_t grown =
            m_blocks.empty() ? firstBlockSize : std::min<std::size_t>(2 * m_blocks.back().size, largestBlockSize);
        const std::size_t size = std::max(grown, needed);
        m_blocks.push_back(Block{std::make_unique_for_overwrite<char[]>(size), static_cast<std::uint32_t>(size), 0});
    }
    Block &block = m_blocks.back();
    char *record = block.bytes.get() + block.used;
    // A new record carries only its type bits; the marked, removed, dropped and chosen bits start
    // clear.
    record[0] = static_cast<char>((isDirectory ? directoryFlag : 0) | (isRegularFile ? regularFileFlag : 0));
    const auto length16 = static_cast<std::uint16_t>(length);
    std::memcpy(record + 1, &length16, sizeof length16);
    std::memcpy(record + headerSize, name.data(), length);
    record[headerSize + length] = '\0';
    block.used += static_cast<std::uint32_t>(needed);
    ++m_count;
}

std::optional<WalkEntry> FolderContents::next(FolderPosition &position) const
{
    while (position.block < m_blocks.size()) {
        const Block &block = m_blocks[position.block];
        if (position.offset >= block.used) {
            ++position.block;
            position.offset = 0;
            continue;
        }
        const char *record = block.bytes.get() + position.offset;
        // The record's own position is saved before advancing, so the returned WalkEntry can lead
        // later flag updates back to it.
        const FolderPosition at = position;
        const std::uint32_t length = nameLengthAt(record);
        position.offset += static_cast<std::uint32_t>(recordSize(length));
        const auto flags = static_cast<std::uint8_t>(record[0]);
        // A dropped record is still stepped past, so the loop moves on to the record after it.
        if (flags & droppedFlag)
            continue;
        return WalkEntry{record + headerSize,
                         length,
                         (flags & directoryFlag) != 0,
                         (flags & mayBeRemovedFlag) != 0,
                         (flags & regularFileFlag) != 0,
                         at};
    }
    return std::nullopt;
}

// The iterator holds the next entry ahead. end() has no contents and no entry, and equality
// compares only whether an entry is held, so any exhausted iterator equals end().
FolderContents::Iterator::Iterator(const FolderContents *contents, FolderPosition position)
    : m_contents(contents), m_next(position)
{
    if (m_contents)
        m_entry = m_contents->next(m_next);
}

FolderContents::Iterator &FolderContents::Iterator::operator++()
{
    m_entry = m_contents->next(m_next);
    return *this;
}

std::uint8_t &FolderContents::flagsAt(FolderPosition position)
{
    // The flag byte is the record's first byte, at the position's offset within its block.
    return *reinterpret_cast<std::uint8_t *>(m_blocks[position.block].bytes.get() + position.offset);
}

template <typename Visit> bool FolderContents::markEach(Visit &&matches)
{
    bool found = false;
    // Iterating *this skips dropped entries, so they are never marked again.
    for (const WalkEntry &entry : *this) {
        if (matches(entry)) {
            flagsAt(entry.position) |= mayBeRemovedFlag;
            found = true;
        }
    }
    return found;
}

bool FolderContents::mark(std::string_view name)
{
    // A name with a slash reaches below the folder, which this listing cannot answer. It is
    // reported as possibly present and nothing is marked.
    if (name.find('/') != std::string_view::npos)
        return true;
    const bool found = markEach([name](const WalkEntry &entry) { return equalIgnoringCase(entry.name(), name); });
    // After an early-ended listing the name may lie past what was read, so true is returned even
    // without a match.
    return found || m_listingError != 0;
}

bool FolderContents::markAppleDoubleFiles()
{
    return markEach([](const WalkEntry &entry) { return entry.name().starts_with("._"); });
}

bool FolderContents::markOwnTemporaryFiles()
{
    return markEach([](const WalkEntry &entry) {
        return entry.isRegularFile && OwnTemporaryFiles::isOwnTemporaryName(entry.name());
    });
}

bool FolderContents::markMatching(const std::vector<std::string> &patterns)
{
    // An empty pattern list matches nothing, and returning early skips the walk.
    if (patterns.empty())
        return false;
    return markEach([&patterns](const WalkEntry &entry) {
        return std::any_of(patterns.begin(), patterns.end(), [&entry](const std::string &pattern) {
            // FNM_NOESCAPE takes backslashes literally, and FNM_PATHNAME keeps wildcards from
            // matching a slash. nameBytes can be passed directly because every stored name ends in
            // a NUL.
            return fnmatch(pattern.c_str(), entry.nameBytes, FNM_NOESCAPE | FNM_PATHNAME | FNM_LEADING_DIR) == 0;
        });
    });
}

void FolderContents::setRemoved(FolderPosition position)
{
    flagsAt(position) |= removedFlag;
}

void FolderContents::setChosen(FolderPosition position, bool chosen)
{
    if (chosen)
        flagsAt(position) |= chosenFlag;
    else
        flagsAt(position) &= static_cast<std::uint8_t>(~chosenFlag);
}

bool FolderContents::isChosen(FolderPosition position) const
{
    // This const read goes to the flag byte directly, since flagsAt returns a mutable reference.
    return (static_cast<std::uint8_t>(m_blocks[position.block].bytes[position.offset]) & chosenFlag) != 0;
}

void FolderContents::dropRemoved(int folderFd, const std::vector<std::string> &removed)
{
    // exact holds views of the caller's strings, which outlive this call; anyCase holds
    // lower-cased copies for the comparison that ignores case.
    const std::unordered_set<std::string_view> exact(removed.begin(), removed.end());
    std::unordered_set<std::string> anyCase;
    for (const std::string &name : removed)
        anyCase.insert(loweredName(name));
    for (const WalkEntry &entry : *this) {
        std::uint8_t &flags = flagsAt(entry.position);
        bool gone = (flags & removedFlag) != 0;
        // Only marked entries are compared with the names, and an empty list skips the lookup
        // altogether.
        if (!gone && entry.mayBeRemoved && !removed.empty()) {
            // An exact match is gone. A match differing only in case counts as gone only when
            // faccessat no longer finds it. So on a case-sensitive volume a sibling "Foo" survives
            // the removal of "foo", while on a volume that ignores case it is dropped.
            gone = exact.contains(entry.name())
                   || (anyCase.contains(loweredName(entry.name()))
                       && faccessat(folderFd, entry.nameBytes, F_OK, AT_SYMLINK_NOFOLLOW) != 0);
        }
        if (gone) {
            flags |= droppedFlag;
            // Each drop lowers size() once; later calls skip the dropped entry, so it cannot be
            // counted twice.
            --m_count;
        }
    }
}
