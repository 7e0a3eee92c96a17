# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import os
import posixpath
import stat

from ansible.errors import AnsibleConnectionFailure, AnsibleError
from ansible.plugins.action import ActionBase
from ansible_collections.qaldren.registers.plugins.module_utils.upload_rules import name_problem, shown, size_problem

# Options only this action passes to the module. A task that could set them
# could have any file of the shop PC moved onto src.
INTERNAL = ('_copy_sha256', '_copy_staged', '_copy_probe', '_copy_size', '_copy_stage', 'copy_sha256', 'copy_staged')


class ActionModule(ActionBase):
    """Runs register_push; with copy_from, first puts that file of the control
    machine at src on the shop PC. The module itself tells whether src already
    holds it, so a shop that has the file costs one module run, not a stat, a
    copy and a push."""

    TRANSFERS_FILES = False  # a temporary folder is made only when the file must go over

    def _run_module(self, args, task_vars, wrap_async=False):
        try:
            return self._execute_module(module_args=args, task_vars=task_vars, wrap_async=wrap_async)
        except AnsibleConnectionFailure:
            # A dropped SSH session does not stop qaldren-push on the shop
            # PC. With a run_id, one more try over a new connection waits
            # for that upload and reports it, change included.
            if wrap_async or not args.get('run_id'):
                raise
            try:
                self._connection.reset()
            except AnsibleError:
                pass
            return self._execute_module(module_args=args, task_vars=task_vars, wrap_async=wrap_async)

    def run(self, tmp=None, task_vars=None):
        self._supports_check_mode = True
        self._supports_async = True
        if self._task.check_mode and self._task.async_val:
            # A check sends nothing and ends at once: no background job, as
            # ansible.builtin.copy would have it, instead of Ansible's refusal.
            self._task.async_val = 0
            self._task.poll = 0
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
                result.update(self._run_module(args, task_vars, wrap_async))
                return result

            try:
                local = self._loader.get_real_file(self._find_needle('files', copy_from), decrypt=True)
            except AnsibleError:
                result.update(failed=True, msg='copy_from: %s is no readable file on the control machine (a relative '
                                               'path is looked for in the files folders of the role and the playbook)'
                                               % shown(copy_from))
                return result
            # Everything a register or qaldren-push would refuse is refused
            # here, before a byte goes to the shop PC.
            kind = args.get('kind') or 'app'
            src = args.get('src') or ''
            problem = None
            st = os.stat(local)
            if not stat.S_ISREG(st.st_mode):
                problem = 'copy_from: %s is no regular file (a folder, a FIFO or a device)' % shown(copy_from)
            else:
                problem = size_problem(kind, st.st_size)
                if problem:
                    problem = 'copy_from: %s: %s' % (shown(copy_from), problem)
            if not problem:
                # A src that ends with "/" is a folder; one that is a folder
                # on the shop PC only the module can tell, before the transfer.
                own = name_problem(kind, posixpath.basename(copy_from))
                if src.endswith('/'):
                    problem = own and 'src: %s' % own
                elif name_problem(kind, posixpath.basename(src)) and own:
                    problem = 'src: %s' % name_problem(kind, posixpath.basename(src))
                # Else a src whose name is refused may still be a folder, in
                # which the file would keep its good name: checked below once
                # the module has said where the file goes, before it is sent.
            if problem:
                result.update(failed=True, changed=False, msg=problem + '; nothing was sent')
                return result

            digest = hashlib.sha256()
            size = 0
            with open(local, 'rb') as f:
                for block in iter(lambda: f.read(1 << 20), b''):
                    digest.update(block)
                    size += len(block)
            args['_copy_sha256'] = digest.hexdigest()
            if self._task.check_mode:
                # Only the file's name, size and SHA-256 go over.
                args['_copy_size'] = size
                result.update(self._run_module(args, task_vars))
                return result

            # The first run uploads at once when src already holds the file.
            # Under async it only answers that, in the foreground. When the
            # file must go over, it also makes the folder for it, as
            # _make_tmp_path would (an SSH step fewer), unless become has the
            # module run as another account than the transfer.
            shell = self._connection._shell
            stage = not wrap_async and not self._play_context.become and shell.tmpdir is None
            first = self._run_module(dict(args, _copy_probe=wrap_async, _copy_stage=stage), task_vars)
            staging = first.pop('_copy_staging', None)
            if stage and staging and '-tmp-' in staging:
                shell.tmpdir = staging
                self._cleanup_remote_tmp = True
            if not first.get('needs_file') and (first.get('failed') or not wrap_async):
                result.update(first)
                return result

            if first.get('needs_file'):
                # Where the module put it: src, or inside src when that is a folder.
                dest = first.get('src') or src
                problem = name_problem(kind, posixpath.basename(dest))
                if problem:
                    result.update(failed=True, changed=False, msg='src: %s; nothing was sent' % problem)
                    return result
                args['src'] = dest
                if shell.tmpdir is None:
                    self._make_tmp_path()
                staged = shell.join_path(shell.tmpdir, posixpath.basename(dest) or 'source')
                self._transfer_file(local, staged)
                self._fixup_perms2((shell.tmpdir, staged), execute=False)
                args['_copy_staged'] = staged
            last = self._run_module(args, task_vars, wrap_async)
            if last.pop('_copy_staging_removed', False) and not wrap_async:
                shell.tmpdir = None
            result.update(last)
            return result
        finally:
            if local:
                self._loader.cleanup_tmp_file(local)
            if not wrap_async:
                self._remove_tmp_path(self._connection._shell.tmpdir)
