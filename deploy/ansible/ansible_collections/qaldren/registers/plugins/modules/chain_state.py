# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: chain_state
short_description: Merge a gathering of every shop PC into the chain's state, and write it
version_added: 1.1.0
description:
  - Runs on the control machine only (an action), after M(qaldren.registers.register_info) has run on the
    shops, as the role C(qaldren.registers.shop_status) does it.
  - Takes the previous state from C(cache) and, for every shop of the inventory whose gathering task
    registered C(result) in this run, what it registered. A shop reached gets what its shop PC said. One not
    reached keeps its previous registers, summary, changes, record lines, version and C(last_seen), with
    C(reached) false and the problem C(unreachable); one never reached has no registers and C(last_seen)
    null. A shop reached whose state could not be read (C(problem) set) keeps its previous registers too.
  - Changes accumulate across gatherings, oldest first, without repeats (by register, kind, time and
    SHA-256), the newest C(keep_changes) of them. A shop of the inventory that was not gathered this time (a
    C(--limit)) is kept as it was; a shop no longer in the inventory is dropped.
  - Each shop's target (what it should hold) is its C(qaldren_target_sha256) with C(qaldren_target_name) and
    C(qaldren_target_kind), else its C(qaldren_file) with the SHA-256 from C(files) and C(qaldren_kind).
  - Writes the new state to C(cache) and C(report), each whole beside the old file and renamed over it, and
    sets it as the fact C(qaldren_state) for the report's templates. Never C(changed); check mode writes
    nothing and sets the fact.
  - A cache that cannot be read is not trusted (the lookup C(qaldren.registers.state_cache) warns of it and
    the role moves it aside before the gathering).
author:
  - QaldrenUpdate developers (!UNKNOWN)
options:
  cache:
    description: The state cache, C(qaldren-state.json); its folder is made when missing.
    type: path
    required: true
  report:
    description: Where the state is written a second time, as the report in JSON (C(qaldren-report.json)).
    type: path
  files:
    description:
      - The results of M(ansible.builtin.stat) with C(checksum_algorithm=sha256), looped over the files
        that the filter C(qaldren.registers.chain_files) lists.
    type: list
    elements: dict
    default: []
  language:
    description: The report's language.
    type: str
    choices: [ko, en]
    default: en
  keep_changes:
    description: How many of the files its registers took to keep per shop, the newest.
    type: int
    default: 100
  result:
    description: The name the gathering task registered its result as, on each shop.
    type: str
    default: qaldren_status_gathered
notes:
  - Supports C(check_mode).
'''

EXAMPLES = r'''
- name: Merge the gathering into the chain's state and write it
  qaldren.registers.chain_state:
    cache: /srv/chain/qaldren-state.json
    report: /srv/chain/qaldren-report.json
    files: "{{ hashed.results }}"
    language: en
'''

RETURN = r'''
ansible_facts:
  description: The new state as C(qaldren_state), in the format of C(qaldren-state.json) (format 1).
  returned: always
  type: dict
shops:
  description: How many shops the state has.
  returned: always
  type: int
reached:
  description: How many of them this gathering reached.
  returned: always
  type: int
unknown:
  description: How many of them have a problem (not reached, or their state unknown).
  returned: always
  type: int
'''
