#!/usr/bin/python3
"""Gathering the chain's state, offline: the register_info module against a
stand-in qaldren-push, the merge of a gathering into the state (what the
chain_state action does) and the reading of the state cache.
usage: test_status.py COLLECTION_ROOT   (the folder holding ansible_collections/)
"""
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
sys.path.insert(0, ROOT)
COLLECTION = os.path.join(ROOT, 'ansible_collections', 'qaldren', 'registers')
MODULE = os.path.join(COLLECTION, 'plugins', 'modules', 'register_info.py')

from ansible_collections.qaldren.registers.plugins.module_utils.chain_state import (  # noqa: E402
    StateError, hashes, merge, since, target)
from ansible_collections.qaldren.registers.plugins.lookup.state_cache import LookupModule  # noqa: E402

# Says its version; otherwise prints the case's output and ends as the case says.
FAKE = r'''#!/bin/sh
PATH=/usr/bin:/bin
printf '%s\n' "$*" >> "$FAKE_LOG"
if [ "$1" = --version ]; then echo "qaldren-push ${FAKE_VERSION:-1.0.0.2}"; exit 0; fi
cat "$FAKE_OUT"
[ -n "${FAKE_ERR:-}" ] && echo "$FAKE_ERR" >&2
exit "$FAKE_RC"
'''

REGISTER = {'type': 'register', 'register': 1, 'address': '192.168.0.11', 'kind': 'app', 'state': 'current',
            'holds': [{'name': 'qaldren', 'sha256': 'aa' * 32, 'size': 20000, 'time': '2026-12-15T03:00:00.000Z',
                       'result': 'OK', 'reason': None, 'program': 'qaldren-push', 'pid': 7, 'account': 'ann'}],
            'last': None}
SUMMARY = {'type': 'summary', 'command': 'status', 'record': '/var/lib/qaldren-update/record.jsonl', 'registers': 1,
           'states': {'app': {'current': 1}, 'picture': {'never': 1}}, 'lines': 3, 'skipped': 0, 'exit': 0,
           'version': '1.0.0.2'}


def change(register, time, sha='aa' * 32):
    return {'type': 'change', 'register': register, 'kind': 'app', 'name': 'qaldren', 'sha256': sha, 'size': 20000,
            'time': time, 'account': 'ann', 'program': 'qaldren-push'}


