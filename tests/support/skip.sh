# Sourced by the test scripts. A test exits 77 for a skip; under scripts/test, which sets up
# everything the tests need (PIXDROP_TESTS_REQUIRE_ALL=1), a skip for want of something set up
# fails instead, so that nothing is passed over silently.

# Skips for a platform's known limit, named.
skip_for_limit() {
  echo "skipped: $*"
  exit 77
}

# Skips for want of something scripts/setup installs, or fails where it should be there.
skip_for_want_of() {
  if [ "${PIXDROP_TESTS_REQUIRE_ALL:-}" = 1 ]; then
    echo "failed: $* (scripts/setup installs it)"
    exit 1
  fi
  echo "skipped: $*"
  exit 77
}

# Each named program must be on the PATH.
require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || skip_for_want_of "$tool is not installed"
  done
}
