#!/usr/bin/env bash
# Installs everything the build, the tests, the demo and the benchmarks need, on a
# fresh Debian 12 machine. Safe to run again: every step checks before it works.
#   - Debian packages (native toolchain, MinGW-w64 i686, wine32, nginx, Xvfb, ...)
#   - libcrypto for i686-w64-mingw32, built from Debian's openssl source package
#   - libdeflate for i686-w64-mingw32, built from Debian's libdeflate source package
#   - libzstd for i686-w64-mingw32, built from Debian's libzstd source package
#   - GoogleTest for the cross target, built from /usr/src/googletest
#   - one reusable wine prefix
# Build products go to a cache folder outside the repository ($ORV_CACHE).
set -euo pipefail

ORV_CACHE=${ORV_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orv-kelvane}
mkdir -p "$ORV_CACHE"
log() { printf '[setup] %s\n' "$*" >&2; }

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  libssl-dev zlib1g-dev libdeflate-dev libzstd-dev zstd googletest libgtest-dev libgmock-dev libbenchmark-dev
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev libz-mingw-w64-dev
  wine wine32:i386 xvfb xdotool x11-utils imagemagick fonts-liberation fonts-dejavu-core
  nginx hyperfine openssl dpkg-dev rsync rclone
  clang libclang-rt-14-dev
  python3
)