class RegisterInfo(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp()
        os.mkdir(os.path.join(self.dir, 'bin'))
        with open(os.path.join(self.dir, 'bin', 'qaldren-push'), 'w') as f:
            f.write(FAKE)
        os.chmod(os.path.join(self.dir, 'bin', 'qaldren-push'), 0o755)
        self.log = os.path.join(self.dir, 'calls')
        open(self.log, 'w').close()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def run_module(self, args, lines=(), rc=0, err='', version='1.0.0.2', check=False, path=None):
        out = os.path.join(self.dir, 'out')
        with open(out, 'w') as f:
            f.write(''.join((line if isinstance(line, str) else json.dumps(line)) + '\n' for line in lines))
        argfile = os.path.join(self.dir, 'args.json')
        with open(argfile, 'w') as f:
            json.dump({'ANSIBLE_MODULE_ARGS': dict(args, _ansible_check_mode=check)}, f)
        env = {'PATH': path or os.path.join(self.dir, 'bin'), 'FAKE_LOG': self.log, 'FAKE_OUT': out,
               'FAKE_RC': str(rc), 'FAKE_ERR': err, 'FAKE_VERSION': version, 'LANG': 'C.UTF-8', 'PYTHONPATH': ROOT}
        p = subprocess.run([sys.executable, MODULE, argfile], env=env, capture_output=True, text=True, timeout=60)
        try:
            return json.loads(p.stdout)
        except ValueError:
            self.fail('the module printed no JSON: %s %s' % (p.stdout, p.stderr))

    def calls(self):
        with open(self.log) as f:
            return [line.split() for line in f]

    def test_the_state_as_data(self):
        line = {'type': 'line', 'text': 'x\x1by'}   # qaldren-push replaces them; so does the module, in case
        changes = [change(1, '2026-12-15T04:10:00.000Z'), change(2, '2026-12-15T04:11:00.000Z'),
                   change(3, '2026-12-15T04:12:00.000Z')]
        for check in (False, True):
            with self.subTest(check=check):
                r = self.run_module({'changes_since': '2026-12-15T04:00:00Z', 'tail': 5, 'registers': ['1-4', '9'],
                                     'max_changes': 2}, changes + [REGISTER, line, SUMMARY], check=check)
                self.assertFalse(r.get('failed'), r)
                self.assertFalse(r['changed'])
                self.assertIsNone(r['problem'])
                self.assertEqual(r['registers'], [REGISTER])
                self.assertEqual(r['changes'], changes[1:])
                self.assertEqual(r['tail'], [u'x\ufffdy'])
                self.assertEqual((r['qaldren_push_version'], r['record']), ('1.0.0.2', SUMMARY['record']))
                self.assertEqual(self.calls()[-1], ['status', '--json', '--registers', '1-4,9', '--changes-since',
                                                        '2026-12-15T04:00:00Z', '--tail', '5'])
        self.assertEqual(len(self.calls()), 2, 'the version is asked only when status is refused')
        # As one text, for a gathering of many shops: the lines as they came.
        r = self.run_module({'raw_output': True, 'max_changes': 2}, changes + [REGISTER, line, SUMMARY])
        self.assertEqual(r['output'], ''.join(json.dumps(x) + '\n' for x in [REGISTER] + changes[1:] + [line]))
        self.assertEqual((r['registers'], r['changes'], r['tail'], r['summary']), ([], [], [], SUMMARY))
        state = merge(None, {'shop1': ([], None, r)}, ['shop1'], '2026-12-15T05:00:00Z')
        self.assertEqual(state['shops']['shop1']['registers'], [REGISTER])
        self.assertEqual(state['shops']['shop1']['changes'], changes[1:])
        self.assertEqual(state['shops']['shop1']['tail'], [u'x\ufffdy'])

    def test_state_unknown(self):
        denied = 'qaldren-push: cannot read the record /var/lib/qaldren-update/record.jsonl: Permission denied'
        cases = [
            ('no qaldren-push', dict(path=os.path.join(self.dir, 'empty')), 'no-status', 'qaldren-push is not installed'),
            ('no status command', dict(rc=2, err='qaldren-push: unknown command "status": use app, picture or scan',
                                       version='1.0.0.2'), 'no-status', '1.0.0.2 on this shop PC has no status command'),
            ('too old a version', dict(rc=2, err='qaldren-push: unknown command "status"', version='1.0.0.1'),
             'too-old', 'qaldren-push 1.0.0.1 on this shop PC is older than the 1.0.0.2'),
            ('status without --tail', dict(rc=2, err="Unknown option 'tail'."), 'too-old', 'status --changes-since, --tail'),
            ('record not readable', dict(rc=1, err=denied), 'unreadable', 'Permission denied (the account Ansible'),
            ('garbled', dict(lines=['{"type":"register"', SUMMARY]), 'failed', 'line 1 of its output is not JSON'),
            ('cut off', dict(lines=[REGISTER]), 'failed', 'no summary line'),
            ('stopped', dict(rc=143, err='qaldren-push: \x1b[2Jstopped'), 'failed', u'ended with 143: qaldren-push: \ufffd[2Jstopped'),
        ]
        for name, how, code, text in cases:
            with self.subTest(name):
                r = self.run_module({}, **how)
                self.assertFalse(r.get('failed'), r)
                self.assertFalse(r['changed'])
                self.assertEqual(r['problem']['code'], code, r)
                self.assertIn(text, r['problem']['text'])
                self.assertEqual((r['registers'], r['summary']), ([], None))

    def test_task_mistakes_fail(self):
        for args, message in (({'tail': 1001}, 'tail must be from 0 to 1000'),
                              ({'changes_since': '2026-12-15 04:00'}, 'no ISO 8601 time with its zone'),
                              ({'changes_since': '2026-12-15T04:00:00Z --force'}, 'no ISO 8601 time'),
                              ({'max_changes': -1}, 'max_changes must be 0 or more'),
                              ({'registers': ['1-32 --log']}, 'no list of registers')):
            with self.subTest(args=args):
                r = self.run_module(args, [SUMMARY])
                self.assertTrue(r.get('failed'), r)
                self.assertIn(message, r['msg'])
        self.assertEqual(self.calls(), [])


def gathered(registers=(REGISTER,), changes=(), tail=('last line',), problem=None, version='1.0.0.2'):
    return {'changed': False, 'problem': problem, 'qaldren_push_version': version, 'record': SUMMARY['record'],
            'registers': list(registers), 'summary': SUMMARY if not problem else None, 'changes': list(changes),
            'tail': list(tail)}


UNREACHABLE = {'unreachable': True, 'changed': False,
               'msg': 'Failed to connect to the host via ssh: ssh: connect to host 10.77.4.2 port 22: No route\r\n'}


class ChainState(unittest.TestCase):
    """What the state becomes over gatherings."""

    def gather(self, previous, results, when, inventory=None, keep_changes=100, language='en'):
        gathered = dict((shop, (['shops'], None, r)) for shop, r in results.items())
        return merge(previous, gathered, inventory or list(results), when, language, keep_changes)

    def test_over_three_gatherings(self):
        first = self.gather(None, {'shop1': gathered(changes=[change(1, '2026-12-15T03:00:00.000Z')]),
                                   'shop4': UNREACHABLE}, '2026-12-15T04:00:00Z', language='ko')
        self.assertEqual((first['format'], first['generated'], first['language']), (1, '2026-12-15T04:00:00Z', 'ko'))
        s1, s4 = first['shops']['shop1'], first['shops']['shop4']
        self.assertEqual((s1['reached'], s1['last_seen'], s1['problem'], s1['groups']),
                         (True, '2026-12-15T04:00:00Z', None, ['shops']))
        self.assertEqual((s1['registers'], s1['summary'], s1['tail']), ([REGISTER], SUMMARY, ['last line']))
        self.assertEqual((s4['reached'], s4['last_seen'], s4['registers'], s4['summary']), (False, None, [], None))
        self.assertEqual(s4['problem']['code'], 'unreachable')
        self.assertNotIn('\r', s4['problem']['text'])
        # Asked for what changed since the last change known, a second back (the shop PC's clock).
        self.assertEqual(since(first, 'shop1'), '2026-12-15T02:59:59.000Z')
        self.assertEqual(since(first, 'shop4'), '1970-01-01T00:00:00.000Z')

        # Shop 1 answers with a change seen before and a new one; then it is off.
        second = self.gather(first, {'shop1': gathered(changes=[change(1, '2026-12-15T03:00:00.000Z'),
                                                                change(2, '2026-12-15T04:30:00.000Z')]),
                                     'shop4': UNREACHABLE}, '2026-12-15T05:00:00Z')
        self.assertEqual([c['time'] for c in second['shops']['shop1']['changes']],
                         ['2026-12-15T03:00:00.000Z', '2026-12-15T04:30:00.000Z'])
        third = self.gather(second, {'shop1': UNREACHABLE, 'shop4': UNREACHABLE}, '2026-12-15T06:00:00Z')
        s1 = third['shops']['shop1']
        self.assertEqual((s1['reached'], s1['last_seen']), (False, '2026-12-15T05:00:00Z'))
        self.assertEqual((s1['registers'], s1['summary'], s1['qaldren_push_version']), ([REGISTER], SUMMARY, '1.0.0.2'))
        self.assertEqual(len(s1['changes']), 2)
        self.assertEqual(s1['problem']['code'], 'unreachable')

    def test_state_unknown_keeps_the_last_known(self):
        before = self.gather(None, {'shop1': gathered()}, '2026-12-15T04:00:00Z')
        for result, code in ((gathered(problem={'code': 'unreadable', 'text': 'cannot read\x07'}), 'unreadable'),
                             ({'failed': True, 'msg': 'MODULE FAILURE', 'module_stderr': '/usr/bin/python3: not found'},
                              'failed')):
            with self.subTest(code=code):
                s1 = self.gather(before, {'shop1': result}, '2026-12-15T05:00:00Z')['shops']['shop1']
                self.assertEqual((s1['reached'], s1['last_seen'], s1['problem']['code']),
                                 (True, '2026-12-15T05:00:00Z', code))
                self.assertNotIn('\x07', s1['problem']['text'])
                self.assertEqual(s1['registers'], [REGISTER])

    def test_changes_kept_newest_and_without_repeats(self):
        state = None
        for n in range(4):
            changes = [change(1, '2026-12-15T0%d:00:00.000Z' % m) for m in range(n + 1)]
            state = self.gather(state, {'shop1': gathered(changes=changes)}, '2026-12-15T09:00:00Z', keep_changes=3)
        self.assertEqual([c['time'][11:13] for c in state['shops']['shop1']['changes']], ['01', '02', '03'])

    def test_limited_and_removed_shops(self):
        before = self.gather(None, {'shop1': gathered(), 'shop2': gathered(), 'shop3': gathered()},
                             '2026-12-15T04:00:00Z')
        after = self.gather(before, {'shop1': UNREACHABLE}, '2026-12-15T05:00:00Z', inventory=['shop1', 'shop2'])
        self.assertEqual(sorted(after['shops']), ['shop1', 'shop2'])
        self.assertEqual(after['shops']['shop2'], before['shops']['shop2'])

    def test_targets(self):
        sha = 'ab' * 32
        known = hashes([{'item': '/srv/release/qaldren', 'stat': {'exists': True, 'isreg': True, 'checksum': sha}},
                        {'item': '/srv/missing/qaldren', 'stat': {'exists': False}}])
        warned = []
        cases = [
            ({'qaldren_file': '/srv/release/qaldren'}, {'kind': 'app', 'name': 'qaldren', 'sha256': sha}),
            ({'qaldren_target_sha256': sha.upper(), 'qaldren_target_kind': 'picture', 'qaldren_target_name': 'LOGO.BMP',
              'qaldren_file': '/srv/release/qaldren'}, {'kind': 'picture', 'name': 'LOGO.BMP', 'sha256': sha}),
            ({'qaldren_file': '/srv/missing/qaldren'}, None),
            ({}, None),
        ]
        for settings, goal in cases:
            with self.subTest(settings=settings):
                self.assertEqual(target('shop1', settings, known, warned.append), goal)
        self.assertEqual(len(warned), 1)
        self.assertIn('/srv/missing/qaldren is no readable file on the control machine', warned[0])
        with self.assertRaisesRegex(StateError, 'qaldren_target_name names the picture'):
            target('shop1', {'qaldren_target_sha256': sha, 'qaldren_target_kind': 'picture'}, known, warned.append)


class Language(unittest.TestCase):
    def test_from_the_locale_of_the_control_machine(self):
        import yaml
        from ansible.parsing.dataloader import DataLoader
        from ansible.template import Templar
        with open(os.path.join(COLLECTION, 'roles', 'shop_status', 'defaults', 'main.yml')) as f:
            default = yaml.safe_load(f)['qaldren_report_language']
        saved = dict(os.environ)
        try:
            for env, language in (({'LANG': 'ko_KR.UTF-8'}, 'ko'), ({'LANG': 'en_GB.UTF-8'}, 'en'), ({}, 'en'),
                                  ({'LANG': 'ko_KR.UTF-8', 'LC_ALL': 'C.UTF-8'}, 'en'),
                                  ({'LANG': 'C.UTF-8', 'LC_MESSAGES': 'ko_KR.eucKR'}, 'ko'),
                                  ({'LANG': 'ko', 'LC_MESSAGES': 'en_US.UTF-8'}, 'en')):
                with self.subTest(env=env):
                    for name in ('LANG', 'LC_ALL', 'LC_MESSAGES'):
                        os.environ.pop(name, None)
                    os.environ.update(env)
                    self.assertEqual(Templar(loader=DataLoader(), variables={}).template(default), language)
        finally:
            os.environ.clear()
            os.environ.update(saved)


class StateCache(unittest.TestCase):
    def test_what_is_trusted(self):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, 'qaldren-state.json')
            self.assertEqual(LookupModule().run([path])[0], {'since': {}, 'unreadable': None, 'aside': None})
            good = {'format': 1, 'generated': 'x', 'language': 'en',
                    'shops': {'shop1': {}, 'shop2': {'changes': [change(1, '2026-12-15T03:00:00.000Z')]}}}
            for content, why in ((json.dumps(good).encode(), None), (b'{"format": 1, "shops": {', 'not JSON'),
                                 (b'\xff\xfe', 'not JSON'), (b'[]', 'not a state cache'),
                                 (json.dumps(dict(good, format=2)).encode(), 'its format 2 is not known here'),
                                 (json.dumps(dict(good, shops={'shop1': []})).encode(), 'a shop in it is not a state')):
                with self.subTest(content=content):
                    with open(path, 'wb') as f:
                        f.write(content)
                    got = LookupModule().run([path])[0]
                    if why is None:
                        self.assertEqual(got, {'since': {'shop1': '1970-01-01T00:00:00.000Z',
                                                         'shop2': '2026-12-15T02:59:59.000Z'},
                                               'unreadable': None, 'aside': None})
                    else:
                        self.assertEqual(got['since'], {})
                        self.assertIn(why, got['unreadable'])
                        self.assertRegex(got['aside'], r'/qaldren-state\.json\.unreadable-[0-9]{8}T[0-9]{6}Z\Z')


if __name__ == '__main__':
    unittest.main(verbosity=1)
