# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import tempfile

from ansible.errors import AnsibleActionFail
from ansible.module_utils.common.json import AnsibleJSONEncoder
from ansible.module_utils.common.text.converters import to_bytes, to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    """Writes a JSON-lines file on the control machine in the action itself.
    ansible.builtin.copy with content would run two modules (stat, then
    copy), two Python processes, for a report the chain rewrites after
    every batch."""

    TRANSFERS_FILES = False
    _VALID_ARGS = frozenset(('lines', 'dest'))

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = self.validate_argument_spec(argument_spec=dict(
            lines=dict(type='list', required=True),
            dest=dict(type='path', required=True),
        ))[1]
        dest = args['dest']
        content = to_bytes(''.join(json.dumps(line, cls=AnsibleJSONEncoder) + '\n' for line in args['lines']),
                           errors='surrogate_or_strict')
        try:
            with open(dest, 'rb') as f:
                result['changed'] = f.read() != content
        except (IOError, OSError):
            result['changed'] = True
        result['dest'] = dest
        if self._task.check_mode or not result['changed']:
            return result
        # The whole new report or the old one, never half of it, and never
        # a file that another account could have put there.
        folder = os.path.dirname(dest) or '.'
        try:
            fd, part = tempfile.mkstemp(dir=folder, prefix='.%s.' % os.path.basename(dest))
        except (IOError, OSError) as e:
            raise AnsibleActionFail('cannot write in %s: %s' % (to_text(folder), to_text(e)))
        try:
            with os.fdopen(fd, 'wb') as f:
                f.write(content)
                os.fchmod(f.fileno(), 0o644)
            os.replace(part, dest)
        except (IOError, OSError) as e:
            try:
                os.unlink(part)
            except OSError:
                pass
            raise AnsibleActionFail('cannot write %s: %s' % (to_text(dest), to_text(e)))
        return result
