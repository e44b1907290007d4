#!/usr/bin/env bash
# Makes the installable files of one version in OUT (build/release/ when run by the `release`
# target): the Debian package, the Linux tarball, the Windows zip, the DOS floppy image and
# their SHA256SUMS.
#
#   packaging/release.sh SOURCE_DIR OUT VERSION
#
# Every program is built afresh here, in OUT/../release-work, with fixed options and flags, so
# that what the caller's build was configured with (build type, sanitizers, tests) never reaches
# a release. Two runs from the same commit give the same bytes: every time stamp is
# SOURCE_DATE_EPOCH (from the environment, else the time of the last commit), build paths are
# mapped away, and archives list their files in a fixed order with fixed owners and modes.
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 SOURCE_DIR OUT VERSION" >&2
  exit 2
fi
src=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
version=$3
work=$(dirname "$out")/release-work
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
# The builds below run their own make, with their own -j, not a job server of the caller's.
unset MAKEFLAGS MFLAGS MAKELEVEL

fail() {
  echo "release: $*" >&2
  exit 1
}

[ "$(uname -m)" = x86_64 ] || fail "the Linux programs are for x86_64, and this is $(uname -m)"
[[ $version =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "not a version: $version"
for tool in cmake cpack dpkg-shlibdeps file gzip tar zip mformat mcopy sha256sum strip \
    x86_64-w64-mingw32-g++-posix x86_64-w64-mingw32-strip; do
  command -v "$tool" >/dev/null || fail "$tool is needed and not installed"
done

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) ||
    fail "no SOURCE_DATE_EPOCH and no git history in $src to take it from"
  if [ -n "$(git -C "$src" status --porcelain --untracked-files=no 2>/dev/null)" ]; then
    echo "release: note: $src has uncommitted changes; they are in this release" >&2
  fi
fi
export SOURCE_DATE_EPOCH
# Local time stamps (FAT, zip) are written as UTC; mtools reads no user configuration.
export TZ=UTC LC_ALL=C MTOOLSRC=/dev/null
umask 022

# Only what an earlier run made is removed: OUT may hold nothing but a release's files, and the
# work directory must bear this script's mark.
for file in "$out"/* "$out"/.[!.]*; do
  [ -e "$file" ] || [ -L "$file" ] || continue
  case ${file##*/} in
    SHA256SUMS | quib_*.deb | quib-*.tar.gz | quib-*.zip | quib-*.img)
      if [ ! -f "$file" ] || [ -L "$file" ]; then
        fail "$file is not a file of a release: remove it first"
      fi ;;
    *) fail "$out holds ${file##*/}, which is not a file of a release: remove it first" ;;
  esac
done
if [ -e "$work" ] && [ ! -f "$work/.quib-release-work" ]; then
  fail "$work was not made by this script: remove it first"
