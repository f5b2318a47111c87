"""The installed application comes up end to end with the substitute backend, and stops it."""

import glob
import os
import re
import signal
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, boot_lines, wait_for  # noqa: E402

EXPECTED_KEYS = [
    "boot_trace_init", "before_load_config", "after_load_config",
    "fastapi_thread: enter", "fastapi_thread: before_integrity_resolution",
    "fastapi_thread: integrity_check_start",
    "verify_backend_integrity: sha256_done", "fastapi_thread: integrity_check_ok",
    "fastapi_thread: before_spawn", "fastapi_thread: spawn_returned",
    "fastapi_thread: wait_for_server_start",
]


def environ_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as f:
        return dict(item.split(b"=", 1) for item in f.read().split(b"\0") if b"=" in item)


class ComesUpEndToEnd(unittest.TestCase):
    def test_shows_the_backend_page_then_stops_the_backend_on_sigterm(self):
        run = ShellRun(keep_backend_waiting=False).start()
        self.addCleanup(run.close)
        keys = boot_lines(run.wait_main_window().boot_log())
        size = os.path.getsize(os.path.join(run.app, "binaries",
                                            "veltara_backend-x86_64-unknown-linux-gnu"))
        expected = EXPECTED_KEYS[:6] + [f"verify_backend_integrity: sha256_start size="
                                        f"{size // 1048576} MB"] + EXPECTED_KEYS[6:]
        self.assertEqual([k.split(" (took")[0] for k in keys[:len(expected)]], expected)
        self.assertRegex(keys[7], r"^verify_backend_integrity: sha256_done \(took \d+ ms\)$")
        ready = [k for k in keys if k.startswith("wait_for_server: ready attempt=")]
        self.assertEqual(len(ready), 1)
        tail = keys[keys.index("fastapi_thread: server_ready state=ready"):]
        self.assertEqual(tail, ["fastapi_thread: server_ready state=ready",
                                "fastapi_thread: navigate_eval_ok",
                                "fastapi_thread: main_window_shown"])

        # Only the main window is left, on the backend's page.
        visible = run.wait_windows(1)  # the splash is closed just before the boot line
        self.assertEqual([name for _, name in visible], ["Veltara"])
        self.assertNotEqual(run.geometry(visible[0][0]), (500, 400))
        wait_for(lambda: "[demo-backend] GET / 200" in run.stdout(), what="the page request")

        # The token reached the backend through its environment only.
        pids = run.backend_pids()
        self.assertEqual(len(pids), 1)
        env = environ_of(pids[0])
        token = env[b"VELTARA_SECURITY_TOKEN"]
        self.assertEqual(len(token), 43)
        self.assertEqual(env[b"VELTARA_EDITION"], b"veltara")
        self.assertEqual(env[b"VELTARA_NETWORK_MODE"], b"standard")
        self.assertEqual(env[b"VELTARA_STRICT_ASSET_COVERAGE"], b"0")
        for pid in os.listdir("/proc"):
            if pid.isdigit():
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        self.assertNotIn(token, f.read())
                except OSError:
                    pass

        self.assertEqual(run.stop(signal.SIGTERM), 0)
        out = run.stdout()
        self.assertIn("[demo-backend] POST /api/shutdown 200", out)
        self.assertIn("[App] Backend arrêté\n", out)
        wait_for(lambda: not run.backend_pids(), timeout=5, what="the backend to be gone")

        for path in glob.glob(os.path.join(run.root, "**"), recursive=True):
            if os.path.isfile(path) and not path.startswith(run.app):
                with open(path, "rb") as f:
                    self.assertNotIn(token, f.read(), path)


