#!/usr/bin/env bash
# Builds the static Windows libraries that the Windows executables link and Debian ships no
# MinGW build of: libarchive, with liblzma (7z, xz), libbz2 and libzstd under it, from Debian's
# own source packages of this release, with MinGW-w64 and Debian's MinGW zlib.
#
#   tools/build_windows_libraries.sh [PREFIX]
#
# installs them into PREFIX (build-windows-deps beside this tree's root by default): PREFIX/lib
# and PREFIX/include, which the Windows configure finds there. Run it again and it does nothing
# unless this script changed. It fetches the sources with `apt-get source`, which needs a
# deb-src entry: where there is none, it adds one for the release in /etc/apt (as root; say so
# otherwise). Each step's output goes to a log, shown only when the step fails. JOBS sets how
# many compilers run at once (all the cores by default).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
prefix=${1:-$root/build-windows-deps}
mkdir -p "$prefix"
prefix=$(cd "$prefix" && pwd)
jobs=${JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64.cmake
host=x86_64-w64-mingw32
cc=$host-gcc-posix
# The source packages, each at the version this release of Debian has.
packages=(libarchive xz-utils bzip2 libzstd)

# The libraries are made again whenever this script, or the toolchain it builds with, changes.
stamp=$prefix/built-by
fingerprint=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$fingerprint" ]; then
  echo "Windows libraries in $prefix are up to date"
  exit 0
fi

log=$prefix/log
# run NAME COMMAND...: runs COMMAND with its output in the log, shown only when it fails.
run() {
  local name=$1
  shift
  if ! "$@" >"$log" 2>&1; then
    echo "build_windows_libraries: $name failed:" >&2
    cat "$log" >&2
    exit 1
  fi
}

for command in $cc cmake dpkg-source; do
  command -v "$command" >/dev/null || {
    echo "build_windows_libraries: $command is missing (packages g++-mingw-w64-x86-64," \
      "cmake, dpkg-dev)" >&2
    exit 1
  }
done
zlib_library=/usr/$host/lib/libz.a
[ -f "$zlib_library" ] || {
  echo "build_windows_libraries: $zlib_library is missing (package libz-mingw-w64-dev)" >&2
  exit 1
}

# A deb-src entry for each deb entry of the system's sources, where there is none yet: the
# sources are then those of the very release the system runs.
# (grep reads it all: apt-cache, cut short, would fail the pipe.)
has_sources() { apt-cache showsrc libarchive 2>/dev/null | grep '^Package: libarchive$' >/dev/null; }
if ! has_sources; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "build_windows_libraries: apt has no deb-src entry; add one for this release as" \
      "root (or run this script as root), then apt-get update" >&2
    exit 1
  fi
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
      >/etc/apt/sources.list.d/d88unpack-deb-src.sources
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/d88unpack-deb-src.list
  fi
  run "apt-get update" apt-get -qq update
  has_sources || {
    echo "build_windows_libraries: still no source package of libarchive after adding" \
      "deb-src entries to /etc/apt/sources.list.d" >&2
    exit 1
  }
fi

rm -rf "${prefix:?}/source" "${prefix:?}/build" "${prefix:?}/include" "${prefix:?}/lib" "$stamp"
mkdir -p "$prefix/source" "$prefix/build" "$prefix/include" "$prefix/lib"
started=$SECONDS
# said NAME: says that NAME is done, and how long it took.
step_started=$SECONDS
said() {
  echo "$1 ($((SECONDS - step_started)) s)"
  step_started=$SECONDS
}
# apt-get fetches as the unprivileged _apt where it can write the directory.
chmod 777 "$prefix/source"
(cd "$prefix/source" && run "apt-get source" apt-get source -qq "${packages[@]}")
chmod 755 "$prefix/source"
said "fetched Debian's sources of ${packages[*]}"
source_of() { find "$prefix/source" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n 1; }

# Optimised like the executables, with no debug information: the libraries are linked into
# them whole, and stripped with them.
c_flags=(-O2 -DNDEBUG)
# configure_and_build NAME SOURCE_DIR TARGET CMAKE_OPTION...
configure_and_build() {
  local name=$1 source_dir=$2 target=$3
  shift 3
  run "configuring $name" cmake -S "$source_dir" -B "$prefix/build/$name" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS_RELEASE="${c_flags[*]}" -DCMAKE_INSTALL_PREFIX="$prefix" \
    -DBUILD_SHARED_LIBS=OFF -DBUILD_TESTING=OFF "$@"
  run "building $name" cmake --build "$prefix/build/$name" -j "$jobs" --target "$target"
}

# liblzma alone: none of the xz programs.
xz_source=$(source_of xz-utils)
configure_and_build liblzma "$xz_source" liblzma
run "installing liblzma" cmake --install "$prefix/build/liblzma" --component liblzma_Development
said "built liblzma"

# libbz2: its own Makefile builds the programs and their tests too, so the library's seven
# files are compiled here.
bzip2_source=$(source_of bzip2)
mkdir -p "$prefix/build/libbz2"
bzip2_objects=()
for file in blocksort huffman crctable randtable compress decompress bzlib; do
  run "compiling libbz2's $file.c" "$cc" "${c_flags[@]}" -D_FILE_OFFSET_BITS=64 -c \
    "$bzip2_source/$file.c" -o "$prefix/build/libbz2/$file.o"
  bzip2_objects+=("$prefix/build/libbz2/$file.o")
done
run "archiving libbz2" "$host-ar" rcs "$prefix/lib/libbz2.a" "${bzip2_objects[@]}"
cp "$bzip2_source/bzlib.h" "$prefix/include/"
said "built libbz2"

# libzstd, static, single-threaded (libarchive's reader decompresses in the caller's thread),
# without the readers of its pre-1.0 formats.
zstd_source=$(source_of libzstd)
configure_and_build libzstd "$zstd_source/build/cmake" libzstd_static \
  -DZSTD_BUILD_SHARED=OFF -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF \
  -DZSTD_LEGACY_SUPPORT=OFF -DZSTD_MULTITHREAD_SUPPORT=OFF
cp "$prefix/build/libzstd/lib/libzstd.a" "$prefix/lib/"
cp "$zstd_source/lib/zstd.h" "$zstd_source/lib/zstd_errors.h" "$prefix/include/"
said "built libzstd"

# libarchive, the static library alone: no bsdtar, bsdcpio or bsdcat, no tests, no OpenSSL
# (Windows' own CNG does its cryptography), nothing of what a reader of archives has no use for.
libarchive_source=$(source_of libarchive)
# It looks for CNG's header as Windows' SDK names it; MinGW-w64's is bcrypt.h, which its code
# includes.
sed -i 's/LA_CHECK_INCLUDE_FILE("Bcrypt.h"/LA_CHECK_INCLUDE_FILE("bcrypt.h"/' \
  "$libarchive_source/CMakeLists.txt"
configure_and_build libarchive "$libarchive_source" archive_static \
  -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_LIBB2=OFF \
  -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF -DENABLE_EXPAT=OFF \
  -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
  -DENABLE_XATTR=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF -DENABLE_TEST=OFF \
  -DENABLE_INSTALL=OFF -DPOSIX_REGEX_LIB=NONE \
  -DZLIB_INCLUDE_DIR="/usr/$host/include" -DZLIB_LIBRARY="$zlib_library" \
  -DLIBLZMA_INCLUDE_DIR="$prefix/include" -DLIBLZMA_LIBRARY="$prefix/lib/liblzma.a" \
  -DBZIP2_INCLUDE_DIR="$prefix/include" -DBZIP2_LIBRARIES="$prefix/lib/libbz2.a" \
  -DBZIP2_LIBRARY_RELEASE="$prefix/lib/libbz2.a" \
  -DZSTD_INCLUDE_DIR="$prefix/include" -DZSTD_LIBRARY="$prefix/lib/libzstd.a"
# Every library it was meant to find, it found.
for feature in HAVE_ZLIB_H HAVE_LZMA_H HAVE_BZLIB_H HAVE_ZSTD_H HAVE_BCRYPT_H; do
  grep -q "^#define $feature 1" "$prefix/build/libarchive/config.h" || {
    echo "build_windows_libraries: libarchive was configured without $feature" >&2
    exit 1
  }
done
cp "$prefix/build/libarchive/libarchive/libarchive_static.a" "$prefix/lib/libarchive.a"
cp "$libarchive_source/libarchive/archive.h" "$libarchive_source/libarchive/archive_entry.h" \
  "$prefix/include/"
said "built libarchive"
# What each library is, for the record: Debian's version of its source package.
for source_dir in "$xz_source" "$bzip2_source" "$zstd_source" "$libarchive_source"; do
  (cd "$source_dir" && dpkg-parsechangelog -S Source && dpkg-parsechangelog -S Version) |
    paste -sd' '
done >"$prefix/versions"

# The sources and the builds are done with; the prefix keeps the libraries, their headers and
# the record of what they are.
rm -rf "$prefix/source" "$prefix/build" "$log"
echo "$fingerprint" >"$stamp"
echo "Windows libraries installed in $prefix in $((SECONDS - started)) s:" \
  "$(paste -sd',' "$prefix/versions" | sed 's/,/, /g')"
