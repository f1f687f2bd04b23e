#!/usr/bin/env bash
# Runs clang-tidy (the checks in .clang-tidy) over every source of src/halvik with the dev
# preset's compile commands. An optional regular expression, matched right after src/halvik/,
# narrows the sources: scripts/tidy.sh 'domain/' or scripts/tidy.sh '(?!cli/)'.
set -euo pipefail
cd "$(dirname "$0")/.."
# Configuring again picks up newly added sources; no build is needed, nothing is generated.
cmake --preset dev >/dev/null
runner=$(command -v run-clang-tidy-14 || command -v run-clang-tidy || true)
if [[ -z "$runner" ]]; then
  echo "run-clang-tidy is not installed (Debian: apt-get install clang-tidy)" >&2
  exit 2
fi
# The compile commands are GCC's, and Clang does not know every GCC warning option.
exec "$runner" -quiet -j "${TIDY_JOBS:-2}" -p build/dev -extra-arg=-Wno-unknown-warning-option \
  "^$(pwd)/src/halvik/${1:-}.*\\.cpp\$"
