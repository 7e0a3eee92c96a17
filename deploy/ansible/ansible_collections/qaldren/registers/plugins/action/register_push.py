# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import posixpath

from ansible.errors import AnsibleError
from ansible.plugins.action import ActionBase

# Options only this action passes to the module. A task that could set them
# could have any file of the shop PC moved onto src.
INTERNAL = ('_copy_sha256', '_copy_staged', '_copy_probe', 'copy_sha256', 'copy_staged')


class ActionModule(ActionBase):
    """Runs register_push; with copy_from, first puts that file of the control
    machine at src on the shop PC. The module itself tells whether src already
    holds it, so a shop that has the file costs one module run, not a stat, a
    copy and a push."""

    TRANSFERS_FILES = False  # a temporary folder is made only when the file must go over

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        self._supports_async = True
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        internal = sorted(k for k in args if k in INTERNAL or k.startswith('_'))
        if internal:
            result.update(failed=True, msg='%s: set by the action of this module only, never by a task'
                                           % ', '.join(internal))
            return result

        # async_wrapper removes the temporary folder once the module is done.
        wrap_async = bool(self._task.async_val) and not self._connection.has_native_async
        local = None
        try:
            copy_from = args.get('copy_from')
            if not copy_from:
                result.update(self._execute_module(module_args=args, task_vars=task_vars, wrap_async=wrap_async))
                return result

            try:
                local = self._loader.get_real_file(self._find_needle('files', copy_from), decrypt=True)
            except AnsibleError:
                result.update(failed=True, msg='copy_from: %s is no readable file on the control machine (a relative '
                                               'path is looked for in the files folders of the role and the playbook)'
                                               % copy_from)
                return result
            digest = hashlib.sha256()
            with open(local, 'rb') as f:
                for block in iter(lambda: f.read(1 << 20), b''):
                    digest.update(block)
            args['_copy_sha256'] = digest.hexdigest()

            # The first run uploads at once when src already holds the file.
            # Under async it only answers that, in the foreground.
            first = self._execute_module(module_args=dict(args, _copy_probe=wrap_async), task_vars=task_vars)
            if not first.get('needs_file') and (first.get('failed') or not wrap_async):
                result.update(first)
                return result

            if first.get('needs_file'):
                # Under src's own name: in check mode qaldren-push dry-runs
                # against this very file, and a register's name rules apply.
                shell = self._connection._shell
                if shell.tmpdir is None:
                    self._make_tmp_path()
                name = posixpath.basename(args.get('src') or '') or 'source'
                staged = shell.join_path(shell.tmpdir, name)
                self._transfer_file(local, staged)
                self._fixup_perms2((shell.tmpdir, staged), execute=False)
                args['_copy_staged'] = staged
            result.update(self._execute_module(module_args=args, task_vars=task_vars, wrap_async=wrap_async))
            return result
        finally:
            if local:
                self._loader.cleanup_tmp_file(local)
            if not wrap_async:
                self._remove_tmp_path(self._connection._shell.tmpdir)
