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

void QuitRequest::record()
{
    g_requested = true;
}

void QuitRequest::resetForTesting()
{
    g_requested = false;
}
