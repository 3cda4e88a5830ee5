#!/usr/bin/env bash
# Installs what the project needs and is missing; safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # native build and tests
  build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
  # core.wasm: Debian's clang 14 for wasm32-wasi, no Emscripten
  clang-14 clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  # hosts and tools
  libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev libcpp-httplib-dev
  libkissfft-dev libsndfile1-dev libsoxr-dev
  # the emblem is vector artwork rasterised at build time
  librsvg2-bin
  # browser and window tests
  chromium xvfb xauth
  # make install's desktop entry, checked by its test
  desktop-file-utils
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs); fi
if ! command -v npm >/dev/null 2>&1 && ! dpkg-query -W -f='${Status}' nodejs 2>/dev/null | grep -q installed; then
  missing+=(npm)
fi

if ((${#missing[@]})); then
  echo "setup: installing Debian packages: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  # With recommendations: the window was tested with the GStreamer plug-ins WebKitGTK recommends (libav, bad, gl).
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
else
  echo "setup: Debian packages present"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "setup: Node.js 20 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.varnok-lock
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: installing npm packages from package-lock.json"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
else
  echo "setup: npm packages present"
fi
