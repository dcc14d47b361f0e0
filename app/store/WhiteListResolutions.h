#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Where the white list's entries lead now: an entry that names a folder through a symbolic link or
// ".." protects the real folder too. Each folder is looked up within MountAnswers' bound, on any
// thread, so that a share that does not answer holds up no clean. An entry whose folder cannot be
// looked up now (a share on its way does not answer, or answers with an error) keeps protecting
// the folder it last led to, for as long as Tarnwick runs; only an answer that the entry names
// nothing now (no such folder) lets that go. The stored entries are never changed.
class WhiteListResolutions
{
public:
    static WhiteListResolutions &shared();

    // Each stored pattern, followed, for one that leads to another folder, by that folder's pattern.
    std::vector<std::string> inForce(const std::vector<std::string> &stored);

private:
    // The pattern of the real folder the entry leads to, when another than its own.
    std::optional<std::string> leadingTo(const std::string &pattern);

    std::mutex m_mutex;
    // For each stored pattern that names a folder, what its last lookup gave.
    std::map<std::string, std::optional<std::string>> m_lastLedTo;
};
