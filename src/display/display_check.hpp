// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// True when a display server that Qt 5 would try before any other platform takes the connection
// but does not answer within 5 seconds: Qt would wait on it for ever. False says nothing of
// whether a platform then starts. Ask it before any window is made.
bool displayWouldHang();

}  // namespace stirwatch
