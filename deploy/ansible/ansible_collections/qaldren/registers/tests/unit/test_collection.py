# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""The collection's build and documentation, and where the role puts its report."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import os
import shutil
import subprocess
import tempfile
import unittest

COLLECTION = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(COLLECTION)))


@unittest.skipUnless(shutil.which('ansible-doc') and shutil.which('ansible-galaxy'), 'ansible-core is not installed')
class Collection(unittest.TestCase):
    def test_builds_installs_and_documents(self):
        with tempfile.TemporaryDirectory() as tmp:
            env = dict(os.environ, ANSIBLE_HOME=os.path.join(tmp, 'home'), ANSIBLE_LOCAL_TEMP=os.path.join(tmp, 'tmp'))
            subprocess.run(['ansible-galaxy', 'collection', 'build', COLLECTION, '--output-path', tmp],
                           env=env, check=True, capture_output=True)
            tarball = os.path.join(tmp, 'qaldren-registers-1.0.0.tar.gz')
            subprocess.run(['ansible-galaxy', 'collection', 'install', '--offline', tarball, '-p',
                            os.path.join(tmp, 'collections')], env=env, check=True, capture_output=True)
            env['ANSIBLE_COLLECTIONS_PATH'] = os.path.join(tmp, 'collections')
            doc = subprocess.run(['ansible-doc', 'qaldren.registers.register_push'], env=env,
                                 capture_output=True, text=True, check=False)
            self.assertEqual(doc.returncode, 0, doc.stderr)
            for text in ('max_failed', 'unreachable_ok', 'EXAMPLES', 'RETURN VALUES', 'failed_registers',
                         'qaldren_push_version'):
                self.assertIn(text, doc.stdout)
            role = subprocess.run(['ansible-doc', '-t', 'role', 'qaldren.registers.shop_rollout'], env=env,
                                  capture_output=True, text=True, check=False)
            self.assertEqual(role.returncode, 0, role.stderr)
            self.assertIn('qaldren_file', role.stdout)

    def test_report_beside_the_inventory(self):
        # A relative qaldren_report: in the inventory's folder, whatever the working folder and PWD.
        with tempfile.TemporaryDirectory() as tmp:
            for folder in ('inventory', 'playbook', 'elsewhere'):
                os.mkdir(os.path.join(tmp, folder))
            with open(os.path.join(tmp, 'inventory', 'inventory.yml'), 'w') as f:
                f.write('all:\n  hosts:\n    shop1: {ansible_connection: local}\n')
            with open(os.path.join(tmp, 'playbook', 'report.yml'), 'w') as f:
                f.write('- hosts: localhost\n  gather_facts: false\n  tasks:\n'
                        '    - ansible.builtin.include_role: {name: qaldren.registers.shop_rollout, tasks_from: report}\n')
            env = {'PATH': '/usr/bin:/bin', 'HOME': tmp, 'ANSIBLE_HOME': os.path.join(tmp, 'home'),
                   'ANSIBLE_LOCAL_TEMP': os.path.join(tmp, 'tmp'), 'ANSIBLE_COLLECTIONS_PATH': ROOT, 'LANG': 'C.UTF-8'}
            p = subprocess.run(['/usr/bin/ansible-playbook', '-i', os.path.join(tmp, 'inventory', 'inventory.yml'),
                                os.path.join(tmp, 'playbook', 'report.yml')], cwd=os.path.join(tmp, 'elsewhere'),
                               env=env, capture_output=True, text=True, timeout=120, check=False)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertTrue(os.path.isfile(os.path.join(tmp, 'inventory', 'qaldren-not-ok.jsonl')))
            self.assertEqual(os.listdir(os.path.join(tmp, 'elsewhere')), [])
