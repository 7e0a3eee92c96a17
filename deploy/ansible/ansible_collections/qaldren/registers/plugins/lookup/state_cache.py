# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
name: state_cache
author: QaldrenUpdate developers (!UNKNOWN)
version_added: 1.1.0
short_description: Read the chain's state cache on the control machine
description:
  - Reads the state cache that the playbook C(qaldren.registers.status) writes after each gathering
    (C(qaldren-state.json)), for the next gathering to merge into.
  - A cache that does not exist yet gives no state. One that cannot be read (not JSON, not UTF-8, not a
    state cache of this collection, a format not known here) is never trusted; a warning names it and the
    name it is to be moved aside to, C(PATH.unreadable-TIME), which the role C(shop_status) then does.
options:
  _terms:
    description: The cache's path, one.
    required: true
    type: path
'''

EXAMPLES = r'''
- name: The previous gathering's state
  ansible.builtin.set_fact:
    previous: "{{ lookup('qaldren.registers.state_cache', '/srv/chain/qaldren-state.json') }}"
'''

RETURN = r'''
_raw:
  description: One dict.
  type: list
  elements: dict
  contains:
    state:
      description: The cache's content, or null when there is none or it cannot be read.
      type: dict
    unreadable:
      description: Why the cache cannot be read, or null.
      type: str
    aside:
      description: Where an unreadable cache is to be moved, or null.
      type: str
'''

import datetime
import json

from ansible.errors import AnsibleLookupError
from ansible.plugins.lookup import LookupBase
from ansible.utils.display import Display

# The format of the cache this collection writes, and the most it reads.
FORMAT = 1
# A cache of some megabytes per hundred shops; past this it is no cache of ours.
MAX_BYTES = 256 << 20

display = Display()


def unreadable_reason(path):
    try:
        with open(path, 'rb') as f:
            data = f.read(MAX_BYTES + 1)
    except FileNotFoundError:
        return None, None
    except (IOError, OSError) as e:
        return None, e.strerror or str(e)
    if len(data) > MAX_BYTES:
        return None, 'larger than %d MiB' % (MAX_BYTES >> 20)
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


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        if len(terms) != 1:
            raise AnsibleLookupError('state_cache reads one cache, not %d' % len(terms))
        path = terms[0]
        state, why = unreadable_reason(path)
        aside = None
        if why:
            aside = '%s.unreadable-%s' % (path, datetime.datetime.now(datetime.timezone.utc).strftime('%Y%m%dT%H%M%SZ'))
            display.warning('the state cache %s cannot be read (%s): it is not trusted, and is moved aside to %s; '
                            'the shops\' state starts afresh' % (path, why, aside))
        return [{'state': state, 'unreadable': why, 'aside': aside}]
