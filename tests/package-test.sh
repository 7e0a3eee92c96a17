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
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
arch=$(dpkg --print-architecture)
root=$work/root
# Three packages; each is unpacked into the same throw-away root.
for package in qaldren-push qaldren-update qaldren-register; do
    deb=$work/out/${package}_${version}_${arch}.deb
    [ -f "$deb" ] || { ls "$work/out"; bad "no package $package"; continue; }
    echo "package: $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || bad "$package: wrong Package field"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "  Depends: $depends"
    case $package in
    qaldren-update) needs="fonts-nanum libqt6widgets6 libc6"; never="" ;;
    *) needs="libqt6core6 libc6"; never="libqt6widgets6 libqt6gui6 fonts-nanum" ;;
    esac
    for d in $needs; do
        echo "$depends" | tr ',' '\n' | grep -q "^ *$d\( \|$\)" || bad "$package: Depends lacks $d"
    done
    for d in $never; do
        echo "$depends" | tr ',' '\n' | grep -q "^ *$d\( \|$\)" && bad "$package: needs no $d"
    done
    dpkg-deb -x "$deb" "$root"
    for f in copyright changelog.gz; do
        [ -f "$root/usr/share/doc/$package/$f" ] || bad "missing: /usr/share/doc/$package/$f"
    done
