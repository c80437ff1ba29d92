#!/usr/bin/env bash
# lintian's verdict on the Debian package: no error. Its warnings and notes are shown.
#   deb_lintian.sh PACKAGE.deb
set -euo pipefail
lintian --fail-on error --display-info "$1"
