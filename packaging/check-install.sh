#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what a desktop and a
# shell find there: the two programs (and nothing else) in bin/, the HDF4
# probe they start in libexec/kestrel, the colour
# scales, the desktop entry, the MIME type of NeXus files, the icons, the
# manual pages, the copyright file and the user guide.
#   check-install.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build=$1 source=$2 version=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/kestrel-install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The programs, runnable from the prefix.
[ "$(ls "$prefix/bin" | tr '\n' ' ')" = "kestrel kestrel-cli " ] || fail "bin/ holds: $(ls "$prefix/bin" | tr '\n' ' ')"
for p in kestrel kestrel-cli; do [ -x "$prefix/bin/$p" ] || fail "bin/$p is not an executable"; done
[ -x "$prefix/libexec/kestrel/kestrel-hdf4-probe" ] || fail "libexec/kestrel/kestrel-hdf4-probe is not an executable"
out=$("$prefix/bin/kestrel-cli" --version) || fail "kestrel-cli --version failed"
[ "$out" = "kestrel-cli $version" ] || fail "kestrel-cli --version says '$out'"
# HDF4 files open through the probe program the installed tool finds.
"$prefix/bin/kestrel-cli" tree "$source/tests/data/nexus/code_hdf4_NXtest.hdf" >/dev/null 2>&1 ||
  fail "the installed kestrel-cli cannot open an HDF4 file"
# Nothing of the build (tests, benchmarks, libraries, headers) is installed.
extra=$(cd "$prefix" && find . -type f | grep -v -E '^\./(bin/kestrel|bin/kestrel-cli|libexec/kestrel/kestrel-hdf4-probe|share/kestrel/colsca/[^/]+\.sca|share/applications/kestrel\.desktop|share/mime/packages/kestrel\.xml|share/icons/hicolor/[^/]+/apps/kestrel\.(png|svg)|share/man/man1/kestrel(-cli)?\.1\.gz|share/doc/kestrel/copyright|share/doc/kestrel/guide/.+\.(md|png))$' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

# The colour scales: every shipped one, unchanged.
for scale in "$source"/resources/colsca/*.sca; do
  cmp -s "$scale" "$prefix/share/kestrel/colsca/$(basename "$scale")" || fail "scale $(basename "$scale") not installed"
done

# The copyright file, the manual pages (they name the version) and the user
# guide with every page and picture its pages link to.
[ -s "$prefix/share/doc/kestrel/copyright" ] || fail "no copyright file"
for page in kestrel kestrel-cli; do
  man=$prefix/share/man/man1/$page.1.gz
  zcat "$man" 2>/dev/null | grep -q "^\.TH $(echo "$page" | tr a-z A-Z) 1 .*Kestrel $version" || fail "manual page of $page"
done
guide=$prefix/share/doc/kestrel/guide
[ -f "$guide/index.md" ] || fail "no user guide"
for page in "$guide"/*.md; do
  for target in $(grep -o '](\([^)#]*\))' "$page" | sed 's/^](//; s/)$//' | grep -v '^https\?:'); do
    [ -f "$guide/$target" ] || fail "$(basename "$page") links to $target, which is not installed"
  done
done

# The desktop entry.
desktop=$prefix/share/applications/kestrel.desktop
grep -qx 'Name=Kestrel' "$desktop" || fail "desktop entry: Name"
grep -qx 'Exec=kestrel %f' "$desktop" || fail "desktop entry: Exec"
grep -qx 'Icon=kestrel' "$desktop" || fail "desktop entry: Icon"
for type in application/x-nexus application/x-hdf5 application/x-hdf; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "desktop entry: MimeType lacks $type"
done
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
fi

# The MIME type: *.nxs and *.nx5 are NeXus files, a kind of HDF file.
mime=$prefix/share/mime
if command -v xmllint >/dev/null; then
  xmllint --noout "$mime/packages/kestrel.xml" || fail "kestrel.xml is not well-formed"
fi
if command -v update-mime-database >/dev/null; then
  update-mime-database "$mime" 2>/dev/null || fail "update-mime-database"
  for glob in '*.nxs' '*.nx5'; do
    grep -qF ":application/x-nexus:$glob" "$mime/globs2" || fail "MIME database: $glob is not application/x-nexus"
  done
  grep -qx 'application/x-nexus application/x-hdf' "$mime/subclasses" || fail "MIME database: not a kind of HDF"
fi

# The icons: a scalable one and bitmaps of the usual sizes.
icons=$prefix/share/icons/hicolor
head -c 300 "$icons/scalable/apps/kestrel.svg" 2>/dev/null | grep -q '<svg' || fail "no scalable icon"
for size in 16 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/kestrel.png
  [ "$(head -c 8 "$png" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "no ${size}x${size} icon"
done

[ "$failures" -eq 0 ] && echo "installed layout complete"
exit "$failures"