fi
rm -rf "$work"
rm -f "$out"/*
mkdir -p "$work"
touch "$work/.quib-release-work"

# The programs. No path of the source or of this build stays in them.
prefix_map="-ffile-prefix-map=$src=. -ffile-prefix-map=$work=."

# quib for Linux twice from the same sources: linked as Debian links it, for the package (whose
# dependencies dpkg-shlibdeps computes), and fully static, for the tarball, which then runs on
# any x86_64 Linux whatever its C library. QUIB.COM comes from the first build.
linux_build() {
  local dir=$1 link=$2
  shift 2
  cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS=$prefix_map" \
    "-DCMAKE_EXE_LINKER_FLAGS=$link" -DQUIB_TESTS=OFF -DQUIB_BENCH=OFF -DQUIB_FUZZ=OFF \
    -DQUIB_WINDOWS=OFF -DQUIB_SANITIZE=OFF "$@" >"$dir.log" ||
    { cat "$dir.log" >&2; fail "configuring $dir failed"; }
}
mkdir -p "$work/linux" "$work/static" "$work/windows"
linux_build "$work/linux" "" -DQUIB_DOS=ON
linux_build "$work/static" "-static" -DQUIB_DOS=OFF
cmake --build "$work/linux" -j"$jobs" --target quib quib_com
cmake --build "$work/static" -j"$jobs" --target quib
# The PE header's time stamp would otherwise be the time of the link.
cmake -S "$src/platform/windows" -B "$work/windows" \
  "-DCMAKE_TOOLCHAIN_FILE=$src/platform/windows/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release "-DQUIB_VERSION=$version" "-DCMAKE_CXX_FLAGS=$prefix_map" \
  -DCMAKE_EXE_LINKER_FLAGS_RELEASE=-Wl,--no-insert-timestamp >"$work/windows.log" ||
  { cat "$work/windows.log" >&2; fail "configuring $work/windows failed"; }
cmake --build "$work/windows" -j"$jobs" --target quib

for program in "$work/linux/quib" "$work/static/quib"; do
  [ "$("$program" --version)" = "quib $version" ] || fail "$program does not say quib $version"
done

# Text for DOS and Windows: CR LF line ends, the version filled in.
crlf_text() {
  sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$1" >"$2"
}
# The man page as installed: its header names the version of this release.
man_page() {
  sed -e "1s/\"quib [0-9.]*\"/\"quib $version\"/" "$src/doc/quib.1" >"$1"
  grep -q "^\.TH QUIB 1 .*\"quib $version\"" "$1" ||
    fail "doc/quib.1 has no .TH line to carry the version"
}
# The licence in Debian's machine-readable copyright format: a header, one Files paragraph, the
# licence's text as its continuation lines (a blank line written as " .").
debian_copyright() {
  {
    printf '%s\n' "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" \
      "Upstream-Name: quib" "" "Files: *" \
      "Copyright: $(sed -n 's/^Copyright (c) //p' "$src/LICENSE")" "License: Expat"
    sed -n '/^Permission is hereby granted/,$p' "$src/LICENSE" | sed -e 's/^$/./' -e 's/^/ /'
  } >"$1"
}
# Every staged file and directory gets the release's time stamp and a plain mode.
settle() {
  find "$1" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The Debian package, by CPack from a staged tree.
deb_root=$work/deb-root
mkdir -p "$deb_root/usr/bin" "$deb_root/usr/share/man/man1" "$deb_root/usr/share/doc/quib"
man_page "$deb_root/usr/share/man/man1/quib.1"
gzip -9n "$deb_root/usr/share/man/man1/quib.1"
cp "$src/README.md" "$deb_root/usr/share/doc/quib/README.md"
debian_copyright "$deb_root/usr/share/doc/quib/copyright"
strip -o "$deb_root/usr/bin/quib" "$work/linux/quib"
settle "$deb_root"
chmod 0755 "$deb_root/usr/bin/quib"
cat >"$work/deb.cmake" <<EOF
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quib)
set(CPACK_PACKAGE_VERSION "$version")
set(CPACK_PACKAGE_FILE_NAME "quib_${version}_amd64")
set(CPACK_PACKAGE_DIRECTORY "$work/deb")
set(CPACK_INSTALL_CMAKE_PROJECTS "")
set(CPACK_INSTALLED_DIRECTORIES "$deb_root;/")
set(CPACK_PACKAGING_INSTALL_PREFIX /)
set(CPACK_PACKAGE_CONTACT "The developers of the quib project")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert WordStar documents to plain 7-bit ASCII text")
set(CPACK_PACKAGE_DESCRIPTION "quib clears bit 7 of every byte of each selected file and puts the
result back under the file's own name, safely through two temporary files
in the file's own directory, or in place with -f. Files are named by
name, DOS wildcard pattern or directory, and every file is unchanged,
fully converted, or whole under a temporary name that a message gives.")
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
EOF
cpack --config "$work/deb.cmake" >"$work/deb.log" ||
  { cat "$work/deb.log" >&2; fail "cpack failed"; }
cp "$work/deb/quib_${version}_amd64.deb" "$out/"

# The tarball: one directory holding the static quib, the man page and the README.
tar_name=quib-$version-linux-x86_64
mkdir -p "$work/tar/$tar_name"
strip -o "$work/tar/$tar_name/quib" "$work/static/quib"
man_page "$work/tar/$tar_name/quib.1"
cp "$src/README.md" "$work/tar/$tar_name/README.md"
settle "$work/tar"
chmod 0755 "$work/tar/$tar_name/quib"
tar --create --format=gnu --sort=name --owner=0 --group=0 --numeric-owner \
  --mtime="@$SOURCE_DATE_EPOCH" -C "$work/tar" "$tar_name" | gzip -9n >"$out/$tar_name.tar.gz"

# The zip: quib.exe, README.TXT and LICENSE.TXT at its top, as Windows's "Extract All"
# expects. -X leaves out the extra fields (owners, exact times); the DOS time stamps are UTC.
zip_dir=$work/zip
mkdir -p "$zip_dir"
x86_64-w64-mingw32-strip -o "$zip_dir/quib.exe" "$work/windows/quib.exe"
crlf_text "$src/packaging/README-windows.txt" "$zip_dir/README.TXT"
crlf_text "$src/LICENSE" "$zip_dir/LICENSE.TXT"
settle "$zip_dir"
chmod 0755 "$zip_dir/quib.exe"
(cd "$zip_dir" && zip -q -X -D -9 "$out/quib-$version-windows-x86_64.zip" quib.exe README.TXT \
  LICENSE.TXT)

# The floppy: a 1.44 MB FAT12 image with a fixed volume serial number, no system on it,
# QUIB.COM, README.TXT and LICENSE.TXT in that directory order, dated SOURCE_DATE_EPOCH.
dos_dir=$work/dos
mkdir -p "$dos_dir"
cp "$work/linux/QUIB.COM" "$dos_dir/QUIB.COM"
crlf_text "$src/packaging/README-dos.txt" "$dos_dir/README.TXT"
crlf_text "$src/LICENSE" "$dos_dir/LICENSE.TXT"
settle "$dos_dir"
image=$out/quib-$version-dos.img
mformat -C -i "$image" -f 1440 -v QUIB -N 51B10000 ::
mcopy -m -i "$image" "$dos_dir/QUIB.COM" "$dos_dir/README.TXT" "$dos_dir/LICENSE.TXT" ::/

(cd "$out" && sha256sum -- *.deb *.tar.gz *.zip *.img >SHA256SUMS)
echo "release: quib $version in $out:"
(cd "$out" && ls -l)
