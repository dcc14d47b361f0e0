#pragma once

#include <vector>

#include "URL.h"

class MountTable;

// The writable mounted volumes, read from the mount table at each call: no observers, no state.
class VolumeList
{
public:
    // The visible volumes, in mount-table order, that are not hidden (automount trigger points
    // included) and not mounted read-only; no volume is reached to tell. The root "/" is among
    // them when writable.
    static std::vector<URL> buildRWVolumeURLList();
    static std::vector<URL> buildRWVolumeURLList(const MountTable &table);
    // The volumes whose roots the engine cleans before a folder's own metadata.
    static std::vector<URL> localVolumeList();
};
