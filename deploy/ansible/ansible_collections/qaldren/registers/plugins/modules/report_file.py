#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

DOCUMENTATION = r'''
---
module: report_file
short_description: Write a JSON-lines file on the control machine
version_added: 1.1.0
description:
  - Writes C(lines) to C(dest) on the control machine as JSON lines, one line for each element, in one step (the
    new file or the old one, never part of either), with mode 0644.
  - Done by the action itself, with no module run. The role C(shop_rollout) rewrites its report after every batch,
    and M(ansible.builtin.copy) would run two modules for it each time.
author:
  - QaldrenUpdate developers (!UNKNOWN)
options:
  lines:
    description: What the file holds, one JSON line for each element.
    type: list
    elements: raw
    required: true
  dest:
    description: The file on the control machine. Its folder must exist.
    type: path
    required: true
notes:
  - Runs on the control machine whatever the host, as M(ansible.builtin.debug) does.
  - Supports C(check_mode), in which nothing is written and C(changed) says whether the file would change.
'''

EXAMPLES = r'''
- name: Write the report on the control machine
  qaldren.registers.report_file:
    lines: "{{ [{'run': run_id}] + not_ok }}"
    dest: /srv/chain/qaldren-not-ok.jsonl
  run_once: true
'''

RETURN = r'''
dest:
  description: The file written.
  returned: always
  type: str
'''
