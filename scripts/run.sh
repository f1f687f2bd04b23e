#!/usr/bin/env bash
# Sets up, builds (release) and runs the program. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
if [[ $# -eq 0 ]]; then
  exec build/release/src/halvik/cli/halvik-cli --help
fi
exec build/release/src/halvik/cli/halvik-cli "$@"
