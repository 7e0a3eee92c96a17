#!/bin/sh
# Installs everything QaldrenUpdate needs to build, run and test, from Debian's
# packages only. Safe to run again: apt-get skips what is already there.
set -eu
packages="cmake ninja-build g++ qt6-base-dev fonts-nanum xvfb xauth xdotool iproute2 util-linux procps desktop-file-utils dpkg-dev file lintian ansible-core openssh-server openssh-client qt6-tools-dev qt6-l10n-tools qt6-translations-l10n libssl-dev poppler-utils ansible-lint pylint python3-voluptuous pycodestyle yamllint python3-pytest python3-pytest-xdist python3-pytest-forked python3-mock libxxhash-dev chromium"
if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
if [ -n "$missing" ]; then
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing
fi
