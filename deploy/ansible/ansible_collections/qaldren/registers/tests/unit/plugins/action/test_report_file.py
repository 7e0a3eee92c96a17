# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""The report_file action, run by the ansible command on this machine."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import subprocess
import tempfile
import unittest

from ansible_collections.qaldren.registers.tests.unit.plugins.stand_in import ROOT


@unittest.skipUnless(shutil.which('ansible', path='/usr/bin'), 'ansible-core is not installed')
class ReportFile(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.dest = os.path.join(self.dir, 'report.jsonl')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def ansible(self, args, *options):
        home = os.path.join(self.dir, 'ansible')
        env = {'PATH': '/usr/bin:/bin', 'HOME': self.dir, 'LANG': 'C.UTF-8', 'ANSIBLE_COLLECTIONS_PATH': ROOT,
               'ANSIBLE_HOME': home, 'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'), 'ANSIBLE_NOCOLOR': '1',
               'ANSIBLE_LOCALHOST_WARNING': '0'}
        p = subprocess.run(['/usr/bin/ansible', 'localhost', '-c', 'local', '-m', 'qaldren.registers.report_file',
                            '-a', json.dumps(args)] + list(options), env=env, capture_output=True, text=True,
                           timeout=120, check=False)
        head = p.stdout.rfind('localhost | ')
        try:
            r = json.loads(p.stdout[p.stdout.index('=> ', head) + 3:])
        except ValueError:
            self.fail('ansible printed no result: %s %s' % (p.stdout, p.stderr))
        r['failed'] = p.stdout[head:].startswith('localhost | FAILED')
        return r

    def content(self):
        with open(self.dest) as f:
            return f.read()

    def test_writes_the_whole_file(self):
        with open(self.dest, 'w') as f:
            f.write('the previous run\n' * 100)
        lines = [{'run': 'x', 'finished': False}, {'shop': 's\u00e9', 'register': 3, 'error': None}]
        r = self.ansible({'lines': lines, 'dest': self.dest}, '--check')
        self.assertTrue(r['changed'], r)
        self.assertEqual(self.content(), 'the previous run\n' * 100)
        r = self.ansible({'lines': lines, 'dest': self.dest})
        self.assertTrue(r['changed'], r)
        # As the to_json filter writes them.
        self.assertEqual(self.content(), '{"run": "x", "finished": false}\n{"shop": "s\\u00e9", "register": 3, "error": null}\n')
        self.assertEqual(os.stat(self.dest).st_mode & 0o7777, 0o644)
        r = self.ansible({'lines': lines, 'dest': self.dest})
        self.assertFalse(r['changed'], r)
        # No temporary file left beside it.
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n != 'ansible'), ['report.jsonl'])

    def test_folder_missing(self):
        r = self.ansible({'lines': ['x'], 'dest': os.path.join(self.dir, 'none', 'report.jsonl')})
        self.assertTrue(r['failed'], r)
        self.assertIn('cannot write in %s' % os.path.join(self.dir, 'none'), r['msg'])
