#!/usr/bin/python3
# Copyright (C) 2026 the QaldrenUpdate developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""The chain's report, rendered by Ansible and read back from Chromium.

Renders qaldren-report.html and qaldren-report.csv from the shop_status
role's templates with ansible-playbook (tests/report/render.yml), opens the
page in headless Chromium from a file: URL with no network, and checks the
DOM its script wrote: the counts, the shops not reached and in state
unknown, the registers that differ from the target, a shop's detail and a
filtered view (both from the address), and a shop PC whose names were made
to break out of the page, in English and in Korean. Then the CSV.
Skips (77) without chromium or ansible-playbook.

  test_report.py [--screenshots DIR]   also writes DIR/chain-report.png and
                                       DIR/chain-report-ko.png (1366 x 768)
"""
import csv
import html.parser
import io
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import chain_state  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402

PLAYBOOK = shutil.which('ansible-playbook')


class Node:
    def __init__(self, tag, attrs, parent):
        self.tag, self.attrs, self.parent, self.kids = tag, dict(attrs), parent, []

    def text(self):
        return ''.join(k if isinstance(k, str) else k.text() for k in self.kids)

    def walk(self):
        for k in self.kids:
            if isinstance(k, Node):
                yield k
                yield from k.walk()

    def find(self, **attrs):
        return [n for n in self.walk() if all(n.attrs.get(a.replace('_', '-')) == v for a, v in attrs.items())]

    def one(self, **attrs):
        found = self.find(**attrs)
        assert len(found) == 1, 'expected one element with %r, found %d' % (attrs, len(found))
        return found[0]

    def has_class(self, name):
        return name in (self.attrs.get('class') or '').split()


class Tree(html.parser.HTMLParser):
    VOID = {'meta', 'input', 'br', 'img', 'link', 'hr', 'source', 'wbr', 'area', 'base', 'col', 'embed', 'track'}

    def __init__(self, text):
        super().__init__(convert_charrefs=True)
        self.root = self.at = Node('#root', {}, None)
        self.feed(text)

    def handle_starttag(self, tag, attrs):
        n = Node(tag, attrs, self.at)
        self.at.kids.append(n)
        if tag not in self.VOID:
            self.at = n

    def handle_startendtag(self, tag, attrs):
        self.at.kids.append(Node(tag, attrs, self.at))

    def handle_endtag(self, tag):
        n = self.at
        while n is not None and n.tag != tag:
            n = n.parent
        if n is not None and n.parent is not None:
            self.at = n.parent

    def handle_data(self, data):
        self.at.kids.append(data)


def render(state, out, as_variable=False):
    path = os.path.join(out, 'state.json')
    with open(path, 'w', encoding='utf-8') as f:
        json.dump(state, f, ensure_ascii=False)
    env = dict(os.environ, ANSIBLE_LOCALHOST_WARNING='false', ANSIBLE_INVENTORY_UNPARSED_WARNING='false',
               ANSIBLE_NOCOLOR='1', ANSIBLE_HOME=os.path.join(out, 'ansible-home'))
    run = subprocess.run([PLAYBOOK, os.path.join(HERE, 'render.yml'), '-e', 'qaldren_state_file=' + path,
                          '-e', 'qaldren_out=' + out, '-e', 'qaldren_state_as_variable=%s' % as_variable], env=env, capture_output=True, text=True, timeout=240)
    assert run.returncode == 0, run.stdout + run.stderr
    return os.path.join(out, 'qaldren-report.html')


def screenshot(page, profile, name):
    args = [CHROMIUM, '--headless', '--disable-gpu', '--no-first-run', '--no-default-browser-check', '--hide-scrollbars',
            '--user-data-dir=' + profile, '--window-size=1366,768', '--screenshot=' + name,
            'file://' + urllib.parse.quote(page)]
    if os.geteuid() == 0:
        args.insert(1, '--no-sandbox')
    run = subprocess.run(args, env=dict(os.environ, TZ='UTC'), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr[-2000:]


def dom(browser, page, fragment=''):
    """The DOM once the page's script has drawn it and the page is read to
    its end. No network: a file: URL, and the page's own policy allows
    nothing else."""
    browser.load('file://' + urllib.parse.quote(page) + fragment,
                 "document.readyState === 'complete' && document.documentElement.dataset.renderMs")
    root = Tree(browser.evaluate('document.documentElement.outerHTML')).root
    assert root.find(id='counts'), 'the page did not render'
    return root


# Words the page must show in each language.
WORDS = {
    'en': {'x': 'not reached', 'never': 'never reached', 'ago': '1 d before this gathering', 'too-old': 'its qaldren-push is too old',
           'send': 'to send: 10, 11', 'held': 'held back, may be flashing: 12', 'rerun': 'Running the rollout again',
           'm': 'may be flashing'},
    'ko': {'x': '연결 안 됨', 'never': '한 번도 연결되지 않음', 'ago': '이번 수집 1일 전', 'too-old': 'qaldren-push 버전이 낮음',
           'send': '보낼 포스: 10, 11', 'held': '전송 보류(저장 중일 수 있음): 12', 'rerun': '같은 인벤토리로 배포를 다시 실행하면',
           'm': '저장 중일 수 있음'},
}


def check_page(lang, out):
    state = chain_state.with_hostile_shop(chain_state.fixture())
    state['language'] = lang
    # English from the variable qaldren_state, Korean from the file.
    page = render(state, out, as_variable=lang == 'en')
    words = WORDS[lang]
    raw = open(page, encoding='utf-8').read()

    # Nothing from the state can end its element: the only </script> are the page's own four.
    assert raw.count('</script') == 4, 'a name ended a script element'
    assert '<img' not in raw and chain_state.ESCAPE_NAME not in raw
    assert 'http://' not in raw.replace('http://www.w3.org/2000/svg', '') and 'https://' not in raw

    with Browser(os.path.join(out, 'profile')) as browser:
        check_dom(browser, page, lang)
    return page


def check_dom(browser, page, lang):
    words = WORDS[lang]
    root = dom(browser, page)
    assert [n for n in root.walk() if n.tag == 'html'][0].attrs['lang'] == lang
    counts = {n.attrs['data-count']: n.text() for n in root.find() if 'data-count' in n.attrs}
    # 31 registers: 8 + 12 + 6 (as last seen) + 4 + 1; the new application on 8 + 9 + 2 + 1, the
    # old one on jongno-02's two failed and busan-03's six (the one that may be flashing and the
    # unfinished one are on neither).
    assert counts == {'registers': '31', 'newest': '20', 'older': '8', 'm': '1', 'f': '2', 'u': '1', 'n': '1',
                      'x': '6', 'q': '1', 'drift': '11'}, counts
    assert root.one(id='counts').one(data_state='x').text().endswith(('in 2 shops', '매장 2곳'))

    busan = root.one(id='attention').one(data_shop='busan-03')
    assert busan.attrs['data-state'] == 'x'
    since = [n for n in busan.walk() if n.has_class('since')][0].text()
    assert '2026-12-14 04:00' in since and words['ago'] in since, since
    daegu = root.one(id='attention').one(data_shop='daegu-04')
    assert words['never'] in daegu.text()
    incheon = root.one(id='attention').one(data_shop='incheon-05')
    assert incheon.attrs['data-state'] == 'q'
    assert words['too-old'] in incheon.text() and 'qaldren-push 1.0.0.1 has no status command' in incheon.text()

    drift = root.one(id='drift')
    assert words['send'] in drift.one(data_shop='jongno-02').text()
    assert words['held'] in drift.one(data_shop='jongno-02').text()
    assert '1, 2' in drift.one(data_shop='suwon-06').text()
    assert '1–6' in drift.one(data_shop='busan-03').text()
    assert not drift.find(data_shop='gangnam-01') and not drift.find(data_shop='=cmd|evil-07')
    assert words['rerun'] in drift.text()

    grid = root.one(id='grid')
    jongno = grid.one(data_shop='jongno-02')
    cells = [n for n in jongno.walk() if n.has_class('cell')]
    assert [c.text() for c in cells] == ['✓'] * 9 + ['✕', '✕', '!'], [c.text() for c in cells]
    assert [c for c in grid.one(data_shop='busan-03').walk() if c.has_class('cell')][0].has_class('x')

    # The hostile shop: its names are text, nothing of them became an element or ran.
    assert not root.find(src='x') and not [n for n in root.walk() if n.tag == 'img' or 'onerror' in n.attrs]
    evil = dom(browser, page, '#shop=' + urllib.parse.quote('=cmd|evil-07'))
    dialog = evil.one(id='shop-detail')
    assert 'open' in dialog.attrs
    text = dialog.text()
    assert chain_state.HOSTILE_NAME in text and '<b>bold</b>' in text
    assert 'logo\ufffd[2J.bmp' in text and '\x1b' not in text and '\x07' not in text
    assert chain_state.TEMPLATE_NAME in text and 'uid=' not in text
    assert '%s (%s)' % (chain_state.HOSTILE_NAME, chain_state.TEMPLATE_NAME) in text, 'the account and program of a hold'
    tail = [n for n in dialog.walk() if n.has_class('tail')][0]
    assert [n.text() for n in tail.kids] == ['{"type":"result","name":"%s"}' % chain_state.HOSTILE_NAME.replace('"', '\\"'),
                                             'line with \ufffd[2J and \ufffd in it']
    assert not [n for n in evil.walk() if n.tag == 'img' or 'onerror' in n.attrs or (n.tag == 'b' and n.text() == 'bold')]

    # A shop's detail from the address: its registers, its record's last lines.
    jongno = dom(browser, page, '#shop=jongno-02').one(id='shop-detail')
    assert 'open' in jongno.attrs
    # Each file held with when it came (UTC here) and, past the chain's usual account, by whom.
    one = jongno.one(data_register='1')
    assert 'qaldren %s · 2026-12-14 02:01' % chain_state.APP_NEW['sha256'][:12] in one.text()
    assert '로고.bmp %s · 2026-11-03 01:31' % chain_state.LOGO['sha256'][:12] in one.text()
    twelve = jongno.one(data_register='12')
    assert twelve.attrs['data-state'] == 'm'
    assert 'VERDICT UNKNOWN (closed-after-file)' in twelve.text() and 'kim (QaldrenUpdate)' in twelve.text()
    assert words['m'] in twelve.text()
    tail = [n.text() for n in [n for n in jongno.walk() if n.has_class('tail')][0].kids]
    assert len(tail) == 3
    last = json.loads(tail[-1].replace('…"', '"'))
    assert last == {'type': 'result', 'register': 12, 'kind': 'app', 'name': 'qaldren', 'sha256': chain_state.APP_NEW['sha256'][:12],
                    'result': 'VERDICT UNKNOWN', 'reason': 'closed-after-file', 'time': last['time'], 'user': 'kim',
                    'program': 'qaldren-push', 'pid': 2231, 'host': 'jongno-02'}, last

    # A filtered view from the address: group seoul, failed registers. (The grid
    # holds only the rows that pass the filters.)
    view = dom(browser, page, '#group=seoul&state=f').one(id='grid')
    visible = [n.attrs['data-shop'] for n in view.find() if 'data-shop' in n.attrs]
    assert visible == ['jongno-02'], visible
    lit = [c.text() for c in view.one(data_shop='jongno-02').walk() if c.has_class('cell') and not c.has_class('dim')]
    assert lit == ['✕', '✕'], lit
    found = dom(browser, page, '#find=WON&state=x').one(id='grid')
    assert not [n for n in found.find() if 'data-shop' in n.attrs]
    found = dom(browser, page, '#file=' + chain_state.APP_OLD['sha256']).one(id='grid')
    visible = sorted(n.attrs['data-shop'] for n in found.find() if 'data-shop' in n.attrs)
    assert visible == ['busan-03', 'jongno-02', 'suwon-06'], visible

    # Keyboard: Enter on a shop's name opens its detail; Escape closes it.
    dom(browser, page)
    browser.evaluate("document.querySelector('#grid [data-shop=\"suwon-06\"] button').focus()")
    for key, code in (('Enter', 13), ('Escape', 27)):
        down = {'type': 'keyDown', 'key': key, 'code': key, 'windowsVirtualKeyCode': code}
        if key == 'Enter':
            down['text'] = '\r'
        browser.call('Input.dispatchKeyEvent', down)
        browser.call('Input.dispatchKeyEvent', {'type': 'keyUp', 'key': key, 'code': key, 'windowsVirtualKeyCode': code})
        if key == 'Enter':
            opened = browser.wait_for("document.getElementById('shop-detail').open && "
                                      "document.querySelector('#shop-detail h2').textContent")
            assert opened == 'suwon-06', opened
            assert browser.evaluate('location.hash') == '#shop=suwon-06'
    browser.wait_for("!document.getElementById('shop-detail').open")


def check_csv(out):
    with open(os.path.join(out, 'qaldren-report.csv'), 'rb') as f:
        data = f.read()
    assert data.startswith(b'\xef\xbb\xbf"shop","groups","register"')
    assert data.count(b'\r\n') == data.count(b'\n'), 'every line ends CRLF'
    rows = list(csv.reader(io.StringIO(data.decode('utf-8-sig'), newline='')))
    head = rows[0]
    assert head == ['shop', 'groups', 'register', 'kind', 'state', 'file', 'sha256', 'size', 'time', 'account',
                    'program', 'reached', 'last_seen', 'problem']
    rows = [dict(zip(head, r)) for r in rows[1:]]
    twelve = [r for r in rows if r['shop'] == 'jongno-02' and r['register'] == '12' and r['kind'] == 'app']
    assert [(r['state'], r['sha256']) for r in twelve] == [('may-be-flashing', chain_state.APP_OLD['sha256'])]
    pilot_pictures = [r['file'] for r in rows if r['shop'] == 'gangnam-01' and r['register'] == '1' and r['kind'] == 'picture']
    assert sorted(pilot_pictures) == sorted(['로고.bmp', '겨울메뉴.bmp'])
    daegu = [r for r in rows if r['shop'] == 'daegu-04']
    assert [(r['register'], r['state'], r['reached'], r['last_seen']) for r in daegu] == [('', 'not-reached', 'false', '')]
    assert daegu[0]['problem'].startswith('unreachable: ssh: connect to host')
    busan = [r for r in rows if r['shop'] == 'busan-03']
    assert len(busan) == 12 and {r['last_seen'] for r in busan} == {'2026-12-14T04:00:00.000Z'}
    evil = [r for r in rows if 'evil' in r['shop']]
    assert {r['shop'] for r in evil} == {"'=cmd|evil-07"}, 'a cell starting with = is a formula to a spreadsheet'
    assert {r['file'] for r in evil} >= {chain_state.HOSTILE_NAME, 'logo\ufffd[2J.bmp', chain_state.TEMPLATE_NAME}
    assert not any(c in '\x1b\x07' for r in rows for v in r.values() for c in v)


def main():
    screenshots = None
    if len(sys.argv) == 3 and sys.argv[1] == '--screenshots':
        screenshots = os.path.abspath(sys.argv[2])
    if not CHROMIUM or not PLAYBOOK:
        print('needs chromium and ansible-playbook (tools/install-deps.sh); skipping')
        return 77
    # Stopped (CTest's timeout), it still closes its browser and removes its folder.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    with tempfile.TemporaryDirectory(prefix='qaldren-report-') as tmp:
        for lang in ('en', 'ko'):
            out = os.path.join(tmp, lang)
            os.mkdir(out)
            check_page(lang, out)
            if lang == 'en':
                check_csv(out)
            print('ok: the page in', lang)
            if screenshots:
                state = chain_state.fixture()
                state['language'] = lang
                shot = os.path.join(tmp, 'shot-' + lang)
                os.mkdir(shot)
                page = render(state, shot)
                name = os.path.join(screenshots, 'chain-report%s.png' % ('' if lang == 'en' else '-ko'))
                screenshot(page, os.path.join(shot, 'profile'), name)
                print('wrote', name)
    print('ok: the CSV')
    return 0


if __name__ == '__main__':
    sys.exit(main())
