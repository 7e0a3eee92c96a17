# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later
"""The register_push module on its own, against a stand-in qaldren-push."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import hashlib
import json
import os
import signal
import subprocess
import sys
import time

from ansible_collections.qaldren.registers.tests.unit.plugins.stand_in import FILE_SHA, MODULE, ROOT, StandIn, reg, summary


class RegisterPush(StandIn):

    def test_bad_arguments(self):
        cases = [
            ({'registers': '1,,2'}, 'no list of registers'),
            ({'registers': '1-32 --force'}, 'no list of registers'),
            ({'registers': '1\n'}, 'no list of registers'),
            ({'registers': ['1', '2-x']}, 'no list of registers'),
            ({'registers': '123'}, 'no list of registers'),
            ({'max_failed': -1}, 'max_failed must be from 0 to 32, not -1'),
            ({'max_failed': 33}, 'max_failed must be from 0 to 32, not 33'),
            ({'kind': 'firmware'}, 'value of kind must be one of'),
            ({'src': '/nonexistent/qaldren'}, 'is no file'),
            ({'src': None}, 'missing required arguments: src'),
            ({'copy_sha256': 'ab' * 32}, 'Unsupported parameters'),
            ({'copy_staged': '/etc/passwd'}, 'Unsupported parameters'),
        ]
        for extra, message in cases:
            with self.subTest(args=extra):
                args = dict({'src': self.file}, **extra)
                if args['src'] is None:
                    del args['src']
                r = self.run_module(args, [summary({'OK': 1}, 0)])
                self.assertTrue(r.get('failed'), r)
                self.assertIn(message, r['msg'])
                self.assertFalse(r.get('changed'))
                self.assertEqual(self.uploads(), [], 'qaldren-push was asked to upload')

    def test_ranges_left_to_qaldren_push(self):
        # qaldren-push checks the numbers itself and refuses with 2 before it sends anything.
        cases = [
            ({'registers': '0-3'}, ['--registers', '0-3']),
            ({'registers': '5-2'}, ['--registers', '5-2']),
            ({'jobs': 33}, ['--jobs', '33']),
            ({'retries': -1}, ['--retries', '-1']),
            ({'connect_timeout': 0}, ['--connect-timeout', '0.0']),
        ]
        for extra, given in cases:
            with self.subTest(args=extra):
                r = self.run_module(dict({'src': self.file}, **extra), [], 2, err='qaldren-push: out of range')
                self.assertTrue(r.get('failed'), r)
                self.assertIn('refused the task, nothing was sent: qaldren-push: out of range', r['msg'])
                self.assertFalse(r['changed'])
                call = self.uploads()[-1]
                self.assertEqual(call[call.index(given[0]):call.index(given[0]) + 2], given)

    def test_hangup_of_the_session(self):
        # An SSH session that drops hangs up the module's process group; qaldren-push, in a session of its
        # own, goes on to its end (and its record).
        go, done = os.path.join(self.dir, 'go'), os.path.join(self.dir, 'done')
        with open(os.path.join(self.dir, 'out'), 'w') as f:
            f.write(reg(1, 'OK') + '\n' + summary({'OK': 1}, 0) + '\n')
        argfile = os.path.join(self.dir, 'args.json')
        with open(argfile, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': {'src': self.file}}, f)
        env = {'PATH': self.bin, 'FAKE_LOG': self.log, 'FAKE_OUT': os.path.join(self.dir, 'out'), 'FAKE_RC': '0',
               'FAKE_WAIT': go, 'FAKE_DONE': done, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT, **self.not_installed}
        module = subprocess.Popen([sys.executable, MODULE, argfile], env=env, start_new_session=True,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + 30
            while not self.uploads() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.uploads(), 'qaldren-push was not started')
            os.killpg(module.pid, signal.SIGHUP)
            self.assertEqual(module.wait(timeout=30), -signal.SIGHUP)
        finally:
            if module.poll() is None:
                module.kill()
                module.wait()
            open(go, 'w').close()
        deadline = time.monotonic() + 30
        while not os.path.exists(done) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(done), 'qaldren-push was stopped with the module')

    def test_second_try_reports_the_first(self):
        # With run_id, the try after a dropped session waits for the run the first try started and reports
        # it, change included; qaldren-push runs once.
        go, done = os.path.join(self.dir, 'go'), os.path.join(self.dir, 'done')
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(reg(1, 'OK') + '\n' + reg(2, 'FAIL') + '\n' + summary({'OK': 1, 'FAIL': 1}, 1) + '\n')
        record = os.path.join(self.dir, 'state', 'record.jsonl')
        args = {'src': self.file, 'run_id': '20261215T010000.000001Z', 'record': record, 'max_failed': 1}
        argfile = os.path.join(self.dir, 'args.json')
        with open(argfile, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': args}, f)
        env = {'PATH': self.bin, 'FAKE_LOG': self.log, 'FAKE_OUT': out, 'FAKE_RC': '1', 'FAKE_WAIT': go,
               'FAKE_DONE': done, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT, **self.not_installed}
        first = subprocess.Popen([sys.executable, MODULE, argfile], env=env, start_new_session=True,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        second = None
        try:
            deadline = time.monotonic() + 30
            while not self.uploads() and time.monotonic() < deadline:
                time.sleep(0.05)
            self.assertTrue(self.uploads(), 'qaldren-push was not started')
            os.killpg(first.pid, signal.SIGHUP)
            self.assertEqual(first.wait(timeout=30), -signal.SIGHUP)
            second = subprocess.Popen([sys.executable, MODULE, argfile], env=env, stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True)
            open(go, 'w').close()
            stdout, stderr = second.communicate(timeout=60)
        finally:
            for p in (first, second):
                if p and p.poll() is None:
                    p.kill()
                    p.wait()
            open(go, 'w').close()
        r = json.loads(stdout)
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['earlier_try'])
        self.assertTrue(r['changed'])
        self.assertEqual(r['failed_registers'], [2])
        self.assertEqual(len(self.uploads()), 1)
        # A third try, the run long over, reports it too; another run_id runs qaldren-push again.
        r = self.run_module(args, [summary({'ALREADY CURRENT': 2}, 0)])
        self.assertTrue(r['earlier_try'] and r['changed'], r)
        self.assertEqual(len(self.uploads()), 1)
        r = self.run_module(dict(args, run_id='another'), [reg(1, 'ALREADY CURRENT', bytes_=0), summary({'ALREADY CURRENT': 1}, 0)])
        self.assertFalse(r['earlier_try'] or r['changed'], r)
        self.assertEqual(len(self.uploads()), 2)
        # Check mode keeps nothing on the shop PC.
        kept = sorted(os.listdir(os.path.join(self.dir, 'state', 'ansible-runs')))
        self.run_module(dict(args, run_id='a check'), [summary({'ALREADY CURRENT': 1}, 0)], check=True)
        self.assertEqual(sorted(os.listdir(os.path.join(self.dir, 'state', 'ansible-runs'))), kept)

    def test_missing_or_old_qaldren_push(self):
        r = self.run_module({'src': self.file}, path=os.path.join(self.dir, 'empty'))
        self.assertTrue(r.get('failed'))
        self.assertIn('qaldren-push is not installed', r['msg'])
        r = self.run_module({'src': self.file}, env={'FAKE_NO_VERSION': '1'})
        self.assertTrue(r.get('failed'))
        self.assertIn('does not tell its version', r['msg'])
        self.assertEqual(self.uploads(), [])
        done = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        for version, good in (('0.9', False), ('1.0.0', False), ('1.0', False), ('0.10.0.1', False), ('1.0.0.1', False),
                              ('1.0.0.2 (build 7)', True), ('1.0.0.10', True), ('1.1', True), ('2', True)):
            with self.subTest(version=version):
                open(self.log, 'w').close()
                r = self.run_module({'src': self.file}, done, env={'FAKE_VERSION': version})
                self.assertEqual(bool(r.get('failed')), not good, r)
                self.assertEqual(self.uploads() != [], good)
                if not good:
                    self.assertIn('qaldren-push %s on this shop PC is older than the 1.0.0.2 this module needs'
                                  % version, r['msg'])

    def test_output(self):
        ok, current = reg(1, 'OK'), reg(2, 'ALREADY CURRENT', bytes_=0)
        record_err = 'qaldren-push: could not write every line of the record /x/record.jsonl: No space left on device'
        cases = [
            # name, args, lines, rc, check mode, failed, changed, failed registers, message[, stderr]
            ('all written', {}, [ok, reg(2, 'OK'), summary({'OK': 2}, 0)], 0, False, False, True, [], None),
            ('all current', {}, [current, summary({'ALREADY CURRENT': 1}, 0)], 0, False, False, False, [], None),
            ('two fail', {}, [ok, reg(7, 'FAIL'), reg(3, 'FAIL'), summary({'OK': 1, 'FAIL': 2}, 1)], 1, False,
             True, True, [3, 7], '2 of 3 registers did not take the file (max_failed is 0): #3 FAIL, #7 FAIL'),
            ('two fail, two allowed', {'max_failed': 2},
             [ok, reg(7, 'FAIL'), reg(3, 'FAIL'), summary({'OK': 1, 'FAIL': 2}, 1)], 1, False, False, True, [3, 7], None),
            ('switched off, let off', {'unreachable_ok': True},
             [current, reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'ALREADY CURRENT': 1, 'NO CONNECTION': 1}, 1)],
             1, False, False, False, [], None),
            ('switched off, counted', {},
             [current, reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'ALREADY CURRENT': 1, 'NO CONNECTION': 1}, 1)],
             1, False, True, False, [5], '#5 NO CONNECTION'),
            ('no route, let off', {'unreachable_ok': True},
             [current, reg(5, 'NO CONNECTION', 'EHOSTUNREACH', 0, 'connect-failed'),
              summary({'ALREADY CURRENT': 1, 'NO CONNECTION': 1}, 1)], 1, False, False, False, [], None),
            ('no answer to the connection, let off', {'unreachable_ok': True},
             [current, reg(5, 'NO CONNECTION', 'ETIMEDOUT', 0, 'connect-failed'), reg(6, 'NO CONNECTION', None, 0,
              'connect-timed-out'), summary({'ALREADY CURRENT': 1, 'NO CONNECTION': 2}, 1)], 1, False, False, False, [], None),
            ('lost after connecting is no switched-off register', {'unreachable_ok': True},
             [current, reg(5, 'NO CONNECTION', 'ETIMEDOUT', 0, 'lost-before-ask'),
              summary({'ALREADY CURRENT': 1, 'NO CONNECTION': 1}, 1)], 1, False, True, False, [5], '#5 NO CONNECTION'),
            ('all switched off', {'unreachable_ok': True, 'max_failed': 32},
             [reg(4, 'NO CONNECTION', 'EHOSTUNREACH', 0), reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0),
              summary({'NO CONNECTION': 2}, 1)], 1, False, True, False, [],
             'no register took the file and none already had it: #4 NO CONNECTION (EHOSTUNREACH), '
             '#5 NO CONNECTION (ECONNREFUSED)'),
            ('none took it, a time-out named', {'unreachable_ok': True},
             [reg(6, 'NO CONNECTION', None, 0, 'connect-timed-out'), summary({'NO CONNECTION': 1}, 1)], 1, False, True,
             False, [], 'no register took the file and none already had it: #6 NO CONNECTION (time-out)'),
            # What qaldren-push says it sent is compared with the SHA-256 checked.
            ('another file sent', {}, [ok, summary({'OK': 1}, 0, 'cd' * 32)], 0, False, True, True, [],
             'qaldren-push sent a file with SHA-256 %s, not the %s checked' % ('cd' * 32, FILE_SHA)),
            # Its words name this module's options, not its own flags.
            ('options named', {}, [], 2, False, True, False, [],
             'nothing was sent: qaldren-push: bad value "33" for jobs: a whole number from 1 to 32',
             'qaldren-push: bad value "33" for --jobs: a whole number from 1 to 32\n(see qaldren-push --help)'),
            ('no register at all', {}, [summary({}, 0)], 0, False, True, False, [], 'had no register'),
            ('flashing counts as written', {'max_failed': 1},
             [ok, reg(4, 'VERDICT UNKNOWN'), summary({'OK': 1, 'VERDICT UNKNOWN': 1}, 1)], 1, False, False, True, [4], None),
            ('killed midway', {}, [ok], 'kill', False, True, True, [], 'stopped by signal 9'),
            ('terminated', {}, [ok, summary({'OK': 1, 'INTERRUPTED': 1}, 143)], 143, False, True, True, [], 'stopped by SIGTERM'),
            ('garbage', {}, [ok, 'Segmentation fault'], 1, False, True, True, [], 'line 2 of its output is not JSON'),
            ('not a register', {}, ['{"type":"progress"}'], 1, False, True, False, [], 'neither a register nor the summary'),
            ('no summary', {}, [ok], 0, False, True, True, [], 'without its summary'),
            ('usage', {}, [], 2, False, True, False, [], 'refused the task, nothing was sent: bad file name'),
            # Every register fine, yet the record lacks the run: the next --skip-current would send it all again.
            ('record not written', {}, [ok, current, summary({'OK': 1, 'ALREADY CURRENT': 1}, 1)], 1, False, True,
             True, [], 'but qaldren-push ended with 1: ' + record_err, record_err),
            ('check: would write', {}, [reg(1, 'ACCEPTS', bytes_=0), current, summary({'ACCEPTS': 1, 'ALREADY CURRENT': 1}, 0)],
             0, True, False, True, [], None),
            ('check: nothing to do', {}, [current, summary({'ALREADY CURRENT': 1}, 0)], 0, True, False, False, [], None),
            ('check: off register', {}, [reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'NO CONNECTION': 1}, 1)],
             1, True, True, False, [5], 'no register would take the file'),
        ]
        for name, extra, lines, rc, check, failed, changed, failed_regs, message, *err in cases:
            with self.subTest(case=name):
                r = self.run_module(dict({'src': self.file}, **extra), lines, rc, err=(err or ['bad file name'])[0],
                                    check=check)
                self.assertEqual(bool(r.get('failed')), failed, r)
                self.assertEqual(r['changed'], changed, r)
                self.assertEqual(r['failed_registers'], failed_regs, r)
                if message:
                    self.assertIn(message, r['msg'])
                if failed and changed:
                    # What was written is still told.
                    self.assertTrue(r['registers'], r)
                if not failed:
                    self.assertEqual(r['file_sha256'], FILE_SHA)
                    self.assertEqual(r['qaldren_push_version'], '1.0.0.2')
                    self.assertEqual(sum(r['summary'].values()), len(r['registers']))
                call = self.uploads()[-1]
                self.assertEqual('--dry-run' in call, check)
        r = self.run_module({'src': self.file, 'unreachable_ok': True},
                            [reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'NO CONNECTION': 1}, 1)], 1)
        self.assertEqual(r['switched_off_registers'], [5])
        self.assertEqual(r['registers'][0], {'register': 5, 'address': '192.168.0.15', 'result': 'NO CONNECTION',
                                             'reason': 'the register said so', 'reason_code': '', 'bytes': 0,
                                             'seconds': 0.6, 'error': 'ECONNREFUSED'})

    def test_may_be_flashing(self):
        # The whole file went without a verdict, now or (NOT STARTED, may-be-flashing) in an earlier run.
        ok = reg(1, 'OK')
        cases = [
            # name, lines, changed, flashing
            ('verdict unknown', [reg(4, 'VERDICT UNKNOWN')], True, [4]),
            ('no verdict after the whole file', [reg(4, 'NO VERDICT', code='no-verdict-in-time')], True, [4]),
            ('interrupted after the whole file', [reg(4, 'INTERRUPTED', code='stopped-after-file')], True, [4]),
            ('interrupted midway', [reg(4, 'INTERRUPTED', bytes_=100, code='stopped-before-file')], False, []),
            ('no verdict before the file', [reg(4, 'NO VERDICT', bytes_=0, code='no-ask')], False, []),
            ('by the record', [reg(4, 'NOT STARTED', bytes_=0, code='may-be-flashing')], False, [4]),
            ('one first', [reg(4, 'NOT STARTED', bytes_=0, code='first-not-ok')], False, []),
        ]
        for name, lines, changed, flashing in cases:
            with self.subTest(case=name):
                r = self.run_module({'src': self.file, 'max_failed': 1, 'unreachable_ok': True},
                                    [ok] + lines + [summary({'OK': 1, 'X': 1}, 1)], 1)
                self.assertFalse(r.get('failed'), r)
                self.assertEqual(r['flashing_registers'], flashing)
                self.assertEqual(r['failed_registers'], [4])
                self.assertEqual(r['changed'], True)
                r = self.run_module({'src': self.file}, lines + [summary({'X': 1}, 1)], 1)
                self.assertTrue(r.get('failed'))
                self.assertEqual(r['changed'], changed)
                self.assertEqual(r['flashing_registers'], flashing)
                self.assertNotIn('--include-unknown', self.uploads()[-1])
        self.run_module({'src': self.file, 'include_unknown': True}, [ok, summary({'OK': 1}, 0)])
        self.assertIn('--include-unknown', self.uploads()[-1])

    def test_diff(self):
        # Per register written (or that would be), its record's SHA-256 before and after.
        record = os.path.join(self.dir, 'record.jsonl')
        old, new = 'cd' * 32, 'ab' * 32
        with open(record, 'w') as f:
            f.write(json.dumps({'type': 'run', 'kind': 'app', 'sha256': old}) + '\n')
            f.write(json.dumps({'type': 'result', 'register': 1, 'kind': 'app', 'sha256': old, 'result': 'OK'}) + '\n')
            f.write(json.dumps({'type': 'result', 'register': 2, 'kind': 'picture', 'sha256': old, 'result': 'OK'}) + '\n')
        appended = os.path.join(self.dir, 'appended')
        with open(appended, 'w') as f:
            for n in (1, 2):
                f.write(json.dumps({'type': 'result', 'register': n, 'kind': 'app', 'sha256': new, 'result': 'OK'}) + '\n')
        lines = [reg(1, 'OK'), reg(2, 'OK'), reg(3, 'ALREADY CURRENT', bytes_=0), summary({'OK': 2, 'ALREADY CURRENT': 1}, 0)]
        env = {'FAKE_APPEND': appended, 'FAKE_RECORD': record}
        r = self.run_module({'src': self.file, 'record': record}, lines, diff=True, env=env)
        self.assertEqual(r['diff']['before'], 'register 1: %s (OK)\nregister 2: none\n' % old)
        self.assertEqual(r['diff']['after'], 'register 1: %s (OK)\nregister 2: %s (OK)\n' % (new, new))
        r = self.run_module({'src': self.file, 'record': record},
                            [reg(1, 'ACCEPTS', bytes_=0), reg(3, 'ALREADY CURRENT', bytes_=0),
                             summary({'ACCEPTS': 1, 'ALREADY CURRENT': 1}, 0)], diff=True, check=True)
        self.assertEqual(r['diff']['before'], 'register 1: %s (OK)\n' % new)
        self.assertEqual(r['diff']['after'], 'register 1: %s (would be written)\n' % FILE_SHA)
        r = self.run_module({'src': self.file, 'record': record}, lines, diff=False)
        self.assertNotIn('diff', r)

    def test_copy_from_the_control_machine(self):
        # The action passes the file's SHA-256, and where it staged the file
        # once the module asked for it.
        current = [reg(1, 'ALREADY CURRENT', bytes_=0), summary({'ALREADY CURRENT': 1}, 0)]
        with open(self.file, 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        dest = os.path.join(self.dir, 'incoming', 'new', 'qaldren')
        # As ActionBase._make_tmp_path names the task's folder.
        staged = os.path.join(self.dir, 'ansible-tmp-1765760000.25-4242-1234', 'qaldren')
        os.mkdir(os.path.dirname(staged))
        cases = [
            # name, src, staged content or None, needs the file, copied
            ('missing', dest, None, True, False),
            ('differs', os.path.join(self.dir, 'other', 'qaldren'), None, True, False),
            ('same', self.file, None, False, False),
            ('staged', dest, b'\x00' * 1000, False, True),
        ]
        os.mkdir(os.path.join(self.dir, 'other'))
        with open(os.path.join(self.dir, 'other', 'qaldren'), 'wb') as f:
            f.write(b'\x01' * 1000)
        for name, src, content, needs, copied in cases:
            with self.subTest(case=name):
                open(self.log, 'w').close()
                args = {'src': src, 'copy_from': '/srv/release/qaldren', '_copy_sha256': digest}
                if content is not None:
                    with open(staged, 'wb') as f:
                        f.write(content)
                    args['_copy_staged'] = staged
                r = self.run_module(args, current)
                self.assertFalse(r.get('failed'), r)
                self.assertEqual(bool(r.get('needs_file')), needs, r)
                self.assertEqual(r['file_copied'], copied, r)
                self.assertEqual(r['changed'], copied, r)
                self.assertEqual(self.uploads() == [], needs, 'qaldren-push ran before the file was there')
        self.assertFalse(os.path.exists(staged))
        # A second try after a dropped session: the first put the staged file in place.
        r = self.run_module({'src': dest, 'copy_from': '/srv/release/qaldren', '_copy_sha256': digest,
                             '_copy_staged': staged}, current)
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['file_copied'])
        self.assertEqual(self.uploads()[-1][:2], ['app', dest])
        self.assertEqual(os.stat(dest).st_mode & 0o7777, 0o640)
        self.assertEqual(os.stat(os.path.dirname(dest)).st_mode & 0o7777, 0o750)
        open(self.log, 'w').close()
        r = self.run_module({'src': self.file, 'copy_from': '/srv/release/qaldren'}, current)
        self.assertTrue(r.get('failed'))
        self.assertIn('copy_from is handled on the control machine', r['msg'])
        self.assertEqual(self.uploads(), [])

        # The transferred file is checked before it replaces src.
        with open(staged, 'wb') as f:
            f.write(b'\x00' * 5000)
        with open(dest, 'rb') as f:
            kept = f.read()
        r = self.run_module({'src': dest, 'copy_from': '/srv/release/qaldren', '_copy_sha256': 'ee' * 32,
                             '_copy_staged': staged}, current)
        self.assertTrue(r.get('failed'), r)
        self.assertIn('has SHA-256 %s, not %s' % (hashlib.sha256(b'\x00' * 5000).hexdigest(), 'ee' * 32), r['msg'])
        self.assertIn('was left as it was', r['msg'])
        self.assertFalse(r['changed'])
        self.assertFalse(os.path.exists(staged))
        with open(dest, 'rb') as f:
            self.assertEqual(f.read(), kept)
        self.assertEqual(self.uploads(), [])

        # Run by hand, the module acts on no file outside Ansible's temporary folder for the task.
        for outside in (os.path.join(self.dir, 'victim'), os.path.join(self.dir, 'tmp-folder', 'qaldren')):
            with self.subTest(staged=outside):
                os.makedirs(os.path.dirname(outside), exist_ok=True)
                with open(outside, 'wb') as f:
                    f.write(b'\x02' * 1000)
                r = self.run_module({'src': dest, 'copy_from': '/srv/release/qaldren', '_copy_sha256': digest,
                                     '_copy_staged': outside}, current)
                self.assertTrue(r.get('failed'), r)
                self.assertIn('was not used: it is not in a temporary folder of Ansible', r['msg'])
                with open(outside, 'rb') as f:
                    self.assertEqual(f.read(), b'\x02' * 1000)
        self.assertEqual(self.uploads(), [])

        # Check mode: nothing went over; the dry run takes the name, size and SHA-256; src is not made.
        fresh = os.path.join(self.dir, 'not-yet', 'qaldren')
        r = self.run_module({'src': fresh, 'copy_from': '/srv/release/qaldren', '_copy_sha256': digest,
                             '_copy_size': 1000}, current, check=True)
        self.assertFalse(r.get('failed'), r)
        self.assertTrue(r['file_copied'])
        self.assertTrue(r['changed'])
        self.assertEqual(self.uploads()[-1][:5], ['app', fresh, '--json', '--sha256', digest])
        self.assertEqual(self.uploads()[-1][5:7], ['--size', '1000'])
        self.assertIn('--dry-run', self.uploads()[-1])
        self.assertFalse(os.path.exists(os.path.dirname(fresh)))

    def test_command_line(self):
        done = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.run_module({'src': 'qaldren', 'registers': '3, 5, 9 - 12', 'jobs': 4, 'retries': 0,
                             'one_first': True, 'record': 'rec.jsonl'}, done)
        finally:
            os.chdir(cwd)
        # Without registers, the shop file on the shop PC decides.
        self.run_module({'src': self.file, 'kind': 'picture', 'force': True}, done)
        self.run_module({'src': self.file, 'registers': [1, '3-5', '7,9'], 'connect_timeout': 2.5,
                         'stall_timeout': 30, 'verdict_timeout': 600.125}, done)
        first, second, third = self.uploads()
        sha = ['--sha256', FILE_SHA]
        self.assertEqual(first, ['app', self.file, '--json'] + sha + [
            '--registers', '3,5,9-12', '--skip-current', '--jobs', '4', '--retries', '0', '--one-first',
            '--log', os.path.join(self.dir, 'rec.jsonl')])
        # force sends current registers only: the record still holds back those that may be flashing.
        self.assertEqual(second, ['picture', self.file, '--json'] + sha + ['--skip-current', '--force'])
        self.assertEqual(third, ['app', self.file, '--json'] + sha + [
            '--registers', '1,3-5,7,9', '--skip-current',
            '--connect-timeout', '2.5', '--stall-timeout', '30.0', '--verdict-timeout', '600.125'])
