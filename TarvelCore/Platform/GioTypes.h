// GLib registers a type the first time something asks for it. Two threads doing
// their first D-Bus work at once can deadlock inside GLib: one registering the bus
// connection's type (it adds interfaces, which takes GLib's class-initialisation
// lock) while the other, holding that lock to initialise a proxy class, waits for the
// registration to finish. Seen at start between the network watch (the system bus)
// and the first keyring read (the Secret Service).
// Every user of GIO's D-Bus types calls `ensureGioTypes()` before its first use: the
// first caller registers the types while any other waits here, outside GLib's locks.
#pragma once

namespace tarvel {

// Registers GIO's D-Bus connection and proxy types once per process. Thread-safe.
void ensureGioTypes();

}  // namespace tarvel
