# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""The register_push action with its module, run by the ansible command on this
machine as the shop PC (local connection), against a stand-in qaldren-push."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import json
import os
import shutil
import subprocess
import time
import unittest

from ansible_collections.qaldren.registers.tests.unit.plugins.stand_in import FILE_SHA, ROOT, StandIn, reg, summary


@unittest.skipUnless(shutil.which('ansible', path='/usr/bin'), 'ansible-core is not installed')
class Action(StandIn):
    """The module through its action, on this machine as the shop PC (local connection)."""

    def ansible(self, args, lines, *options, **more_env):
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(''.join(line + '\n' for line in lines))
        home = os.path.join(self.dir, 'ansible')
        env = {'PATH': self.bin + ':/usr/bin:/bin', 'HOME': self.dir, 'LANG': 'C.UTF-8', 'FAKE_LOG': self.log,
               'FAKE_OUT': out, 'FAKE_RC': '0', 'ANSIBLE_COLLECTIONS_PATH': ROOT, 'ANSIBLE_HOME': home,
               'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'), 'ANSIBLE_REMOTE_TEMP': os.path.join(self.dir, 'remote-tmp'),
               'ANSIBLE_ASYNC_DIR': os.path.join(self.dir, 'async'), 'ANSIBLE_LOCALHOST_WARNING': '0',
               'ANSIBLE_NOCOLOR': '1', **self.not_installed}
        env.update(more_env)
        p = subprocess.run(['/usr/bin/ansible', 'localhost', '-c', 'local', '-e',
                            'ansible_python_interpreter=/usr/bin/python3', '-m', 'qaldren.registers.register_push',
                            '-a', json.dumps(args)] + list(options), env=env, capture_output=True, text=True, timeout=120,
                           check=False)
        # The last "localhost | RESULT => {...}" (async polls print lines before it).
        head = p.stdout.rfind('localhost | ')
        try:
            r = json.loads(p.stdout[p.stdout.index('=> ', head) + 3:])
        except ValueError:
            self.fail('ansible printed no result: %s %s' % (p.stdout, p.stderr))
        r['failed'] = p.stdout[head:].startswith('localhost | FAILED')
        r['printed'] = p.stdout[:head]
        return r

    def tree(self):
        """Every file and folder of the shop PC that this test uses, with its contents."""
        found = {}
        for top, folders, files in os.walk(self.dir):
            for name in folders + files:
                path = os.path.join(top, name)
                if os.path.relpath(path, self.dir).split(os.sep)[0] in ('ansible', 'async', 'out', 'calls'):
                    continue  # the control machine's side, Ansible's own, and the stand-in's
                if os.path.isfile(path) and not os.path.islink(path):
                    with open(path, 'rb') as f:
                        found[path] = hashlib.sha256(f.read()).hexdigest()
                else:
                    found[path] = 'folder'
        return found

    def test_internal_options_refused(self):
        target = os.path.join(self.dir, 'victim')
        with open(target, 'w') as f:
            f.write('kept')
        for option in ('_copy_staged', 'copy_staged', '_copy_sha256', 'copy_sha256', '_copy_probe'):
            with self.subTest(option=option):
                r = self.ansible({'src': self.file, 'copy_from': self.file, option: target}, [], '--check')
                self.assertTrue(r.get('failed'), r)
                self.assertIn('%s: set by the action of this module only, never by a task' % option, r['msg'])
                with open(target) as f:
                    self.assertEqual(f.read(), 'kept')
        self.assertEqual(self.uploads(), [])

    def test_check_mode_changes_nothing(self):
        src = os.path.join(self.dir, 'incoming', 'qaldren')
        lines = [reg(1, 'ACCEPTS', bytes_=0), summary({'ACCEPTS': 1}, 0)]
        os.mkdir(os.path.join(self.dir, 'remote-tmp'))  # Ansible's own, there since its first visit
        before = self.tree()
        r = self.ansible({'src': src, 'copy_from': self.file}, lines, '--check', '--diff')
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['changed'])
        self.assertTrue(r['file_copied'])
        self.assertIn('-register 1: none\n+register 1: %s (would be written)' % FILE_SHA, r['printed'])
        self.assertEqual(self.tree(), before)
        # No file went over: the dry run had its name, size and SHA-256.
        call = self.uploads()[-1]
        self.assertEqual(call[:7], ['app', src, '--json', '--sha256', FILE_SHA, '--size', '1000'])
        self.assertIn('--dry-run', call)
        self.assertEqual(os.listdir(os.path.join(self.dir, 'remote-tmp')), [])
        # With async too: a check runs in the foreground.
        r = self.ansible({'src': src, 'copy_from': self.file}, lines, '--check', '-B', '60', '-P', '1')
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['file_copied'])
        self.assertEqual(self.tree(), before)

    def test_refused_before_the_transfer(self):
        # Whatever a register would refuse is refused on the control machine: nothing reaches the shop PC.
        os.mkdir(os.path.join(self.dir, 'remote-tmp'))
        incoming = os.path.join(self.dir, 'incoming')
        os.mkdir(incoming)
        before = self.tree()
        local = os.path.join(self.dir, 'ansible', 'release')
        os.makedirs(local)
        made = {}
        for name, content in (('qaldren.new', b'x'), (u'logo\U0001F600.bmp', b'x'),
                              (u'\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac\uc544\uc790\ucc28.b', b'x')):
            made[name] = os.path.join(local, name)
            with open(made[name], 'wb') as f:
                f.write(content)
        big = os.path.join(local, 'qaldren')
        with open(big, 'wb') as f:
            f.truncate(1 << 32)  # sparse
        cases = [
            ({'copy_from': made['qaldren.new'], 'src': incoming + '/'}, 'must be named exactly qaldren or QALDREN'),
            ({'copy_from': made[u'logo\U0001F600.bmp'], 'src': incoming + '/', 'kind': 'picture'},
             "cannot be written in the register's code page (949)"),
            ({'copy_from': made[u'\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac\uc544\uc790\ucc28.b'],
              'src': incoming + '/', 'kind': 'picture'}, "has 22 bytes in the register's code page (949)"),
            ({'copy_from': big, 'src': os.path.join(incoming, 'qaldren')}, '4 GiB or more'),
            ({'copy_from': local, 'src': os.path.join(incoming, 'qaldren')}, 'is no readable file'),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = self.ansible(args, [])
                self.assertTrue(r.get('failed'), r)
                self.assertFalse(r['changed'], r)
                self.assertIn(message, r['msg'])
                self.assertEqual(self.tree(), before)
        self.assertEqual(self.uploads(), [])
        # A src that is a folder on the shop PC: the file goes inside it, under its own name.
        lines = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        r = self.ansible({'src': incoming, 'copy_from': self.file}, lines)
        self.assertFalse(r.get('failed'), r)
        self.assertEqual(r['src'], os.path.join(incoming, 'qaldren'))
        with open(os.path.join(incoming, 'qaldren'), 'rb') as f:
            self.assertEqual(f.read(), b'\x00' * 1000)

    def test_steps_of_a_copy(self):
        # With pipelining, as the chain runs: a shop PC that lacks the file
        # costs the module, the transfer and the module again, with no
        # temporary folder left; one that has it, the module alone.
        src = os.path.join(self.dir, 'incoming', 'qaldren')
        lines = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        for copied, commands, transfers in ((True, 2, 1), (False, 1, 0)):
            with self.subTest(copied=copied):
                r = self.ansible({'src': src, 'copy_from': self.file}, lines, '-vvv', ANSIBLE_PIPELINING='True')
                self.assertFalse(r.get('failed'), r)
                self.assertEqual(r['file_copied'], copied)
                self.assertNotIn('_copy_staging', json.dumps(r))
                said = r['printed'].splitlines()
                self.assertEqual((sum(1 for line in said if '> EXEC ' in line), sum(1 for line in said if '> PUT ' in line)),
                                 (commands, transfers), r['printed'])
                self.assertEqual(os.listdir(os.path.join(self.dir, 'remote-tmp')), [])
        with open(src, 'rb') as f, open(self.file, 'rb') as g:
            self.assertEqual(f.read(), g.read())

    def test_copy_from_missing(self):
        r = self.ansible({'src': self.file, 'copy_from': os.path.join(self.dir, 'nothing')}, [])
        self.assertTrue(r.get('failed'), r)
        self.assertIn('is no readable file on the control machine', r['msg'])
        self.assertNotIn('remote_src', r['msg'])

    def test_async(self):
        src = os.path.join(self.dir, 'incoming', 'qaldren')
        lines = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        r = self.ansible({'src': src, 'copy_from': self.file}, lines, '-B', '60', '-P', '1')
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['changed'])
        self.assertTrue(r['file_copied'])
        self.assertEqual(r['registers'][0]['result'], 'OK')
        with open(src, 'rb') as f, open(self.file, 'rb') as g:
            self.assertEqual(f.read(), g.read())
        # async_wrapper removes its temporary folder, the file's too, once the job has ended.
        left = os.path.join(self.dir, 'remote-tmp')
        deadline = time.monotonic() + 30
        while os.listdir(left) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertEqual(os.listdir(left), [])
        # Once the shop PC has the file, the first run only asks, and the upload runs in the background.
        r = self.ansible({'src': src, 'copy_from': self.file}, lines, '-B', '60', '-P', '1')
        self.assertFalse(r.get('failed'), r)
        self.assertFalse(r['file_copied'])
        self.assertEqual(len(self.uploads()), 2)
