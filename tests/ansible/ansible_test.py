#!/usr/bin/python3
"""ansible-test units or integration on the collection, offline.

Both run on this machine's Python (--python, no container, no virtual
environment), so ansible-test installs nothing: pytest and its plugins come
from Debian (tools/install-deps.sh). ansible-test works on a copy of the
collection, so that its tests/output never lands in the source, nor meets
that of the sanity tests run beside it.
usage: ansible_test.py units COLLECTION
       ansible_test.py integration COLLECTION BUILD_DIR
(COLLECTION is the folder ansible_collections/qaldren/registers.) The
integration targets run in a private network namespace that holds the
registers' addresses (tools/shop-net), in a PID namespace of their own so
that nothing they start outlives them, with qaldren-push and qaldren-register
of BUILD_DIR in PATH.
"""
import os
import shutil
import subprocess
import sys
import tempfile

PYTHON = '/usr/bin/python3'
VERSION = '%d.%d' % sys.version_info[:2]
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
# What ansible-test units runs pytest with (its units requirements).
UNITS_NEEDS = ['pytest', 'xdist', 'pytest_forked', 'mock', 'yaml']


def skip(why):
    print('%s; skipping' % why)
    sys.exit(77)


def main():
    command, collection = sys.argv[1], os.path.abspath(sys.argv[2])
    if not os.path.exists('/usr/bin/ansible-test'):
        skip('ansible-test is not installed (ansible-core)')
    env = {'PATH': '/usr/bin:/bin:/usr/sbin:/sbin', 'LANG': 'C.UTF-8'}
    run = ['/usr/bin/ansible-test', command, '--python', VERSION, '--color', 'no']
    if command == 'units':
        missing = [m for m in UNITS_NEEDS
                   if subprocess.run([PYTHON, '-c', 'import ' + m], capture_output=True).returncode]
        if missing:
            skip('missing Python packages %s (tools/install-deps.sh)' % ', '.join(missing))
        # One worker per core: the default, yet never more on a shared machine.
        run += ['--num-workers', str(min(os.cpu_count() or 1, 2))]
    elif command == 'integration':
        build = os.path.abspath(sys.argv[3])
        if os.geteuid() != 0:
            skip('the integration targets need root (network and PID namespaces)')
        if subprocess.run(['unshare', '--pid', '--fork', '--mount', 'true'], capture_output=True).returncode:
            skip('cannot make PID and mount namespaces here')
        for exe in ('qaldren-push', 'qaldren-register'):
            if not os.access(os.path.join(build, exe), os.X_OK):
                print('%s is missing in %s' % (exe, build))
                return 1
    else:
        print(__doc__)
        return 2

    with tempfile.TemporaryDirectory() as tmp:
        copy = os.path.join(tmp, 'ansible_collections', 'qaldren', 'registers')
        shutil.copytree(collection, copy, symlinks=True,
                        ignore=shutil.ignore_patterns('output', '*.tar.gz', '__pycache__'))
        home = os.path.join(tmp, 'home')
        os.mkdir(home)
        # Never this machine's record, even while the package test has installed one.
        env.update(HOME=home, ANSIBLE_HOME=os.path.join(home, 'ansible'),
                   QALDREN_STATE_DIR=os.path.join(tmp, 'not-installed'))
        if command == 'integration':
            bin_dir = os.path.join(tmp, 'bin')
            os.mkdir(bin_dir)
            for exe in ('qaldren-push', 'qaldren-register'):
                os.symlink(os.path.join(build, exe), os.path.join(bin_dir, exe))
            env['PATH'] = bin_dir + ':' + env['PATH']
            # ansible-test is the namespace's first process: when it ends,
            # or this script is killed, the kernel ends whatever it started.
            run = ['unshare', '--pid', '--fork', '--kill-child', '--mount', '--mount-proc',
                   os.path.join(TOP, 'tools', 'shop-net')] + run
        p = subprocess.run(run, cwd=copy, env=env)
    return p.returncode


if __name__ == '__main__':
    sys.exit(main())
