#!/usr/bin/env bash
# Installs what the build and the tests need on Debian or Ubuntu. As root it runs apt-get;
# otherwise it prints the exact command to run.
set -euo pipefail

# trayer, dunst and dbus-daemon give the window tests a tray host and a notification service
# on their private display.
packages=(
  cmake ninja-build g++ pkg-config git
  nlohmann-json3-dev libpcre2-dev libutf8proc-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev libcli11-dev
  qt6-base-dev libboost-stacktrace-dev libsqlite3-dev fonts-dejavu-core fonts-noto-core
  chromium xvfb xauth xdotool x11-xkb-utils locales nodejs trayer dunst dbus-daemon
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} > 0)); then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "Missing packages. Run:"
    echo "  sudo apt-get install -y ${missing[*]}"
    exit 1
  fi
fi

# The desktop tests run under the Russian locale, in which Qt writes "2500,5".
if ! locale -a 2>/dev/null | grep -qix 'ru_RU.utf8'; then
  if [[ $(id -u) -eq 0 ]]; then
    echo "Generating the ru_RU.UTF-8 locale"
    sed -i 's/^# *\(ru_RU.UTF-8 UTF-8\)/\1/' /etc/locale.gen
    grep -qx 'ru_RU.UTF-8 UTF-8' /etc/locale.gen || echo 'ru_RU.UTF-8 UTF-8' >> /etc/locale.gen
    locale-gen >/dev/null
  else
    echo "The ru_RU.UTF-8 locale is missing. Run:"
    echo "  sudo sed -i 's/^# *ru_RU.UTF-8 UTF-8/ru_RU.UTF-8 UTF-8/' /etc/locale.gen && sudo locale-gen"
    exit 1
  fi
fi