def stat_of(pid):
    """(state, parent, group, session) of a process from /proc/<pid>/stat; None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8", errors="replace") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return fields[0], int(fields[1]), int(fields[2]), int(fields[3])


def running(pid):
    """True while the process exists and has not ended (a zombie has ended)."""
    stat = stat_of(pid)
    return stat is not None and stat[0] != "Z"


def port_8001_taken():
    with socket.socket() as s:
        return s.connect_ex(("127.0.0.1", 8001)) == 0


class DetachedServer(unittest.TestCase):
    """A backend whose server detaches as daemon modes do: the started process forks a child that
    calls setsid and forks the server, then ends; the server is an orphan in a session and group
    of its own. The shell, a child subreaper, adopts it: readiness admits its listener, and the
    stop ends it even though it ignores the shutdown request."""

    def test_the_detached_server_is_admitted_and_ends_with_the_shell(self):
        run = ShellRun(keep_backend_waiting=False,
                       env={"VELTARA_DEMO_DETACH_SERVER": "1",
                            "VELTARA_DEMO_IGNORE_SHUTDOWN": "1"}).start()
        self.addCleanup(run.close)
        found = run.wait(lambda: re.search(r"\[demo-backend\] detached server started: pid (\d+)",
                                           run.stdout()), what="the detached server")
        server = int(found.group(1))
        self.addCleanup(lambda: running(server) and os.kill(server, signal.SIGKILL))
        run.wait_main_window()
        self.assertNotIn("déjà utilisé par un autre programme", run.stderr())
        self.assertEqual([name for _, name in run.wait_windows(1)], ["Veltara"])
        run.wait(lambda: "[demo-backend] GET / 200" in run.stdout(), what="the page request")

        # The server left the started process's group and the shell's session; its parent is
        # the shell, not init.
        state, parent, group, session = stat_of(server)
        launcher = [pid for pid in run.backend_pids() if stat_of(pid) and
                    stat_of(pid)[1] == run.proc.pid and pid != server]
        self.assertEqual(len(launcher), 1, launcher)
        self.assertEqual(parent, run.proc.pid)
        self.assertNotEqual(group, launcher[0])
        self.assertNotEqual(session, os.getsid(run.proc.pid))
        self.assertEqual(session, group)

        self.assertEqual(run.stop(signal.SIGTERM), 0)
        out = run.stdout()
        self.assertIn("[demo-backend] POST /api/shutdown 200", out)  # sent: the listener is ours
        self.assertIn("[demo-backend] shutdown request ignored (test mode)", out)
        self.assertIn("[App] Backend arrêté\n", out)
        wait_for(lambda: not running(server), timeout=5, what="the detached server to end")
        wait_for(lambda: not running(launcher[0]), timeout=5, what="the launcher to end")
        self.assertFalse(port_8001_taken())


class Failures(unittest.TestCase):
    def test_a_tampered_backend_ends_in_the_integrity_error(self):
        run = ShellRun()
        with open(os.path.join(run.app, "backend.manifest.json"), "w") as f:
            f.write('{"sha256": "' + "0" * 64 + '"}')
        run.start()
        self.addCleanup(run.close)
        run.wait_stderr("[Integrity] HASH INVALIDE — backend modifié ou corrompu.")
        self.assertIn("fastapi_thread: integrity_check_failed",
                      boot_lines(run.data("Veltara", "logs", "boot.log")))
        self.assertEqual(run.backend_pids(), [])
        self.assertEqual([n for _, n in run.visible_windows()], ["Veltara"])
        self.assertEqual(run.stop(), 0)

    def test_a_missing_backend_is_reported(self):
        run = ShellRun()
        os.remove(os.path.join(run.app, "binaries",
                               "veltara_backend-x86_64-unknown-linux-gnu"))
        run.start()
        self.addCleanup(run.close)
        run.wait_stderr("Erreur au lancement de FastAPI: Backend introuvable (ni standalone ni "
                        "onefile) dans " + run.app)
        self.assertIn("fastapi_thread: spawn_failed",
                      boot_lines(run.data("Veltara", "logs", "boot.log")))

    def test_sigkill_of_the_shell_leaves_no_backend_behind(self):
        run = ShellRun().start()
        self.addCleanup(run.close)
        run.wait(run.backend_pids, what="the backend to start")
        run.proc.kill()
        run.proc.wait()
        wait_for(lambda: not run.backend_pids(), timeout=2.0,
                 what="the backend to die with the shell")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
