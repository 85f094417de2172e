#!/usr/bin/env bash
# libraries.sh <cache folder>
# Builds the worker's compiled libraries for Windows (static, Release, library parts
# only) from Debian's own source packages, with the mingw-w64 tool chain, into
# <cache folder>/prefix. The sources come through apt with a source list of our own
# inside the cache folder, made from the machine's Debian entries; the machine's apt
# configuration is not touched. A finished cache is reused without any download.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
toolchain=$here/../mingw-w64-x86_64.cmake
jobs=${QUILLMERE_JOBS:-$(nproc)}
prefix=$cache/prefix
mingw_root=/usr/x86_64-w64-mingw32
packages=(pcre2 libzip libxlsxwriter pugixml)

# The cache is valid while this script, the source fetch, the tool chain file and
# the package list are unchanged.
fingerprint=$(cat "$0" "$here/debian_sources.sh" "$toolchain" | sha256sum | cut -d' ' -f1)
if [ -f "$prefix/.quillmere-libraries" ] && [ "$(cat "$prefix/.quillmere-libraries")" = "$fingerprint" ]; then
  echo "Windows libraries: reusing $prefix"
  exit 0
fi
started=$(date +%s)
rm -rf "$prefix" "$cache/src" "$cache/build"
mkdir -p "$cache/src" "$cache/build"

. "$here/debian_sources.sh"
debian_sources_fetch "$cache" "$cache/src" "${packages[@]}"
source_dir() { find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1; }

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
  cmake -S "$src" -B "$cache/build/$name" "${common[@]}" "$@" >"$cache/build/$name.log" 2>&1 &&
    cmake --build "$cache/build/$name" --parallel "$jobs" >>"$cache/build/$name.log" 2>&1 &&
    cmake --install "$cache/build/$name" >>"$cache/build/$name.log" 2>&1 ||
    { tail -n 60 "$cache/build/$name.log" >&2; exit 1; }
}

build pcre2 "$(source_dir pcre2)" \
  -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2_16=OFF -DPCRE2_BUILD_PCRE2_32=OFF \
  -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SUPPORT_JIT=OFF \
  -DPCRE2_BUILD_PCRE2GREP=OFF -DPCRE2_BUILD_TESTS=OFF
# A static PCRE2 on Windows needs PCRE2_STATIC in every user, or its functions are
# declared as DLL imports.
sed -i 's|^Cflags: .*|& -DPCRE2_STATIC|' "$prefix/lib/pkgconfig/libpcre2-8.pc"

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

rm -rf "$cache/build" "$prefix/man" "$prefix/share/doc"
echo "$fingerprint" >"$prefix/.quillmere-libraries"
echo "Windows libraries: built in $(($(date +%s) - started)) s into $prefix"
