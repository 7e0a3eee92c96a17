#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: register_info
short_description: What the record of one shop PC says each QALDREN register holds
version_added: 1.1.0
description:
  - Runs C(qaldren-push status --json) on the shop PC and returns what its record says each register of
    the shop holds (the application, and each picture by its name), in which state, and since when; with
    C(changes_since), every file a register took since then; and the record's last lines.
  - Reads the record only. It contacts no register, changes nothing on the shop PC and is never
    C(changed); check mode gathers the same.
  - A shop PC whose C(qaldren-push) is missing or too old, or whose record cannot be read, is not a failure
    of the task; C(problem) then says what is wrong, as a code and in words, and the state is not known.
    A page of the whole chain shows such a shop as "state unknown" with the reason, while the other
    shops are gathered as usual.
  - A module rather than a local fact (C(facts.d)) because the state must come from C(qaldren-push) itself,
    with its version and the reason when it cannot be had, and the gathering passes it a time and a count;
    a fact script would also have to be installed on every shop PC first, with C(become).
  - Needs no C(become). On a shop PC where the packages are installed, the record is readable by root and
    the members of the group C(qaldren) (the playbook C(qaldren.registers.join_group) adds the account
    Ansible connects as).
author:
  - QaldrenUpdate developers (!UNKNOWN)
options:
  registers:
    description:
      - The registers, by number from 1 to 32, as numbers and ranges such as C(1-32) or C(3,5,9-12),
        or as a list of them such as C([1, 2, "5-8"]).
      - When not set, the shop PC's shop file (C(qaldren-update/shop.conf) in C($XDG_CONFIG_HOME) or
        C(/etc)) decides, and without one all 32.
    type: list
    elements: str
  record:
    description:
      - The record to read. By default the one every front end of QaldrenUpdate on the shop PC shares.
    type: path
  changes_since:
    description:
      - Also return every file a register took (an C(OK) in the record) dated later than this time, an
        ISO 8601 time with its zone such as C(2026-12-15T04:00:00Z), in the record's order. The times are
        the shop PC's clock.
      - Only the record itself is read, not the files the record was moved aside to when it grew past
        1 MiB; the last words it carried over stand for them.
    type: str
  max_changes:
    description:
      - At most this many of the changes, the newest; 0 returns them all. The first gathering of a shop asks
        for every change its record holds, which may be some thousands.
    type: int
    default: 0
  tail:
    description:
      - How many of the record's last lines to return, 0 to 1000, as written (torn ones too), with control
        characters replaced. Read from the record's end, not the whole record.
    type: int
    default: 20
  raw_output:
    description:
      - Return the register, change and record lines as C(qaldren-push) wrote them, in C(output), one JSON
        text, rather than as C(registers), C(changes) and C(tail). A gathering of many shops at once (the role
        C(qaldren.registers.shop_status)) handles one text per shop far faster than the thousands of values
        it holds; the lines are checked here all the same.
    type: bool
    default: false
notes:
  - Supports C(check_mode); it reads only, so check mode returns the same.
  - Text that another account or a file can set (account and program names, file names, the record's
    lines) comes back with control characters and bidirectional overrides replaced by U+FFFD.
requirements:
  - qaldren-push 1.0.0.2 or later on the shop PC, with C(status --changes-since) and C(--tail)
  - Python 3.9 or later on the shop PC
'''

EXAMPLES = r'''
- name: What the registers of the shop hold
  qaldren.registers.register_info:
  register: shop_state

- name: The same, with every file taken since the last gathering and the record's last 10 lines
  qaldren.registers.register_info:
    changes_since: "2026-12-15T04:00:00Z"
    tail: 10
  register: shop_state

- name: Shops whose state is not known, and why
  ansible.builtin.debug:
    msg: "{{ shop_state.problem.code }}: {{ shop_state.problem.text }}"
  when: shop_state.problem
'''

RETURN = r'''
changed:
  description: Always false; the module only reads.
  returned: always
  type: bool
problem:
  description:
    - Null when the state was read. Otherwise why it is not known, as C(code) and C(text).
    - C(code) is C(no-status) (no C(qaldren-push), or one without the C(status) command), C(too-old)
      (a C(qaldren-push) older than this module needs), C(unreadable) (the record cannot be read, as when
      the account is not in the group C(qaldren)) or C(failed) (C(qaldren-push) ended otherwise, or its
      output could not be read).
  returned: always
  type: dict
  sample: {"code": "unreadable", "text": "cannot read the record /var/lib/qaldren-update/record.jsonl: Permission denied"}
