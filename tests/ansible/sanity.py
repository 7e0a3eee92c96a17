#!/usr/bin/python3
"""ansible-test sanity on the collection, offline.

ansible-test runs each sanity test in a virtual environment of its own, which
it fills from PyPI. Here every environment it looks for is made beforehand on
Debian's packages (system site packages, no pip), in a HOME of our own, so
nothing is fetched and the user's ~/.ansible is left alone.
usage: sanity.py COLLECTION   (the folder ansible_collections/qaldren/registers)
"""
import json
import os
import shutil
import subprocess
import sys
import tempfile

PYTHON = '/usr/bin/python3'
VERSION = '%d.%d' % sys.version_info[:2]
# Tests that need what Debian 12 does not package: changelog
# (antsibull-changelog), pslint (PowerShell); mypy is off by default.
SKIPPED = ['changelog', 'pslint']
# Python packages the tests import, all from Debian (tools/install-deps.sh).
NEEDED = ['yaml', 'jinja2', 'packaging', 'voluptuous', 'pylint', 'pycodestyle', 'yamllint']

try:
    sys.path.insert(0, '/usr/lib/python3/dist-packages')
    from ansible_test._internal.commands.sanity import hash_pip_commands
    from ansible_test._internal.host_configs import NativePythonConfig
    from ansible_test._internal.python_requirements import collect_requirements
except ImportError:
    print('ansible-test is not installed; skipping')
    sys.exit(77)
missing = [m for m in NEEDED if subprocess.run([PYTHON, '-c', 'import ' + m], capture_output=True).returncode]
if missing or not shutil.which('ansible-test', path='/usr/bin'):
    print('missing Python packages %s (tools/install-deps.sh); skipping' % ', '.join(missing))
    sys.exit(77)


def prepare(home, names):
    python = NativePythonConfig(version=VERSION, path=PYTHON)
    for name in names:
        # The import test makes minimal environments of its own per kind of plugin.
        minimize = name.startswith('import.')
        commands = collect_requirements(python=python, controller=True, virtualenv=False, command=None, ansible=False,
                                        cryptography=False, coverage=False, minimize=minimize, sanity=name)
        label = 'sanity.%s' % name if commands else 'sanity'
        path = os.path.join(home, '.ansible', 'test', 'venv', label, VERSION, hash_pip_commands(commands))
        if os.path.exists(os.path.join(path, 'marker.txt')):
            continue
        subprocess.run([PYTHON, '-m', 'venv', '--system-site-packages', '--without-pip', path], check=True)
        with open(os.path.join(path, 'meta.install.json'), 'w') as f:
            json.dump([c.serialize() for c in commands], f)
        with open(os.path.join(path, 'meta.yaml.json'), 'w') as f:
            json.dump(True, f)
        open(os.path.join(path, 'marker.txt'), 'w').close()


def main():
    collection = os.path.abspath(sys.argv[1])
    listed = subprocess.run(['/usr/bin/ansible-test', 'sanity', '--list-tests', '--python', VERSION],
                            cwd=collection, capture_output=True, text=True, check=True)
    names = [n for n in listed.stdout.split() if n not in SKIPPED]
    with tempfile.TemporaryDirectory() as home:
        prepare(home, names + ['import.plugin', 'import.module'])
        env = dict(os.environ, HOME=home, PATH='/usr/bin:/bin:/usr/sbin:/sbin', ANSIBLE_HOME=os.path.join(home, 'ansible'))
        # ansible-test writes its results under tests/output of the collection.
        p = subprocess.run(['/usr/bin/ansible-test', 'sanity', '--python', VERSION, '--color', 'no']
                           + ['--skip-test=%s' % n for n in SKIPPED], cwd=collection, env=env)
        shutil.rmtree(os.path.join(collection, 'tests', 'output'), ignore_errors=True)
    return p.returncode


if __name__ == '__main__':
    sys.exit(main())
