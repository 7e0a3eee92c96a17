# -*- coding: utf-8 -*-
# Copyright (C) 2026 the QaldrenUpdate developers
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

"""Text that a shop PC, another account or a file can set, made safe to
show, as qaldren-push makes it: C0 and C1 controls, DEL and the
bidirectional embeddings, overrides, isolates and marks become U+FFFD."""

from __future__ import absolute_import, division, print_function
__metaclass__ = type

import re

_UNSAFE = re.compile(u'[\u0000-\u001f\u007f-\u009f\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]')


def shown_text(text):
    if text is None:
        return None
    return _UNSAFE.sub(u'\ufffd', u'%s' % (text,))
