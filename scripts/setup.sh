#!/usr/bin/env bash
# Installs what the project needs and is missing; safe to run any number of times.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  # native build and tests
  build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev
  # core.wasm: Debian's clang 14 for wasm32-wasi, no Emscripten
  clang-14 clang lld wasi-libc libc++-14-dev-wasm32 libc++abi-14-dev-wasm32 libclang-rt-14-dev-wasm32
  # fuzz targets: clang 14's libFuzzer and sanitizer runtimes
  libclang-rt-14-dev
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
# Node.js packages that bundle npm provide the command; Debian's nodejs needs its npm package.
if ! command -v npm >/dev/null 2>&1; then missing+=(npm); fi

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

# The page's build tool needs 20.19 or newer within 20, or 22.12 or newer.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit((a === 20 && b >= 19) || (a === 22 && b >= 12) || a > 22 ? 0 : 1)'; then
  echo "setup: Node.js 20.19 or newer (or 22.12 or newer) is needed; found $(node --version). Debian 12's own nodejs is older: install a newer Node.js first." >&2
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
