# Copyright (C) 2026 the QaldrenUpdate developers
# SPDX-License-Identifier: GPL-3.0-or-later
"""Headless Chromium driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: commands on its fd 3, answers on its fd 4, each
message JSON ended by a NUL), for the report's test and its bench. No port
is opened; the browser gets a profile folder of its own."""
import ctypes
import json
import os
import select
import signal
import shutil
import subprocess
import time

CHROMIUM = shutil.which('chromium') or shutil.which('chromium-browser')


class Browser:
    def __init__(self, profile, width=1366, height=768, tz='UTC', nice=None):
        cmd_r, cmd_w = os.pipe()
        res_r, res_w = os.pipe()

        def on_3_and_4():
            # Out of the way first, in case a pipe already sits on 3 or 4.
            a, b = os.dup(cmd_r), os.dup(res_w)
            os.dup2(a, 3)
            os.dup2(b, 4)
            # Gone with whoever started it, even when that one is killed
            # (its renderers follow the browser).
            ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG
            if nice is not None:
                os.setpriority(os.PRIO_PROCESS, 0, nice)

        args = [CHROMIUM, '--headless', '--disable-gpu', '--no-first-run', '--no-default-browser-check',
                '--remote-debugging-pipe', '--user-data-dir=' + profile, '--window-size=%d,%d' % (width, height),
                'about:blank']
        if os.geteuid() == 0:
            args.insert(1, '--no-sandbox')
        self.proc = subprocess.Popen(args, preexec_fn=on_3_and_4, close_fds=False, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     env=dict(os.environ, TZ=tz))
        os.close(cmd_r)
        os.close(res_w)
        self.out, self.inp = cmd_w, res_r
        self.buf = b''
        self.next_id = 0
        self.session = None
        targets = self.call('Target.getTargets', session=False)['targetInfos']
        page = [t for t in targets if t['type'] == 'page'][0]
        self.session = self.call('Target.attachToTarget', {'targetId': page['targetId'], 'flatten': True},
                                 session=False)['sessionId']

    def call(self, method, params=None, session=True, timeout=60):
        self.next_id += 1
        message = {'id': self.next_id, 'method': method, 'params': params or {}}
        if session and self.session:
            message['sessionId'] = self.session
        data = json.dumps(message).encode() + b'\0'
        while data:
            data = data[os.write(self.out, data):]
        deadline = time.monotonic() + timeout
        while True:
            while b'\0' not in self.buf:
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([self.inp], [], [], left)[0]:
                    raise TimeoutError('no answer to %s' % method)
                chunk = os.read(self.inp, 1 << 20)
                if not chunk:
                    raise RuntimeError('chromium went away during %s' % method)
                self.buf += chunk
            raw, self.buf = self.buf.split(b'\0', 1)
            answer = json.loads(raw)
            if answer.get('id') == self.next_id:
                if 'error' in answer:
                    raise RuntimeError('%s: %s' % (method, answer['error']))
                return answer.get('result', {})

    def evaluate(self, expression):
        result = self.call('Runtime.evaluate', {'expression': expression, 'returnByValue': True})
        if 'exceptionDetails' in result:
            raise RuntimeError('%s: %s' % (expression, result['exceptionDetails']))
        return result['result'].get('value')

    def wait_for(self, expression, timeout=60):
        """Polls until the expression is truthy; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError('still false after %d s: %s' % (timeout, expression))
            time.sleep(0.05)

    def load(self, url, ready, timeout=60):
        """A fresh load of url (from about:blank, so a new fragment is a new
        document too), waiting until the expression ready is truthy."""
        self.call('Page.navigate', {'url': 'about:blank'})
        self.wait_for("location.href === 'about:blank' && document.readyState === 'complete'", timeout)
        self.call('Page.navigate', {'url': url})
        return self.wait_for("location.href !== 'about:blank' && (%s)" % ready, timeout)

    def close(self):
        try:
            self.call('Browser.close', session=False, timeout=10)
        except (OSError, RuntimeError, TimeoutError):
            pass
        try:
            self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.out)
        os.close(self.inp)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
