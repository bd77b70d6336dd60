#!/usr/bin/env bash
# Installs the Debian packages the project builds, tests and runs with, when missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config clang clang-format libclang-rt-14-dev
  qtbase5-dev qtmultimedia5-dev qttools5-dev qttools5-dev-tools
  libtesseract-dev tesseract-ocr tesseract-ocr-deu tesseract-ocr-eng tesseract-ocr-fra tesseract-ocr-ita
  libzxing-dev libzint-dev libturbojpeg0-dev libx11-dev libxtst-dev
  fonts-ocr-b fonts-open-sans fonts-dejavu-core fonts-liberation2 libfreetype-dev
  qttranslations5-l10n openssl
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth trayer
  x11-xkb-utils xkb-data
  dpkg-dev lintian desktop-file-utils appstream
  libudev-dev umockdev libumockdev-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
"${sudo[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
