# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

"""The rules a register sets for the file's name and size, as qaldren-push
applies them, so that the action can refuse a file before it is sent."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import unicodedata

# The request carries the length in 32 bits.
MAX_SIZE = (1 << 32) - 1
MAX_PICTURE_NAME_BYTES = 19
APP_NAMES = ('qaldren', 'QALDREN')


def shown(text):
    """Text another account or a file can set, with its control characters
    replaced, for messages."""
    return ''.join('?' if unicodedata.category(c) in ('Cc', 'Cs') else c for c in text)


def name_problem(kind, name):
    """What is wrong with this file name for a register, or None."""
    if kind == 'app':
        if name not in APP_NAMES:
            return 'an application file must be named exactly qaldren or QALDREN, not "%s"' % shown(name)
        return None
    try:
        # Names copied from some systems arrive decomposed; the register's
        # code page has only the composed Hangul syllables.
        encoded = unicodedata.normalize('NFC', name).encode('cp949')
    except (UnicodeError, LookupError):
        return 'the picture\'s name "%s" cannot be written in the register\'s code page (949)' % shown(name)
    if len(encoded) > MAX_PICTURE_NAME_BYTES:
        return ('the picture\'s name "%s" has %d bytes in the register\'s code page (949); at most %d fit'
                % (shown(name), len(encoded), MAX_PICTURE_NAME_BYTES))
    return None


def size_problem(kind, size):
    """What is wrong with a file of this size for a register, or None."""
    if size > MAX_SIZE:
        return 'the file has %d bytes, 4 GiB or more: a register takes files of less than 4 GiB' % size
    if kind == 'app' and size == 0:
        return 'the application file is empty: a register would be left without a program'
    return None
