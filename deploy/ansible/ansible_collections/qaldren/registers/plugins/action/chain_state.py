# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import datetime
import json
import os
import tempfile

from ansible.plugins.action import ActionBase
from ansible_collections.qaldren.registers.plugins.module_utils.chain_state import (StateError, hashes, merge,
                                                                                    read_cache, target)

# What a shop's target is made of, from its inventory.
SETTINGS = ('qaldren_target_sha256', 'qaldren_target_name', 'qaldren_target_kind', 'qaldren_file', 'qaldren_kind')


def write_whole(path, text):
    """The file written beside its old self and renamed over it: a reader
    never meets half of one, and a cut leaves the old one."""
    folder = os.path.dirname(path)
    fd, temporary = tempfile.mkstemp(prefix='.%s.' % os.path.basename(path), dir=folder)
    try:
        with os.fdopen(fd, 'wb') as f:
            f.write(text.encode('utf-8'))
            f.flush()
            os.fsync(f.fileno())
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


class ActionModule(ActionBase):
    """Merges the gathering into the chain's state and writes it, on the
    control machine. In Python rather than through templates: a state of
    some megabytes passed through a template is turned to text and parsed
    back at every step, which took seconds per task for a few shops."""

    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        dummy, args = self.validate_argument_spec(argument_spec=dict(
            cache=dict(type='path', required=True),
            report=dict(type='path'),
            files=dict(type='list', elements='dict', default=[]),
            language=dict(type='str', default='en', choices=['ko', 'en']),
            keep_changes=dict(type='int', default=100),
            result=dict(type='str', default='qaldren_status_gathered'),
        ))
        hostvars = task_vars['hostvars']
        inventory = list(task_vars['groups'].get('all', []))
        known = hashes(args['files'])
        warnings = []
        gathered = {}
        try:
            for shop in inventory:
                settings = hostvars[shop]
                if args['result'] not in settings:
                    continue   # not asked in this run
                gathered[shop] = (settings.get('group_names'),
                                  target(shop, dict((k, settings.get(k)) for k in SETTINGS), known, warnings.append),
                                  settings.get(args['result']))
        except StateError as e:
            result.update(failed=True, msg='%s' % e)
            return result
        # An unreadable cache was set aside with a warning before the
        # gathering (or, in check mode, is still there): no state to keep.
        previous, dummy = read_cache(args['cache'])
        generated = datetime.datetime.now(datetime.timezone.utc).strftime('%Y-%m-%dT%H:%M:%SZ')
        state = merge(previous, gathered, inventory, generated, args['language'], args['keep_changes'])
        if not self._task.check_mode:
            text = json.dumps(state, ensure_ascii=False) + '\n'
            os.makedirs(os.path.dirname(args['cache']) or '.', mode=0o755, exist_ok=True)
            for path in (args['cache'], args['report']):
                if path:
                    write_whole(path, text)
        shops = state['shops'].values()
        result.update(changed=False, ansible_facts=dict(qaldren_state=state), cache=args['cache'],
                      shops=len(state['shops']), reached=sum(1 for s in shops if s['reached']),
                      unknown=sum(1 for s in shops if s['problem']))
        if warnings:
            result['warnings'] = warnings
        return result
