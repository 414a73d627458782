#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs a command (default: make test) in a fresh Debian 13 amd64 root on a clone of HEAD, its
# packages installed with their Recommends: scripts/debian-root.sh trixie amd64.
# Usage: scripts/debian13.sh [COMMAND ARG...]     e.g. scripts/debian13.sh make test JOBS=2
export STIRWATCH_RECOMMENDS=${STIRWATCH_RECOMMENDS:-1}
exec "$(dirname "$0")/debian-root.sh" trixie amd64 "$@"
