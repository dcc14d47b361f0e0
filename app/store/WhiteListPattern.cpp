/*
 * Translates between folder paths and white-list patterns. escaped brackets each pattern
 * character, and unescaped reads such brackets back while refusing any true wildcard.
 * spelledFolder uses unescaped to split a pattern into the folder it spells and the tail after it.
 * The public functions write a folder's pattern, read the folder back, compare it with its
 * physical path, and re-aim a pattern at another folder with the same tail.
 */
#include "WhiteListPattern.h"

#include <string_view>

#include "PhysicalPath.h"

namespace
{
constexpr std::string_view folderContents = "/*";

bool isPatternCharacter(char character)
{
    return character == '[' || character == '*' || character == '?';
}

std::string escaped(std::string_view path)
{
    std::string pattern;
    for (const char character : path) {
        // For example "/a*b" becomes "/a[*]b", a one-character bracket class that fnmatch matches
        // only against a literal "*".
        if (isPatternCharacter(character))
            pattern += std::string("[") + character + "]";
        else
            pattern += character;
    }
    return pattern;
}

// The path a pattern without wildcards spells, its bracketed pattern characters read back.
std::optional<std::string> unescaped(std::string_view pattern)
{
    std::string path;
    for (std::size_t at = 0; at < pattern.size(); ++at) {
        const char character = pattern[at];
        if (character == '*' || character == '?')
            return std::nullopt;
        if (character == '[') {
            // Only the exact three-character form "[x]", with x one of the pattern characters, is
            // read back; "[ab]" or a "[" near the end is a real bracket class, so the pattern
            // spells no single path.
            if (at + 2 >= pattern.size() || !isPatternCharacter(pattern[at + 1]) || pattern[at + 2] != ']')
                return std::nullopt;
            path += pattern[at + 1];
            at += 2;
            continue;
        }
        path += character;
    }
    return path;
}

// A pattern that names a folder: the folder's path and what follows it ("/*", final slashes or
// nothing).
struct SpelledFolder
{
    std::string folder;
    std::string_view after;
};

std::optional<SpelledFolder> spelledFolder(std::string_view pattern)
{
    std::string_view spelled = pattern;
    if (spelled.ends_with(folderContents))
        spelled.remove_suffix(folderContents.size());
    while (spelled.size() > 1 && spelled.ends_with('/'))
        spelled.remove_suffix(1);
    std::optional<std::string> folder = unescaped(spelled);
    if (!folder || !folder->starts_with('/'))
        return std::nullopt;
    // after views the caller's pattern, so it is valid only while that string lives.
    return SpelledFolder{std::move(*folder), pattern.substr(spelled.size())};
}
}

std::string WhiteListPattern::ofFolder(const std::string &folder)
{
    return escaped(folder) + std::string(folderContents);
}

std::optional<std::string> WhiteListPattern::folderOf(const std::string &pattern)
{
    std::optional<SpelledFolder> spelled = spelledFolder(pattern);
    if (!spelled)
        return std::nullopt;
    return std::move(spelled->folder);
}

std::optional<std::string> WhiteListPattern::realFolderOf(const std::string &pattern)
{
    const std::optional<std::string> folder = folderOf(pattern);
    if (!folder)
        return std::nullopt;
    std::optional<std::string> real = physicalPath(*folder);
    if (!real || *real == *folder)
        return std::nullopt;
    return real;
}

std::optional<std::string> WhiteListPattern::leadingTo(const std::string &pattern, const std::string &realFolder)
{
    const std::optional<SpelledFolder> spelled = spelledFolder(pattern);
    if (!spelled)
        return std::nullopt;
    // What followed the folder follows the real one; the root's own "/" is the one it begins with.
    const bool rootWithMore = realFolder == "/" && !spelled->after.empty();
    return (rootWithMore ? std::string() : escaped(realFolder)) + std::string(spelled->after);
}
