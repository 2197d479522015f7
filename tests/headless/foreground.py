"""Runs a command as the foreground job of the terminal it is started on, as an
interactive shell would, and writes its exit status to a file when it ends.

    foreground.py STATUS_FILE PROGRAM [ARGUMENTS...]

Ctrl+C on the terminal reaches the command's process group only.
"""

import os
import signal
import sys

status_file, program = sys.argv[1], sys.argv[2]
child = os.fork()
if child == 0:
    os.setpgid(0, 0)
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpgrp())
    signal.signal(signal.SIGTTOU, signal.SIG_DFL)
    os.execv(program, sys.argv[2:])
signal.signal(signal.SIGINT, signal.SIG_IGN)
try:
    os.setpgid(child, child)
except OSError:
    pass  # the child has done it, or has already run its program
_, status = os.waitpid(child, 0)
with open(status_file + ".part", "w") as f:
    f.write("%d\n" % os.waitstatus_to_exitcode(status))
os.replace(status_file + ".part", status_file)
