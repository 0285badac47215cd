#!/usr/bin/env bash
# lint_test.sh DESKTOP MANPAGE...: the desktop entry and the manual pages pass their checkers silently.
set -uo pipefail
desktop=$1
shift
. "$(dirname "$0")/../support/skip.sh"
require_tools desktop-file-validate man
status=0
# Hints only say that an entry under both Graphics and Utility is listed in both menus, as meant.
out=$(desktop-file-validate --no-hints "$desktop" 2>&1) || status=1
[ -z "$out" ] || { echo "$out"; status=1; }
for page in "$@"; do
  # As Debian's package checker runs it: every groff warning reaches standard error.
  out=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) || status=1
  [ -z "$out" ] || { echo "$page:"; echo "$out"; status=1; }
done
exit $status
