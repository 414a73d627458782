// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// True when a display server that Qt would try before any other platform takes the connection
// but does not answer its first request within 5 seconds: Qt would wait on it for ever. Servers
// are tried in Qt 5's order (the entries of QT_QPA_PLATFORM, else X11 after Wayland in a
// Wayland session, else X11) until one answers or an entry is neither; one that refuses is
// passed over, as Qt passes over its platform. Whether a platform then starts is Qt's verdict,
// not this function's. Ask it before any window is made.
bool displayWouldHang();

}  // namespace stirwatch
