#!/usr/bin/env python3
"""Checks a stamped copy of a generated benchmark trace, line by line, with a
model written apart from the tool: slow, but fit for traces past 4 GiB.

    check_stamped.py TRACE TRACE.txt

The trace must end as the generator ends it: a timed line, then the anchor
line. Exits 0 when every byte of the copy is as expected."""
import re
import sys

WHITE = rb"[\t\n\v\f\r ]*"
NUMBER = rb"([+-]?[0-9]+)"
RELATIVE = re.compile(WHITE + WHITE + NUMBER + rb":" + WHITE + NUMBER + rb"\." + WHITE + NUMBER)
ANCHOR = re.compile(rb"Host" + WHITE + rb"trace" + WHITE + rb"dump" + WHITE + rb"timestamp" + WHITE +
                    rb"is" + WHITE + NUMBER + rb"/" + WHITE + NUMBER + WHITE + NUMBER + rb":" +
                    WHITE + NUMBER + rb":" + WHITE + NUMBER + rb"\." + WHITE + NUMBER)
DAY = 86400000


def field(text):
    return int(text) % (1 << 32) % 65536


def relative_time(line):
    match = RELATIVE.match(line)
    if not match:
        return None
    minutes, seconds, millis = (field(group) for group in match.groups())
    return (minutes * 60 + seconds) * 1000 + millis


def text_lines(path):
    """The file's lines as text mode reads them, CR LF as LF."""
    with open(path, "rb") as source:
        for line in source:
            yield line[:-2] + b"\n" if line.endswith(b"\r\n") else line


def main(source_path, stamped_path):
    with open(source_path, "rb") as source:
        source.seek(0, 2)
        source.seek(max(0, source.tell() - 512))
        tail = source.read().replace(b"\r\n", b"\n").split(b"\n")
    before, anchor = tail[-3], tail[-2]
    fields = [field(group) for group in ANCHOR.match(anchor).groups()]
    anchor_ms = ((fields[2] * 60 + fields[3]) * 60 + fields[4]) * 1000 + fields[5]
    start_ms = anchor_ms - relative_time(before)

    lines = 0
    with open(stamped_path, "rb") as stamped:
        for line in text_lines(source_path):
            expected = line[:-1] + b"\r\n" if line.endswith(b"\n") else line
            ms = relative_time(line) if line.startswith(b" ") and len(line) <= 2046 else None
            if ms is not None:
                of_day = (start_ms + ms) % DAY
                expected = b"%02d:%02d:%02d.%03d " % (of_day // 3600000, of_day // 60000 % 60,
                                                       of_day // 1000 % 60, of_day % 1000) + expected
            actual = stamped.read(len(expected))
            lines += 1
            if actual != expected:
                print(f"line {lines} differs:\n  expected {expected!r}\n  found    {actual!r}")
                return 1
        if stamped.read(1):
            print(f"the copy goes on after the {lines} lines of the trace")
            return 1
    print(f"{lines} lines as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
