# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers. All rights reserved.

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib

from ansible.errors import AnsibleError
from ansible.module_utils.common.text.converters import to_text
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):
    """Runs register_push; with copy_from, first puts that file of the control
    machine at src on the shop PC. The module itself tells whether src already
    holds it, so a shop that has the file costs one module run, not a stat, a
    copy and a push."""

    TRANSFERS_FILES = False  # a temporary folder is made only when the file must go over
    _supports_check_mode = True

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        del tmp
        args = dict(self._task.args)
        copy_from = args.get('copy_from')
        if not copy_from:
            result.update(self._execute_module(module_args=args, task_vars=task_vars))
            return result

        try:
            local = self._loader.get_real_file(self._find_needle('files', copy_from), decrypt=True)
        except AnsibleError as e:
            result.update(failed=True, msg='copy_from: %s' % to_text(e))
            return result
        try:
            digest = hashlib.sha256()
            with open(local, 'rb') as f:
                for block in iter(lambda: f.read(1 << 20), b''):
                    digest.update(block)
            args['copy_sha256'] = digest.hexdigest()

            first = self._execute_module(module_args=args, task_vars=task_vars)
            if not first.get('needs_file'):
                result.update(first)
                return result

            # Also in check mode: the dry run needs the very file to tell which
            # registers already have it. The module moves it into place.
            if self._connection._shell.tmpdir is None:
                self._make_tmp_path()
            staged = self._connection._shell.join_path(self._connection._shell.tmpdir, 'source')
            self._transfer_file(local, staged)
            self._fixup_perms2((self._connection._shell.tmpdir, staged), execute=False)
            args['copy_staged'] = staged
            result.update(self._execute_module(module_args=args, task_vars=task_vars))
            return result
        finally:
            self._loader.cleanup_tmp_file(local)
            self._remove_tmp_path(self._connection._shell.tmpdir)
