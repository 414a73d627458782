// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace stirwatch {

// When the source argument argv[1] holds a credential, rewrites the process's own copy of its
// command line, which ps and /proc/PID/cmdline show, as one line: the arguments joined by
// blanks, the source masked (maskCredentials). Its length never depends on a secret's: the
// line takes the environment strings' room when it needs it (those are copied first), and
// where even that room could fall short, the source shows as the mask alone. The strings argv
// points to change: read them first. Any other command line is left as it is.
void maskCommandLine(int argc, char** argv);

}  // namespace stirwatch
