# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""What the module's and the action's tests share: a stand-in qaldren-push
that prints what each case gives it, and the module run as Ansible runs it on
a shop PC, a script of its own with its arguments in a file."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

# The folder holding ansible_collections/, wherever ansible-test or pytest runs this from.
COLLECTION = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..', '..'))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(COLLECTION)))
MODULE = os.path.join(COLLECTION, 'plugins', 'modules', 'register_push.py')

# Prints the case's output, then ends as the case says. Every call is logged.
FAKE = r'''#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$*" >> "$FAKE_LOG"
if [ "$1" = --version ]; then
    [ -n "${FAKE_NO_VERSION:-}" ] && { echo "qaldren-push: unknown option" >&2; exit 2; }
    echo "qaldren-push ${FAKE_VERSION:-1.0.0.2}"; exit 0
fi
if [ -n "${FAKE_WAIT:-}" ]; then
    while [ ! -e "$FAKE_WAIT" ]; do sleep 0.05; done
    echo done > "$FAKE_DONE"
fi
cat "$FAKE_OUT"
[ -n "${FAKE_APPEND:-}" ] && cat "$FAKE_APPEND" >> "$FAKE_RECORD"
[ -n "${FAKE_ERR:-}" ] && echo "$FAKE_ERR" >&2
[ "$FAKE_RC" = kill ] && kill -KILL $$
exit "$FAKE_RC"
'''


def reg(n, result, error=None, bytes_=20480, code=None):
    line = {'type': 'register', 'register': n, 'address': '192.168.0.%d' % (n + 10), 'result': result,
            'detail': 'the register said so', 'started': '2026-01-01T00:00:00Z', 'seconds': 0.6,
            'kind': 'app', 'verdict': None, 'size': 20480, 'bytes': bytes_, 'mb_s': 1.0, 'tries': 1}
    if error:
        line['error'] = error
    if code:
        line['reason'] = code
    return json.dumps(line)


# The stand-in's file, as every test makes it.
FILE_SHA = hashlib.sha256(b'\x00' * 1000).hexdigest()


def summary(results, code, sha=FILE_SHA):
    return json.dumps({'type': 'summary', 'command': 'app', 'registers': sum(results.values()),
                       'results': results, 'seconds': 1.0, 'exit': code, 'sha256': sha,
                       'version': '1.0.0.2'})


class StandIn(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.bin = os.path.join(self.dir, 'bin')
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, 'qaldren-push'), 'w') as f:
            f.write(FAKE)
        os.chmod(os.path.join(self.bin, 'qaldren-push'), 0o755)
        os.symlink(shutil.which('setsid', path='/usr/bin:/bin'), os.path.join(self.bin, 'setsid'))
        self.file = os.path.join(self.dir, 'qaldren')
        with open(self.file, 'wb') as f:
            f.write(b'\x00' * 1000)
        self.log = os.path.join(self.dir, 'calls')
        open(self.log, 'w').close()
        # Never this machine's record, even while the package test has installed one.
        self.not_installed = {'QALDREN_STATE_DIR': os.path.join(self.dir, 'not-installed')}

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_module(self, args, lines=(), rc=0, err='', check=False, path=None, env=None, diff=False):
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(''.join(line + '\n' for line in lines))
        argfile = os.path.join(self.dir, 'args.json')
        with open(argfile, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': dict(args, _ansible_check_mode=check, _ansible_diff=diff)}, f)
        environ = {'PATH': path if path is not None else self.bin, 'FAKE_LOG': self.log, 'FAKE_OUT': out,
                   'FAKE_RC': str(rc), 'FAKE_ERR': err, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT}
        environ.update(self.not_installed)
        environ.update(env or {})
        p = subprocess.run([sys.executable, MODULE, argfile], env=environ, capture_output=True, text=True,
                           timeout=60, check=False)
        try:
            return json.loads(p.stdout)
        except ValueError:
            self.fail('the module printed no JSON: %s %s' % (p.stdout, p.stderr))

    def uploads(self):
        with open(self.log) as f:
            # Without the setsid that runs it in a session of its own.
            return [line.split() for line in f if not line.startswith('--version')]
