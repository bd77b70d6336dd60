#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/build.sh default

# On a display: the tray program. Without one: a recorded scan of a payment
# slip (made with the pen simulator at build time) through the pen library,
# recognition and the keystroke program of one installed target.
if [ -n "${DISPLAY:-}" ]; then
  # Without a pen on this machine the simulated one can stand in: the tray
  # program listens for it on a socket in a private folder.
  if [ -z "${KORVI_SIM_CONTROL:-}" ]; then
    sim_dir=$(mktemp -d "${XDG_RUNTIME_DIR:-/tmp}/zalto-pen.XXXXXX")
    chmod 700 "$sim_dir"
    export KORVI_SIM_CONTROL=$sim_dir/ctl
    bin=$PWD/build/default/bin
    cat <<TXT
Zalto II is starting. To scan with the simulated pen, in another terminal:
  export KORVI_SIM_CONTROL=$KORVI_SIM_CONTROL
  $bin/korvi-simctl plug camera
  $bin/korvi-simctl camera play --text '0100003949753>120000000000234478943216899+ 010001628>'
The code line is typed into the window that has the keyboard focus; the first
start asks for the payment software first.
TXT
  fi
  exec build/default/bin/zalto "$@"
fi
# Without a display: the readable summary of the sample scan (what was read,
# its layout and check, the fields, the target, what would be typed); with
# --transcript the full transcript, one key event a line.
output=--summary
args=()
for arg in "$@"; do
  if [ "$arg" = --transcript ]; then output=; else args+=("$arg"); fi
done
exec build/default/bin/zalto-replay --config build/default/bin/Config/ZeltoConfig.cci \
  --target "Felder mit Tabulator" build/default/bin/Samples/payment-slip.dat ${output:+"$output"} \
  ${args[@]+"${args[@]}"}
