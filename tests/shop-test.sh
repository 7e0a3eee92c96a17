#!/bin/sh
# The simulated shop: it starts, serves an upload made through the real main
# window (offscreen, driven by qaldren-bench), and stops what it started.
# usage: shop-test.sh BUILD_DIR
set -u
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/files"
head -c 100000 /dev/urandom > "$work/files/qaldren"
QT_QPA_PLATFORM=offscreen QALDREN_BIN="$build" \
    QALDREN_SHOP_TOOL="$build/qaldren-bench tool $work/files/qaldren" \
    "$top/tools/try-shop" "$work/shop" > "$work/out" 2>&1
rc=$?
[ $rc -eq 77 ] && { cat "$work/out"; exit 77; }
fail=0
[ $rc -eq 0 ] || { echo "try-shop ended with $rc"; cat "$work/out"; fail=1; }
cmp -s "$work/files/qaldren" "$work/shop/192.168.0.11/app/qaldren" || { echo "register 1 did not store the file"; fail=1; }
grep -q '"verdict":"0x15"' "$work/shop/registers.log" || { echo "no OK verdict in the log"; fail=1; }
if pgrep -f "qaldren-register --registers --store $work/shop" >/dev/null; then
    echo "the simulator is still running"; fail=1
fi
if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
