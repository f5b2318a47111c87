"""The pages' web processes run in the browser engine's sandbox: the user's home folder is out of
their sight. Where the sandbox cannot start, the shell still shows its pages, without it, and says
why on standard output."""

import os
import shlex
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, drive, wait_for  # noqa: E402

FALLBACK = "[Startup] Bac a sable du moteur web indisponible ("


def descendants(root):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat", "rb") as f:
                    parent = int(f.read().rsplit(b")", 1)[1].split()[1])
            except (OSError, IndexError, ValueError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], list(children.get(root, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def web_processes(run):
    """The shell's web-content processes (under bubblewrap when sandboxed)."""
    def named(pid):
        try:
            with open(f"/proc/{pid}/comm", encoding="utf-8") as f:
                return f.read().strip() == "WebKitWebProces"
        except OSError:
            return False
    return [pid for pid in descendants(run.proc.pid) if named(pid)]


def sees(pid, path):
    """Whether the process finds `path` in its own view of the file system."""
    return os.path.exists(f"/proc/{pid}/root{path}")


def alive(test, processes):
    """The processes still there (the splash's web process ends soon after the splash closes);
    at least one must be."""
    living = [pid for pid in processes if os.path.exists(f"/proc/{pid}/root")]
    test.assertTrue(living, f"none of the web processes {processes} is left")
    return living


def start_on_backend_page(test, env=None, wrapper=()):
    """The shell, with a home folder holding the user's files, up to its main window on the
    backend's page; the page answers."""
    run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1", **(env or {})},
                   wrapper=wrapper)
    test.addCleanup(run.close)
    home = os.path.join(run.root, "home")
    os.makedirs(os.path.join(home, "Documents"))
    files = [os.path.join(home, ".ssh-key"), os.path.join(home, "Documents", "analyses.csv")]
    for path in files:
        with open(path, "w", encoding="utf-8") as f:
            f.write("the user's own\n")
    run.env["HOME"] = home
    run.start()
    test.addCleanup(lambda: [os.kill(p, 9) for p in run.backend_pids()])
    run.wait_main_window()
    test.assertEqual(drive("main", "return location.port;"), (True, "8001"))
    processes = wait_for(lambda: web_processes(run), what="the shell's web process")
    # The files are there for the shell itself: what a web process cannot find is hidden from it.
    for path in files:
        test.assertTrue(sees(run.proc.pid, path), path)
    return run, processes, files


class Sandboxed(unittest.TestCase):
    def test_the_web_process_of_the_main_window_cannot_see_the_users_home(self):
        run, processes, files = start_on_backend_page(self)
        for pid in alive(self, processes):
            for path in files:
                self.assertFalse(sees(pid, path), f"web process {pid} sees {path}")
        self.assertNotIn(FALLBACK, run.stdout())


class SandboxUnavailable(unittest.TestCase):
    """Systems where bubblewrap cannot make the sandbox: WebKit itself would end the whole program
    at its first web process. WebKit runs /usr/bin/bwrap and /usr/bin/xdg-dbus-proxy by their
    fixed paths, so a stand-in takes their place in a private mount namespace of the shell."""

    def check_fallback(self, reason, env=None, replace=None):
        wrapper = ()
        if replace:
            if os.geteuid() != 0:
                self.skipTest("replacing a system program in a private mount namespace needs root")
            target, source = replace
            wrapper = ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                       f"mount --bind {shlex.quote(source)} {target} && exec \"$0\""]
        run, processes, files = start_on_backend_page(self, env, wrapper)
        lines = [l for l in run.stdout().splitlines() if l.startswith(FALLBACK)]
        self.assertEqual(len(lines), 1, run.stdout())
        self.assertIn(reason, lines[0])
        # Unsandboxed indeed: the check of the sandboxed run above can fail.
        self.assertTrue(all(sees(pid, files[0]) for pid in alive(self, processes)))
        self.assertEqual(run.proc.poll(), None)

    def test_bubblewrap_denied_user_namespaces(self):
        standin = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"veltara-{os.getpid()}-bwrap")
        with open(standin, "w", encoding="utf-8") as f:
            f.write("#!/bin/sh\necho 'bwrap: setting up uid map: Permission denied' >&2\nexit 1\n")
        os.chmod(standin, 0o755)
        self.addCleanup(os.unlink, standin)
        self.check_fallback("bwrap: setting up uid map: Permission denied",
                            replace=("/usr/bin/bwrap", standin))

    def test_no_runnable_dbus_proxy(self):
        self.check_fallback("/usr/bin/xdg-dbus-proxy",
                            replace=("/usr/bin/xdg-dbus-proxy", "/dev/null"))

    def test_turned_off_by_the_engines_own_switch(self):
        self.check_fallback("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS",
                            env={"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS": "1"})


if __name__ == "__main__":
    harness.main()
