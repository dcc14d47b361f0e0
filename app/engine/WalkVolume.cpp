/*
 * Prepares what a walk needs to know once per run: the white list in force, each record's path in
 * a lowered form ending in "/", which of those paths lie above a given path, and a volume's facts
 * read from its path. A folder's path is tested against the records by prefix on those comparable
 * forms.
 */
#include "WalkVolume.h"

#include <QString>
#include <algorithm>

#include "VolumeFactsSource.h"
#include "XTWStore.h"

// Lowers case and ends the path with "/". For example, "/Users/Ann" gives "/users/ann/". The final
// slash keeps "/users/ann/" from matching "/users/anna/x/" as a prefix.
std::string comparableRecordPath(const std::string &path)
{
    // Most paths are ASCII: lowered byte by byte, without the round trip through UTF-16.
    const bool ascii = std::all_of(path.begin(), path.end(), [](char c) { return (unsigned char)c < 0x80; });
    // A path with any byte at or above 0x80 is lowered through QString, which lowers by Unicode
    // rules rather than byte by byte.
    std::string lowered = ascii ? path : QString::fromStdString(path).toLower().toStdString();
    if (ascii) {
        for (char &c : lowered) {
            if (c >= 'A' && c <= 'Z')
                c = char(c - 'A' + 'a');
        }
    }
    if (!lowered.ends_with('/'))
        lowered.push_back('/');
    return lowered;
}

WalkContext WalkContext::current()
{
    WalkContext context;
    context.whiteList = XTWStore::whiteListInForce();
    XTWStore &store = XTWStore::shared();
    // Built-in records come before the user's. This order, with the extra resolved entries, fixes
    // the index of each entry in the result of recordsGoverning.
    for (const XTWStore::Records &records : {store.builtInDisksOrDirectories(), store.userSuppliedDisksOrDirectories()}) {
        for (const XFSDiskOrDirectory &record : records) {
            // As the store matches them: by the path as stored and as resolved.
            context.recordPaths.push_back(comparableRecordPath(record.path()));
            // A record adds a second entry only when its resolved path differs, so one record may
            // hold one or two places in recordPaths.
            if (record.resolvedPath() != record.path())
                context.recordPaths.push_back(comparableRecordPath(record.resolvedPath()));
        }
    }
    return context;
}

// Entry i is true when the path starts with recordPaths[i]. The path must be in the comparable
// form too: "/vol/a/b/" is governed by "/vol/a/" but not by "/vol/ab/".
std::vector<bool> WalkContext::recordsGoverning(const std::string &comparablePath) const
{
    std::vector<bool> governing;
    governing.reserve(recordPaths.size());
    for (const std::string &recordPath : recordPaths)
        governing.push_back(comparablePath.starts_with(recordPath));
    return governing;
}

std::shared_ptr<WalkVolume> WalkVolume::read(const std::string &path)
{
    auto volume = std::make_shared<WalkVolume>();
    const std::shared_ptr<const VolumeFactsSource> source = VolumeFactsSource::current();
    const std::optional<VolumeFacts> facts = source->factsForPath(path);
    // No facts, a hidden volume and a read-only one all count as unusable.
    volume->unusable = !facts || facts->isHidden || facts->isReadOnly;
    if (facts && !facts->mountPoint.empty())
        volume->mountPoint = URL::fileURLWithPath(facts->mountPoint);
    TWVolumeInfo info;
    // The info is set only when the read returns 0; otherwise volume->info keeps its default.
    if (CFUGetVolumeInfo(path, &info) == 0)
        volume->info = info;
    volume->location = source->locate(path);
    return volume;
}
