// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace stirwatch {

// The folder of plugins that the Qt library in use was built to search; its platforms/ holds
// the window back-ends.
std::string qtPluginFolder();

// True when Qt 5, creating its first window now, would start a platform: the entries of
// QT_QPA_PLATFORM (else xcb, after wayland when XDG_SESSION_TYPE is "wayland") tried in turn,
// each kept only if its plugin is installed and its display answers. False as well when the
// platform Qt would start cannot be vouched for. Qt aborts the process when no platform starts,
// so this is asked before any window is made.
bool displayReachable();

// The same, with `pluginFolder` searched in place of qtPluginFolder().
bool displayReachable(const std::string& pluginFolder);

}  // namespace stirwatch
