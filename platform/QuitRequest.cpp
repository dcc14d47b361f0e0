#include "QuitRequest.h"

#include <atomic>

namespace
{
std::atomic<bool> g_requested{false};
}

bool QuitRequest::isRequested()
{
    return g_requested.load();
}

bool QuitRequest::record()
{
    return !g_requested.exchange(true);
}

void QuitRequest::resetForTesting()
{
    g_requested = false;
}
