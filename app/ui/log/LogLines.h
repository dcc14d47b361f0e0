#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// The log window's text as the log's UTF-8 bytes, in blocks, with where each line starts. A
// line is decoded only when it is shown or copied, so the text costs little more than its bytes.
// Blocks can be made on any thread; a LogLines belongs to one.
class LogLines
{
public:
    // Bytes with the offset of each of their lines, the first at 0; empty for no bytes.
    struct Block
    {
        explicit Block(std::string bytes);

        std::string bytes;
        std::vector<std::uint32_t> lineStarts;
        std::size_t longestLine = 0;
    };

    // A block that follows a line without its line feed goes on with that line.
    void append(Block block);
    // The lines of the text, a last one without a line feed included.
    std::size_t count() const { return m_count; }
    // The line, without its line feed; bytes that are not UTF-8 show as U+FFFD.
    QString line(std::size_t index) const;
    // The longest line's length in bytes.
    std::size_t longestLine() const { return m_longestLine; }
    // All of it, line feeds included.
    QString text() const;

private:
    // Past this, bytes given later start a block of their own instead of growing the last.
    static constexpr std::size_t blockSize = 1 << 20;

    std::vector<Block> m_blocks;
    // The index of each block's first line.
    std::vector<std::size_t> m_firstLines;
    std::size_t m_count = 0;
    std::size_t m_longestLine = 0;
};
