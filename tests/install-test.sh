#!/bin/sh
# Installs the build into a temporary prefix and checks what a desktop gets.
# usage: install-test.sh BUILD_DIR
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
fail=0
for f in bin/QaldrenUpdate bin/qaldren-register share/applications/qaldren-update.desktop \
         share/applications/qaldren-update-several.desktop \
         share/icons/hicolor/16x16/apps/qaldren-update.png share/icons/hicolor/32x32/apps/qaldren-update.png \
         share/icons/hicolor/48x48/apps/qaldren-update.png share/man/man1/qaldren-register.1 share/man/man1/QaldrenUpdate.1 \
         bin/qaldren-push share/man/man1/qaldren-push.1; do
    [ -f "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/bin/QaldrenUpdate" ] || { echo "not executable: bin/QaldrenUpdate"; fail=1; }
desktop-file-validate "$prefix/share/applications/qaldren-update.desktop" || fail=1
desktop-file-validate "$prefix/share/applications/qaldren-update-several.desktop" || fail=1
grep -qx 'Exec=QaldrenUpdate --several' "$prefix/share/applications/qaldren-update-several.desktop" || { echo "the second entry does not open the several-registers window"; fail=1; }
grep -qx 'Exec=QaldrenUpdate' "$prefix/share/applications/qaldren-update.desktop" || { echo "Exec does not name the installed program"; fail=1; }
grep -qx 'Icon=qaldren-update' "$prefix/share/applications/qaldren-update.desktop" || { echo "Icon does not name the installed icon"; fail=1; }
"$prefix/bin/qaldren-register" --help | grep -q -- '--fault MODE' || { echo "the simulator's --help is missing"; fail=1; }
"$prefix/bin/qaldren-push" --help | grep -q -- '--registers LIST' || { echo "qaldren-push's --help is missing"; fail=1; }
if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
