/*
 * Asks GLib for both D-Bus types inside one call_once, so later calls do nothing.
 */
#include "Platform/GioTypes.h"

#include <gio/gio.h>

#include <mutex>

namespace tarvel {

void ensureGioTypes() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_type_ensure(G_TYPE_DBUS_CONNECTION);
        g_type_ensure(G_TYPE_DBUS_PROXY);
    });
}

}  // namespace tarvel
