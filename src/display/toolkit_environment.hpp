// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <vector>

namespace stirwatch {

// What a setting of the environment does to the window toolkits.
enum class ToolkitRole {
  kBusesOff,    // the session and accessibility buses are not used: nothing waits on them
  kPinWayland,  // the windows go to the Wayland compositor only
  kPinX,        // the windows go to the X server only
  kNoOpenGl,    // the windows are drawn without OpenGL: no GL driver is loaded for them
};

// One variable a toolkit reads. `value` null: the variable is unset.
struct ToolkitVariable {
  ToolkitRole role;
  const char* name;
  const char* value;
};

// Everything this program knows about the toolkits under OpenCV's windows (Qt 5, Qt 6, GTK 3),
// in one place, each row with who reads the variable, where (the libraries' own source). Nothing
// else in the program names a toolkit's variable.
inline const std::vector<ToolkitVariable>& toolkitVariables() {
  static const std::vector<ToolkitVariable> table = {
      // An address whose transport neither D-Bus library knows fails at once.
      // Read by libdbus, dbus/dbus-transport.c _dbus_transport_open ("Unknown address type"), used
      // by QtDBus; GLib, gio/gdbusaddress.c ("Unknown or unsupported transport"), used by GTK. Qt
      // 5's and Qt 6's accessibility bridges stop when the session bus is not connected, before the
      // X root window's AT_SPI_BUS is read: Qt 5.15
      // src/platformsupport/linuxaccessibility/dbusconnection.cpp DBusConnection::DBusConnection,
      // Qt 6.8 src/gui/accessible/linux/dbusconnection.cpp
      // QAtSpiDBusConnection::QAtSpiDBusConnection.
      {ToolkitRole::kBusesOff, "DBUS_SESSION_BUS_ADDRESS", "disabled:"},
      // Read by Qt 6.8 QAtSpiDBusConnection::QAtSpiDBusConnection, which connects to it before the
      // session bus is asked; at-spi2-core atspi/atspi-misc.c, GTK's bridge.
      {ToolkitRole::kBusesOff, "AT_SPI_BUS_ADDRESS", nullptr},
      // Read by at-spi2-core atk-adaptor/bridge.c check_envvar, in atk_bridge_adaptor_init, which
      // GTK 3 calls from gtk/a11y/gtkaccessibility.c.
      {ToolkitRole::kBusesOff, "NO_AT_BRIDGE", "1"},
      // Read by Qt 5.15 and 6.8 src/gui/kernel/qguiapplication.cpp
      // QGuiApplicationPrivate::createPlatformIntegration.
      {ToolkitRole::kPinWayland, "QT_QPA_PLATFORM", "wayland"},
      // Read by GTK 3 gdk/gdkdisplaymanager.c gdk_display_manager_open_display.
      {ToolkitRole::kPinWayland, "GDK_BACKEND", "wayland"},
      // Read by Qt 5.15 and 6.8 src/gui/kernel/qguiapplication.cpp
      // QGuiApplicationPrivate::createPlatformIntegration.
      {ToolkitRole::kPinX, "QT_QPA_PLATFORM", "xcb"},
      // Read by GTK 3 gdk/gdkdisplaymanager.c gdk_display_manager_open_display.
      {ToolkitRole::kPinX, "GDK_BACKEND", "x11"},
      // Otherwise a window on X loads the GL driver (Mesa's with LLVM, say) as it opens, though
      // OpenCV draws a window made without WINDOW_OPENGL in the processor's memory.
      // Read by Qt 5.15 and 6.8 src/plugins/platforms/xcb/qxcbconnection.cpp
      // QXcbConnection::glIntegration.
      {ToolkitRole::kNoOpenGl, "QT_XCB_GL_INTEGRATION", "none"},
      // Read by GTK 3 gdk/gdk.c gdk_pre_parse (gdk_gl_keys), gdk/x11/gdkglcontext-x11.c
      // gdk_x11_screen_init_gl.
      {ToolkitRole::kNoOpenGl, "GDK_GL", "disable"},
  };
  return table;
}

}  // namespace stirwatch
