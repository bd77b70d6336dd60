#!/usr/bin/env bash
# Installs what is missing, builds, and runs the system's main job.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
scripts/build.sh default

# Until the tray program exists: a sample code line through the keystroke
# program of one installed target, printing what would be typed.
exec build/default/bin/zalto-replay \
  --config build/default/bin/Config/ZeltoConfig.cci --target "Felder mit Tabulator" \
  --line '0100003949753>120000000000234478943216899+ 010001628>' "$@"
