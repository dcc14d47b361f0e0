#pragma once

#include <optional>

#include "TallowExport.h"

// Whether a StatusNotifier host is registered on the session bus (the
// "org.kde.StatusNotifierWatcher" service says so in its IsStatusNotifierHostRegistered
// property). Qt then shows a tray item through D-Bus, where the host draws the item's menu
// itself from the items' texts and no widget in the menu is seen; without one, Qt's own tray
// item shows the menu with its widgets. Qt asks once per process, when it makes the first tray
// item, and keeps that answer; so does this, which is to be first asked at the same moment.
class TALLOW_EXPORT StatusNotifierHost
{
public:
    static bool isRegistered();
    // Every call answers this until nullopt gives back the session bus's answer.
    static void setRegisteredForTesting(std::optional<bool> registered);
};
