#include "VolumeList.h"

#include "MountTable.h"
#include "VolumeFacts.h"

std::vector<URL> VolumeList::buildRWVolumeURLList()
{
    return buildRWVolumeURLList(MountTable::current());
}

std::vector<URL> VolumeList::buildRWVolumeURLList(const MountTable &table)
{
    // Read from the mount table alone: a share whose server stopped answering must not hold up
    // the list, and the stat of an automount trigger point would mount the share behind it.
    std::vector<URL> volumes;
    for (const MountEntry &mount : table.entries()) {
        const VolumeFacts facts = VolumeFacts::fromMountTable(mount);
        if (!facts.isHidden && !facts.isReadOnly)
            volumes.push_back(URL::fileURLWithPath(mount.mountPoint));
    }
    return volumes;
}

std::vector<URL> VolumeList::localVolumeList()
{
    return buildRWVolumeURLList();
}
