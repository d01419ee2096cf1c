#include "platform/Platform.h"

#include <QtGlobal>

namespace lexiward {

namespace {
Platform g_platform;
}

void Platform::install(const Platform& platform)
{
    g_platform = platform;
}

const Platform& Platform::current()
{
    Q_ASSERT_X(g_platform.secrets && g_platform.loginItems && g_platform.accessibility, "Platform::current",
               "install the platform services before using the shared objects");
    return g_platform;
}

}  // namespace lexiward
