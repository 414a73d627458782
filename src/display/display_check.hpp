// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace stirwatch {

// What the display check found. Ask it before any window is made. The rules it follows, taken
// from the libraries' own source, are those of the manual page (docs/stirwatch.1, ENVIRONMENT).
struct DisplayVerdict {
  // A display server that Qt 5 would try before any other platform takes the connection but does
  // not answer within 5 seconds: Qt would wait on it for ever. Qt's list of platforms is the
  // entries of QT_QPA_PLATFORM, else wayland then xcb where XDG_SESSION_TYPE is "wayland" (on
  // GNOME too: Debian's Qt drops upstream's exception), else xcb; a server that refuses is passed
  // over, as Qt passes over its platform.
  bool wouldHang = false;
  // The entry Qt then starts, lower-cased and without its options, when a server answered for
  // it: "xcb" or a "wayland" entry; another entry's name when it needs no display server; empty
  // when none is known to start.
  std::string platform;
};
DisplayVerdict checkDisplay();

// Bounds, within the same 5 seconds, the other connections Qt makes while the first window is
// made, so that none waits for ever; where the servers answer, it changes nothing.
// - The buses of Qt's accessibility bridge: the session bus (libdbus: DBUS_SESSION_BUS_ADDRESS
//   when set and not empty, else $XDG_RUNTIME_DIR/bus when it is a socket of this user; else
//   libdbus's autolaunch, not tried here) and the accessibility buses it leads to: the one the X
//   display's root window names (AT_SPI_BUS), and the one org.a11y.Bus names when its
//   org.a11y.Status says enabled or QT_LINUX_ACCESSIBILITY_ALWAYS_ON is set. Also the one
//   AT_SPI_BUS_ADDRESS names, GTK's bridge's first choice. When one does not register a client
//   and answer within the bound, DBUS_SESSION_BUS_ADDRESS becomes "disabled:", which libdbus and
//   GLib refuse at once, and NO_AT_BRIDGE=1 keeps GTK's bridge off: the windows need no bus.
// - The GTK platform theme (loaded when QT_QPA_PLATFORMTHEME names it, or the desktop is GNOME,
//   X-Cinnamon, Unity, MATE, XFCE or LXDE: XDG_CURRENT_DESKTOP, else GNOME_DESKTOP_SESSION_ID or
//   DESKTOP_SESSION, as QGenericUnixServices reads them) opens GTK's own display, trying Wayland
//   before X unless told: unless GDK_BACKEND is set, it becomes "x11,wayland" when the platform
//   is xcb and "wayland,x11" on Wayland, the order Qt 5.15.15's theme sets, so that GTK meets
//   the server that answered.
void boundDesktopConnections(const DisplayVerdict& display);

}  // namespace stirwatch
