#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/build.sh default

# On a display: the tray program. Without one: a recorded scan of a payment
# slip (made with the pen simulator at build time) through the pen library,
# recognition and the keystroke program of one installed target, printing
# what would be typed.
if [ -n "${DISPLAY:-}" ]; then
  exec build/default/bin/zalto "$@"
fi
exec build/default/bin/zalto-replay --config build/default/bin/Config/ZeltoConfig.cci \
  --target "Felder mit Tabulator" build/default/bin/Samples/payment-slip.dat "$@"
