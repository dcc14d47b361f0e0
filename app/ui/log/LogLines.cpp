/*
 * Keeps log text as UTF-8 byte blocks with each line's offset, and decodes a line only when asked
 * for it. A Block indexes its own lines when it is built. append() either starts a new block or
 * grows the last one, keeping m_firstLines, m_count and m_longestLine in step. line() finds the
 * block by binary search over m_firstLines and slices out that line's bytes.
 */
#include "LogLines.h"

#include <algorithm>
#include <cstring>

LogLines::Block::Block(std::string text) : bytes(std::move(text))
{
    // For "ab\ncd", lines start at 0 and 3 and longestLine is 2. A trailing feed adds no empty
    // line, because the loop stops once start reaches the end.
    std::size_t start = 0;
    while (start < bytes.size()) {
        lineStarts.push_back(static_cast<std::uint32_t>(start));
        const auto *feed = static_cast<const char *>(std::memchr(bytes.data() + start, '\n', bytes.size() - start));
        const std::size_t end = feed ? static_cast<std::size_t>(feed - bytes.data()) : bytes.size();
        longestLine = std::max(longestLine, end - start);
        start = end + 1;
    }
}

void LogLines::append(Block block)
{
    if (block.bytes.empty())
        return;
    m_longestLine = std::max(m_longestLine, block.longestLine);
    if (m_blocks.empty()) {
        m_firstLines.push_back(0);
        m_count = block.lineStarts.size();
        m_blocks.push_back(std::move(block));
        return;
    }
    Block &last = m_blocks.back();
    // When the last block has no final feed, the new block's first line continues that line, so it
    // must be merged rather than counted again.
    const bool goesOn = last.bytes.back() != '\n';
    // A block that continues a line always joins the last one however big it gets, so a line never
    // spans two blocks.
    if (!goesOn && last.bytes.size() + block.bytes.size() > blockSize) {
        m_firstLines.push_back(m_count);
        m_count += block.lineStarts.size();
        m_blocks.push_back(std::move(block));
        return;
    }
    // Small pieces (lines logged while the window shows) join the last block, and so does
    // whatever finishes its last line.
    if (goesOn) {
        // For a last line "ab" and a new block "cd\ne", firstLineEnd is 2, so the joined line is 4
        // bytes long.
        const std::size_t lastLineStart = last.lineStarts.back();
        const std::size_t firstLineEnd = block.lineStarts.size() > 1 ? block.lineStarts[1] - 1 : block.bytes.size();
        m_longestLine = std::max(m_longestLine, last.bytes.size() - lastLineStart + firstLineEnd);
    }
    const auto offset = static_cast<std::uint32_t>(last.bytes.size());
    last.bytes += block.bytes;
    // Starting at 1 when the line goes on keeps that line's start where it already is in the last
    // block.
    for (std::size_t index = goesOn ? 1 : 0; index < block.lineStarts.size(); ++index) {
        last.lineStarts.push_back(offset + block.lineStarts[index]);
        ++m_count;
    }
}

QString LogLines::line(std::size_t index) const
{
    if (index >= m_count)
        return {};
    const auto after = std::upper_bound(m_firstLines.begin(), m_firstLines.end(), index);
    const auto blockIndex = static_cast<std::size_t>(after - m_firstLines.begin()) - 1;
    const Block &block = m_blocks[blockIndex];
    const std::size_t local = index - m_firstLines[blockIndex];
    const std::size_t start = block.lineStarts[local];
    std::size_t end = local + 1 < block.lineStarts.size() ? block.lineStarts[local + 1] : block.bytes.size();
    // The end > start test keeps an empty final line from reading before its start.
    if (end > start && block.bytes[end - 1] == '\n')
        --end;
    return QString::fromUtf8(block.bytes.data() + start, static_cast<qsizetype>(end - start));
}

QString LogLines::text() const
{
    QString all;
    for (const Block &block : m_blocks)
        all += QString::fromUtf8(block.bytes.data(), static_cast<qsizetype>(block.bytes.size()));
    return all;
}
