#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: register_push
short_description: Upload an application or a picture to the QALDREN registers of one shop
version_added: 1.0.0
description:
  - Runs C(qaldren-push --json) on the shop PC, which uploads the file to each register of the shop
    (register n at 192.168.0.(n+10), TCP port 2001), and reports every register's result.
  - A register whose record says it already has this very file (same SHA-256) is left alone and
    reported as C(ALREADY CURRENT), so a second run with the same file changes nothing. The record is
    the shop PC's one record, which every account allowed to update registers writes to, so another
    account's later upload to the register (the operator's, say) makes it not current, and it is sent.
  - On a shop PC where the packages are installed, only root and the members of the group C(qaldren)
    update registers; the module fails for any other account, with nothing sent. The playbook
    C(qaldren.registers.join_group) adds the account Ansible connects as, with C(become).
  - A register that may still be writing its flash (the whole file went, no verdict came) is never
    sent the file again on its own; it is reported in C(flashing_registers) and counts as not OK.
  - C(qaldren-push) must be installed on the shop PC, in the C(PATH).
author:
  - QaldrenUpdate developers (!UNKNOWN)
options:
  src:
    description:
      - The file to upload, on the shop PC (where C(copy_from) puts it, when given).
      - With C(copy_from), a C(src) that is an existing folder (or ends with C(/)) gets the file inside it,
        under the name of C(copy_from), as M(ansible.builtin.copy) does with C(dest).
      - An application must be named exactly C(qaldren) or C(QALDREN); a picture's name must fit
        in 19 bytes in the register's code page (949). C(qaldren-push) refuses anything else
        before it sends a byte.
    type: path
    required: true
  copy_from:
    description:
      - A file on the control machine to put at C(src) first. It goes over only when C(src) does not
        already hold it (same SHA-256). On the shop PC its SHA-256 is checked against the one taken on the
        control machine before it replaces C(src) in one step, with mode 0640; on a mismatch the task fails,
        C(src) is left as it was and the transferred file is removed. Missing folders above C(src) are made
        with mode 0750.
      - Its name, size and kind are checked on the control machine before anything is sent; it must be a
        regular file of less than 4 GiB whose name the register takes (see C(src)).
      - In check mode nothing is sent and nothing on the shop PC changes. When the shop PC lacks the file,
        only its name, size and SHA-256 go over, for C(qaldren-push --dry-run); C(file_copied) then says
        whether it would be copied.
      - Handled by the module's action on the control machine, as for M(ansible.builtin.copy). A relative
        path is looked up in the C(files) folders of the role and the playbook.
    type: path
  kind:
    description:
      - What the file is.
    type: str
    choices: [app, picture]
    default: app
  registers:
    description:
      - The registers, by number from 1 to 32, as numbers and ranges such as C(1-32) or C(3,5,9-12),
        or as a list of them such as C([1, 2, "5-8"]).
      - When not set, the shop PC's shop file (C(qaldren-update/shop.conf) in C($XDG_CONFIG_HOME) or
        C(/etc)) decides, and without one all 32.
    type: list
    elements: str
  jobs:
    description:
      - At most this many uploads at once, 1 to 32. By default C(qaldren-push) runs all of them at once.
    type: int
  retries:
    description:
      - Try a register up to this many more times when it fails before its file was started
        (no connection, or the connection lost before the register asked for the file), 0 to 100.
        A file once started is never sent again. By default C(qaldren-push) tries twice more.
    type: int
  connect_timeout:
    description:
      - Seconds to wait for a connection to a register (C(qaldren-push)'s default is 10).
    type: float
  stall_timeout:
    description:
      - Seconds the file may stand still while it is sent before the register is given up
        (C(qaldren-push)'s default is 60).
    type: float
  verdict_timeout:
    description:
      - Seconds to wait for a register to ask for the file, and for its verdict after the whole file
        (C(qaldren-push)'s default is 300; a register may take minutes to write its flash).
    type: float
  one_first:
    description:
      - The first register that needs the file goes alone; the others start only if it answers C(OK),
        and are reported as C(NOT STARTED) otherwise.
    type: bool
    default: false
  force:
    description:
      - Upload even to registers whose record says they already have this file.
      - A register that may be writing its flash is still left out (see C(include_unknown)); force never
        sends to it.
    type: bool
    default: false
  include_unknown:
    description:
      - Send the file again to registers that may be flashing (their last result was C(VERDICT UNKNOWN),
        or the whole file went without a verdict). Only when someone has looked at the register and knows
        it is no longer writing its flash.
      - The only option that sends to such a register; C(force) does not.
    type: bool
    default: false
  record:
    description:
      - The record (JSON lines) that C(qaldren-push) appends every register's result to, and reads to
        know which registers already have the file.
      - By default the record every front end of QaldrenUpdate shares,
        C($XDG_STATE_HOME/qaldren-update/record.jsonl) of the remote user.
    type: path
  max_failed:
    description:
      - How many registers may end other than C(OK) or C(ALREADY CURRENT) before the task fails, 0 to 32.
      - Whatever it is, the task fails when no register took the file and none already had it.
      - The task also fails when every register took the file or already had it but C(qaldren-push) ended
        with 1, as when it could not write its record; C(msg) then holds what it said. C(changed) and
        C(registers) still say what was written.
    type: int
    default: 0
  unreachable_ok:
    description:
      - A register that cannot be connected to, as a switched-off one (connection refused, no route to
        the host, or no answer to the connection in time), is reported in C(switched_off_registers) but
        does not count toward C(max_failed).
    type: bool
    default: false
  run_id:
    description:
      - A name for this run of the rollout, the same for every try of the task. A module run that finds
        on the shop PC a run of C(qaldren-push) with the same C(run_id) and the same command line does not
        start another one; it waits for that one to end if it is still under way and reports what it did
        (C(earlier_try) is then true). So a second try after a dropped SSH session reports the change the
        first one made. The output is kept in C(ansible-runs) beside the record for 30 days.
      - The module's action tries once more over a new connection when the SSH session drops during the
        task, which then reports the upload the first try started. The role C(shop_rollout) passes one
        C(run_id) per playbook run. Unset, every module run starts C(qaldren-push), and nothing is tried again.
      - Not used in check mode, which leaves nothing on the shop PC.
    type: str
notes:
  - In check mode nothing is sent. C(qaldren-push --dry-run) only connects to each register that does
    not have the file yet; those that accept are reported as C(ACCEPTS) (they would be written) and
    C(changed) says whether any would be.
  - With C(--diff), for each register that was written (or would be), the SHA-256 its last entry in the
    record had before and the one it has after, with the result.
  - The options that the module's action passes to the module itself (their names begin with C(_)) are
    refused when a task sets them, and left out of this documentation, as M(ansible.builtin.copy) does.
  - C(qaldren-push) is given the SHA-256 of the file (the one taken on the control machine with C(copy_from))
    and sends nothing when the copy it reads at its start has another, so the registers get the bytes
    that were checked even if the file is swapped meanwhile.
  - C(qaldren-push) runs in a session of its own, so a dropped SSH connection does not stop it. It
    finishes every register and writes each result to the record on the shop PC; that try then shows as
    unreachable. With C(run_id), the action makes a second try at once, which reports what that run did,
    changes included; without it, a rerun reports what the record says
    (C(ALREADY CURRENT) for the registers written). C(async) with C(poll) also sees the change itself.
  - Supports C(async), C(check_mode) and C(diff).
  - The register protocol carries no authentication. Keep the registers on the shop's own network,
    reachable from the shop PC only.
requirements:
  - qaldren-push 1.0.0.2 or later on the shop PC
  - setsid (util-linux) on the shop PC
  - Python 3.9 or later on the shop PC
'''

EXAMPLES = r'''
- name: Roll the new application out to every register of the shop
  qaldren.registers.register_push:
    src: ~/.local/share/qaldren-update/incoming/qaldren
    kind: app

- name: The same, first copying the file from the control machine unless the shop PC has it
  qaldren.registers.register_push:
    copy_from: /srv/release/qaldren
    src: ~/.local/share/qaldren-update/incoming/qaldren

- name: One register first, the rest only if it took the file; two may fail, switched-off ones are fine
  qaldren.registers.register_push:
    src: ~/.local/share/qaldren-update/incoming/qaldren
    one_first: true
    max_failed: 2
    unreachable_ok: true
  register: push

- name: A new picture to registers 1 to 4 and 9 only, one at a time
  qaldren.registers.register_push:
    src: ~/.local/share/qaldren-update/incoming/logo.bmp
    kind: picture
    registers: ["1-4", 9]
    jobs: 1

- name: Over a link that may drop, in the background, asking every 30 s
  qaldren.registers.register_push:
    src: ~/.local/share/qaldren-update/incoming/qaldren
  async: 1800
  poll: 30
'''

RETURN = r'''
changed:
  description: Whether some register was written (in check mode, whether some register would be), or
    C(copy_from) was copied to C(src).
  returned: always
  type: bool
earlier_try:
  description: Whether the results are those of an earlier try of this C(run_id), which this module run
    waited for instead of starting C(qaldren-push) again.
  returned: when C(run_id) is given, outside check mode, and qaldren-push ran
  type: bool
src:
  description: Where the file was put on the shop PC (inside C(src) when that is a folder).
  returned: when C(copy_from) is given
  type: str
file_copied:
  description: Whether C(copy_from) was copied to C(src) in this run (in check mode, whether it would be).
  returned: when C(copy_from) is given
  type: bool
file_sha256:
  description: The SHA-256 of the file as it was sent.
  returned: when qaldren-push ran
  type: str
  sample: 9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08
summary:
  description: How many registers ended with each result.
  returned: when qaldren-push ran
  type: dict
  sample: {"OK": 29, "FAIL": 2, "NO CONNECTION": 1}
registers:
  description: One entry per register, in the order C(qaldren-push) finished them.
  returned: when qaldren-push ran
  type: list
  elements: dict
  contains:
    register:
      description: The register's number, 1 to 32.
      type: int
    address:
      description: The register's address.
      type: str
    result:
      description:
        - C(OK), C(ALREADY CURRENT), C(FAIL), C(NO CONNECTION), C(LINK LOST), C(NO VERDICT),
          C(VERDICT UNKNOWN), C(EARLY OK), C(BUSY), C(NOT STARTED), C(INTERRUPTED),
          or in check mode C(ACCEPTS).
      type: str
    reason:
      description: What happened, in words.
      type: str
    reason_code:
      description: What happened, as a code, such as C(connect-failed) or C(may-be-flashing).
      type: str
    error:
      description: The system error, such as C(ECONNREFUSED), where one applies.
      type: str
    bytes:
      description: The bytes of the file the register received.
      type: int
    seconds:
      description: How long the register took.
      type: float
    holder:
      description:
        - C(BUSY), who holds the register; C(NOT STARTED) with C(may-be-flashing), whose upload left it so
          (C(program), C(pid), C(account), as the shop PC's kernel and record tell). Only where known.
      type: dict
  sample:
    - {"register": 7, "address": "192.168.0.17", "result": "FAIL", "reason": "the register's verdict: failure",
       "reason_code": "verdict", "bytes": 20480, "seconds": 0.61}
failed_registers:
  description: The registers that count toward C(max_failed) (all that did not end C(OK) or C(ALREADY CURRENT),
    save switched-off ones when C(unreachable_ok) is set). Those that may be flashing are among them.
  returned: always
  type: list
  elements: int
  sample: [7, 12]
flashing_registers:
  description: The registers that may be writing their flash (the whole file went and no verdict came, in this
    run or, by the record, in an earlier one). They are not sent the file again unless C(include_unknown) is set.
  returned: always
  type: list
  elements: int
  sample: [4]
switched_off_registers:
  description: The registers that could not be connected to and were let off by C(unreachable_ok).
  returned: always
  type: list
  elements: int
qaldren_push_version:
  description: The version of qaldren-push on the shop PC.
  returned: when qaldren-push was found
  type: str
  sample: 1.0.0.2
'''

import fcntl
import hashlib
import json
import os
import pwd
import random
import re
import stat
import subprocess
import time
import unicodedata

from ansible.module_utils.basic import AnsibleModule

NEEDED_VERSION = (1, 0, 0, 2)
MAX_REGISTERS = 32
SUCCESS = ('OK', 'ALREADY CURRENT')
# The file reached the register and may be in its flash: that is a change even without a clean OK.
WRITTEN = ('OK', 'EARLY OK', 'VERDICT UNKNOWN')
# Only the shape is checked here, so that nothing else reaches qaldren-push's
# command line; qaldren-push itself checks the numbers (exit status 2).
REGISTER_ITEM = re.compile(r'\A[0-9]{1,2}(?:-[0-9]{1,2})?\Z')
SHA256 = re.compile(r'\A[0-9a-f]{64}\Z')
# The folder Ansible makes for a task on the remote machine (ActionBase._make_tmp_path).
ANSIBLE_TMP = re.compile(r'\Aansible-tmp-[0-9.]+-[0-9]+-[0-9]+\Z')
# qaldren-push's words for its options, in messages, as this module's.
FLAGS = [('--include-unknown', 'include_unknown'), ('--connect-timeout', 'connect_timeout'),
         ('--stall-timeout', 'stall_timeout'), ('--verdict-timeout', 'verdict_timeout'),
         ('--registers', 'registers'), ('--jobs', 'jobs'), ('--retries', 'retries'), ('--one-first', 'one_first'),
         ('--force', 'force'), ('--log', 'record')]
VERSION = re.compile(r'\Aqaldren-push ([0-9]+(?:\.[0-9]+)*)(?:\s.*)?\Z', re.S)
# A connection never made: what a switched-off register gives on a LAN.
SWITCHED_OFF_ERRORS = ('ECONNREFUSED', 'EHOSTUNREACH', 'ETIMEDOUT')
SIGNALS = {129: 'SIGHUP', 130: 'SIGINT', 143: 'SIGTERM'}


def version_text(numbers):
    return '.'.join(str(n) for n in numbers)


def shown(text):
    """Text another account or a file can set, with its control characters replaced."""
    return ''.join('?' if unicodedata.category(c) in ('Cc', 'Cs') else c for c in text)


def as_options(text):
    """qaldren-push's words, with this module's option names for its flags."""
    text = text.replace('\n(see qaldren-push --help)', '')
    for flag, option in FLAGS:
        text = re.sub(r'%s(?![-\w])' % re.escape(flag), option, text)
    return text


def register_list(items):
    """The registers option as qaldren-push's LIST, or a complaint."""
    parts = []
    for item in items:
        # As a person types it: "3, 5, 9-12" or "9 - 12".
        for part in re.sub(r'[ \t]+', '', item).split(','):
            if not REGISTER_ITEM.match(part):
                return None, ('registers: "%s" is no list of registers; use numbers and ranges such as '
                              '1-32 or 3,5,9-12' % ','.join(items))
            parts.append(part)
    return ','.join(parts), None


def check_arguments(p):
    if not 0 <= p['max_failed'] <= MAX_REGISTERS:
        return 'max_failed must be from 0 to %d, not %d' % (MAX_REGISTERS, p['max_failed'])
    if p['copy_from'] and not p['_copy_sha256']:
        return 'copy_from is handled on the control machine, by the action that comes with this module'
    if p['_copy_sha256'] is not None and not SHA256.match(p['_copy_sha256']):
        return 'the SHA-256 the action passed is no SHA-256'
    return None


def staged_problem(module, staged):
    """Why the file the action names as staged is not one this module may
    move or remove, or None. Only a plain file directly inside Ansible's
    temporary folder for this task is ever acted on."""
    folder = os.path.dirname(staged)
    # What Ansible passed as _ansible_tmpdir (None when become switches to an
    # unprivileged account, or when run by hand).
    tmpdir = getattr(module, '_tmpdir', None)
    if tmpdir:
        if os.path.realpath(folder) != os.path.realpath(tmpdir):
            return 'it is not in the temporary folder Ansible made for this task'
    elif not ANSIBLE_TMP.match(os.path.basename(folder)):
        return 'it is not in a temporary folder of Ansible'
    try:
        st = os.lstat(staged)
    except OSError as e:
        return 'it cannot be read: %s' % e.strerror
    if not stat.S_ISREG(st.st_mode) or st.st_nlink != 1:
        return 'it is not a plain file'
    return None


def place_copy(module, staged, dest):
    """Moves the file the action put in the temporary folder to dest, making
    the missing folders above it."""
    folder = os.path.dirname(dest)
    missing = []
    while folder and not os.path.isdir(folder):
        missing.append(folder)
        folder = os.path.dirname(folder)
    for path in reversed(missing):
        os.mkdir(path)
        os.chmod(path, 0o750)
    module.atomic_move(staged, dest)
    os.chmod(dest, 0o640)


def make_staging(module):
    """A folder for the action to put the file in, made as ActionBase's
    _make_tmp_path makes a task's (same place, name and mode), so that a
    shop PC that lacks the file costs no SSH step of its own for it. None
    when it cannot be made: the action then makes its own."""
    if not module._remote_tmp:
        return None
    base = os.path.expanduser(os.path.expandvars(module._remote_tmp))
    try:
        if not os.path.isdir(base):
            os.makedirs(base, 0o700)
        path = os.path.join(base, 'ansible-tmp-%s-%d-%d' % (time.time(), os.getpid(), random.randint(0, 2 ** 48)))
        os.mkdir(path, 0o700)
    except (IOError, OSError):
        return None
    return path


def remove_quietly(path):
    try:
        os.unlink(path)
    except OSError:
        pass


def parse_output(stdout):
    """The register lines and the summary of qaldren-push --json, or a complaint."""
    registers, summary = [], None
    for number, line in enumerate(stdout.splitlines(), 1):
        if not line.strip():
            continue
        try:
            item = json.loads(line)
        except ValueError:
            return registers, summary, 'line %d of its output is not JSON: %.200s' % (number, line)
        if not isinstance(item, dict) or item.get('type') not in ('register', 'summary'):
            return registers, summary, 'line %d of its output is neither a register nor the summary: %.200s' % (number, line)
        if item['type'] == 'summary':
            summary = item
            continue
        if not isinstance(item.get('register'), int) or not isinstance(item.get('result'), str):
            return registers, summary, 'line %d names no register or no result: %.200s' % (number, line)
        entry = {
            'register': item['register'],
            'address': item.get('address'),
            'result': item['result'],
            'reason': item.get('detail', ''),
            'reason_code': item.get('reason') or '',
            'bytes': item.get('bytes', 0),
            'seconds': item.get('seconds', 0),
        }
        if item.get('error'):
            entry['error'] = item['error']
        if isinstance(item.get('holder'), dict):
            entry['holder'] = dict((k, item['holder'].get(k)) for k in ('program', 'pid', 'account'))
        # Not returned: only to tell whether the whole file went.
        entry['_size'] = item.get('size')
        registers.append(entry)
    return registers, summary, None


def may_be_flashing(r):
    """The whole file went and no verdict came, in this run or (by the record)
    in an earlier one: the register may still be writing its flash."""
    if r['result'] == 'VERDICT UNKNOWN':
        return True
    if r['result'] == 'NOT STARTED' and r['reason_code'] == 'may-be-flashing':
        return True
    return (r['result'] in ('NO VERDICT', 'INTERRUPTED') and isinstance(r['_size'], (int, float))
            and r['_size'] > 0 and r['bytes'] == r['_size'])


def why_not(r):
    """A register's error in a few words, for a message naming it."""
    if r.get('error'):
        return ' (%s)' % shown(r['error'])
    if r['reason_code'] in ('connect-timed-out', 'no-verdict-in-time', 'no-ask', 'stalled'):
        return ' (time-out)'
    return ''


def switched_off(r):
    return (r['result'] == 'NO CONNECTION' and r['reason_code'] in ('', 'connect-failed', 'connect-timed-out')
            and (r.get('error') in SWITCHED_OFF_ERRORS or r['reason_code'] == 'connect-timed-out'))


MACHINE_FOLDER = '/var/lib/qaldren-update'


def record_path(p):
    if p['record']:
        return os.path.abspath(p['record'])
    # As qaldren-push finds it: the shop PC's one record where the packages
    # gave its folder to the group, else the account's own.
    machine = os.environ.get('QALDREN_STATE_DIR')
    if machine:
        if os.path.isdir(machine):
            return os.path.join(machine, 'record.jsonl')
    elif os.path.isdir(MACHINE_FOLDER) and os.stat(MACHINE_FOLDER).st_gid != 0:
        return os.path.join(MACHINE_FOLDER, 'record.jsonl')
    home = os.environ.get('HOME') or pwd.getpwuid(os.getuid()).pw_dir
    state = os.environ.get('XDG_STATE_HOME') or os.path.join(home, '.local', 'state')
    return os.path.join(state, 'qaldren-update', 'record.jsonl')


def last_entries(path, kind):
    """Each register's last entry of this kind in the record: (sha256, result)."""
    entries = {}
    try:
        with open(path, 'rb') as f:
            for raw in f:
                try:
                    o = json.loads(raw.decode('utf-8'))
                except ValueError:
                    continue
                if (isinstance(o, dict) and o.get('type') in (None, 'start', 'result') and o.get('kind') == kind
                        and isinstance(o.get('register'), int)):
                    entries[o['register']] = (o.get('sha256') or '', o.get('result') or 'started, no result')
    except (IOError, OSError):
        pass
    return entries


def run_store(record, run_id, cmd):
    """Where a run of this run_id and command line keeps qaldren-push's
    output, beside the record (the account's state folder by default)."""
    key = hashlib.sha256(json.dumps([run_id] + cmd[1:]).encode('utf-8')).hexdigest()[:40]
    return os.path.join(os.path.dirname(record), 'ansible-runs', key)


def run_once(module, store, cmd):
    """Runs cmd with its output kept in store, unless an earlier try of this
    run started it: then waits for that one to end and reports its output.
    qaldren-push holds the lock of its output file while it runs, also
    after the module's own process has gone with a dropped SSH session."""
    folder = os.path.dirname(store)
    try:
        if not os.path.isdir(folder):
            os.makedirs(folder, 0o700)
        cutoff = time.time() - 30 * 86400
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if os.lstat(path).st_mtime < cutoff:
                remove_quietly(path)
        out_fd = os.open(store + '.out', os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o600)
    except (IOError, OSError) as e:
        module.fail_json(msg='cannot keep the run\'s output in %s: %s' % (folder, e))
    try:
        fcntl.flock(out_fd, fcntl.LOCK_EX)
        earlier = os.fstat(out_fd).st_size > 0
        if not earlier:
            with open(store + '.err', 'wb') as err_file:
                process = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=out_fd, stderr=err_file, check=False)
        os.lseek(out_fd, 0, os.SEEK_SET)
        chunks = []
        for block in iter(lambda: os.read(out_fd, 1 << 16), b''):
            chunks.append(block)
    finally:
        os.close(out_fd)
    out = b''.join(chunks).decode('utf-8', 'replace')
    try:
        with open(store + '.err', 'rb') as f:
            err = f.read().decode('utf-8', 'replace')
    except (IOError, OSError):
        err = ''
    if not earlier:
        return process.returncode, out, err, False
    # That try's exit status is in its summary line; without one it was cut off.
    rc = 1
    for line in out.splitlines():
        try:
            item = json.loads(line)
        except ValueError:
            continue
        if isinstance(item, dict) and item.get('type') == 'summary' and isinstance(item.get('exit'), int):
            rc = item['exit']
    return rc, out, err, True


def diff_text(numbers, entries):
    lines = []
    for n in numbers:
        sha, result = entries.get(n, ('', ''))
        lines.append('register %d: %s%s\n' % (n, sha or 'none', ' (%s)' % result if result else ''))
    return ''.join(lines)


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type='path', required=True),
            kind=dict(type='str', default='app', choices=['app', 'picture']),
            registers=dict(type='list', elements='str'),
            jobs=dict(type='int'),
            retries=dict(type='int'),
            connect_timeout=dict(type='float'),
            stall_timeout=dict(type='float'),
            verdict_timeout=dict(type='float'),
            one_first=dict(type='bool', default=False),
            force=dict(type='bool', default=False),
            include_unknown=dict(type='bool', default=False),
            record=dict(type='path'),
            max_failed=dict(type='int', default=0),
            unreachable_ok=dict(type='bool', default=False),
            copy_from=dict(type='path'),
            # Set by the action only; it refuses them from a task.
            _copy_sha256=dict(type='str'),
            _copy_staged=dict(type='path'),
            _copy_probe=dict(type='bool'),
            _copy_size=dict(type='int'),
            _copy_stage=dict(type='bool'),
            run_id=dict(type='str'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    result = dict(changed=False, failed_registers=[], flashing_registers=[], switched_off_registers=[])
    staged = p['_copy_staged']

    def fail(**kwargs):
        if staged:
            remove_quietly(staged)
        module.fail_json(**dict(result, **kwargs))

    problem = check_arguments(p)
    copied_earlier = False
    if not problem and staged and not os.path.lexists(staged) and p['_copy_sha256'] and \
            os.path.isfile(os.path.abspath(p['src'])) and module.sha256(os.path.abspath(p['src'])) == p['_copy_sha256']:
        # A second try after a dropped session: the first one put it in place.
        staged, copied_earlier = None, True
    if not problem and staged:
        why = staged_problem(module, staged)
        if why:
            # Never moved nor removed: it may be anything of the shop PC's.
            bad, staged = staged, None
            problem = 'the staged file %s was not used: %s' % (shown(bad), why)
    registers_arg = None
    if not problem and p['registers'] is not None:
        registers_arg, problem = register_list(p['registers'])
    if problem:
        fail(msg=problem)

    push = module.get_bin_path('qaldren-push')
    if not push:
        fail(msg='qaldren-push is not installed on this shop PC (not found in PATH)')
    rc, out, err = module.run_command([push, '--version'])
    m = VERSION.match(out.strip())
    needed = version_text(NEEDED_VERSION)
    if rc != 0 or not m:
        fail(msg='%s does not tell its version; this module needs qaldren-push %s or later' % (push, needed),
             stderr=err)
    version = tuple(int(n) for n in m.group(1).split('.'))
    result['qaldren_push_version'] = m.group(1)
    width = max(len(version), len(NEEDED_VERSION))
    if version + (0,) * (width - len(version)) < NEEDED_VERSION + (0,) * (width - len(NEEDED_VERSION)):
        fail(msg='qaldren-push %s on this shop PC is older than the %s this module needs' % (m.group(1), needed))

    src = os.path.abspath(p['src'])
    if p['copy_from'] and (p['src'].endswith('/') or os.path.isdir(src)):
        # As ansible.builtin.copy's dest: the file goes inside, under its own name.
        src = os.path.join(src, os.path.basename(p['copy_from']))
        if os.path.isdir(src):
            fail(msg='src: %s is a folder' % shown(src))
    if p['copy_from']:
        # The action checks its name before it sends the file; qaldren-push
        # checks it again.
        result['src'] = src
    file_to_send = src
    declared = False
    expected = p['_copy_sha256']
    if p['_copy_sha256']:
        result['file_copied'] = copied_earlier
        if staged:
            try:
                digest = module.sha256(staged)
            except (IOError, OSError) as e:
                fail(msg='the copy of %s on this shop PC cannot be read: %s' % (p['copy_from'], e))
            if digest != p['_copy_sha256']:
                fail(msg='the copy of %s on this shop PC has SHA-256 %s, not %s as taken on the control machine; '
                         '%s was left as it was' % (p['copy_from'], digest, p['_copy_sha256'], src))
            if module.check_mode:
                # Dry run against the transferred file; src stays as it was.
                file_to_send = staged
            else:
                try:
                    place_copy(module, staged, src)
                except (IOError, OSError) as e:
                    fail(msg='src: cannot put the file at %s: %s' % (src, e))
                if getattr(module, '_tmpdir', None) and not module._keep_remote_files:
                    # The task's folder Ansible named, where staged_problem
                    # found the file, now empty: one SSH step fewer for the action.
                    try:
                        os.rmdir(os.path.dirname(staged))
                        result['_copy_staging_removed'] = True
                    except OSError:
                        pass
                staged = None
            result['file_copied'] = True
        elif not copied_earlier and (not os.path.isfile(src) or module.sha256(src) != p['_copy_sha256']):
            if module.check_mode and p['_copy_size'] is not None:
                # Nothing goes over in check mode: the dry run takes the
                # file's name, size and SHA-256 in its place.
                declared = True
                result['file_copied'] = True
            else:
                # The action sends the file and runs this module again.
                if p['_copy_stage'] and not module.check_mode:
                    result['_copy_staging'] = make_staging(module)
                module.exit_json(needs_file=True, **result)
        if p['_copy_probe']:
            module.exit_json(needs_file=False, **result)
    if not declared and not os.path.isfile(file_to_send):
        fail(msg='src: %s is no file on this machine' % shown(p['src']))
    if expected is None:
        try:
            expected = module.sha256(file_to_send)
        except (IOError, OSError) as e:
            fail(msg='src: %s cannot be read: %s' % (shown(p['src']), e))

    # Absolute paths: a name that begins with "-" must never read as an option.
    # qaldren-push sends nothing unless the copy it reads has this SHA-256.
    cmd = [push, p['kind'], file_to_send, '--json', '--sha256', expected]
    if declared:
        cmd += ['--size', str(p['_copy_size'])]
    if registers_arg is not None:
        cmd += ['--registers', registers_arg]
    # Force sends current registers; the record is read all the same, and
    # one that may be flashing goes only with include_unknown.
    cmd.append('--skip-current')
    if p['force']:
        cmd.append('--force')
    for option in ('jobs', 'retries'):
        if p[option] is not None:
            cmd += ['--' + option, str(p[option])]
    for option in ('connect_timeout', 'stall_timeout', 'verdict_timeout'):
        if p[option] is not None:
            cmd += ['--' + option.replace('_', '-'), str(p[option])]
    if p['one_first']:
        cmd.append('--one-first')
    if p['include_unknown']:
        cmd.append('--include-unknown')
    record = record_path(p)
    if p['record']:
        cmd += ['--log', record]
    if module.check_mode:
        cmd.append('--dry-run')
    # A session of its own: a hangup of the SSH session must not stop an
    # upload midway, which would leave registers with the whole file and no
    # verdict. The record on the shop PC keeps what it did.
    setsid = module.get_bin_path('setsid')
    if not setsid:
        fail(msg='setsid (util-linux) is not installed on this shop PC')
    before = last_entries(record, p['kind']) if module._diff else {}

    store = None if module.check_mode or not p['run_id'] else run_store(record, p['run_id'], cmd)
    if store:
        rc, out, err, earlier = run_once(module, store, [setsid, '--wait'] + cmd)
        result['earlier_try'] = earlier
    else:
        rc, out, err = module.run_command([setsid, '--wait'] + cmd)
    if staged and module.check_mode:
        remove_quietly(staged)
        staged = None
    registers, summary, garbled = parse_output(out)
    flashing = [r['register'] for r in registers if may_be_flashing(r)]
    written = [r for r in registers
               if r['result'] in WRITTEN or (r['register'] in flashing and r['result'] != 'NOT STARTED')]
    accepts = [r for r in registers if r['result'] == 'ACCEPTS'] if module.check_mode else []
    result['changed'] = bool(written) or bool(accepts) or result.get('file_copied', False)
    for r in registers:
        r['reason'] = as_options(r['reason'])
    if summary:
        result['summary'] = summary.get('results', {})
        result['file_sha256'] = summary.get('sha256')
    if module._diff and (written or accepts):
        numbers = sorted(r['register'] for r in written + accepts)
        after = last_entries(record, p['kind'])
        if module.check_mode:
            after = dict(after)
            after.update((n, (result.get('file_sha256') or '', 'would be written')) for n in numbers)
        result['diff'] = dict(before_header='%s (before)' % record, after_header='%s (after)' % record,
                              before=diff_text(numbers, before), after=diff_text(numbers, after))
    for r in registers:
        del r['_size']
    result['registers'] = registers

    if rc == 2:
        said = as_options(err.strip())
        if 'members of the group' in said:
            said += ' (the playbook qaldren.registers.join_group adds the account Ansible connects as)'
        fail(msg='qaldren-push refused the task, nothing was sent: %s' % said, rc=rc)
    if rc in SIGNALS or rc < 0:
        how = SIGNALS.get(rc) or 'signal %d' % -rc
        fail(msg='qaldren-push was stopped by %s before all registers were done' % how, rc=rc, stderr=err)
    if garbled:
        fail(msg='qaldren-push ended with %d and its output is garbled: %s' % (rc, garbled), rc=rc, stderr=err)
    if rc not in (0, 1) or summary is None:
        fail(msg='qaldren-push ended with %d without its summary: %s' % (rc, err.strip()[-500:]), rc=rc, stderr=err)
    if result.get('file_sha256') != expected:
        fail(msg='qaldren-push sent a file with SHA-256 %s, not the %s checked' % (shown(str(result.get('file_sha256'))),
                                                                                   expected), rc=rc)

    success = SUCCESS + (('ACCEPTS',) if module.check_mode else ())
    for r in registers:
        if r['result'] in success:
            continue
        if r['register'] in flashing:
            result['flashing_registers'].append(r['register'])
            result['failed_registers'].append(r['register'])
        elif p['unreachable_ok'] and switched_off(r):
            result['switched_off_registers'].append(r['register'])
        else:
            result['failed_registers'].append(r['register'])
    for key in ('failed_registers', 'flashing_registers', 'switched_off_registers'):
        result[key].sort()

    by_number = sorted(registers, key=lambda r: r['register'])
    failed = result['failed_registers']
    if not any(r['result'] in success for r in registers):
        if not registers:
            fail(msg='qaldren-push had no register to send the file to (the shop file names none?)')
        named = ', '.join('#%d %s%s' % (r['register'], r['result'], why_not(r)) for r in by_number)
        fail(msg='no register %s the file and none already had it: %s'
                 % ('would take' if module.check_mode else 'took', named))
    if rc == 1 and all(r['result'] in success for r in registers):
        # No register explains the 1: qaldren-push could not write its record or its
        # output. A record that lacks this run makes the next one send the file again.
        fail(msg='every register %s the file or already had it, but qaldren-push ended with 1: %s'
                 % ('would take' if module.check_mode else 'took', err.strip()[-500:] or 'it did not say why'),
             rc=rc, stderr=err)
    if len(failed) > p['max_failed']:
        named = ', '.join('#%d %s%s' % (r['register'], r['result'], why_not(r)) for r in by_number
                          if r['register'] in failed)
        fail(msg='%d of %d registers did not take the file (max_failed is %d): %s'
                 % (len(failed), len(registers), p['max_failed'], named))
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()
