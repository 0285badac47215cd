#!/usr/bin/env bash
# lintian_test.sh DIR: Debian's package checker finds no errors in the packages in DIR (its warnings
# are shown, not failed on).
set -uo pipefail
. "$(dirname "$0")/../support/skip.sh"
require_tools lintian
shopt -s nullglob
debs=("$1"/*.deb)
((${#debs[@]})) || { echo "no packages in $1"; exit 1; }
lintian --fail-on error --tag-display-limit 0 "${debs[@]}"
