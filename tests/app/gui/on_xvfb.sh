# Sourced by the virtual-X tests: reruns the calling script under xvfb-run on a screen of the given
# size, kept from resetting between clients, and returns once the server answers.
# Usage: . on_xvfb.sh WIDTHxHEIGHTxDEPTH "$@"
if [ -z "${PIXDROP_ON_XVFB:-}" ]; then
  screen=$1
  shift
  PIXDROP_ON_XVFB=1 exec xvfb-run -a -s "-screen 0 $screen -noreset" "$0" "$@"
fi
# A busy machine has been seen to refuse the first connection to a server that said it was ready.
for _ in $(seq 50); do
  xdotool getdisplaygeometry >/dev/null 2>&1 && break
  sleep 0.1
done
