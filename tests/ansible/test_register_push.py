#!/usr/bin/python3
"""The register_push module on its own, against a stand-in qaldren-push that
prints what each case gives it, and the collection's build and documentation.
usage: test_register_push.py COLLECTION_ROOT   (the folder holding ansible_collections/)
"""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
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
    echo "qaldren-push 1.0.0.1"; exit 0
fi
cat "$FAKE_OUT"
[ -n "${FAKE_ERR:-}" ] && echo "$FAKE_ERR" >&2
[ "$FAKE_RC" = kill ] && kill -KILL $$
exit "$FAKE_RC"
'''


def reg(n, result, error=None, bytes_=20480):
    line = {'type': 'register', 'register': n, 'address': '192.168.0.%d' % (n + 10), 'result': result,
            'detail': 'the register said so', 'started': '2026-01-01T00:00:00Z', 'seconds': 0.6,
            'kind': 'app', 'verdict': None, 'size': 20480, 'bytes': bytes_, 'mb_s': 1.0, 'tries': 1}
    if error:
        line['error'] = error
    return json.dumps(line)


def summary(results, code):
    return json.dumps({'type': 'summary', 'command': 'app', 'registers': sum(results.values()),
                       'results': results, 'seconds': 1.0, 'exit': code, 'sha256': 'ab' * 32,
                       'version': '1.0.0.1'})


class RegisterPush(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.bin = os.path.join(self.dir, 'bin')
        os.mkdir(self.bin)
        with open(os.path.join(self.bin, 'qaldren-push'), 'w') as f:
            f.write(FAKE)
        os.chmod(os.path.join(self.bin, 'qaldren-push'), 0o755)
        self.file = os.path.join(self.dir, 'qaldren')
        with open(self.file, 'wb') as f:
            f.write(b'\x00' * 1000)
        self.log = os.path.join(self.dir, 'calls')
        open(self.log, 'w').close()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_module(self, args, lines=(), rc=0, err='', check=False, path=None, env=None):
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(''.join(line + '\n' for line in lines))
        argfile = os.path.join(self.dir, 'args.json')
        with open(argfile, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': dict(args, _ansible_check_mode=check)}, f)
        environ = {'PATH': path if path is not None else self.bin, 'FAKE_LOG': self.log, 'FAKE_OUT': out,
                   'FAKE_RC': str(rc), 'FAKE_ERR': err, 'LANG': 'C.UTF-8'}
        environ.update(env or {})
        p = subprocess.run([sys.executable, MODULE, argfile], env=environ, capture_output=True, text=True,
                           timeout=60)
        try:
            return json.loads(p.stdout)
        except ValueError:
            self.fail('the module printed no JSON: %s %s' % (p.stdout, p.stderr))

    def uploads(self):
        with open(self.log) as f:
            return [line.split() for line in f if not line.startswith('--version')]

    def test_bad_arguments(self):
        cases = [
            ({'registers': '0-3'}, 'outside 1 to 32'),
            ({'registers': '1-33'}, 'outside 1 to 32'),
            ({'registers': '5-2'}, 'runs backwards'),
            ({'registers': '1,,2'}, 'no list of registers'),
            ({'registers': '1-32 --force'}, 'no list of registers'),
            ({'jobs': 0}, 'jobs must be from 1 to 32'),
            ({'jobs': 33}, 'jobs must be from 1 to 32'),
            ({'retries': -1}, 'retries must be from 0 to 100'),
            ({'max_failed': -1}, 'max_failed must be 0 or more'),
            ({'kind': 'firmware'}, 'value of kind must be one of'),
            ({'src': '/nonexistent/qaldren'}, 'is no file'),
            ({'src': None}, 'missing required arguments: src'),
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

    def test_missing_or_old_qaldren_push(self):
        r = self.run_module({'src': self.file}, path=os.path.join(self.dir, 'empty'))
        self.assertTrue(r.get('failed'))
        self.assertIn('qaldren-push is not installed', r['msg'])
        r = self.run_module({'src': self.file}, env={'FAKE_NO_VERSION': '1'})
        self.assertTrue(r.get('failed'))
        self.assertIn('does not tell its version', r['msg'])
        self.assertEqual(self.uploads(), [])

    def test_output(self):
        ok, current = reg(1, 'OK'), reg(2, 'ALREADY CURRENT', bytes_=0)
        cases = [
            # name, args, lines, rc, check mode, failed, changed, failed registers, message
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
            ('silent is not off', {'unreachable_ok': True},
             [reg(5, 'NO CONNECTION', 'ETIMEDOUT', 0), summary({'NO CONNECTION': 1}, 1)], 1, False, True, False, [5], None),
            ('flashing counts as written', {'max_failed': 1},
             [reg(4, 'VERDICT UNKNOWN'), summary({'VERDICT UNKNOWN': 1}, 1)], 1, False, False, True, [4], None),
            ('killed midway', {}, [ok], 'kill', False, True, True, [], 'stopped by signal 9'),
            ('terminated', {}, [ok, summary({'OK': 1, 'INTERRUPTED': 1}, 143)], 143, False, True, True, [], 'stopped by SIGTERM'),
            ('garbage', {}, [ok, 'Segmentation fault'], 1, False, True, True, [], 'line 2 of its output is not JSON'),
            ('not a register', {}, ['{"type":"progress"}'], 1, False, True, False, [], 'neither a register nor the summary'),
            ('no summary', {}, [ok], 0, False, True, True, [], 'without its summary'),
            ('usage', {}, [], 2, False, True, False, [], 'refused the task, nothing was sent: bad file name'),
            ('check: would write', {}, [reg(1, 'ACCEPTS', bytes_=0), current, summary({'ACCEPTS': 1, 'ALREADY CURRENT': 1}, 0)],
             0, True, False, True, [], None),
            ('check: nothing to do', {}, [current, summary({'ALREADY CURRENT': 1}, 0)], 0, True, False, False, [], None),
            ('check: off register', {}, [reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'NO CONNECTION': 1}, 1)],
             1, True, True, False, [5], None),
        ]
        for name, extra, lines, rc, check, failed, changed, failed_regs, message in cases:
            with self.subTest(case=name):
                r = self.run_module(dict({'src': self.file}, **extra), lines, rc, err='bad file name', check=check)
                self.assertEqual(bool(r.get('failed')), failed, r)
                self.assertEqual(r['changed'], changed, r)
                self.assertEqual(r['failed_registers'], failed_regs, r)
                if message:
                    self.assertIn(message, r['msg'])
                if not failed:
                    self.assertEqual(r['file_sha256'], 'ab' * 32)
                    self.assertEqual(r['qaldren_push_version'], '1.0.0.1')
                    self.assertEqual(sum(r['summary'].values()), len(r['registers']))
                call = self.uploads()[-1]
                self.assertEqual('--dry-run' in call, check)
        r = self.run_module({'src': self.file, 'unreachable_ok': True},
                            [reg(5, 'NO CONNECTION', 'ECONNREFUSED', 0), summary({'NO CONNECTION': 1}, 1)], 1)
        self.assertEqual(r['switched_off_registers'], [5])
        self.assertEqual(r['registers'][0], {'register': 5, 'address': '192.168.0.15', 'result': 'NO CONNECTION',
                                             'reason': 'the register said so', 'bytes': 0, 'seconds': 0.6,
                                             'error': 'ECONNREFUSED'})

    def test_copy_from_the_control_machine(self):
        # The action passes the file's SHA-256, and where it staged the file
        # once the module asked for it.
        current = [reg(1, 'ALREADY CURRENT', bytes_=0), summary({'ALREADY CURRENT': 1}, 0)]
        with open(self.file, 'rb') as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        dest = os.path.join(self.dir, 'incoming', 'new', 'qaldren')
        staged = os.path.join(self.dir, 'staged')
        cases = [
            # name, src, staged content or None, needs the file, copied
            ('missing', dest, None, True, False),
            ('differs', os.path.join(self.dir, 'other'), None, True, False),
            ('same', self.file, None, False, False),
            ('staged', dest, b'\x00' * 1000, False, True),
        ]
        with open(os.path.join(self.dir, 'other'), 'wb') as f:
            f.write(b'\x01' * 1000)
        for name, src, content, needs, copied in cases:
            with self.subTest(case=name):
                open(self.log, 'w').close()
                args = {'src': src, 'copy_from': '/srv/release/qaldren', 'copy_sha256': digest}
                if content is not None:
                    with open(staged, 'wb') as f:
                        f.write(content)
                    args['copy_staged'] = staged
                r = self.run_module(args, current)
                self.assertFalse(r.get('failed'), r)
                self.assertEqual(bool(r.get('needs_file')), needs, r)
                self.assertEqual(r['file_copied'], copied, r)
                self.assertEqual(r['changed'], copied, r)
                self.assertEqual(self.uploads() == [], needs, 'qaldren-push ran before the file was there')
        self.assertFalse(os.path.exists(staged))
        self.assertEqual(os.stat(dest).st_mode & 0o7777, 0o640)
        self.assertEqual(os.stat(os.path.dirname(dest)).st_mode & 0o7777, 0o750)
        open(self.log, 'w').close()
        r = self.run_module({'src': self.file, 'copy_from': '/srv/release/qaldren'}, current)
        self.assertTrue(r.get('failed'))
        self.assertIn('copy_from is handled on the control machine', r['msg'])
        self.assertEqual(self.uploads(), [])

    def test_command_line(self):
        done = [reg(1, 'OK'), summary({'OK': 1}, 0)]
        cwd = os.getcwd()
        os.chdir(self.dir)
        try:
            self.run_module({'src': 'qaldren', 'registers': '3,5,9-12', 'jobs': 4, 'retries': 0,
                             'one_first': True, 'record': 'rec.jsonl'}, done)
        finally:
            os.chdir(cwd)
        self.run_module({'src': self.file, 'kind': 'picture', 'force': True}, done)
        first, second = self.uploads()
        self.assertEqual(first, ['app', self.file, '--json', '--registers',
                                 '3,5,9-12', '--skip-current', '--jobs', '4', '--retries', '0', '--one-first',
                                 '--log', os.path.join(self.dir, 'rec.jsonl')])
        self.assertEqual(second, ['picture', self.file, '--json', '--registers', '1-32', '--force'])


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


if __name__ == '__main__':
    unittest.main(verbosity=1)
