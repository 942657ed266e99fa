#pragma once

#include <xcb/xcb.h>

// The application's own X connection, for what Qt does not ask of the X server itself.
namespace KTX11 {
// The connection, or none without X11 (Wayland, offscreen).
xcb_connection_t *connection();
// The atom of this name, asked of the server (one round trip); none where it cannot be had.
xcb_atom_t internAtom(xcb_connection_t *connection, const char *name);
} // namespace KTX11
