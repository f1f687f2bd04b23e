#!/usr/bin/env bash
# Pictures of the seven tabs of the demo window after one cycle, at the window's 1120x820, into
# docs/screenshots/. The window runs on a private Xvfb display with the demo's stand-ins of
# Profi and Telegram and a real Chromium; nothing of the tutor's data is touched.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset dev >/dev/null
cmake --build --preset dev --target halvik_desktop_e2e_tests
mkdir -p docs/screenshots
HALVIK_SCREENSHOTS_DIR="$PWD/docs/screenshots" HALVIK_SOURCE_DIR="$PWD" \
  build/dev/tests/desktop/halvik_desktop_e2e_tests --gtest_filter='DemoWindow.*'
ls docs/screenshots
