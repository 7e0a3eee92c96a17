# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function
__metaclass__ = type


def chain_files(hostvars, hosts):
    """The rollout files (qaldren_file) the shops name, each once, to be
    hashed on the control machine."""
    files = set()
    for shop in hosts:
        settings = hostvars[shop]
        if not settings.get('qaldren_target_sha256') and settings.get('qaldren_file'):
            files.add('%s' % settings.get('qaldren_file'))
    return sorted(files)


class FilterModule(object):
    def filters(self):
        return {'chain_files': chain_files}
