#pragma once

#include "TallowExport.h"

// Tarnwick has been asked to end (Quit, `tarnwick --quit`, SIGTERM, SIGINT, the session's end).
// From then on every alert, panel and prompt answers its cautious answer at once without
// showing, one that was open when the request came gives that answer too, and code that would
// act on a modal window's answer asks here first: nothing is done on the user's behalf while
// the program ends. Any thread may ask; the request is never taken back.
class TALLOW_EXPORT QuitRequest
{
public:
    static bool isRequested();
    static void record();
    static void resetForTesting();
};
