#!/bin/bash
# A chain of shops, end to end: ansible-playbook in a head-office network
# namespace rolls a file out over real SSH to three shops, each a namespace of
# its own holding an sshd as its shop PC (10.77.N.2) and the register
# simulator as its 32 registers (192.168.0.11 to .42, reachable from that shop
# PC only). Shop 2 has two registers that FAIL and one switched off; the PC of
# shop 4 is off. Shop 5's shop file lists 3 registers, and the third has no
# route (a switched-off register on a LAN). Register 1 of shop 1 reads slowly,
# so that the upload is under way when its SSH session is cut.
# Needs root, ansible-core and openssh-server; skips otherwise.
# usage: chain-test.sh BUILD_DIR
set -u
skip() { echo "chain-test: $*; skipping"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "needs root (network namespaces, sshd)"
command -v ansible-playbook >/dev/null || skip "ansible-core is not installed (tools/install-deps.sh)"
[ -x /usr/sbin/sshd ] || skip "openssh-server is not installed (tools/install-deps.sh)"
command -v ssh-keygen >/dev/null || skip "openssh-client is not installed"
build=$(cd "$1" && pwd)
top=$(cd "$(dirname "$0")/../.." && pwd)
for exe in qaldren-push qaldren-register; do
    [ -x "$build/$exe" ] || { echo "chain-test: $build/$exe is missing"; exit 1; }
done

tag=qch$$
ho=$tag-ho
work=$(mktemp -d)
made_privsep=""
cleanup() {
    for ns in "$ho" "$tag-s1" "$tag-s2" "$tag-s3" "$tag-s5"; do
        ip netns pids "$ns" 2>/dev/null | xargs -r kill 2>/dev/null
    done
    for ns in "$ho" "$tag-s1" "$tag-s2" "$tag-s3" "$tag-s5"; do
        # Waits for the processes to go, so that nothing is left writing in $work.
        for _ in $(seq 50); do [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break; sleep 0.1; done
        ip netns del "$ns" 2>/dev/null
    done
    [ -n "$made_privsep" ] && rmdir /run/sshd 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 143' TERM INT HUP

ip netns add "$ho" 2>/dev/null || skip "cannot make network namespaces here"
ip -n "$ho" link set lo up
if [ ! -d /run/sshd ]; then mkdir -p /run/sshd && made_privsep=1; fi

ssh-keygen -q -t ed25519 -N '' -f "$work/host_key" -C chain-test-host
ssh-keygen -q -t ed25519 -N '' -f "$work/client_key" -C chain-test-client
mkdir -p "$work/bin" "$work/files"
ln -s "$build/qaldren-push" "$work/bin/qaldren-push"
head -c 20000 /dev/urandom > "$work/files/qaldren"

# Shop 4's PC is switched off: its router says the host is unreachable.
ip -n "$ho" route add unreachable 10.77.4.0/24
echo "10.77.4.2 $(cut -d' ' -f1,2 "$work/host_key.pub")" >> "$work/known_hosts"
# A shop: its namespace, joined to head office by a veth pair.
for i in 1 2 3 5; do
    ns=$tag-s$i
    ip netns add "$ns"
    ip -n "$ns" link set lo up
    ip link add "$tag-h$i" netns "$ho" type veth peer name pc0 netns "$ns"
    ip -n "$ho" addr add "10.77.$i.1/24" dev "$tag-h$i"
    ip -n "$ho" link set "$tag-h$i" up
    ip -n "$ns" link set pc0 up
    echo "10.77.$i.2 $(cut -d' ' -f1,2 "$work/host_key.pub")" >> "$work/known_hosts"
    ip -n "$ns" addr add "10.77.$i.2/24" dev pc0
    mkdir -p "$work/s$i/state" "$work/s$i/run" "$work/s$i/home"
    listen=""
    for n in $(seq 11 42); do
        if [ $i -eq 5 ] && [ $n -eq 13 ]; then
            ip -n "$ns" route add unreachable "192.168.0.$n/32"
            continue
        fi
        ip -n "$ns" addr add "192.168.0.$n/32" dev lo
        # Shop 2's register 32 is switched off: its address refuses connections.
        [ $i -eq 2 ] && [ $n -eq 42 ] && continue
        listen="$listen --listen 192.168.0.$n"
    done
    faults=""
    [ $i -eq 2 ] && faults="--fault 3=fail --fault 7=fail"
    [ $i -eq 1 ] && faults="--read-rate 192.168.0.11=5000 --announce"
    mkdir -p "$work/s$i/config/qaldren-update"
    [ $i -eq 5 ] && printf '1\n2\n3 no route\n' > "$work/s$i/config/qaldren-update/shop.conf"
    ip netns exec "$ns" "$build/qaldren-register" $listen $faults > "$work/s$i/sim.log" 2>&1 &
    # The shop PC: its own state and lock folders, as on a machine of its own.
    cat > "$work/s$i/sshd_config" <<EOF
ListenAddress 10.77.$i.2
HostKey $work/host_key
PidFile $work/s$i/sshd.pid
AuthorizedKeysFile $work/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
SetEnv HOME=$work/s$i/home PATH=$work/bin:/usr/bin:/bin XDG_STATE_HOME=$work/s$i/state XDG_RUNTIME_DIR=$work/s$i/run XDG_CONFIG_HOME=$work/s$i/config QALDREN_STATE_DIR=$work/s$i/not-installed
Subsystem sftp internal-sftp
EOF
    ip netns exec "$ns" "$top/tools/shop-net" --private-lock /usr/sbin/sshd -D -e -f "$work/s$i/sshd_config" 2> "$work/s$i/sshd.log" &
done
for i in 1 2 3 5; do
    want=32; [ $i -eq 2 ] || [ $i -eq 5 ] && want=31
    for _ in $(seq 100); do
        [ "$(grep -c '"listening"' "$work/s$i/sim.log")" -eq $want ] \
            && ip netns exec "$tag-s$i" ss -Htln "src 10.77.$i.2:22" | grep -q . && break
        sleep 0.1
    done
    [ "$(grep -c '"listening"' "$work/s$i/sim.log")" -eq $want ] || { echo "shop $i's registers did not start"; cat "$work/s$i/sim.log"; exit 1; }
    ip netns exec "$tag-s$i" ss -Htln "src 10.77.$i.2:22" | grep -q . || { echo "shop $i's sshd did not start"; cat "$work/s$i/sshd.log"; exit 1; }
done

cat > "$work/inventory.yml" <<EOF
all:
  vars:
    ansible_user: root
    ansible_ssh_private_key_file: $work/client_key
    ansible_python_interpreter: /usr/bin/python3
    qaldren_file: $work/files/qaldren
    qaldren_dest_dir: "$work/{{ inventory_hostname }}/incoming"
    qaldren_retries: 0
    qaldren_unreachable_ok: true
    qaldren_report: $work/not-ok.jsonl
  children:
    pilot:
      hosts:
        shop1: {ansible_host: 10.77.1.2}
    shops:
      hosts:
        shop2: {ansible_host: 10.77.2.2}
        shop3: {ansible_host: 10.77.3.2}
        shop4: {ansible_host: 10.77.4.2}
        shop5: {ansible_host: 10.77.5.2}
EOF

# The report's templates come with the collection; where this checkout has
# none yet, a copy of the collection gets stand-ins that embed the state.
collections=$top/deploy/ansible
templates=ansible_collections/qaldren/registers/roles/shop_status/templates
if [ ! -f "$collections/$templates/report.html.j2" ] || [ ! -f "$collections/$templates/report.csv.j2" ]; then
    cp -r "$top/deploy/ansible" "$work/collections"
    collections=$work/collections
    mkdir -p "$collections/$templates"
    echo '<script type="application/json">{{ qaldren_state | to_json | replace("<", "\\u003c") }}</script>' \
        > "$collections/$templates/report.html.j2"
    printf '%s\n' 'shop,register,kind,state' \
        '{% for name, s in qaldren_state.shops.items() %}{% for r in s.registers %}{{ name }},{{ r.register }},{{ r.kind }},{{ r.state }}' \
        '{% endfor %}{% endfor %}' > "$collections/$templates/report.csv.j2"
fi

export ANSIBLE_HOME=$work/ansible ANSIBLE_LOCAL_TEMP=$work/ansible/tmp ANSIBLE_REMOTE_TEMP=$work/remote-tmp \
    ANSIBLE_COLLECTIONS_PATH=$collections ANSIBLE_SSH_CONTROL_PATH_DIR=$work/cp \
    ANSIBLE_SSH_ARGS="-o ControlMaster=auto -o ControlPersist=60s -o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes -o IdentitiesOnly=yes" \
    ANSIBLE_HOST_KEY_CHECKING=True ANSIBLE_PIPELINING=True ANSIBLE_TIMEOUT=5 ANSIBLE_RETRY_FILES_ENABLED=False \
    ANSIBLE_NOCOLOR=1 ANSIBLE_FORCE_COLOR=0 ANSIBLE_FORKS=5 ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 \
    ANSIBLE_ASYNC_DIR=$work/async
run=0
playbook() { # name, ansible-playbook options...
    run=$((run + 1))
    local name=$1
    shift
    local start=$SECONDS
    (cd "$work" && ip netns exec "$ho" ansible-playbook -i "$work/inventory.yml" qaldren.registers.rollout "$@") \
        > "$work/run$run.out" 2>&1
    rc=$?
    echo "== run $run ($name): ansible-playbook ended with $rc after $((SECONDS - start)) s"
}
fail=0
bad() { echo "FAIL: $*"; echo "--- output of run $run:"; cat "$work/run$run.out"; fail=1; }
uploads() { grep '"event":"upload"' "$work/s$1/sim.log" | grep -c '"verdict"'; }  # shop: files sent to the end
uploads_to() { grep '"event":"upload"' "$work/s$1/sim.log" | grep '"verdict"' | grep -c "\"address\":\"$2\""; }  # shop, address
recap() { # host field: the number PLAY RECAP gives
    sed -n "s/^$1 *:.* $2=\([0-9]*\).*/\1/p" "$work/run$run.out"
}
expect_recap() { # host field value
    [ "$(recap "$1" "$2")" = "$3" ] || bad "$1: $2=$(recap "$1" "$2"), expected $3"
}
report_has() { # shop register result
    grep -q "\"shop\": \"$1\", \"register\": $2, .*\"result\": \"$3\"" "$work/not-ok.jsonl" \
        || bad "the report lacks $1 register $2 $3"
}

# What a shop PC holds for the rollout: the file, the record, the temporary
# folders (Ansible's own base folder is made at its first visit).
mkdir -p "$work/remote-tmp"
shop_files() {
    (cd "$work" && find shop1 shop2 shop3 shop5 s1/state s2/state s3/state s5/state remote-tmp 2>/dev/null | sort \
        | while read -r f; do if [ -f "$f" ]; then echo "$f $(sha256sum < "$f")"; else echo "$f"; fi; done)
}
shop_files > "$work/files-before"

# 1. Check mode sends nothing and changes nothing on the shop PCs, yet says
# what would change.
playbook check --check -e qaldren_max_fail_percentage=50
shop_files | diff "$work/files-before" - || bad "check mode changed the shop PCs' files"
grep -q 'shop5: 2 ACCEPTS, 1 NO CONNECTION; changed' "$work/run$run.out" || bad "shop5's check summary"
expect_recap shop5 failed 0
for i in 1 2 3; do
    [ "$(uploads $i)" -eq 0 ] && ! grep -q '"received":[1-9]' "$work/s$i/sim.log" || bad "check mode sent bytes to shop $i"
    expect_recap shop$i failed 0
done

grep -q 'shop1: 32 ACCEPTS; changed' "$work/run$run.out" || bad "shop1 did not say all 32 would be written"
grep -q 'shop2: 31 ACCEPTS, 1 NO CONNECTION; changed' "$work/run$run.out" \
    || grep -q 'shop2: 1 NO CONNECTION, 31 ACCEPTS; changed' "$work/run$run.out" || bad "shop2's check summary"
expect_recap shop4 unreachable 1

# Check mode ships no file: a check with a file of 4 MiB brings shop 3's PC
# far fewer bytes than that (only Ansible's module and its arguments).
mkdir -p "$work/files/big"
head -c 4194304 /dev/urandom > "$work/files/big/qaldren"
rx() { ip -n "$tag-s3" -s -j link show pc0 | python3 -c 'import json,sys; print(json.load(sys.stdin)[0]["stats64"]["rx"]["bytes"])'; }
rx_before=$(rx)
playbook "check, 4 MiB" --check -l shop3 -e qaldren_file="$work/files/big/qaldren"
rx_check=$(( $(rx) - rx_before ))
echo "   check mode with a 4 MiB file: $rx_check bytes reached shop 3's PC"
[ $rc -eq 0 ] && [ $rx_check -lt 1048576 ] || bad "check mode sent $rx_check bytes to shop 3's PC for a 4 MiB file"
shop_files | diff "$work/files-before" - || bad "check mode changed the shop PCs' files"

# 2. The real run with no register allowed to fail: the pilot goes through,
# shop 2 fails alone in its batch, and the rollout stops before shop 3.
playbook strict
[ $rc -ne 0 ] || bad "the failing shop did not fail the run"
[ "$(uploads 1)" -eq 32 ] && [ "$(grep -c '"verdict":"0x15"' "$work/s1/sim.log")" -eq 32 ] || bad "shop 1 did not get 32 OK uploads"
[ "$(uploads 2)" -eq 31 ] || bad "shop 2 got $(uploads 2) uploads, expected 31"
[ "$(uploads 3)" -eq 0 ] || bad "the rollout did not stop before shop 3"
expect_recap shop1 changed 1
expect_recap shop2 failed 1
[ -z "$(recap shop3 ok)" ] || bad "shop 3 ran"
report_has shop2 3 FAIL
report_has shop2 7 FAIL
report_has shop2 32 'NO CONNECTION'
[ "$(grep -c '"shop": ' "$work/not-ok.jsonl")" -eq 3 ] || { cat "$work/not-ok.jsonl"; bad "the report has more than shop 2's three registers"; }
# Its first line names the run, which stopped before its end.
head -1 "$work/not-ok.jsonl" | grep -q '^{"run": "20[0-9-]*T[0-9:.]*Z", "file": ".*", "finished": false}$' \
    || bad "the report's first line does not name the run: $(head -1 "$work/not-ok.jsonl")"
run_id=$(head -1 "$work/not-ok.jsonl" | sed 's/^{"run": "\([^"]*\)".*/\1/')
grep -q "\"shop\": \"shop2\", \"register\": 3, .*\"run\": \"$run_id\"" "$work/not-ok.jsonl" || bad "the report's lines do not name the run"

# 3. Two failures per shop allowed: shop 2 passes, shop 3 is written, shop 4's
# PC is reported unreachable, the pilot changes nothing.
playbook lenient -e qaldren_max_failed=2 -e qaldren_max_fail_percentage=50 --diff
[ "$(uploads 1)" -eq 32 ] || bad "shop 1 was written again"
[ "$(uploads_to 2 192.168.0.13)" -eq 2 ] && [ "$(uploads 2)" -eq 33 ] || bad "shop 2: only its failed registers are tried again"
[ "$(uploads 3)" -eq 32 ] || bad "shop 3 did not get its 32 uploads"
expect_recap shop1 changed 0
expect_recap shop2 failed 0
expect_recap shop3 changed 1
expect_recap shop4 unreachable 1
grep -q '"shop": "shop4", "register": null, .*"result": "SHOP NOT REACHED"' "$work/not-ok.jsonl" || bad "shop 4 is not in the report"
# Shop 5: only the 3 registers of its shop file, the one without a route let off.
[ "$(uploads 5)" -eq 2 ] || bad "shop 5 got $(uploads 5) uploads, expected 2"
expect_recap shop5 changed 1
expect_recap shop5 failed 0
grep -q '"shop": "shop5", "register": 3, .*"result": "NO CONNECTION", .*"error": "EHOSTUNREACH"' "$work/not-ok.jsonl" \
    || bad "shop 5's register 3 is not in the report as EHOSTUNREACH"
# --diff: each register written, with the record's SHA-256 before and after.
sha=$(sha256sum < "$work/files/qaldren" | cut -d' ' -f1)
grep -q '^-register 32: none$' "$work/run$run.out" && grep -q "^+register 32: $sha (OK)\$" "$work/run$run.out" \
    || bad "--diff did not show register 32's SHA-256 before and after"
report_has shop2 3 FAIL
report_has shop2 32 'NO CONNECTION'
grep -q '"shop": "shop[13]"' "$work/not-ok.jsonl" && bad "the report names shop 1 or 3"

# 4. The same again changes nothing anywhere.
playbook again -e qaldren_max_failed=2 -e qaldren_max_fail_percentage=50
for host in shop1 shop2 shop3 localhost; do expect_recap $host changed 0; done
[ "$(uploads 1)" -eq 32 ] && [ "$(uploads 3)" -eq 32 ] || bad "a current register was written again"
grep -q 'shop3: 32 ALREADY CURRENT' "$work/run$run.out" || bad "shop 3 is not all ALREADY CURRENT"
grep -q 'shop5: 2 ALREADY CURRENT, 1 NO CONNECTION' "$work/run$run.out" || bad "shop 5 is not ALREADY CURRENT"
head -1 "$work/not-ok.jsonl" | grep -q '"finished": true}$' || bad "the report of a run that got to its end does not say so"

# A name the register refuses is refused on the control machine: nothing
# reaches the shop PC.
cp "$work/files/qaldren" "$work/files/qaldren.new"
playbook "refused name" -l shop3 -e qaldren_file="$work/files/qaldren.new"
[ $rc -ne 0 ] || bad "a refused name did not fail"
grep -q 'must be named exactly qaldren or QALDREN, not \\"qaldren.new\\"; nothing was sent' "$work/run$run.out" \
    || bad "the refused name is not told"
[ ! -e "$work/shop3/incoming/qaldren.new" ] && [ -z "$(ls -A "$work/remote-tmp")" ] || bad "the refused file reached shop 3's PC"
expect_recap shop3 changed 0

# force with a register that may be flashing (its record says the whole file
# went and no verdict came): force sends the current register 1, never 2.
last2=$(grep '"type":"result"' "$work/s5/state/qaldren-update/record.jsonl" | grep '"register":2,' | tail -1)
echo "$last2" | sed 's/"result":"[A-Z ]*"/"result":"VERDICT UNKNOWN"/; s/"reason":"[a-z-]*"/"reason":"closed-after-file"/' \
    >> "$work/s5/state/qaldren-update/record.jsonl"
sent11=$(uploads_to 5 192.168.0.11); sent12=$(uploads_to 5 192.168.0.12)
playbook "force, register 2 flashing" -l shop5 -e qaldren_force=true -e qaldren_max_failed=2
[ "$(uploads_to 5 192.168.0.11)" -eq $((sent11 + 1)) ] || bad "force did not send register 1, which is current"
[ "$(uploads_to 5 192.168.0.12)" -eq "$sent12" ] || bad "force sent the file to register 2, which may be flashing"
report_has shop5 2 'NOT STARTED'

# A staged file swapped in the incoming folder after the module checked it:
# qaldren-push's sealed copy has another SHA-256, and nothing is sent.
mkdir -p "$work/files/v2"
head -c 20000 /dev/urandom > "$work/files/v2/qaldren"
rm "$work/bin/qaldren-push"
printf '#!/bin/sh\n[ "$1" = app ] && [ -f "$2" ] && printf swapped > "$2"\nexec "%s" "$@"\n' "$build/qaldren-push" \
    > "$work/bin/qaldren-push"
chmod 755 "$work/bin/qaldren-push"
sent3=$(uploads 3)
playbook "swapped file" -l shop3 -e qaldren_file="$work/files/v2/qaldren"
rm "$work/bin/qaldren-push" && ln -s "$build/qaldren-push" "$work/bin/qaldren-push"
[ $rc -ne 0 ] || bad "a swapped file did not fail"
grep -q 'is not the file expected' "$work/run$run.out" || bad "qaldren-push did not refuse the swapped file"
[ "$(uploads 3)" -eq "$sent3" ] || bad "the swapped file was sent"

# 5. A new file to shop 1 in the background (async), its SSH session cut while
# register 1 is midway: the upload goes on, Ansible asks again over a new
# connection and reports the change; no register gets the file twice.
head -c 20000 /dev/urandom > "$work/files/qaldren"
midway() { grep -c '"address":"192.168.0.11","event":"midway"' "$work/s1/sim.log"; }
run=$((run + 1))
(cd "$work" && ANSIBLE_SSH_RETRIES=3 ip netns exec "$ho" ansible-playbook -i "$work/inventory.yml" \
    qaldren.registers.rollout -l shop1 -e qaldren_async=120 -e qaldren_poll=1) > "$work/run$run.out" 2>&1 &
async_run=$!
for _ in $(seq 600); do [ "$(midway)" -ge 2 ] && break; sleep 0.1; done
cut=0
if [ "$(midway)" -ge 2 ]; then
    # The SSH sessions of shop 1's PC, not its sshd itself.
    for pid in $(pgrep -P "$(cat "$work/s1/sshd.pid")"); do kill -KILL "$pid" && cut=$((cut + 1)); done
fi
wait $async_run
rc=$?
echo "== run $run (async, SSH cut): ansible-playbook ended with $rc, $cut SSH sessions cut"
[ $cut -gt 0 ] || bad "no SSH session of shop 1 was cut while register 1 was midway"
[ $rc -eq 0 ] || bad "the async run failed"
expect_recap shop1 changed 1
[ "$(uploads_to 1 192.168.0.11)" -eq 2 ] && [ "$(uploads 1)" -eq 64 ] || bad "shop 1 did not get the new file once per register"

# 6. The same without async, the role's default, and without SSH retries:
# with the session cut midway, the action's second try over a new connection
# waits for the upload still under way on the shop PC and reports the change.
head -c 20000 /dev/urandom > "$work/files/qaldren"
run=$((run + 1))
(cd "$work" && ip netns exec "$ho" ansible-playbook -i "$work/inventory.yml" qaldren.registers.rollout -l shop1) \
    > "$work/run$run.out" 2>&1 &
sync_run=$!
for _ in $(seq 600); do [ "$(midway)" -ge 3 ] && break; sleep 0.1; done
cut=0
if [ "$(midway)" -ge 3 ]; then
    for pid in $(pgrep -P "$(cat "$work/s1/sshd.pid")"); do kill -KILL "$pid" && cut=$((cut + 1)); done
fi
wait $sync_run
rc=$?
echo "== run $run (SSH cut, no async): ansible-playbook ended with $rc, $cut SSH sessions cut"
[ $cut -gt 0 ] || bad "no SSH session of shop 1 was cut while register 1 was midway"
[ $rc -eq 0 ] || bad "the run with its session cut failed"
expect_recap shop1 unreachable 0
expect_recap shop1 changed 1
[ "$(uploads_to 1 192.168.0.11)" -eq 3 ] && [ "$(uploads 1)" -eq 96 ] || bad "shop 1 did not get the new file once per register"

# 7. A pilot whose PC is off: the rollout stops there, and the report says so,
# naming this run, not the previous one.
sed '/^        shop4: /d; s/shop1: {ansible_host: 10.77.1.2}/shop4: {ansible_host: 10.77.4.2}/' "$work/inventory.yml" \
    > "$work/inventory-pilot-off.yml"
previous=$(head -1 "$work/not-ok.jsonl")
sent3=$(uploads 3)
run=$((run + 1))
(cd "$work" && ip netns exec "$ho" ansible-playbook -i "$work/inventory-pilot-off.yml" qaldren.registers.rollout) \
    > "$work/run$run.out" 2>&1
rc=$?
echo "== run $run (pilot off): ansible-playbook ended with $rc"
[ $rc -ne 0 ] || bad "an unreachable pilot did not fail the run"
[ "$(uploads 3)" -eq "$sent3" ] || bad "the rollout went on past the unreachable pilot"
expect_recap shop4 unreachable 1
grep -q '"shop": "shop4", "register": null, .*"result": "SHOP NOT REACHED"' "$work/not-ok.jsonl" || bad "the unreachable pilot is not in the report"
head -1 "$work/not-ok.jsonl" | grep -q '"finished": false}$' && [ "$(head -1 "$work/not-ok.jsonl")" != "$previous" ] \
    || bad "the report does not name this run: $(head -1 "$work/not-ok.jsonl")"

# 8. Gathering what every register holds: the state the cache keeps agrees
# with what each shop PC's own qaldren-push status says; shop 4's PC, never
# reached, has no state. A cache that cannot be read is set aside with a
# warning, and the gathering starts afresh.
status() { # name, ansible-playbook options...
    run=$((run + 1))
    local name=$1
    shift
    local start=$SECONDS
    (cd "$work" && ip netns exec "$ho" ansible-playbook -i "$work/inventory.yml" qaldren.registers.status \
        -e qaldren_status_dir="$work/status" "$@") > "$work/run$run.out" 2>&1
    rc=$?
    echo "== run $run ($name): ansible-playbook ended with $rc after $((SECONDS - start)) s"
}
shop_status() { # shop: qaldren-push status --json as the shop PC's account runs it
    env XDG_STATE_HOME="$work/s$1/state" XDG_CONFIG_HOME="$work/s$1/config" QALDREN_STATE_DIR="$work/s$1/not-installed" \
        "$build/qaldren-push" status --json
}
state_check() { # python3 statements on the cache, "state"; its lines say what is wrong
    python3 -c 'import json, sys
state = json.load(open(sys.argv[1]))
shops = state["shops"]
'"$1" "$work/status/qaldren-state.json" "${@:2}" 2>&1
}
mkdir -p "$work/status"
printf '{"format": 1, "shops": {"shop1": ' > "$work/status/qaldren-state.json"
status "gather, a torn cache"
[ $rc -eq 0 ] || bad "the gathering failed"
# Ansible folds a warning's lines at spaces.
tr '\n' ' ' < "$work/run$run.out" | grep -q 'WARNING\]: the state cache [^ ]*qaldren- *state.json cannot be read' \
    || bad "no warning of the torn cache"
aside=$(ls "$work/status" | grep -c '^qaldren-state\.json\.unreadable-[0-9]*T[0-9]*Z$')
[ "$aside" -eq 1 ] || bad "the torn cache was not set aside"
for host in shop1 shop2 shop3 shop5; do expect_recap $host changed 0; done
for i in 1 2 3 5; do shop_status $i > "$work/status/shop$i.direct"; done
sha=$(sha256sum < "$work/files/qaldren" | cut -d' ' -f1)
said=$(state_check '
for i in (1, 2, 3, 5):
    s = shops["shop%d" % i]
    lines = [json.loads(l) for l in open(sys.argv[2] + "/shop%d.direct" % i)]
    raw = [l.rstrip("\n") for l in open(sys.argv[3] + "/s%d/state/qaldren-update/record.jsonl" % i) if l.strip()]
    record = [json.loads(l) for l in raw]
    oks = [l for l in record if l.get("type") == "result" and l.get("result") == "OK"]
    if s["registers"] != [l for l in lines if l["type"] == "register"]: print("shop%d: registers differ" % i)
    if s["summary"]["states"] != lines[-1]["states"]: print("shop%d: states differ" % i)
    if not (s["reached"] and s["last_seen"] == state["generated"] and s["problem"] is None): print("shop%d: not reached" % i)
    if len(s["changes"]) != len(oks): print("shop%d: %d changes, the record has %d OKs" % (i, len(s["changes"]), len(oks)))
    if s["tail"] != raw[-20:]: print("shop%d: its tail is not the last 20 lines of the record" % i)
    if s["target"] != {"kind": "app", "name": "qaldren", "sha256": sys.argv[4]}: print("shop%d: target %s" % (i, s["target"]))
if (shops["shop1"]["groups"], shops["shop2"]["groups"]) != (["pilot"], ["shops"]): print("groups: %s" % shops["shop1"]["groups"])
s4 = shops["shop4"]
if (s4["reached"], s4["last_seen"], s4["registers"], s4["problem"]["code"]) != (False, None, [], "unreachable"):
    print("shop4: %s" % s4)
print("shop1 %d registers current, %d changes; shop3 %d app registers hold another file" % (
    shops["shop1"]["summary"]["states"]["app"]["current"], len(shops["shop1"]["changes"]),
    sum(1 for r in shops["shop3"]["registers"] if r["kind"] == "app" and r["holds"][0]["sha256"] != sys.argv[4])))
' "$work/status" "$work" "$sha")
echo "   $said" | tail -1
echo "$said" | grep -q '^shop1 32 registers current, .* shop3 32 app registers hold another file$' && [ "$(echo "$said" | wc -l)" -eq 1 ] \
    || bad "the state disagrees with the shop PCs: $said"
for f in qaldren-report.html qaldren-report.csv qaldren-report.json; do [ -s "$work/status/$f" ] || bad "no $f"; done
cmp -s "$work/status/qaldren-report.json" "$work/status/qaldren-state.json" || bad "qaldren-report.json is not the state"
first=$(state_check 'print(state["generated"])')

# Shop 3's PC goes off (its SSH sessions and its sshd stopped): it keeps what
# was known of it, not reached, with the time it was last seen.
disown "$(cat "$work/s3/sshd.pid")" 2>/dev/null   # its end is no news
for pid in $(pgrep -P "$(cat "$work/s3/sshd.pid")") "$(cat "$work/s3/sshd.pid")"; do kill -KILL "$pid"; done
for _ in $(seq 100); do ip netns exec "$tag-s3" ss -Htln "src 10.77.3.2:22" | grep -q . || break; sleep 0.1; done
cp "$work/status/qaldren-state.json" "$work/status/first.json"
status "gather, shop 3 off"
[ $rc -eq 0 ] || bad "the gathering failed with shop 3 off"
expect_recap shop3 ignored 1
said=$(state_check '
first = json.load(open(sys.argv[2]))["shops"]
s3 = shops["shop3"]
if (s3["reached"], s3["last_seen"], s3["problem"]["code"]) != (False, sys.argv[3], "unreachable"): print("shop3: %s" % s3["problem"])
for key in ("registers", "summary", "changes", "tail", "qaldren_push_version"):
    if s3[key] != first["shop3"][key]: print("shop3 lost its %s" % key)
if shops["shop1"]["last_seen"] != state["generated"] or shops["shop1"]["changes"] != first["shop1"]["changes"]:
    print("shop1: %s, %d changes" % (shops["shop1"]["last_seen"], len(shops["shop1"]["changes"])))
if shops["shop4"]["last_seen"] is not None: print("shop4 was seen")
' "$work/status/first.json" "$first")
[ -z "$said" ] || bad "the second gathering: $said"

[ $fail -eq 0 ] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $fail
