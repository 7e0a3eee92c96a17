# A callback for the benches, not part of the collection: when each task
# started and how many results it had per host, printed at the end of the
# playbook as "TIMELINE seconds-from-start seconds-it-took results name".
# ANSIBLE_CALLBACK_PLUGINS=tools/bench ANSIBLE_CALLBACKS_ENABLED=timeline
from __future__ import absolute_import, division, print_function
__metaclass__ = type

import time

from ansible.plugins.callback import CallbackBase

DOCUMENTATION = '''
name: timeline
type: aggregate
short_description: when each task started, for the benches
description: Prints each task's start, duration and count of results at the end.
requirements: [enable in configuration]
'''


class CallbackModule(CallbackBase):
    CALLBACK_VERSION = 2.0
    CALLBACK_TYPE = 'aggregate'
    CALLBACK_NAME = 'timeline'
    CALLBACK_NEEDS_ENABLED = True

    def __init__(self):
        super(CallbackModule, self).__init__()
        self.start = time.monotonic()
        self.tasks = []   # [name, started, results]

    def v2_playbook_on_task_start(self, task, is_conditional):
        self.tasks.append([task.get_name(), time.monotonic(), 0])

    def v2_playbook_on_handler_task_start(self, task):
        self.v2_playbook_on_task_start(task, False)

    def _result(self, result, *args, **kwargs):
        if self.tasks:
            self.tasks[-1][2] += 1

    v2_runner_on_ok = v2_runner_on_failed = v2_runner_on_skipped = v2_runner_on_unreachable = _result

    def v2_playbook_on_stats(self, stats):
        end = time.monotonic()
        for i, (name, started, results) in enumerate(self.tasks):
            until = self.tasks[i + 1][1] if i + 1 < len(self.tasks) else end
            self._display.display('TIMELINE %.2f %.2f %d %s' % (started - self.start, until - started, results, name))
        self._display.display('TIMELINE %.2f 0 0 end' % (end - self.start))
