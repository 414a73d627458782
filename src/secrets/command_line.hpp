// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// When the source argv[1] holds a credential, rewrites the command line the process list shows
// as one line with the source masked (maskCredentials), its length telling nothing of the
// secret's. The strings argv points to change: read them first. Never fails.
void maskCommandLine(int argc, char** argv);

}  // namespace stirwatch
