# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

"""The chain's state: what the last gathering of every shop PC said, merged
into what earlier ones said (the state cache, qaldren-state.json)."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import posixpath
import re

from ansible.errors import AnsibleFilterError
from ansible.utils.display import Display
from ansible_collections.qaldren.registers.plugins.module_utils.shown_text import shown_text

FORMAT = 1
EPOCH = '1970-01-01T00:00:00.000Z'
SHA256 = re.compile(r'\A[0-9a-fA-F]{64}\Z')
KINDS = ('app', 'picture')
# Earlier changes are asked for again from this far back: two OKs written
# in the same millisecond on either side of a gathering are both kept, the
# repeats being dropped by their key.
OVERLAP = datetime.timedelta(seconds=1)

display = Display()


def _time(text):
    if not isinstance(text, str):
        return None
    try:
        t = datetime.datetime.fromisoformat(text.replace('Z', '+00:00'))
    except ValueError:
        return None
    return t if t.tzinfo else None


def _time_text(t):
    t = t.astimezone(datetime.timezone.utc)
    return t.strftime('%Y-%m-%dT%H:%M:%S.') + '%03dZ' % (t.microsecond // 1000)


def _shops(state):
    shops = state.get('shops') if isinstance(state, dict) else None
    return shops if isinstance(shops, dict) else {}


def chain_since(previous, shop):
    """The time to ask a shop PC for the files its registers took since:
    that of the last one known, in the record's order (the shop PC's clock,
    never the control machine's), a second back; the epoch at first."""
    entry = _shops(previous).get(shop)
    changes = entry.get('changes') if isinstance(entry, dict) else None
    if not changes or not isinstance(changes, list) or not isinstance(changes[-1], dict):
        return EPOCH
    t = _time(changes[-1].get('time'))
    if t is None:
        return EPOCH
    return _time_text(max(t - OVERLAP, datetime.datetime(1970, 1, 1, tzinfo=datetime.timezone.utc)))


def _never_reached():
    return {
        'groups': [],
        'reached': False,
        'last_seen': None,
        'problem': None,
        'qaldren_push_version': None,
        'record': None,
        'registers': [],
        'summary': None,
        'changes': [],
        'tail': [],
        'target': None,
    }


def _change_key(c):
    return (c.get('register'), c.get('kind'), c.get('time'), c.get('sha256'))


def _merged_changes(earlier, new, keep):
    seen = set()
    out = []
    for c in list(earlier or []) + list(new or []):
        if not isinstance(c, dict):
            continue
        key = _change_key(c)
        if key in seen:
            continue
        seen.add(key)
        out.append(c)
    # The newest `keep`: a shop's history must not grow the page for ever.
    return out[-keep:] if keep > 0 else []


def _hashes(found):
    """{path: sha256} from ansible.builtin.stat's results over the files."""
    out = {}
    for r in found or []:
        if not isinstance(r, dict):
            continue
        st = r.get('stat') or {}
        if st.get('exists') and st.get('isreg') and st.get('checksum'):
            out[r.get('item')] = st['checksum'].lower()
    return out


def _target(shop, hv, hashes):
    sha = hv.get('qaldren_target_sha256')
    if sha:
        sha = '%s' % sha
        if not SHA256.match(sha):
            raise AnsibleFilterError('%s: qaldren_target_sha256 is no SHA-256 (64 hexadecimal digits)' % shop)
        kind = hv.get('qaldren_target_kind') or 'app'
        name = hv.get('qaldren_target_name') or ('qaldren' if kind == 'app' else None)
        if kind not in KINDS:
            raise AnsibleFilterError('%s: qaldren_target_kind must be app or picture, not %s' % (shop, kind))
        if not name:
            raise AnsibleFilterError('%s: qaldren_target_name names the picture the target is' % shop)
        return {'kind': kind, 'name': shown_text(name), 'sha256': sha.lower()}
    path = hv.get('qaldren_file')
    if not path:
        return None
    sha = hashes.get(path)
    if not sha:
        display.warning('%s: qaldren_file %s is no readable file on the control machine; the shop is shown without '
                        'what it should hold' % (shop, shown_text(path)))
        return None
    kind = hv.get('qaldren_kind') or 'app'
    return {'kind': kind, 'name': shown_text(posixpath.basename(path)), 'sha256': sha}


def _problem(code, text):
    return {'code': code, 'text': shown_text(text) or code}


def chain_state(previous, hostvars, hosts, inventory, files=None, generated=None, language='en', keep_changes=1000,
                result='qaldren_status_gathered'):
    """The new state: `previous` (the cache, or None) with what the task
    registered as `result` on each of `hosts` merged in. A shop of
    `inventory` that was not among `hosts` (a --limit) is kept as it was;
    one no longer in the inventory is dropped."""
    if generated is None:
        generated = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
    hashes = _hashes(files)
    old = _shops(previous)
    asked = set(hosts)
    shops = {}
    for shop in sorted(set(old) & set(inventory) - asked):
        if isinstance(old[shop], dict):
            shops[shop] = old[shop]
    for shop in hosts:
        hv = hostvars[shop]
        entry = _never_reached()
        if isinstance(old.get(shop), dict):
            entry.update((k, v) for k, v in old[shop].items() if k in entry)
        entry['groups'] = sorted(g for g in (hv.get('group_names') or []) if g != 'ungrouped')
        entry['target'] = _target(shop, hv, hashes)
        gathered = hv.get(result)
        if not isinstance(gathered, dict) or gathered.get('skipped'):
            # Not asked in this run (its task was skipped): as it was.
            shops[shop] = entry
            continue
        if gathered.get('unreachable'):
            entry['reached'] = False
            entry['problem'] = _problem('unreachable', gathered.get('msg') or 'the shop PC did not answer over SSH')
            shops[shop] = entry
            continue
        entry['reached'] = True
        entry['last_seen'] = generated
        if 'problem' not in gathered:
            # The module did not run to its end (no Python, a crash): what it said.
            text = gathered.get('msg') or gathered.get('module_stderr') or 'the gathering failed on the shop PC'
            entry['problem'] = _problem('failed', '%s' % text)
        elif gathered['problem']:
            problem = gathered['problem']
            entry['problem'] = _problem(problem.get('code') or 'failed', problem.get('text'))
            if gathered.get('qaldren_push_version'):
                entry['qaldren_push_version'] = gathered['qaldren_push_version']
        else:
            entry['problem'] = None
            entry['qaldren_push_version'] = gathered.get('qaldren_push_version')
            entry['record'] = gathered.get('record')
            entry['registers'] = gathered.get('registers') or []
            entry['summary'] = gathered.get('summary')
            entry['tail'] = gathered.get('tail') or []
            entry['changes'] = _merged_changes(entry['changes'], gathered.get('changes'), int(keep_changes))
        shops[shop] = entry
    return {'format': FORMAT, 'generated': generated, 'language': language, 'shops': shops}


def chain_files(hostvars, hosts):
    """The rollout files (qaldren_file) the shops name, each once, to be
    hashed on the control machine."""
    files = set()
    for shop in hosts:
        hv = hostvars[shop]
        if not hv.get('qaldren_target_sha256') and hv.get('qaldren_file'):
            files.add('%s' % hv.get('qaldren_file'))
    return sorted(files)


class FilterModule(object):
    def filters(self):
        return {
            'chain_state': chain_state,
            'chain_since': chain_since,
            'chain_files': chain_files,
        }
