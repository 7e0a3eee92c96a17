# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

"""The chain's state: what the last gathering of every shop PC said, merged
into what earlier ones said (the state cache, qaldren-state.json). Plain
Python, for the lookup that reads the cache and the action that writes it."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import json
import posixpath
import re

from ansible_collections.qaldren.registers.plugins.module_utils.shown_text import shown_text

FORMAT = 1
EPOCH = '1970-01-01T00:00:00.000Z'
SHA256 = re.compile(r'\A[0-9a-fA-F]{64}\Z')
KINDS = ('app', 'picture')
# Earlier changes are asked for again from this far back: two OKs written
# in the same millisecond on either side of a gathering are both kept, the
# repeats being dropped by their key.
OVERLAP = datetime.timedelta(seconds=1)
# Some megabytes per hundred shops; past this it is no cache of ours.
MAX_CACHE_BYTES = 256 << 20


class StateError(Exception):
    """A shop's settings that no state can be made of."""


def read_cache(path):
    """(state, None); (None, None) when there is no cache yet; (None, why)
    when there is one that cannot be trusted."""
    try:
        with open(path, 'rb') as f:
            data = f.read(MAX_CACHE_BYTES + 1)
    except FileNotFoundError:
        return None, None
    except (IOError, OSError) as e:
        return None, e.strerror or str(e)
    if len(data) > MAX_CACHE_BYTES:
        return None, 'larger than %d MiB' % (MAX_CACHE_BYTES >> 20)
    try:
        state = json.loads(data.decode('utf-8'))
    except (UnicodeError, ValueError) as e:
        return None, 'not JSON: %s' % e
    if not isinstance(state, dict) or not isinstance(state.get('shops'), dict):
        return None, 'not a state cache of qaldren.registers'
    if state.get('format') != FORMAT:
        return None, 'its format %s is not known here' % json.dumps(state.get('format'))
    if not all(isinstance(s, dict) for s in state['shops'].values()):
        return None, 'a shop in it is not a state'
    return state, None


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


def since(state, shop):
    """The time to ask a shop PC for the files its registers took since:
    that of the last one known, in the record's order (the shop PC's clock,
    never the control machine's), a second back; the epoch at first."""
    entry = _shops(state).get(shop)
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


def _merged_changes(earlier, new, keep):
    seen = set()
    out = []
    for c in list(earlier or []) + list(new or []):
        if not isinstance(c, dict):
            continue
        key = (c.get('register'), c.get('kind'), c.get('time'), c.get('sha256'))
        if key in seen:
            continue
        seen.add(key)
        out.append(c)
    # The newest `keep`: a shop's history must not grow the page for ever.
    return out[-keep:] if keep > 0 else []


def hashes(found):
    """{path: sha256} from ansible.builtin.stat's looped results over the files."""
    out = {}
    for r in found or []:
        if not isinstance(r, dict):
            continue
        st = r.get('stat') or {}
        if st.get('exists') and st.get('isreg') and st.get('checksum'):
            out[r.get('item')] = st['checksum'].lower()
    return out


def target(shop, settings, known, warn):
    """What the shop should hold, from its settings (qaldren_target_*, else
    qaldren_file and qaldren_kind) and the files hashed; None when unknown."""
    sha = settings.get('qaldren_target_sha256')
    if sha:
        sha = '%s' % sha
        if not SHA256.match(sha):
            raise StateError('%s: qaldren_target_sha256 is no SHA-256 (64 hexadecimal digits)' % shop)
        kind = settings.get('qaldren_target_kind') or 'app'
        name = settings.get('qaldren_target_name') or ('qaldren' if kind == 'app' else None)
        if kind not in KINDS:
            raise StateError('%s: qaldren_target_kind must be app or picture, not %s' % (shop, kind))
        if not name:
            raise StateError('%s: qaldren_target_name names the picture the target is' % shop)
        return {'kind': kind, 'name': shown_text(name), 'sha256': sha.lower()}
    path = settings.get('qaldren_file')
    if not path:
        return None
    sha = known.get(path)
    if not sha:
        warn('%s: qaldren_file %s is no readable file on the control machine; the shop is shown without what it '
             'should hold' % (shop, shown_text(path)))
        return None
    return {'kind': settings.get('qaldren_kind') or 'app', 'name': shown_text(posixpath.basename(path)), 'sha256': sha}


def _lines(result):
    """A gathering's registers, changes and record lines, as data or, with
    raw_output, from qaldren-push's own lines."""
    output = result.get('output')
    if not isinstance(output, str):
        return result.get('registers') or [], result.get('changes') or [], result.get('tail') or []
    found = {'register': [], 'change': [], 'line': []}
    for line in output.splitlines():
        item = json.loads(line)
        found[item['type']].append(item)
    return found['register'], found['change'], [shown_text(item.get('text')) for item in found['line']]


def _problem(code, text):
    return {'code': code, 'text': shown_text(text) or code}


def merge(previous, gathered, inventory, generated, language='en', keep_changes=100):
    """The new state: `previous` (a cache's state, or None) with this
    gathering merged in. `gathered` maps each shop asked to (groups, target,
    result), the result being what the gathering task registered, or None
    where it did not run. A shop of `inventory` that was not asked (a
    --limit) is kept as it was; one no longer in it is dropped."""
    old = _shops(previous)
    shops = {}
    for shop in sorted(set(old) & set(inventory) - set(gathered)):
        shops[shop] = old[shop]
    for shop in sorted(gathered):
        groups, goal, result = gathered[shop]
        entry = _never_reached()
        if isinstance(old.get(shop), dict):
            entry.update((k, v) for k, v in old[shop].items() if k in entry)
        entry['groups'] = sorted(g for g in groups or [] if g != 'ungrouped')
        entry['target'] = goal
        shops[shop] = entry
        if not isinstance(result, dict) or result.get('skipped'):
            continue   # not asked after all: as it was
        if result.get('unreachable'):
            entry['reached'] = False
            entry['problem'] = _problem('unreachable', result.get('msg') or 'the shop PC did not answer over SSH')
            continue
        entry['reached'] = True
        entry['last_seen'] = generated
        if 'problem' not in result:
            # The module did not run to its end (no Python, a crash): what it said.
            text = result.get('msg') or result.get('module_stderr') or 'the gathering failed on the shop PC'
            entry['problem'] = _problem('failed', '%s' % text)
        elif result['problem']:
            problem = result['problem']
            entry['problem'] = _problem(problem.get('code') or 'failed', problem.get('text'))
            if result.get('qaldren_push_version'):
                entry['qaldren_push_version'] = result['qaldren_push_version']
        else:
            try:
                registers, changes, tail = _lines(result)
            except (ValueError, KeyError, TypeError, AttributeError):
                entry['problem'] = _problem('failed', 'what the shop PC said cannot be read')
                continue
            entry.update(problem=None, qaldren_push_version=result.get('qaldren_push_version'),
                         record=result.get('record'), registers=registers, summary=result.get('summary'), tail=tail,
                         changes=_merged_changes(entry['changes'], changes, int(keep_changes)))
    return {'format': FORMAT, 'generated': generated, 'language': language, 'shops': shops}
