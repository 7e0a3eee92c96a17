# Copyright (C) 2026 the QaldrenUpdate developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Made-up chain states in the shape of qaldren-state.json.

fixture(): six shops the morning after an application's rollout, for the
report's tests and its screenshots. made_up(n): n shops of 32 registers with
a year of history, for tools/bench/report-run. Register lines, files and
record lines are shaped as `qaldren-push status --json` and the record write
them (src/push/StatusOutput.cpp, src/fleet/RecordLog.cpp).
"""
import hashlib
import json
import random

GENERATED = '2026-12-15T04:00:00.000Z'
YESTERDAY = '2026-12-14T04:00:00.000Z'
RECORD = '/var/lib/qaldren-update/record.jsonl'


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


APP_OLD = {'name': 'qaldren', 'sha256': sha('qaldren 4.1'), 'size': 1048576}
APP_NEW = {'name': 'qaldren', 'sha256': sha('qaldren 4.2'), 'size': 1056768}
LOGO = {'name': '로고.bmp', 'sha256': sha('logo'), 'size': 76854}
WINTER = {'name': '겨울메뉴.bmp', 'sha256': sha('winter menu'), 'size': 230454}
EVENT = {'name': '행사안내01.bmp', 'sha256': sha('event'), 'size': 153654}


def at(day, minute=0):
    """A time on 2026-11-dd or 2026-12-dd (day > 30), minutes after 01:00 UTC."""
    month, dd = (12, day - 30) if day > 30 else (11, day)
    hh, mm = divmod(60 + minute, 60)
    return '2026-%02d-%02dT%02d:%02d:%02d.%03dZ' % (month, dd, hh % 24, mm, (minute * 7) % 60, (minute * 131) % 1000)


def held(f, time, account='qaldren', program='qaldren-push', pid=4100, result='OK', reason='verdict'):
    return dict(f, time=time, result=result, reason=reason, program=program, pid=pid, account=account)


def register(n, kind, state, holds=(), last=None, flashing_by=None):
    line = {'type': 'register', 'register': n, 'address': '192.168.0.%d' % (n + 10), 'kind': kind,
            'state': state, 'holds': list(holds), 'last': last}
    if flashing_by is not None:
        line['flashing_by'] = flashing_by
    return line


def summary(registers, version='1.0.0.2', lines=0):
    states = {}
    for r in registers:
        by_state = states.setdefault(r['kind'], {})
        by_state[r['state']] = by_state.get(r['state'], 0) + 1
    return {'type': 'summary', 'command': 'status', 'record': RECORD, 'registers': len(registers) // 2,
            'states': states, 'lines': lines, 'skipped': 0, 'exit': 0, 'version': version}


def change(n, f, kind, time, account='qaldren', program='qaldren-push'):
    return {'type': 'change', 'register': n, 'kind': kind, 'name': f['name'], 'sha256': f['sha256'],
            'size': f['size'], 'time': time, 'account': account, 'program': program}


def record_line(n, f, kind, time, result='OK', reason='verdict', host='shop', pid=4100, user='qaldren'):
    line = {'type': 'result', 'register': n, 'address': '192.168.0.%d' % (n + 10), 'kind': kind,
            'file': '/home/qaldren/.local/share/qaldren-update/incoming/' + f['name'], 'name': f['name'],
            'size': f['size'], 'sha256': f['sha256'], 'result': result, 'reason': reason}
    if result == 'OK':
        line.update(verdict='0x00', bytes=f['size'])
    line.update(tries=1, duration_s=8.3, time=time, user=user, program='qaldren-push', pid=pid, host=host)
    return json.dumps(line, ensure_ascii=False, separators=(',', ':'))


def shop(groups, registers=(), changes=(), tail=(), reached=True, last_seen=GENERATED, problem=None,
         version='1.0.0.2', target=APP_NEW):
    registers = list(registers)
    return {'groups': list(groups), 'reached': reached, 'last_seen': last_seen, 'problem': problem,
            'qaldren_push_version': version, 'record': RECORD if version else None, 'registers': registers,
            'summary': summary(registers, version, len(tail)) if registers else None,
            'changes': list(changes), 'tail': list(tail),
            'target': None if target is None else {'kind': 'app', 'name': target['name'], 'sha256': target['sha256']}}


def fixture():
    """Six shops the morning after the rollout of APP_NEW (pilot first, yesterday)."""
    shops = {}

    # The pilot: every register on the new application, the logo and the winter menu.
    regs, changes = [], []
    for n in range(1, 9):
        regs.append(register(n, 'app', 'current', [held(APP_NEW, at(44, n))]))
        regs.append(register(n, 'picture', 'current', [held(WINTER, at(40, n)), held(LOGO, at(2, n))]))
        changes += [change(n, APP_OLD, 'app', at(2, 10 + n)), change(n, LOGO, 'picture', at(2, n)),
                    change(n, WINTER, 'picture', at(40, n)), change(n, APP_NEW, 'app', at(44, n))]
    changes.sort(key=lambda c: c['time'])
    shops['gangnam-01'] = shop(['pilot', 'seoul'], regs, changes,
                               [record_line(n, APP_NEW, 'app', at(44, n), host='gangnam-01') for n in range(1, 9)])

    # Twelve registers: nine took it, two failed, one may be flashing.
    regs, changes, tail = [], [], []
    for n in range(1, 13):
        changes.append(change(n, APP_OLD, 'app', at(3, n)))
        picture = register(n, 'picture', 'current', [held(LOGO, at(3, 30 + n))])
        changes.append(change(n, LOGO, 'picture', at(3, 30 + n)))
        if n <= 9:
            regs.append(register(n, 'app', 'current', [held(APP_NEW, at(44, 60 + n))]))
            changes.append(change(n, APP_NEW, 'app', at(44, 60 + n)))
            tail.append(record_line(n, APP_NEW, 'app', at(44, 60 + n), host='jongno-02'))
        elif n == 10:
            last = held(APP_NEW, at(44, 75), result='FAIL', reason='verdict')
            regs.append(register(n, 'app', 'failed', [held(APP_OLD, at(3, n))], last))
            tail.append(record_line(n, APP_NEW, 'app', at(44, 75), 'FAIL', host='jongno-02'))
        elif n == 11:
            last = held(APP_NEW, at(44, 76), result='NO CONNECTION', reason='connect-timed-out')
            regs.append(register(n, 'app', 'failed', [held(APP_OLD, at(3, n))], last))
            tail.append(record_line(n, APP_NEW, 'app', at(44, 76), 'NO CONNECTION', 'connect-timed-out',
                                    host='jongno-02'))
        else:
            last = held(APP_NEW, at(44, 80), result='VERDICT UNKNOWN', reason='closed-after-file', account='kim',
                        program='QaldrenUpdate', pid=2231)
            regs.append(register(n, 'app', 'may-be-flashing', [held(APP_OLD, at(3, n))], last,
                                 {'program': 'QaldrenUpdate', 'pid': 2231, 'account': 'kim'}))
            tail.append(record_line(n, APP_NEW, 'app', at(44, 80), 'VERDICT UNKNOWN', 'closed-after-file',
                                    host='jongno-02', pid=2231, user='kim'))
        regs.append(picture)
    regs.sort(key=lambda r: (r['register'], r['kind'] != 'app'))
    changes.sort(key=lambda c: c['time'])
    shops['jongno-02'] = shop(['seoul'], regs, changes, tail)

    # Not reached this morning; yesterday, before its batch, it was still on the old application.
    regs, changes = [], []
    for n in range(1, 7):
        regs.append(register(n, 'app', 'current', [held(APP_OLD, at(4, n))]))
        regs.append(register(n, 'picture', 'current', [held(EVENT, at(38, n))]))
        changes += [change(n, APP_OLD, 'app', at(4, n)), change(n, EVENT, 'picture', at(38, n))]
    changes.sort(key=lambda c: c['time'])
    shops['busan-03'] = shop(['busan'], regs, changes,
                             [record_line(n, EVENT, 'picture', at(38, n), host='busan-03') for n in range(1, 7)],
                             reached=False, last_seen=YESTERDAY,
                             problem={'code': 'unreachable',
                                      'text': 'ssh: connect to host 10.20.3.10 port 22: Connection timed out'})

    # Powered off since it joined the inventory: never reached.
    shops['daegu-04'] = shop(['daegu'], reached=False, last_seen=None, version=None,
                             problem={'code': 'unreachable',
                                      'text': 'ssh: connect to host 10.20.4.10 port 22: No route to host'})

    # Reached, but its qaldren-push is too old to say what its registers hold.
    shops['incheon-05'] = shop(['incheon'], version='1.0.0.1',
                               problem={'code': 'too-old',
                                        'text': 'qaldren-push 1.0.0.1 has no status command; 1.0.0.2 or later is needed'})

    # Four registers: one never updated, one unfinished (the PC went down mid-upload).
    regs, changes = [], []
    for n in range(1, 5):
        if n == 1:
            regs.append(register(n, 'app', 'never'))
        elif n == 2:
            last = held(APP_NEW, at(44, 95), result=None, reason=None)
            regs.append(register(n, 'app', 'unfinished', [held(APP_OLD, at(5, n))], last))
            changes.append(change(n, APP_OLD, 'app', at(5, n)))
        else:
            regs.append(register(n, 'app', 'current', [held(APP_NEW, at(44, 90 + n))]))
            changes += [change(n, APP_OLD, 'app', at(5, n)), change(n, APP_NEW, 'app', at(44, 90 + n))]
        regs.append(register(n, 'picture', 'never'))
    changes.sort(key=lambda c: c['time'])
    shops['suwon-06'] = shop(['gyeonggi'], regs, changes,
                             [record_line(4, APP_NEW, 'app', at(44, 94), host='suwon-06')])

    return {'format': 1, 'generated': GENERATED, 'language': 'en', 'shops': shops}


HOSTILE_NAME = '</script><img src=x onerror=alert(1)>'
ESCAPE_NAME = 'logo\x1b[2J.bmp'
TEMPLATE_NAME = "{{ 7 * 7 }}{{ lookup('pipe', 'id') }}"


def with_hostile_shop(state):
    """The fixture plus a shop whose PC gave names built to break out of the page."""
    regs = [register(1, 'app', 'current', [held(APP_NEW, at(44, 5), account=HOSTILE_NAME, program=TEMPLATE_NAME)]),
            register(1, 'picture', 'current',
                     [held(dict(LOGO, name=HOSTILE_NAME), at(43, 1)), held(dict(LOGO, name=ESCAPE_NAME), at(43, 2)),
                      held(dict(LOGO, name=TEMPLATE_NAME), at(43, 3))])]
    changes = [change(1, APP_NEW, 'app', at(44, 5)), change(1, dict(LOGO, name=HOSTILE_NAME), 'picture', at(43, 1))]
    state['shops']['=cmd|evil-07'] = shop(['<b>bold</b>'], regs, changes,
                                          ['{"type":"result","name":"%s"}' % HOSTILE_NAME.replace('"', '\\"'),
                                           'line with \x1b[2J and \x07 in it'])
    return state


def made_up(count=1000, registers=32, seed=7, rollouts=3):
    """count shops of `registers` registers after a year of rollouts:
    `rollouts` applications (the last two APP_OLD and APP_NEW), two pictures
    renewed once, 2 % of shops not reached, 1 % with too old a qaldren-push,
    the newest application's rollout stopped two thirds of the way through
    the chain."""
    rnd = random.Random(seed)
    apps = [dict(APP_OLD, sha256=sha('qaldren 4.0.%d' % v)) for v in range(rollouts - 2)] + [APP_OLD, APP_NEW]
    app_days = [1 + 348 * v // (rollouts - 1) for v in range(rollouts)]    # days after 2026-01-01
    pictures = [(LOGO, dict(LOGO, sha256=sha('logo 2')), 200), (WINTER, dict(WINTER, sha256=sha('winter 2')), 330)]

    def day(d, minute):
        return '2026-%s' % (('%02d-%02dT%02d:%02d:%02d.%03dZ') % day_parts(d, minute))

    def day_parts(d, minute):
        months = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31]
        m = 0
        while d >= months[m]:
            d -= months[m]
            m += 1
        hh, mm = divmod(minute, 60)
        return (m + 1, d + 1, hh % 24, mm, rnd.randrange(60), rnd.randrange(1000))

    shops = {}
    for i in range(count):
        name = 'shop-%04d' % (i + 1)
        newest = rollouts if i < count * 2 // 3 else rollouts - 1       # the last rollout stopped here
        regs, changes, tail = [], [], []
        for n in range(1, registers + 1):
            app_holds, pic_holds = None, []
            for v in range(newest):
                t = day(app_days[v] + i * 2 // count, 60 + i % 600 + n)
                app_holds = held(apps[v], t, pid=1000 + i)
                changes.append(change(n, apps[v], 'app', t))
            for old, new, renewed in pictures:
                t = day(10 + i * 3 // count, 30 + n)
                changes.append(change(n, old, 'picture', t))
                f = old
                if renewed < 349 or newest == rollouts:
                    t = day(renewed, 90 + i % 500 + n)
                    changes.append(change(n, new, 'picture', t))
                    f = new
                pic_holds.append(held(f, t, pid=1000 + i))
            roll = rnd.random()
            if roll < 0.004:
                last = held(APP_NEW, day(349, 700 + n), result='VERDICT UNKNOWN', reason='closed-after-file')
                regs.append(register(n, 'app', 'may-be-flashing', [app_holds], last,
                                     {'program': 'qaldren-push', 'pid': 1000 + i, 'account': 'qaldren'}))
            elif roll < 0.02:
                last = held(APP_NEW, day(349, 700 + n), result='NO CONNECTION', reason='connect-timed-out')
                regs.append(register(n, 'app', 'failed', [app_holds], last))
            else:
                regs.append(register(n, 'app', 'current', [app_holds]))
            regs.append(register(n, 'picture', 'current', pic_holds))
        for n in range(registers - 19, registers + 1):
            tail.append(record_line(n, apps[newest - 1], 'app', day(349, 60 + n), host=name, pid=1000 + i))
        changes.sort(key=lambda c: c['time'])
        groups = ['region-%d' % (i % 12 + 1)] + (['pilot'] if i == 0 else [])
        if i % 50 == 17:
            s = shop(groups, regs, changes, tail, reached=False, last_seen=day(340, 60),
                     problem={'code': 'unreachable', 'text': 'ssh: connect to host %s port 22: Connection timed out'
                              % name})
        elif i % 100 == 33:
            s = shop(groups, version='1.0.0.1',
                     problem={'code': 'too-old', 'text': 'qaldren-push 1.0.0.1 has no status command'})
        else:
            s = shop(groups, regs, changes, tail)
        shops[name] = s
    return {'format': 1, 'generated': '2026-12-16T04:00:00.000Z', 'language': 'en', 'shops': shops}


if __name__ == '__main__':
    import sys
    state = made_up(int(sys.argv[1])) if len(sys.argv) > 1 else fixture()
    json.dump(state, sys.stdout, ensure_ascii=False, indent=1)
