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
    export QT_QPA_PLATFORM=offscreen QT_QPA_PLATFORMTHEME=
    # The sanitizer build compiles while the plain build's tests run: those
    # mostly wait on the network or on the kernel's own time-outs, three at a
    # time, each in a private network of its own.
    # -O1 with line tables only: what the sanitizers need, in two thirds of the time.
    build build-asan -DQALDREN_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >build/asan-build.log 2>&1 &
    asan=$!
    echo "== tests, plain build"
    plain=0
    ctest --test-dir build --output-on-failure -j3 || plain=$?
    wait $asan || { cat build/asan-build.log; exit 1; }
    # The Ansible tests add nothing under the sanitizers: qaldren-push there is tst_push's.
    echo "== tests, address and undefined-behaviour sanitizers (all but the pulled-cable and Ansible tests)"
    ctest --test-dir build-asan --output-on-failure -j3 --label-exclude "linked|ansible"
    exit $plain
    ;;
package)
    build build
    rm -f build/qaldren-push_*.deb build/qaldren-update_*.deb build/qaldren-register_*.deb
    cmake --build build --target package
    ;;
*)
    echo "usage: $0 run|test|package" >&2; exit 2 ;;
esac
