"""What the table generators share besides the C-array writer: the failure of
their checks on the data, and writing their outputs or, under --check,
comparing them with the files there."""

import os
import sys


class CheckFailed(Exception):
    pass


def check(cond, what):
    if not cond:
        raise CheckFailed(what)


def check_outputs(prog, outputs):
    """0 when each (path, text) of outputs is the file there; else 1, said on
    stderr under prog's name."""
    for path, text in outputs:
        try:
            with open(path, encoding="ascii") as f:
                current = f.read()
        except OSError as e:
            print(f"{prog}: {e}", file=sys.stderr)
            return 1
        if current != text:
            print(f"{prog}: {path} is not what the generator writes", file=sys.stderr)
            return 1
    return 0


def write_outputs(outputs):
    """Each (path, text) into its file, through a temporary file beside it so
    that a reader never sees half of one."""
    for path, text in outputs:
        tmp = path + ".tmp"
        with open(tmp, "w", encoding="ascii", newline="\n") as f:
            f.write(text)
        os.replace(tmp, path)
