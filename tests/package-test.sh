#!/bin/sh
# Builds the Debian package from a build, unpacks it into a throw-away root and
# checks what a desktop gets: the files where the desktop looks for them, a
# valid menu entry, lintian without errors, and the installed program showing
# its main window and ending when that window is closed.
# usage: package-test.sh BUILD_DIR WINDOW_PROBE
set -eu
build=$(cd "$1" && pwd)
probe=$2

skip() { echo "skipped: $*"; exit 77; }
if grep -q '^QALDREN_SANITIZE:BOOL=ON' "$build/CMakeCache.txt"; then
    skip "the sanitizer build is not packaged"
fi
for tool in cpack dpkg-deb dpkg-shlibdeps lintian desktop-file-validate; do
    command -v "$tool" >/dev/null || skip "$tool is missing (tools/install-deps.sh installs it)"
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
bad() { echo "FAIL: $*"; fail=1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1 \
    || { cat "$work/cpack.log"; echo "0 passed, 1 failed"; exit 1; }
set -- "$work"/out/qaldren-update_*.deb
[ $# -eq 1 ] && [ -f "$1" ] || { echo "no single package in $work/out"; echo "0 passed, 1 failed"; exit 1; }
deb=$1
echo "package: $(basename "$deb")"

# The control fields: the project's version, libraries found from the binaries, the font.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || bad "Version is not the project's $version"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || bad "Architecture is not this machine's"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for d in fonts-nanum libqt6widgets6 libc6; do
    echo "$depends" | tr ',' '\n' | grep -q "^ *$d\( \|$\)" || bad "Depends lacks $d"
done

root=$work/root
dpkg-deb -x "$deb" "$root"
for f in usr/bin/QaldrenUpdate usr/bin/qaldren-register usr/share/applications/qaldren-update.desktop \
         usr/share/applications/qaldren-update-several.desktop \
         usr/share/icons/hicolor/16x16/apps/qaldren-update.png usr/share/icons/hicolor/32x32/apps/qaldren-update.png \
         usr/share/icons/hicolor/48x48/apps/qaldren-update.png \
         usr/share/doc/qaldren-update/copyright usr/share/doc/qaldren-update/changelog.gz; do
    [ -f "$root/$f" ] || bad "missing: /$f"
done
# Every program gets its manual page, compressed as Debian does.
for p in "$root"/usr/bin/*; do
    [ -x "$p" ] || bad "not executable: ${p#"$root"}"
    [ -f "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || bad "no manual page for ${p#"$root"}"
done

for entry in "$root"/usr/share/applications/qaldren-update.desktop "$root"/usr/share/applications/qaldren-update-several.desktop; do
    desktop-file-validate "$entry" || bad "desktop-file-validate ${entry##*/}"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -n "$exec_name" ] && [ -x "$root/usr/bin/$exec_name" ] || bad "Exec=$exec_name is not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || bad "Icon=$icon has no installed image"
done

# Errors fail; warnings are shown (the package has none today).
lintian --fail-on error "$deb" 2>"$work/lintian.err" || { cat "$work/lintian.err"; bad "lintian reports errors"; }

# The installed program against the system's Qt: the probe reports each window
# once it is on screen and closes it; the program must then end by itself with
# status 0. The time-out only bounds a hang. Once as the main menu entry starts
# it, once as the entry for all registers does.
run_installed() { # expected line (a shell pattern), arguments...
    local expected=$1 status=0
    shift
    timeout 60 env QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME= LD_PRELOAD="$probe" \
        "$root/usr/bin/QaldrenUpdate" "$@" >"$work/windows" 2>"$work/stderr" || status=$?
    # shellcheck disable=SC2254
    case $status:$(cat "$work/windows") in
        0:$expected) return ;;
    esac
    bad "the installed program $* (status $status) showed:"
    cat "$work/windows" "$work/stderr"
}
run_installed 'window "QALDREN UPDATE PROGRAM" buttons "EXIT", "Application Upgrade", "Picture Upload", "TARGET REGISTER #1" korean-font yes'
run_installed 'window "QALDREN Update Several Registers" buttons "&Application", "&Picture", "Choose &File...", "Check &Registers", "Select A&ll", "Select &None", "Select Fa&iled", "&One register first", "Forc&e", "&Start", "&Cancel", "Re&try Failed" korean-font *' --several

if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