qaldren_push_version:
  description: The version of qaldren-push on the shop PC, where it could be told.
  returned: always
  type: str
  sample: 1.0.0.2
record:
  description: The record read, as qaldren-push names it.
  returned: always
  type: str
  sample: /var/lib/qaldren-update/record.jsonl
registers:
  description:
    - One entry per register and kind (C(app), C(picture)), as C(qaldren-push status --json) gives them,
      C(type) included; empty when C(problem) is set.
  returned: always
  type: list
  elements: dict
  contains:
    register:
      description: The register's number, 1 to 32.
      type: int
    address:
      description: The register's address.
      type: str
    kind:
      description: C(app) or C(picture).
      type: str
    state:
      description: C(current), C(may-be-flashing), C(failed), C(unfinished) or C(never).
      type: str
    holds:
      description: What the register holds as far as the record knows (for pictures, one per name), each
        with name, sha256, size, time, result, reason, program, pid and account.
      type: list
      elements: dict
    last:
      description: The last upload of the kind, where it is not what the register holds.
      type: dict
    flashing_by:
      description: When it may be flashing, whose upload left it so (program, pid, account).
      type: dict
  sample:
    - {"type": "register", "register": 1, "address": "192.168.0.11", "kind": "app", "state": "current",
       "holds": [{"name": "qaldren", "sha256": "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
                  "size": 20480, "time": "2026-12-15T03:58:12.345Z", "result": "OK", "reason": null,
                  "program": "qaldren-push", "pid": 4242, "account": "qaldren"}], "last": null}
summary:
  description: The summary line of C(qaldren-push status --json) (the record, how many registers are in
    each state by kind, the lines read and skipped, the version); null when C(problem) is set.
  returned: always
  type: dict
changes:
  description: With C(changes_since), each file a register took since then (type, register, kind, name,
    sha256, size, time, account, program), in the record's order; the newest C(max_changes) of them.
  returned: always
  type: list
  elements: dict
tail:
  description: The record's last lines, oldest first.
  returned: always
  type: list
  elements: str
output:
  description:
    - With C(raw_output), the register lines, then the change lines (the newest C(max_changes)), then the
      record's lines, one JSON object a line, as C(qaldren-push status --json) wrote them.
  returned: when C(raw_output) is set and the state was read
  type: str
