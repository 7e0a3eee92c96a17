#!/usr/bin/python3
"""The register_push module on its own, against a stand-in qaldren-push that
prints what each case gives it, and the collection's build and documentation.
usage: test_register_push.py COLLECTION_ROOT   (the folder holding ansible_collections/)
"""
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

try:
    import ansible  # noqa: F401
except ImportError:
    print('ansible-core is not installed; skipping')
    sys.exit(77)

ROOT = os.path.abspath(sys.argv.pop(1) if len(sys.argv) > 1 else
                       os.path.join(os.path.dirname(__file__), '..', '..', 'deploy', 'ansible'))
COLLECTION = os.path.join(ROOT, 'ansible_collections', 'qaldren', 'registers')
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
        environ.update(env or {})
        p = subprocess.run([sys.executable, MODULE, argfile], env=environ, capture_output=True, text=True,
                           timeout=60)
        try:
            return json.loads(p.stdout)
        except ValueError:
            self.fail('the module printed no JSON: %s %s' % (p.stdout, p.stderr))

    def uploads(self):
        with open(self.log) as f:
            # Without the setsid that runs it in a session of its own.
            return [line.split() for line in f if not line.startswith('--version')]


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
               'FAKE_WAIT': go, 'FAKE_DONE': done, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT}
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
               'FAKE_DONE': done, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT}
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
        self.assertEqual(first, ['app', self.file, '--json'] + sha + ['--registers',
                                 '3,5,9-12', '--skip-current', '--jobs', '4', '--retries', '0', '--one-first',
                                 '--log', os.path.join(self.dir, 'rec.jsonl')])
        # force sends current registers only: the record still holds back those that may be flashing.
        self.assertEqual(second, ['picture', self.file, '--json'] + sha + ['--skip-current', '--force'])
        self.assertEqual(third, ['app', self.file, '--json'] + sha + ['--registers', '1,3-5,7,9', '--skip-current',
                                 '--connect-timeout', '2.5', '--stall-timeout', '30.0', '--verdict-timeout', '600.125'])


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
                                 capture_output=True, text=True)
            self.assertEqual(doc.returncode, 0, doc.stderr)
            for text in ('max_failed', 'unreachable_ok', 'EXAMPLES', 'RETURN VALUES', 'failed_registers',
                         'qaldren_push_version'):
                self.assertIn(text, doc.stdout)
            role = subprocess.run(['ansible-doc', '-t', 'role', 'qaldren.registers.shop_rollout'], env=env,
                                  capture_output=True, text=True)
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
                               env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(p.returncode, 0, p.stdout + p.stderr)
            self.assertTrue(os.path.isfile(os.path.join(tmp, 'inventory', 'qaldren-not-ok.jsonl')))
            self.assertEqual(os.listdir(os.path.join(tmp, 'elsewhere')), [])


@unittest.skipUnless(shutil.which('ansible', path='/usr/bin'), 'ansible-core is not installed')
class Action(StandIn):
    """The module through its action, on this machine as the shop PC (local connection)."""

    def ansible(self, args, lines, *options):
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(''.join(line + '\n' for line in lines))
        home = os.path.join(self.dir, 'ansible')
        env = {'PATH': self.bin + ':/usr/bin:/bin', 'HOME': self.dir, 'LANG': 'C.UTF-8', 'FAKE_LOG': self.log,
               'FAKE_OUT': out, 'FAKE_RC': '0', 'ANSIBLE_COLLECTIONS_PATH': ROOT, 'ANSIBLE_HOME': home,
               'ANSIBLE_LOCAL_TEMP': os.path.join(home, 'tmp'), 'ANSIBLE_REMOTE_TEMP': os.path.join(self.dir, 'remote-tmp'),
               'ANSIBLE_ASYNC_DIR': os.path.join(self.dir, 'async'), 'ANSIBLE_LOCALHOST_WARNING': '0',
               'ANSIBLE_NOCOLOR': '1'}
        p = subprocess.run(['/usr/bin/ansible', 'localhost', '-c', 'local', '-e',
                            'ansible_python_interpreter=/usr/bin/python3', '-m', 'qaldren.registers.register_push',
                            '-a', json.dumps(args)] + list(options), env=env, capture_output=True, text=True, timeout=120)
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


if __name__ == '__main__':
    unittest.main(verbosity=1)
