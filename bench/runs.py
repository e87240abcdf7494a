#!/usr/bin/python3
"""Times commands against a baseline in one run, alternating, and prints ratios.

    runs.py [--runs N] [--before SHELL] [--quiet] [--ratio NAME/BASE]... NAME=COMMANDS NAME=COMMANDS...

The first NAME is the baseline; each --ratio NAME/BASE adds the ratio of two
other steps (BASE not the first, whose ratios are printed anyway), computed the same way (per round, then the median). COMMANDS is one or more commands separated by
" ;; ", each split as a shell would split it and run directly (no shell, so
its cost is not counted), with stdout and stdin on /dev/null; stderr is kept
in a file and shown when a command fails. --before runs a shell command
untimed before every step (removing what the last one wrote, say).

Each of N rounds runs every step once, the order rotated from round to round,
so no step always follows another. Per step and round: wall time, CPU time
(user + system of each child from wait4, which the kernel counts to the
microsecond, not in clock ticks). Prints the median of each, and the median over rounds of each step's
ratio to the baseline in the same round, wall and CPU. One untimed round runs
first, so every step starts from a warm page cache. The peak resident memory
of each step's largest command comes from one more run under /usr/bin/time
(the runner's own memory would count in a child's figure from wait4). The last line holds the
ratios as "ratio NAME WALL CPU" for a script to read.
"""
import os
import shlex
import subprocess
import sys
import tempfile
import time


def peak_memory(commands, before):
    if before:
        subprocess.run(["/bin/sh", "-c", before], check=True)
    peak = 0
    with tempfile.NamedTemporaryFile("r") as out:
        for argv in commands:
            subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + argv, check=True,
                           stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            out.seek(0)
            peak = max(peak, int(out.read().split()[-1]))
    return peak


def run_step(commands, before):
    if before:
        subprocess.run(["/bin/sh", "-c", before], check=True)
    wall = cpu = 0.0
    for argv in commands:
        with open(os.devnull, "rb") as null_in, open(os.devnull, "wb") as null_out, \
                tempfile.TemporaryFile() as err:
            start = time.perf_counter()
            child = subprocess.Popen(argv, stdin=null_in, stdout=null_out, stderr=err)
            _, status, usage = os.wait4(child.pid, 0)
            wall += time.perf_counter() - start
            child.returncode = os.waitstatus_to_exitcode(status)
            if child.returncode != 0:
                err.seek(0)
                sys.stderr.write(err.read().decode(errors="replace"))
                sys.exit("runs.py: %s exited with %d" % (shlex.join(argv), child.returncode))
        cpu += usage.ru_utime + usage.ru_stime
    return wall, cpu


def median(values):
    values = sorted(values)
    n = len(values)
    return values[n // 2] if n % 2 else (values[n // 2 - 1] + values[n // 2]) / 2


def main():
    args = sys.argv[1:]
    runs, before, quiet = 10, None, False
    steps = []
    extra = []
    while args:
        arg = args.pop(0)
        if arg == "--runs":
            runs = int(args.pop(0))
        elif arg == "--before":
            before = args.pop(0)
        elif arg == "--quiet":
            quiet = True
        elif arg == "--ratio":
            extra.append(tuple(args.pop(0).split("/", 1)))
        elif "=" in arg:
            name, text = arg.split("=", 1)
            steps.append((name, [shlex.split(c) for c in text.split(" ;; ") if c.strip()]))
        else:
            sys.exit("runs.py: unknown argument %r" % arg)
    if len(steps) < 2 or runs < 1:
        sys.exit("usage: runs.py [--runs N] [--before SHELL] [--ratio NAME/BASE]... NAME=COMMANDS NAME=COMMANDS...")
    names = [name for name, _ in steps]
    for pair in extra:
        if len(pair) != 2 or pair[0] not in names or pair[1] not in names or pair[1] == names[0]:
            sys.exit("runs.py: --ratio needs NAME/BASE of two steps, BASE not the first, not %r" % "/".join(pair))

    for _, commands in steps:
        run_step(commands, before)
    results = {name: [] for name, _ in steps}
    for round_ in range(runs):
        shift = round_ % len(steps)
        for name, commands in steps[shift:] + steps[:shift]:
            results[name].append(run_step(commands, before))
        if not quiet:
            print("run %2d: " % (round_ + 1) + ", ".join(
                "%s %.3f s wall %.3f s cpu" % (name, results[name][-1][0], results[name][-1][1])
                for name, _ in steps), flush=True)

    base = steps[0][0]
    print("median of %d runs:" % runs)
    for name, commands in steps:
        wall = median([r[0] for r in results[name]])
        cpu = median([r[1] for r in results[name]])
        peak = peak_memory(commands, before)
        print("  %-12s wall %8.3f s  cpu %8.3f s  peak memory %7d KiB" % (name, wall, cpu, peak))
    ratios = []
    for name, over in [(name, base) for name, _ in steps[1:]] + extra:
        wall = median([r[0] / b[0] for r, b in zip(results[name], results[over])])
        cpu = median([r[1] / b[1] for r, b in zip(results[name], results[over])])
        print("  %s / %s: %.2f wall, %.2f cpu (median of the ratios of each run)" % (name, over, wall, cpu))
        ratios.append("ratio %s %.3f %.3f" % (name if over == base else name + "/" + over, wall, cpu))
    print("; ".join(ratios))


if __name__ == "__main__":
    main()
