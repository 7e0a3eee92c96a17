#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: register_push
short_description: Upload an application or a picture to the QALDREN registers of one shop
version_added: 1.0.0
description:
  - Runs C(qaldren-push --json) on the shop PC, which uploads the file to each named register
    (register n at 192.168.0.(n+10), TCP port 2001), and reports every register's result.
  - A register whose record says it already has this very file (same SHA-256) is left alone and
    reported as C(ALREADY CURRENT), so a second run with the same file changes nothing.
  - C(qaldren-push) must be installed on the shop PC, in the C(PATH).
author:
  - QaldrenUpdate developers
options:
  src:
    description:
      - The file to upload, on the shop PC (where C(copy_from) puts it, when given).
      - An application must be named exactly C(qaldren) or C(QALDREN); a picture's name must fit
        in 19 bytes in the register's code page (949). C(qaldren-push) refuses anything else
        before it sends a byte.
    type: path
    required: true
  copy_from:
    description:
      - A file on the control machine to put at C(src) first. It goes over only when C(src) does not
        already hold it (same SHA-256), then replaces C(src) in one step, with mode 0640; missing folders
        above it are made with mode 0750.
      - The copy is made in check mode too, since the dry run needs the very file to tell which registers
        already have it; it still sends nothing to any register.
      - Handled by the module's action on the control machine, as for M(ansible.builtin.copy).
    type: path
  copy_sha256:
    description:
      - Internal, set by the action for C(copy_from) (the SHA-256 of that file); do not set it.
    type: str
  copy_staged:
    description:
      - Internal, set by the action for C(copy_from) (where the file was put in the remote temporary
        folder); do not set it.
    type: path
  kind:
    description:
      - What the file is.
    type: str
    choices: [app, picture]
    default: app
  registers:
    description:
      - The registers, by number from 1 to 32, as numbers and ranges such as C(1-32) or C(3,5,9-12).
    type: str
    default: "1-32"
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
  one_first:
    description:
      - The first register that needs the file goes alone; the others start only if it answers C(OK),
        and are reported as C(NOT STARTED) otherwise.
    type: bool
    default: false
  force:
    description:
      - Upload even to registers whose record says they already have this file.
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
      - How many registers may end other than C(OK) or C(ALREADY CURRENT) before the task fails.
    type: int
    default: 0
  unreachable_ok:
    description:
      - A register that refuses the connection, as a switched-off register does, is reported but
        does not count toward C(max_failed).
    type: bool
    default: false
notes:
  - In check mode nothing is sent. C(qaldren-push --dry-run) only connects to each register that does
    not have the file yet; those that accept are reported as C(ACCEPTS) (they would be written) and
    C(changed) says whether any would be.
  - The register protocol carries no authentication. Keep the registers on the shop's own network,
    reachable from the shop PC only.
requirements:
  - qaldren-push 1.0.0.1 or later on the shop PC
'''

EXAMPLES = r'''
- name: Roll the new application out to every register of the shop
  qaldren.registers.register_push:
    src: /var/lib/qaldren-update/incoming/qaldren
    kind: app

- name: The same, first copying the file from the control machine unless the shop PC has it
  qaldren.registers.register_push:
    copy_from: /srv/release/qaldren
    src: /var/lib/qaldren-update/incoming/qaldren

- name: One register first, the rest only if it took the file; two may fail, switched-off ones are fine
  qaldren.registers.register_push:
    src: /var/lib/qaldren-update/incoming/qaldren
    one_first: true
    max_failed: 2
    unreachable_ok: true
  register: push

- name: A new picture to registers 1 to 4 only, one at a time
  qaldren.registers.register_push:
    src: /var/lib/qaldren-update/incoming/logo.bmp
    kind: picture
    registers: "1-4"
    jobs: 1
'''

RETURN = r'''
changed:
  description: Whether some register was written (in check mode, whether some register would be), or
    C(copy_from) was copied to C(src).
  returned: always
  type: bool
file_copied:
  description: Whether C(copy_from) was copied to C(src) in this run.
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
          C(VERDICT UNKNOWN), C(EARLY OK), C(FILE CHANGED), C(BUSY), C(NOT STARTED), C(INTERRUPTED),
          or in check mode C(ACCEPTS).
      type: str
    reason:
      description: What happened, in words.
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
  sample:
    - {"register": 7, "address": "192.168.0.17", "result": "FAIL", "reason": "the register's verdict: failure",
       "bytes": 20480, "seconds": 0.61}
failed_registers:
  description: The registers that count toward C(max_failed) (all that did not end C(OK) or C(ALREADY CURRENT),
    save switched-off ones when C(unreachable_ok) is set).
  returned: always
  type: list
  elements: int
  sample: [7, 12]
switched_off_registers:
  description: The registers that refused the connection and were let off by C(unreachable_ok).
  returned: always
  type: list
  elements: int
qaldren_push_version:
  description: The version of qaldren-push on the shop PC.
  returned: when qaldren-push was found
  type: str
  sample: 1.0.0.1
