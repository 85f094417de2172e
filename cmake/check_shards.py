#!/usr/bin/env python3
"""Checks that the shards of each test program together run each of its cases once.

Each line of the list file is a program and its shards' gtest filters, split by "|".
A case that no filter names would never run; one that two name runs twice."""
import subprocess
import sys


def cases(program, gtest_filter=None):
    args = [program, "--gtest_list_tests"]
    if gtest_filter is not None:
        args.append("--gtest_filter=" + gtest_filter)
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    names, suite = [], None
    for line in out.splitlines():
        if not line.strip() or line.startswith("Running main()"):
            continue
        if not line.startswith(" "):
            suite = line.split("#")[0].strip()
        else:
            names.append(suite + line.split("#")[0].strip())
    return names


def main(list_file):
    failures = 0
    with open(list_file, encoding="utf-8") as f:
        lines = [line.rstrip("\n") for line in f if line.strip()]
    for line in lines:
        program, *filters = line.split("|")
        every = cases(program)
        runs = {name: 0 for name in every}
        for gtest_filter in filters:
            shard = cases(program, gtest_filter)
            if not shard:
                print(f"{program}: the shard {gtest_filter!r} runs no case")
                failures += 1
            for name in shard:
                runs[name] += 1
        for name, count in runs.items():
            if count != 1:
                print(f"{program}: {name} runs in {count} shards")
                failures += 1
        print(f"{program}: {len(every)} cases in {len(filters)} shards")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