done
# Errors fail; warnings are shown (the packages have none today). One run for all three.
lintian --fail-on error "$work"/out/*.deb 2>"$work/lintian.err" || { cat "$work/lintian.err"; bad "lintian reports errors"; }
for f in usr/bin/QaldrenUpdate usr/bin/qaldren-register usr/bin/qaldren-push usr/share/applications/qaldren-update.desktop \
         usr/share/applications/qaldren-update-several.desktop \
         usr/share/icons/hicolor/16x16/apps/qaldren-update.png usr/share/icons/hicolor/32x32/apps/qaldren-update.png \
         usr/share/icons/hicolor/48x48/apps/qaldren-update.png usr/share/doc/qaldren-push/examples/shop.conf; do
    [ -f "$root/$f" ] || bad "missing: /$f"
done
# Both uploaders make the group's record folder and the lock files, at boot
# and when installed, and bring an older version's history in.
for package in qaldren-push qaldren-update; do
    for line in 'd /var/lib/qaldren-update 2770 root qaldren -' 'f /var/lib/qaldren-update/record.jsonl 0660 root qaldren -' \
                'd /run/lock/qaldren-update 0755 root root -' 'f /run/lock/qaldren-update/register-32.lock 0644 root root -'; do
        grep -qx "$line" "$root/usr/lib/tmpfiles.d/$package.conf" || bad "$package: no tmpfiles.d line \"$line\""
    done
    postinst=$(dpkg-deb -I "$work/out/${package}_${version}_${arch}.deb" postinst 2>/dev/null)
    echo "$postinst" | grep -q "systemd-tmpfiles.*--create $package.conf" || bad "$package: the postinst does not make the folders"
    echo "$postinst" | grep -q "groupadd --system qaldren" || bad "$package: the postinst does not make the group"
    echo "$postinst" | grep -q "import-history" || bad "$package: the postinst does not import the history"
done
# Every program gets its manual page, compressed as Debian does.
for p in "$root"/usr/bin/*; do
    [ -x "$p" ] || bad "not executable: ${p#"$root"}"
    [ -f "$root/usr/share/man/man1/$(basename "$p").1.gz" ] || bad "no manual page for ${p#"$root"}"
done
"$root/usr/bin/qaldren-push" --version | grep -qx "qaldren-push $version" || bad "qaldren-push --version"

for entry in "$root"/usr/share/applications/qaldren-update.desktop "$root"/usr/share/applications/qaldren-update-several.desktop; do
    desktop-file-validate "$entry" || bad "desktop-file-validate ${entry##*/}"
    exec_name=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry")
    [ -n "$exec_name" ] && [ -x "$root/usr/bin/$exec_name" ] || bad "Exec=$exec_name is not an installed program"
    icon=$(sed -n 's/^Icon=//p' "$entry")
    [ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || bad "Icon=$icon has no installed image"
done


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
run_installed 'window "QALDREN Update Several Registers" buttons "&Application", "&Picture", "Choose &File...", "Check &Registers", "Select A&ll", "Select &None", "Select Fa&iled", "&One register first", "Forc&e", "&Start", "&Cancel", "Re&try Failed", "Sa&ve Report..." korean-font *' --several

# Each installs and goes away again cleanly, on a machine that has none of
# them yet and where we may (as root); elsewhere this part is left out.
if [ "$(id -u)" -eq 0 ] && ! dpkg-query -W qaldren-push qaldren-update qaldren-register >/dev/null 2>&1; then
    lock_folder_before=no
    [ -e /run/lock/qaldren-update ] && lock_folder_before=yes
    state_folder_before=no
    [ -e /var/lib/qaldren-update ] && state_folder_before=yes
    group_before=no
    getent group qaldren >/dev/null && group_before=yes
    for package in qaldren-push qaldren-register qaldren-update; do
        deb=$work/out/${package}_${version}_${arch}.deb
        # An older version's mark: root's upload left register 4 possibly flashing.
        if [ $state_folder_before = no ] && [ $package != qaldren-register ]; then
            mkdir -p /var/lib/qaldren-update/marks
            printf '%s\n' '{"type":"result","time":"2026-12-14T20:00:00.000Z","account":"root","program":"qaldren-push","pid":77,"register":4,"kind":"app","sha256":"aa","name":"qaldren","result":"VERDICT UNKNOWN","reason":"closed-after-file"}' \
                >/var/lib/qaldren-update/marks/register-4.app.0
        fi
        if DEBIAN_FRONTEND=noninteractive dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then
            [ -x "/usr/bin/$( [ $package = qaldren-update ] && echo QaldrenUpdate || echo $package)" ] || bad "$package installed no program"
            if [ $package != qaldren-register ] && command -v systemd-tmpfiles >/dev/null; then
                [ "$(stat -c '%a %U' /run/lock/qaldren-update 2>/dev/null)" = "755 root" ] \
                    || bad "$package: /run/lock/qaldren-update is not root's alone"
                [ "$(stat -c '%a %U' /run/lock/qaldren-update/register-7.lock 2>/dev/null)" = "644 root" ] \
                    || bad "$package: the lock file of register 7 is not made ahead, root's"
                [ "$(stat -c '%a %U %G' /var/lib/qaldren-update 2>/dev/null)" = "2770 root qaldren" ] \
                    || bad "$package: /var/lib/qaldren-update is not the group's"
                [ "$(stat -c '%a %U %G' /var/lib/qaldren-update/record.jsonl 2>/dev/null)" = "660 root qaldren" ] \
                    || bad "$package: the record is not the group's to write"
                if [ $state_folder_before = no ]; then
                    grep -q '"register":4,.*"result":"VERDICT UNKNOWN"' /var/lib/qaldren-update/record.jsonl \
                        || bad "$package: the older version's mark is not in the record"
                    [ ! -e /var/lib/qaldren-update/marks ] || bad "$package: the marks folder is still there"
                fi
            fi
        else
            cat "$work/dpkg.log"; bad "$package does not install"
        fi
        dpkg -P "$package" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; bad "$package does not purge"; }
        [ $state_folder_before = yes ] || rm -rf /var/lib/qaldren-update
        dpkg-query -W "$package" >/dev/null 2>&1 && bad "$package still known to dpkg"
        [ ! -e "/usr/share/doc/$package" ] || bad "$package left /usr/share/doc/$package behind"
    done
    # What the postinst made goes with the test (the suites lock in private
    # /run/lock folders and keep records of their own).
    [ $lock_folder_before = yes ] || rm -rf /run/lock/qaldren-update
    [ $state_folder_before = yes ] || rm -rf /var/lib/qaldren-update
    [ $group_before = yes ] || groupdel qaldren 2>/dev/null || true
else
    echo "install and purge: left out (not root, or a qaldren package is already installed)"
fi

if [ $fail -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
