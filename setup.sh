#!/bin/sh
# One entry point for a fresh machine.
#   ./setup.sh run    install what is needed, build, and open the tool
#   ./setup.sh test   install what is needed, build (plain and sanitized), run every test
#   ./setup.sh package   install what is needed, build, and make the Debian package in build/
set -eu
cd "$(dirname "$0")"
what="${1:-run}"
tools/install-deps.sh

build() { # dir, extra cmake args...
    dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir"
}

case "$what" in
run)
    build build
    exec build/QaldrenUpdate
    ;;
test)
    build build
    build build-asan -DQALDREN_SANITIZE=ON
    export QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME=
    echo "== tests, plain build"
    ctest --test-dir build --output-on-failure
    # The Ansible tests add nothing under the sanitizers: qaldren-push there is tst_push's.
    echo "== tests, address and undefined-behaviour sanitizers (all but the pulled-cable and Ansible tests)"
    ctest --test-dir build-asan --output-on-failure --label-exclude "linked|ansible"
    ;;
package)
    build build
    rm -f build/qaldren-push_*.deb build/qaldren-update_*.deb build/qaldren-register_*.deb
    cmake --build build --target package
    ;;
*)
    echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac
