#!/usr/bin/env bash
# libraries.sh <cache area>
# Builds the worker's compiled libraries for Windows (static, Release, library parts
# only) from Debian's own source packages, with the mingw-w64 tool chain, into the
# cache entry <cache area>/<fingerprint>, and prints that folder on standard output
# (messages go to standard error). The sources come through apt with a source list
# of our own, made from the machine's Debian entries; the machine's apt
# configuration is not touched. A finished entry is reused without any download.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
toolchain=$here/../mingw-w64-x86_64.cmake
jobs=${QUILLMERE_JOBS:-$(nproc)}
mingw_root=/usr/x86_64-w64-mingw32
packages=(pcre2 libzip libxlsxwriter pugixml)
. "$here/debian_sources.sh"
. "$here/cache_entry.sh"
exec 3>&1 1>&2

# The entry is valid while this script, the source fetch, the tool chain file and
# the package list are unchanged.
fingerprint=$(cat "$0" "$here/debian_sources.sh" "$here/cache_entry.sh" "$toolchain" | sha256sum | cut -c1-16)
if cache_entry_begin "$1" "$fingerprint"; then
  echo "Windows libraries: reusing $entry"
  echo "$entry" >&3
  exit 0
fi
prefix=$entry
work=$staging
started=$(date +%s)
mkdir -p "$work/src" "$work/build"
debian_sources_fetch "$work" "$work/src" "${packages[@]}"
source_dir() { find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

common=(
  -G Ninja
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_INSTALL_LIBDIR=lib
  -DBUILD_SHARED_LIBS=OFF
  -DZLIB_INCLUDE_DIR="$mingw_root/include"
  -DZLIB_LIBRARY="$mingw_root/lib/libz.a"
  -Wno-dev
)
build() {
  local name=$1 src=$2
  shift 2
  echo "Windows libraries: building $(basename "$src")"
  cmake -S "$src" -B "$work/build/$name" "${common[@]}" "$@" >"$work/build/$name.log" 2>&1 &&
    cmake --build "$work/build/$name" --parallel "$jobs" >>"$work/build/$name.log" 2>&1 &&
    DESTDIR=$work/root cmake --install "$work/build/$name" >>"$work/build/$name.log" 2>&1 ||
    { tail -n 60 "$work/build/$name.log" >&2; exit 1; }
}

build pcre2 "$(source_dir pcre2)" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
# A static PCRE2 on Windows needs PCRE2_STATIC in every user, or its functions are
# declared as DLL imports.
sed -i 's|^Cflags: .*|& -DPCRE2_STATIC|' "$work/root$prefix/lib/pkgconfig/libpcre2-8.pc"

build libzip "$(source_dir libzip)" \
  -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF -DENABLE_OPENSSL=OFF \
  -DENABLE_WINDOWS_CRYPTO=OFF -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF -DENABLE_ZSTD=OFF \
  -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF

# libxlsxwriter opens the workbook through the narrow C library on mingw, which
# loses names outside the ANSI code page (a Chinese output folder). Its own Win32
# path, taken with MSVC, opens it by its UTF-16 name: use that one with mingw too.
xlsx=$(source_dir libxlsxwriter)
sed -i '/^#ifdef __MINGW32__$/{N;N;/#undef _WIN32\n#endif/d}' "$xlsx/src/packager.c"
sed -i 's|^    if(MSVC)$|    if(MSVC OR MINGW)|' "$xlsx/CMakeLists.txt"
grep -q '_open_zipfile_win32' "$xlsx/src/packager.c" && ! grep -q '^#undef _WIN32' "$xlsx/src/packager.c" &&
  grep -q 'if(MSVC OR MINGW)' "$xlsx/CMakeLists.txt" ||
  { echo "libxlsxwriter: the wide-name change no longer applies to $(basename "$xlsx")" >&2; exit 1; }
build libxlsxwriter "$xlsx" \
  -DUSE_SYSTEM_MINIZIP=OFF -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF

build pugixml "$(source_dir pugixml)" -DPUGIXML_BUILD_TESTS=OFF

rm -rf "$work/root$prefix/man" "$work/root$prefix/share/doc"
cache_entry_commit
echo "Windows libraries: built in $(($(date +%s) - started)) s into $prefix"
echo "$prefix" >&3
