/*
 * Expands the stored white list with the patterns of the real folders its entries lead to. Each
 * folder is resolved through a bounded lookup, and the last result is remembered per pattern so
 * that a failed lookup can fall back on it.
 */
#include "WhiteListResolutions.h"

#include <algorithm>
#include <cerrno>
#include <set>

#include "PhysicalPath.h"
#include "WhiteListPattern.h"

namespace
{
// The kernel answered that the path leads nowhere; any other failure leaves where it leads unknown.
bool namesNothing(int error)
{
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG;
}
}

WhiteListResolutions &WhiteListResolutions::shared()
{
    // Never destroyed: cleaning threads may read it while the process ends.
    static WhiteListResolutions *resolutions = new WhiteListResolutions;
    return *resolutions;
}

std::vector<std::string> WhiteListResolutions::inForce(const std::vector<std::string> &stored)
{
    std::vector<std::string> patterns;
    for (const std::string &pattern : stored) {
        patterns.push_back(pattern);
        // Each lookup takes the lock on its own, and the slow physical-path lookup runs outside
        // it.
        if (std::optional<std::string> real = leadingTo(pattern))
            patterns.push_back(std::move(*real));
    }
    // Entries taken out of the white list are forgotten.
    const std::set<std::string> current(stored.begin(), stored.end());
    std::lock_guard lock(m_mutex);
    std::erase_if(m_lastLedTo, [&current](const auto &entry) { return !current.contains(entry.first); });
    return patterns;
}

std::optional<std::string> WhiteListResolutions::leadingTo(const std::string &pattern)
{
    const std::optional<std::string> folder = WhiteListPattern::folderOf(pattern);
    if (!folder)
        return std::nullopt;
    const std::optional<std::string> real = physicalPathWithinAnswerTime(*folder);
    // errno is taken at once, before the lock and the map calls, which may change it.
    const int error = errno;
    std::lock_guard lock(m_mutex);
    if (real) {
        std::optional<std::string> ledTo =
            *real == *folder ? std::nullopt : WhiteListPattern::leadingTo(pattern, *real);
        m_lastLedTo[pattern] = ledTo;
        return ledTo;
    }
    if (namesNothing(error)) {
        m_lastLedTo.erase(pattern);
        return std::nullopt;
    }
    const auto last = m_lastLedTo.find(pattern);
    // A pattern that was never resolved before gives nothing here.
    return last == m_lastLedTo.end() ? std::nullopt : last->second;
}
