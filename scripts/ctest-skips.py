#!/usr/bin/python3
"""Names every test CTest skipped, with its reason, and fails when one of
those skips is not accepted by tests/allowed-skips.

    scripts/ctest-skips.py JUNIT_FILE [ALLOWED_SKIPS_FILE]

JUNIT_FILE is what `ctest --output-junit` wrote. One line per skipped test
on standard output, "test skipped: NAME: REASON; allowed: WHY" or
"...; NOT ALLOWED (tests/allowed-skips)"; exit status 1 when any is not
allowed, 2 when the report can't be read. The reason is GoogleTest's
message (GTEST_SKIP), else the test's first line that begins with "skip",
else its last line.
"""
import fnmatch
import os
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))


def read_allowed(path):
    """Entries (test pattern, reason text, condition, why) of the file; the
    comment lines above an entry, up to a blank line, are its why."""
    entries, why = [], []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("#"):
                why.append(line[1:].strip())
                continue
            if not line.strip():
                why = []
                continue
            fields = [field.strip() for field in line.split("|", 2)]
            if len(fields) < 2 or not fields[0] or not fields[1]:
                raise ValueError(f"{path}: not 'TEST | REASON | CONDITION': {line}")
            fields += [""] * (3 - len(fields))
            entries.append((fields[0], fields[1], fields[2], " ".join(w for w in why if w)))
    return entries


def reason_of(output):
    lines = [line.strip() for line in output.splitlines()]
    for i, line in enumerate(lines):
        # GoogleTest: "file:line: Skipped", then the message, then "[  SKIPPED ]".
        if line.endswith(": Skipped"):
            message = []
            for rest in lines[i + 1:]:
                if rest.startswith("[  SKIPPED ]"):
                    break
                if rest:
                    message.append(rest)
            if message:
                return " ".join(message)
    for line in lines:
        if re.match(r"skip", line, re.IGNORECASE):
            return re.sub(r"^skip(ped)?\b[: ]*", "", line, flags=re.IGNORECASE) or line
    nonempty = [line for line in lines if line]
    return nonempty[-1] if nonempty else "(the test said nothing)"


def condition_holds(condition):
    if not condition:
        return True
    return subprocess.run(["sh", "-c", condition], stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    allowed_file = sys.argv[2] if len(sys.argv) == 3 else os.path.join(HERE, "..", "tests", "allowed-skips")
    try:
        cases = ET.parse(sys.argv[1]).getroot().iter("testcase")
        entries = read_allowed(allowed_file)
    except (OSError, ET.ParseError, ValueError) as e:
        print(f"ctest-skips: {e}", file=sys.stderr)
        return 2
    skipped = refused = 0
    for case in cases:
        mark = case.find("skipped")
        # A test that could not start is a failure in CTest's own count.
        if case.get("status") != "notrun" or mark is None or not mark.get("message", "").startswith("SKIP_"):
            continue
        skipped += 1
        # gtest_discover_tests appends "  # GetParam() = ..." to a parameterised test's name.
        name = case.get("name", "?").split("  # GetParam() = ")[0]
        out = case.find("system-out")
        reason = reason_of((out.text or "") if out is not None else "")
        why = next((w for test, text, condition, w in entries
                    if fnmatch.fnmatchcase(name, test) and text in reason and condition_holds(condition)), None)
        if why is None:
            refused += 1
            print(f"test skipped: {name}: {reason}; NOT ALLOWED (tests/allowed-skips)")
        else:
            print(f"test skipped: {name}: {reason}; allowed: {why}")
    print(f"{skipped} tests skipped, {refused} of them not allowed")
    return 1 if refused else 0


if __name__ == "__main__":
    sys.exit(main())
