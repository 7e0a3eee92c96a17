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
    (C(qaldren-state.json)), and tells for each shop since when to ask its shop PC for what its registers
    took.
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
- name: Since when to ask each shop PC
  ansible.builtin.set_fact:
    previous: "{{ lookup('qaldren.registers.state_cache', '/srv/chain/qaldren-state.json') }}"
'''

RETURN = r'''
_raw:
  description: One dict.
  type: list
  elements: dict
  contains:
    since:
      description:
        - For each shop the cache knows, the time to ask its shop PC for what its registers took since
          (the last change known, by the shop PC's own clock, a second back). A shop not in it is asked
          since the epoch.
      type: dict
    unreadable:
      description: Why the cache cannot be read, or null.
      type: str
    aside:
      description: Where an unreadable cache is to be moved, or null.
      type: str
'''

import datetime

from ansible.errors import AnsibleLookupError
from ansible.plugins.lookup import LookupBase
from ansible.utils.display import Display
from ansible_collections.qaldren.registers.plugins.module_utils.chain_state import read_cache, since

display = Display()


class LookupModule(LookupBase):
    def run(self, terms, variables=None, **kwargs):
        if len(terms) != 1:
            raise AnsibleLookupError('state_cache reads one cache, not %d' % len(terms))
        path = terms[0]
        state, why = read_cache(path)
        aside = None
        if why:
            aside = '%s.unreadable-%s' % (path, datetime.datetime.now(datetime.timezone.utc).strftime('%Y%m%dT%H%M%SZ'))
            display.warning('the state cache %s cannot be read (%s): it is not trusted, and is moved aside to %s; '
                            'the shops\' state starts afresh' % (path, why, aside))
        shops = state['shops'] if state else {}
        return [{'since': dict((shop, since(state, shop)) for shop in shops), 'unreadable': why, 'aside': aside}]