need_packages() {
  local p
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || return 0
  done
  return 1
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  log "adding the i386 architecture"
  $SUDO dpkg --add-architecture i386
  APT_UPDATED=0
fi

# deb-src twin of the Debian sources, for the openssl source package.
SRC_LIST=/etc/apt/sources.list.d/orv-deb-src.sources
if [ ! -f "$SRC_LIST" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  log "adding deb-src entries"
  sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources | $SUDO tee "$SRC_LIST" >/dev/null
  APT_UPDATED=0
fi

if need_packages || [ "${APT_UPDATED:-1}" = 0 ]; then
  log "installing Debian packages"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${PACKAGES[@]}" >/dev/null
fi
# nginx is started by our tests on their own ports; the system service (which the
# package starts on port 80) is not wanted. Only that instance is stopped: test servers
# of other runs keep going.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ]; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || true
elif [ -s /run/nginx.pid ]; then
  $SUDO /usr/sbin/nginx -s stop >/dev/null 2>&1 || $SUDO kill "$(cat /run/nginx.pid)" >/dev/null 2>&1 || true
fi

# Downloads into the current folder the newest version of a Debian source package that
# apt can fetch, unpacks it, and prints the unpacked folder.
unpack_debian_source() {
  local package=$1 got="" v
  for v in $(apt-cache showsrc "$package" | awk '/^Version:/{print $2}' | sort -urV); do
    if apt-get source --download-only "$package=$v" >/dev/null 2>&1; then got=$v; break; fi
  done
  [ -n "$got" ] || { echo "no $package source version could be downloaded" >&2; return 1; }
  local tarball
  tarball=$(ls "$package"_*.orig.tar.* | head -n1)
  tar xf "$tarball"
  # The folder the tarball holds, which need not carry the source package's name
  # (libzstd unpacks into zstd-VERSION).
  printf './%s\n' "$(tar tf "$tarball" | head -n1 | cut -d/ -f1)"
}

# ---------------------------------------------------------------- OpenSSL for MinGW
OPENSSL_PREFIX="$ORV_CACHE/openssl-mingw32"
if [ ! -f "$OPENSSL_PREFIX/lib/libcrypto.a" ]; then
  log "building libcrypto for i686-w64-mingw32 (a few minutes)"
  work="$ORV_CACHE/openssl-src"
  rm -rf "$work"; mkdir -p "$work"
  (
    cd "$work"
    unpacked=$(unpack_debian_source openssl)
    cd "$unpacked"
    CC=i686-w64-mingw32-gcc-posix AR=i686-w64-mingw32-ar RANLIB=i686-w64-mingw32-ranlib \
      RC=i686-w64-mingw32-windres \
      ./Configure mingw no-shared no-tests no-engine no-module no-legacy no-dso \
      --prefix="$OPENSSL_PREFIX" --libdir=lib >/dev/null
    make -j"$(nproc)" build_libs >/dev/null
    mkdir -p "$OPENSSL_PREFIX/lib" "$OPENSSL_PREFIX/include"
    cp libcrypto.a "$OPENSSL_PREFIX/lib/"
    cp -r include/openssl "$OPENSSL_PREFIX/include/"
  )
  rm -rf "$work"
fi

# ---------------------------------------------------------------- libdeflate for MinGW
LIBDEFLATE_PREFIX="$ORV_CACHE/libdeflate-mingw32"
if [ ! -f "$LIBDEFLATE_PREFIX/lib/libdeflate.a" ]; then
  log "building libdeflate for i686-w64-mingw32"
  work="$ORV_CACHE/libdeflate-src"
  rm -rf "$work"; mkdir -p "$work"
  (
    cd "$work"
    unpacked=$(unpack_debian_source libdeflate)
    cd "$unpacked"
    # The library is plain C without configuration: compile its sources and archive them.
    mkdir -p obj
    for f in lib/*.c lib/x86/*.c lib/arm/*.c; do
      i686-w64-mingw32-gcc-posix -O2 -I. -c "$f" -o "obj/$(echo "$f" | tr / _).o"
    done
    mkdir -p "$LIBDEFLATE_PREFIX/lib" "$LIBDEFLATE_PREFIX/include"
    i686-w64-mingw32-ar rcs "$LIBDEFLATE_PREFIX/lib/libdeflate.a" obj/*.o
    cp libdeflate.h "$LIBDEFLATE_PREFIX/include/"
  )
  rm -rf "$work"
fi

# ---------------------------------------------------------------- libzstd for MinGW
ZSTD_PREFIX="$ORV_CACHE/zstd-mingw32"
if [ ! -f "$ZSTD_PREFIX/lib/libzstd.a" ]; then
  log "building libzstd for i686-w64-mingw32"
  work="$ORV_CACHE/zstd-src"
  rm -rf "$work"; mkdir -p "$work"
  (
    cd "$work"
    unpacked=$(unpack_debian_source libzstd)
    cd "$unpacked/lib"
    # The compressor (the publisher) and the decompressor (the launcher), one object per
    # source file, so a program links only the half it calls. No legacy frame formats,
    # no dictionary builder and no threads: deltas are our own frames, and the publisher
    # runs one encoder per core itself.
    mkdir -p obj
    for f in common/*.c compress/*.c decompress/*.c; do
      i686-w64-mingw32-gcc-posix -O2 -DZSTD_LEGACY_SUPPORT=0 -DXXH_NAMESPACE=ZSTD_ -DZSTD_DISABLE_ASM \
        -c "$f" -o "obj/$(echo "$f" | tr / _).o"
    done
    mkdir -p "$ZSTD_PREFIX/lib" "$ZSTD_PREFIX/include"
    i686-w64-mingw32-ar rcs "$ZSTD_PREFIX/lib/libzstd.a" obj/*.o
    cp zstd.h zstd_errors.h "$ZSTD_PREFIX/include/"
  )
  rm -rf "$work"
fi

# ---------------------------------------------------------------- GoogleTest for MinGW
GTEST_PREFIX="$ORV_CACHE/gtest-mingw32"
if [ ! -f "$GTEST_PREFIX/lib/libgtest.a" ]; then
  log "building GoogleTest for i686-w64-mingw32"
  bdir="$ORV_CACHE/gtest-build"
  rm -rf "$bdir"
  cmake -S /usr/src/googletest -B "$bdir" -G Ninja \
    -DCMAKE_SYSTEM_NAME=Windows \
    -DCMAKE_C_COMPILER=i686-w64-mingw32-gcc-posix \
    -DCMAKE_CXX_COMPILER=i686-w64-mingw32-g++-posix \
    -DCMAKE_RC_COMPILER=i686-w64-mingw32-windres \
    -DCMAKE_FIND_ROOT_PATH=/usr/i686-w64-mingw32 \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$GTEST_PREFIX" \
    -Dgtest_disable_pthreads=OFF -DBUILD_GMOCK=ON \
    -DCMAKE_CXX_FLAGS="-static-libgcc -static-libstdc++" >/dev/null
  cmake --build "$bdir" -j"$(nproc)" >/dev/null
  cmake --install "$bdir" >/dev/null
  rm -rf "$bdir"
fi

# ---------------------------------------------------------------- wine prefix
WINEPREFIX="$ORV_CACHE/wineprefix"
export WINEPREFIX WINEDEBUG=-all WINEARCH=win32
if [ ! -f "$WINEPREFIX/.orv-ready" ]; then
  log "preparing the wine prefix"
  rm -rf "$WINEPREFIX"
  # No display is needed to create the prefix; keep wine from asking for mono/gecko.
  WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
  # GDI+ finds neither Segoe UI nor its generic family under wine: map them to a
  # font that exists, so skin text is drawn in tests. Test environment only.
  for f in "Segoe UI" "Microsoft Sans Serif" "Tahoma" "Arial"; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes' \
      /v "$f" /d "Liberation Sans" /f >/dev/null 2>&1 || true
  done
  wineserver -w || true
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine prefix was not created" >&2; exit 1; }
  touch "$WINEPREFIX/.orv-ready"
fi

# wine links the user's Desktop, Documents, ... to the home folder; tests that install
# the launcher would leave shortcuts there. Keep them inside the prefix instead.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
  if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
done

log "ready (cache: $ORV_CACHE)"
