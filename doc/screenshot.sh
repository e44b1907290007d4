#!/usr/bin/env bash
# The README's picture of a page of --html: a bundled sample made into a page by a built quib and
# rendered by headless Chromium, written to doc/html-page.png.
#
# Usage: doc/screenshot.sh [QUIB]   (QUIB: the program, default build/quib)
# Needs chromium (Debian's package); as root it runs without its sandbox, which root cannot use.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
quib=${1:-$repo/build/quib}
sample=$repo/samples/sigm054_ZCPR.WS
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$quib" --html "$sample" >"$work/page.html"
chromium --headless=new --no-sandbox --disable-gpu --disable-dev-shm-usage --hide-scrollbars \
    --window-size=1000,1300 --screenshot="$work/page.png" "file://$work/page.html" 2>/dev/null
[[ -s $work/page.png ]] || { echo "screenshot.sh: chromium wrote no picture" >&2; exit 1; }
mv "$work/page.png" "$repo/doc/html-page.png"
echo "$repo/doc/html-page.png"
