# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""The chain playbook on this machine as every shop PC (local connection),
against a stand-in qaldren-push."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import json
import os
import shutil
import subprocess
import unittest

from ansible_collections.qaldren.registers.tests.unit.plugins.stand_in import ROOT, StandIn, reg, summary


@unittest.skipUnless(shutil.which('ansible-playbook', path='/usr/bin'), 'ansible-core is not installed')
class Rollout(StandIn):

    def test_variables_checked_once_per_batch(self):
        # The pilot's variables are fine; in the batch after it, two shops share a kind no register
        # takes and a third has a max_failed that is no number. The batch stops before any upload.
        shop = {'ansible_connection': 'local', 'ansible_python_interpreter': '/usr/bin/python3'}
        inventory = {'all': {
            'vars': {'qaldren_file': self.file, 'qaldren_dest_dir': os.path.join(self.dir, 'incoming'),
                     'qaldren_report': os.path.join(self.dir, 'report.jsonl')},
            'children': {
                'pilot': {'hosts': {'p1': shop}},
                'shops': {'hosts': {'s2': dict(shop, qaldren_kind='firmware'), 's3': dict(shop, qaldren_max_failed='two'),
                                    's4': dict(shop, qaldren_kind='firmware'), 's5': shop}}}}}
        with open(os.path.join(self.dir, 'inventory.json'), 'w') as f:
            json.dump(inventory, f)
        with open(os.path.join(self.dir, 'out'), 'w') as f:
            f.write(reg(1, 'OK') + '\n' + summary({'OK': 1}, 0) + '\n')
        home = os.path.join(self.dir, 'ansible')
        env = {'PATH': self.bin + ':/usr/bin:/bin', 'HOME': self.dir, 'LANG': 'C.UTF-8', 'FAKE_LOG': self.log,
               'FAKE_OUT': os.path.join(self.dir, 'out'), 'FAKE_RC': '0', 'ANSIBLE_COLLECTIONS_PATH': ROOT,
               'ANSIBLE_HOME': home, 'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'),
               'ANSIBLE_REMOTE_TEMP': os.path.join(self.dir, 'remote-tmp'), 'ANSIBLE_NOCOLOR': '1',
               'ANSIBLE_LOCALHOST_WARNING': '0', 'ANSIBLE_RETRY_FILES_ENABLED': '0', **self.not_installed}
        p = subprocess.run(['/usr/bin/ansible-playbook', '-i', os.path.join(self.dir, 'inventory.json'),
                            'qaldren.registers.rollout', '-e', '{"qaldren_serial": ["100%"]}'],
                           cwd=self.dir, env=env, capture_output=True, text=True, timeout=300, check=False)
        self.assertNotEqual(p.returncode, 0, p.stdout)
        failed = p.stdout[p.stdout.index('TASK [qaldren.registers.shop_rollout : Stop the batch'):]
        self.assertIn('value of qaldren_kind must be one of: app, picture, got: firmware found in s2, s4', failed)
        self.assertIn("argument 'qaldren_max_failed' is of type", failed)
        self.assertIn("found in 's3'", failed)
        # Only what is wrong: not the options of every shop.
        self.assertNotIn('argument_spec_data', p.stdout)
        # Once for the batch, not once per shop as for the entry point main.
        self.assertNotIn("Validating arguments against arg spec 'main'", p.stdout)
        self.assertEqual(len(self.uploads()), 1, 'only the pilot was uploaded to')
        with open(os.path.join(self.dir, 'report.jsonl')) as f:
            self.assertFalse(json.loads(f.readline())['finished'])
