#!/usr/bin/env python3
"""Whole-application memory: the proportional set size (PSS) of the installed shell and of every
process it starts (web, network and other engine processes, the backend and its guard), summed
once the main window shows the backend's page and has settled, against a minimal WebKitGTK
program showing the same two pages (the splash page and the backend's page) in two windows, with
the same substitute backend serving the second page (target: at most 1.15x). A second baseline,
for information, is the same program with the backend's page alone: what is on screen once the
splash window has closed. The shell runs its pages in the browser engine's sandbox (bubblewrap and
the engine's D-Bus proxy are among its processes); for the sandbox's own cost the shell is also
measured with it turned off by the engine's switch. All are measured in the same run, in
alternating rounds; medians are compared. The report says where the memory is: each process's
PSS, by name.

    memory_bench.py --stage DIR --minimal PROGRAM --splash FILE [--rounds N] [--settle SECONDS]

Needs a display (xvfb-run) and the port 8001."""

import argparse
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

BACKEND_NAME = "veltara_backend-x86_64-unknown-linux-gnu"
TARGET = 1.15


def parent_of(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return int(f.read().rsplit(b")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def tree(root):
    """The root and every live descendant of it."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            parent = parent_of(int(entry))
            if parent is not None:
                children.setdefault(parent, []).append(int(entry))
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup", encoding="ascii") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def name_of(pid):
    try:
        with open(f"/proc/{pid}/comm", encoding="utf-8", errors="replace") as f:
            return f.read().strip()
    except OSError:
        return "?"


def measure(roots):
    """Total PSS in KiB of the roots and their descendants, and the per-process breakdown."""
    processes = {}
    for root in roots:
        for pid in tree(root):
            processes[pid] = (name_of(pid), pss_kib(pid))
    return sum(kib for _, kib in processes.values()), sorted(processes.values(),
                                                            key=lambda p: -p[1])


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise RuntimeError(f"timed out waiting for {what}")
        time.sleep(0.1)


def measure_shell(settle, sandbox=True):
    import harness  # noqa: E402 (needs VELTARA_STAGE set first)
    env = {} if sandbox else {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"}
    run = harness.ShellRun(keep_backend_waiting=False, env=env).start()
    try:
        def shown():
            log = run.data("Veltara", "logs", "boot.log")
            return (os.path.exists(log)
                    and harness.MAIN_WINDOW_SHOWN in harness.boot_lines(log)
                    and "GET / 200" in run.stdout())
        wait_for(shown, 90, "the main window on the backend's page")
        if sandbox and "[Startup] Bac a sable du moteur web indisponible" in run.stdout():
            raise RuntimeError("the shell runs without its sandbox here: " + run.stdout())
        time.sleep(settle)
        return measure([run.proc.pid])
    finally:
        run.close()


def measure_minimal(stage, minimal, splash, settle):
    """`splash` None: the backend's page alone."""
    env = dict(os.environ, VELTARA_SECURITY_TOKEN="bench", VELTARA_EDITION="veltara",
               VELTARA_NETWORK_MODE="standard", NO_AT_BRIDGE="1")
    backend = subprocess.Popen([os.path.join(stage, "binaries", BACKEND_NAME)], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        pages = ["http://localhost:8001/"]
        if splash is not None:
            pages.insert(0, "file://" + os.path.abspath(splash) + "?lang=fr")
        program = subprocess.Popen([minimal, *pages], env=env, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, text=True)
        if program.stdout.readline().strip() != "ready":
            raise RuntimeError("the minimal program did not load its pages")
        time.sleep(settle)
        return measure([program.pid, backend.pid])
    finally:
        for proc in (program, backend):
            if proc is not None:
                proc.kill()
                proc.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--stage", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--splash", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--settle", type=float, default=5.0)
    args = parser.parse_args()
    os.environ["VELTARA_STAGE"] = os.path.abspath(args.stage)

    totals = {"shell": [], "two windows": [], "one window": [], "shell without sandbox": []}
    for round_number in range(1, args.rounds + 1):
        for way in totals:
            if way.startswith("shell"):
                total, parts = measure_shell(args.settle, sandbox=way == "shell")
            else:
                total, parts = measure_minimal(args.stage, args.minimal,
                                               args.splash if way == "two windows" else None,
                                               args.settle)
            totals[way].append(total)
            print(f"round {round_number} {way}: {total / 1024:.1f} MiB PSS over {len(parts)} "
                  f"processes: " + ", ".join(f"{n} {k / 1024:.1f}" for n, k in parts), flush=True)
    shell, two, one, unsandboxed = (statistics.median(totals[way]) for way in totals)
    print(f"whole application {shell / 1024:.1f} MiB; minimal program with both pages "
          f"{two / 1024:.1f} MiB ({shell / two:.2f}x, target <= {TARGET:.2f}x), with the "
          f"backend's page alone {one / 1024:.1f} MiB ({shell / one:.2f}x); medians of "
          f"{args.rounds} rounds")
    print(f"@row\tmemory: whole application PSS\t{shell / 1024:.1f} MiB\t{two / 1024:.1f} MiB "
          f"minimal WebKitGTK, both pages\t{shell / two:.2f}x\t<= {TARGET:.2f}x\t"
          f"{'met' if shell / two <= TARGET else 'not met'}")
    print(f"@row\tmemory: the same, against one window\t{shell / 1024:.1f} MiB\t{one / 1024:.1f} "
          f"MiB minimal WebKitGTK, backend page alone\t{shell / one:.2f}x\t-\t-")
    print(f"@row\tmemory: the same, sandbox against none\t{shell / 1024:.1f} MiB\t"
          f"{unsandboxed / 1024:.1f} MiB shell without sandbox\t{shell / unsandboxed:.2f}x\t-\t-")

if __name__ == "__main__":
    main()
