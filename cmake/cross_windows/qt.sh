#!/usr/bin/env bash
# qt.sh <cache area>
# Builds a minimal Qt base for Windows (Core, Gui, Widgets, Network over Schannel,
# the windows platform plugin; shared DLLs, Release) from Debian's qt6-base source
# package with the mingw-w64 tool chain, into the cache entry <cache area>/<source
# version>-<fingerprint>, and prints that folder on standard output (messages go to
# standard error). The host tools (moc, rcc, uic) are Debian's host Qt of the same
# version, so the source version is the host Qt's. A finished entry is reused
# without any download while this script, the tool chain file and that version are
# unchanged.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../mingw-w64-x86_64.cmake
jobs=${QUILLMERE_JOBS:-$(nproc)}
. "$here/debian_sources.sh"
. "$here/cache_entry.sh"
exec 3>&1 1>&2

version=$(dpkg-query -W -f='${Version}' qt6-base-dev-tools 2>/dev/null) ||
  { echo "Qt for Windows: Debian's qt6-base-dev-tools is not installed (run scripts/setup)" >&2; exit 1; }
fingerprint=$(cat "$0" "$here/debian_sources.sh" "$here/cache_entry.sh" "$toolchain" | sha256sum | cut -c1-16)
if cache_entry_begin "$1" "${version//[^A-Za-z0-9.+-]/_}-$fingerprint"; then
  echo "Qt for Windows: reusing $entry"
  echo "$entry" >&3
  exit 0
fi
prefix=$entry
work=$staging
started=$(date +%s)
echo "Qt for Windows: fetching qt6-base $version"
debian_sources_fetch "$work" "$work/src" "qt6-base=$version"
src=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "qt6-base-*" | head -n1)
[ -n "$src" ] || { echo "Qt for Windows: the qt6-base source did not unpack" >&2; exit 1; }

echo "Qt for Windows: building $(basename "$src") ($jobs jobs)"
log=$work/build.log
# The runtime (libstdc++, libgcc, winpthread) is shared here, unlike the tool
# chain's static default: it ships as DLLs beside Qt's, one copy for every module.
# pkg-config would find the host's Linux .pc files. The Debian tarball lacks the
# tablet header the windows plugin includes; without direct2d, the plugin refers to
# a DirectWrite font database Gui then leaves out, so only direct2d1_1 goes. With
# OpenGL off, dynamic GL must go too, or the plugin still asks for the GL module.
cmake -S "$src" -B "$work/build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_SHARED_LINKER_FLAGS= -DCMAKE_EXE_LINKER_FLAGS= -DCMAKE_MODULE_LINKER_FLAGS= \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DQT_QMAKE_TARGET_MKSPEC=win32-g++ \
  -DBUILD_SHARED_LIBS=ON \
  -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DQT_BUILD_BENCHMARKS=OFF \
  -DFEATURE_pkg_config=OFF \
  -DFEATURE_sql=OFF -DFEATURE_dbus=OFF -DFEATURE_testlib=OFF -DFEATURE_xml=OFF \
  -DFEATURE_concurrent=OFF -DFEATURE_printsupport=OFF -DFEATURE_opengl=OFF -DFEATURE_dynamicgl=OFF \
  -DFEATURE_vulkan=OFF -DFEATURE_androiddeployqt=OFF \
  -DFEATURE_tabletevent=OFF -DFEATURE_direct2d1_1=OFF \
  -DFEATURE_schannel=ON -DFEATURE_openssl=OFF \
  -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_glib=OFF \
  -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
  -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
  -DFEATURE_system_doubleconversion=OFF \
  -Wno-dev >"$log" 2>&1 &&
  cmake --build "$work/build" --parallel "$jobs" >>"$log" 2>&1 &&
  DESTDIR=$work/root cmake --install "$work/build" >>"$log" 2>&1 ||
  { tail -n 60 "$log" >&2; echo "Qt for Windows: the build failed; its log is $log" >&2; exit 1; }

for dll in /usr/lib/gcc/x86_64-w64-mingw32/*-posix/libstdc++-6.dll \
  /usr/lib/gcc/x86_64-w64-mingw32/*-posix/libgcc_s_seh-1.dll \
  /usr/x86_64-w64-mingw32/lib/libwinpthread-1.dll; do
  cp "$dll" "$work/root$prefix/bin/"
done
rm -rf "$work/root$prefix/doc"
cache_entry_commit
echo "Qt for Windows: built in $(($(date +%s) - started)) s into $prefix"
echo "$prefix" >&3