'''

import json
import os
import re

from ansible.module_utils.basic import AnsibleModule

SUCCESS = ('OK', 'ALREADY CURRENT')
# The file reached the register and may be in its flash: that is a change even without a clean OK.
WRITTEN = ('OK', 'EARLY OK', 'VERDICT UNKNOWN')
REGISTER_LIST = re.compile(r'^([0-9]{1,2})(?:-([0-9]{1,2}))?$')
SIGNALS = {129: 'SIGHUP', 130: 'SIGINT', 143: 'SIGTERM'}


def check_registers(text):
    for part in text.split(','):
        m = REGISTER_LIST.match(part)
        if not m:
            return 'registers: "%s" is no list of registers; use numbers and ranges such as 1-32 or 3,5,9-12' % text
        first = int(m.group(1))
        last = int(m.group(2) or first)
        if not (1 <= first <= 32 and 1 <= last <= 32):
            return 'registers: "%s" names a register outside 1 to 32' % text
        if last < first:
            return 'registers: in "%s" the range %s runs backwards' % (text, part)
    return None


def check_arguments(p):
    if p['jobs'] is not None and not 1 <= p['jobs'] <= 32:
        return 'jobs must be from 1 to 32, not %d' % p['jobs']
    if p['retries'] is not None and not 0 <= p['retries'] <= 100:
        return 'retries must be from 0 to 100, not %d' % p['retries']
    if p['max_failed'] < 0:
        return 'max_failed must be 0 or more, not %d' % p['max_failed']
    if p['copy_from'] and not p['copy_sha256']:
        return 'copy_from is handled on the control machine, by the action that comes with this module'
    return check_registers(p['registers'])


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
            'bytes': item.get('bytes', 0),
            'seconds': item.get('seconds', 0),
        }
        if item.get('error'):
            entry['error'] = item['error']
        registers.append(entry)
    return registers, summary, None


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            src=dict(type='path', required=True),
            kind=dict(type='str', default='app', choices=['app', 'picture']),
            registers=dict(type='str', default='1-32'),
            jobs=dict(type='int'),
            retries=dict(type='int'),
            one_first=dict(type='bool', default=False),
            force=dict(type='bool', default=False),
            record=dict(type='path'),
            max_failed=dict(type='int', default=0),
            unreachable_ok=dict(type='bool', default=False),
            copy_from=dict(type='path'),
            copy_sha256=dict(type='str'),
            copy_staged=dict(type='path'),
        ),
        supports_check_mode=True,
    )
    p = module.params
    result = dict(changed=False, failed_registers=[], switched_off_registers=[])

    problem = check_arguments(p)
    if problem:
        module.fail_json(msg=problem, **result)

    push = module.get_bin_path('qaldren-push')
    if not push:
        module.fail_json(msg='qaldren-push is not installed on this shop PC (not found in PATH)', **result)
    rc, out, err = module.run_command([push, '--version'])
    m = re.match(r'^qaldren-push ([0-9][0-9.]*)\s*$', out)
    if rc != 0 or not m:
        module.fail_json(msg='%s does not tell its version; it is older than this module needs' % push,
                         stderr=err, **result)
    result['qaldren_push_version'] = m.group(1)

    src = os.path.abspath(p['src'])
    if p['copy_sha256']:
        result['file_copied'] = False
        if p['copy_staged']:
            try:
                place_copy(module, p['copy_staged'], src)
            except OSError as e:
                module.fail_json(msg='src: cannot put the file at %s: %s' % (src, e), **result)
            result['file_copied'] = True
        elif not os.path.isfile(src) or module.sha256(src) != p['copy_sha256']:
            # The action sends the file and runs this module again.
            module.exit_json(needs_file=True, **result)
    if not os.path.isfile(src):
        module.fail_json(msg='src: %s is no file on this machine' % p['src'], **result)

    # Absolute paths: a name that begins with "-" must never read as an option.
    cmd = [push, p['kind'], src, '--json', '--registers', p['registers']]
    cmd.append('--force' if p['force'] else '--skip-current')
    if p['jobs'] is not None:
        cmd += ['--jobs', str(p['jobs'])]
    if p['retries'] is not None:
        cmd += ['--retries', str(p['retries'])]
    if p['one_first']:
        cmd.append('--one-first')
    if p['record']:
        cmd += ['--log', os.path.abspath(p['record'])]
    if module.check_mode:
        cmd.append('--dry-run')

    rc, out, err = module.run_command(cmd)
    registers, summary, garbled = parse_output(out)
    written = [r for r in registers if r['result'] in WRITTEN]
    result['registers'] = registers
    result['changed'] = (bool(written) or result.get('file_copied', False)
                         or (module.check_mode and any(r['result'] == 'ACCEPTS' for r in registers)))
    if summary:
        result['summary'] = summary.get('results', {})
        result['file_sha256'] = summary.get('sha256')

    if rc == 2:
        module.fail_json(msg='qaldren-push refused the task, nothing was sent: %s' % err.strip(), rc=rc, **result)
    if rc in SIGNALS or rc < 0:
        how = SIGNALS.get(rc) or 'signal %d' % -rc
        module.fail_json(msg='qaldren-push was stopped by %s before all registers were done' % how,
                         rc=rc, stderr=err, **result)
    if garbled:
        module.fail_json(msg='qaldren-push ended with %d and its output is garbled: %s' % (rc, garbled),
                         rc=rc, stderr=err, **result)
    if rc not in (0, 1) or summary is None:
        module.fail_json(msg='qaldren-push ended with %d without its summary: %s' % (rc, err.strip()[-500:]),
                         rc=rc, stderr=err, **result)

    success = SUCCESS + (('ACCEPTS',) if module.check_mode else ())
    for r in registers:
        if r['result'] in success:
            continue
        if p['unreachable_ok'] and r['result'] == 'NO CONNECTION' and r.get('error') == 'ECONNREFUSED':
            result['switched_off_registers'].append(r['register'])
        else:
            result['failed_registers'].append(r['register'])
    result['failed_registers'].sort()
    result['switched_off_registers'].sort()

    failed = result['failed_registers']
    if len(failed) > p['max_failed']:
        named = ', '.join('#%d %s' % (r['register'], r['result'])
                          for r in sorted(registers, key=lambda r: r['register']) if r['register'] in failed)
        module.fail_json(msg='%d of %d registers did not take the file (max_failed is %d): %s'
                         % (len(failed), len(registers), p['max_failed'], named), **result)
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()