'''

import json
import re

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.qaldren.registers.plugins.module_utils.shown_text import shown_text

NEEDED_VERSION = (1, 0, 0, 2)
MAX_TAIL = 1000
REGISTER_ITEM = re.compile(r'\A[0-9]{1,2}(?:-[0-9]{1,2})?\Z')
# qaldren-push checks the time itself; only its shape is checked here, so
# that nothing else reaches its command line.
ISO_TIME = re.compile(r'\A[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(?:Z|[+-][0-9]{2}:?[0-9]{2})\Z')
VERSION = re.compile(r'\Aqaldren-push ([0-9]+(?:\.[0-9]+)*)(?:\s.*)?\Z', re.S)
TYPES = ('register', 'summary', 'change', 'line')


def version_text(numbers):
    return '.'.join(str(n) for n in numbers)


def older(version, needed):
    width = max(len(version), len(needed))
    return version + (0,) * (width - len(version)) < needed + (0,) * (width - len(needed))


def register_list(items):
    parts = []
    for item in items:
        for part in re.sub(r'[ \t]+', '', item).split(','):
            if not REGISTER_ITEM.match(part):
                return None
            parts.append(part)
    return ','.join(parts)


def parse_output(stdout):
    """The lines of qaldren-push status --json by type, or a complaint."""
    found = dict((t, []) for t in TYPES)
    for number, line in enumerate(stdout.splitlines(), 1):
        if not line.strip():
            continue
        try:
            item = json.loads(line)
        except ValueError:
            return None, 'line %d of its output is not JSON: %.200s' % (number, shown_text(line))
        if not isinstance(item, dict) or item.get('type') not in TYPES:
            return None, 'line %d of its output is of no type known here: %.200s' % (number, shown_text(line))
        found[item['type']].append((item, line))
    if len(found['summary']) != 1 or found['summary'][0][0].get('exit') != 0:
        return None, 'its output has no summary line'
    return found, None


def last_line(text):
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return shown_text(lines[-1]) if lines else ''


def run_module():
    module = AnsibleModule(
        argument_spec=dict(
            registers=dict(type='list', elements='str'),
            record=dict(type='path'),
            changes_since=dict(type='str'),
            max_changes=dict(type='int', default=0),
            tail=dict(type='int', default=20),
            raw_output=dict(type='bool', default=False),
        ),
        supports_check_mode=True,
    )
    p = module.params
    result = dict(changed=False, problem=None, qaldren_push_version=None, record=None, registers=[], summary=None,
                  changes=[], tail=[])

    def unknown(code, text, **kwargs):
        result.update(kwargs)
        result['problem'] = dict(code=code, text=text)
        module.exit_json(**result)

    # Mistakes in the task are the task's failure, not the shop's.
    if not 0 <= p['tail'] <= MAX_TAIL:
        module.fail_json(msg='tail must be from 0 to %d, not %d' % (MAX_TAIL, p['tail']), **result)
    if p['max_changes'] < 0:
        module.fail_json(msg='max_changes must be 0 or more, not %d' % p['max_changes'], **result)
    if p['changes_since'] is not None and not ISO_TIME.match(p['changes_since']):
        module.fail_json(msg='changes_since: "%s" is no ISO 8601 time with its zone, such as 2026-12-15T04:00:00Z'
                             % shown_text(p['changes_since']), **result)
    registers = None
    if p['registers'] is not None:
        registers = register_list(p['registers'])
        if registers is None:
            module.fail_json(msg='registers: "%s" is no list of registers; use numbers and ranges such as 1-32 or '
                                 '3,5,9-12' % shown_text(','.join(p['registers'])), **result)

    push = module.get_bin_path('qaldren-push')
    if not push:
        unknown('no-status', 'qaldren-push is not installed on this shop PC (not found in PATH)')
    cmd = [push, 'status', '--json']
    if registers is not None:
        cmd += ['--registers', registers]
    if p['record']:
        cmd += ['--log', p['record']]
    if p['changes_since'] is not None:
        cmd += ['--changes-since', p['changes_since']]
    if p['tail'] > 0:
        cmd += ['--tail', str(p['tail'])]
    rc, out, err = module.run_command(cmd)

    if rc == 2:
        # Refused: an older qaldren-push lacks the command or its options.
        # Only now is its version asked, which the summary gives otherwise.
        vrc, vout, dummy = module.run_command([push, '--version'])
        m = VERSION.match(vout.strip()) if vrc == 0 else None
        version = m.group(1) if m else None
        result['qaldren_push_version'] = version
        needed = version_text(NEEDED_VERSION)
        if version is None or older(tuple(int(n) for n in version.split('.')), NEEDED_VERSION):
            unknown('too-old', 'qaldren-push %s on this shop PC is older than the %s this module needs'
                    % (version or '(which does not tell its version)', needed))
        if 'unknown command' in err:
            unknown('no-status', 'qaldren-push %s on this shop PC has no status command' % version)
        if 'Unknown option' in err:
            unknown('too-old', 'qaldren-push %s on this shop PC cannot tell what changed or give the record\'s last '
                    'lines (status --changes-since, --tail): it is older than this module needs' % version)
        unknown('failed', 'qaldren-push refused: %s' % last_line(err))
    if rc == 1 and 'cannot read the record' in err:
        text = last_line(err).replace('qaldren-push: ', '', 1)
        if 'Permission denied' in text:
            text += ' (the account Ansible connects as must be in the group qaldren: the playbook ' \
                    'qaldren.registers.join_group adds it)'
        unknown('unreadable', text)
    if rc != 0:
        unknown('failed', 'qaldren-push status ended with %d: %s' % (rc, last_line(err) or 'it did not say why'))
    found, garbled = parse_output(out)
    if garbled:
        unknown('failed', 'qaldren-push status gave what this module cannot read: %s' % garbled)
    summary = found['summary'][0][0]
    changes = found['change'][-p['max_changes']:] if p['max_changes'] else found['change']
    result.update(summary=summary, qaldren_push_version=summary.get('version'), record=summary.get('record'))
    if p['raw_output']:
        result['output'] = ''.join(line + '\n' for dummy, line in found['register'] + changes + found['line'])
    else:
        result.update(registers=[item for item, dummy in found['register']], changes=[item for item, dummy in changes],
                      tail=[shown_text(item.get('text')) for item, dummy in found['line']])
    module.exit_json(**result)


def main():
    run_module()


if __name__ == '__main__':
    main()
