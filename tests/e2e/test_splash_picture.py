"""The splash's kept picture: taken from the live page at the first start, kept in a private file
of the edition's cache folder, and shown by the next start before its page can paint."""

import os
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, boot_lines, drive, window_geometry, xdotool  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
SAVED = "[Splash] Image de demarrage enregistree : "
SHOWN = "[Splash] Image de demarrage affichee : "
COLOUR = "[Splash] Aucune image de demarrage : fenetre a la couleur de sa page"
PAINTED = "[Splash] Premiere image de la page de demarrage"


def launcher_windows(shell_pid):
    """The visible windows of the program's class that another process than the shell keeps:
    the launcher's picture. {window id: (pid, x, y, width, height)}"""
    found = {}
    for wid in xdotool("search", "--all", "--onlyvisible", "--classname", "^veltara_lite$"):
        pid = subprocess.run(["xdotool", "getwindowpid", wid], capture_output=True, text=True,
                             check=False).stdout.strip()
        if pid and int(pid) != shell_pid:
            try:
                found[wid] = (int(pid), *window_geometry(wid))
            except KeyError:
                pass  # gone in between
    return found


def process_alive(pid):
    """Whether the process runs (an ended one waiting for its new parent to reap it does not)."""
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def trace_keys(log):
    """The start-up trace's keys so far: none while a start empties the file."""
    try:
        return boot_lines(log)
    except FileNotFoundError:
        return []


def before(out, first, second):
    """Whether both lines are in the output, `first` ahead of `second`."""
    return first in out and second in out and out.index(first) < out.index(second)


class SplashPicture(unittest.TestCase):
    def test_a_second_start_shows_the_picture_the_first_kept_then_the_main_window(self):
        run = ShellRun(env={"VELTARA_DEMO_TEST_CONTROL": "1"})
        self.addCleanup(run.close)
        log = run.data("Veltara", "logs", "boot.log")
        picture = run.data("Veltara", "cache", "splash", "splash_veltara_fr_1x.png")

        # First start: nothing kept yet. The splash shows its page colour at once, and its live
        # page, once painted, is kept as a picture readable by the user alone.
        run.start()
        run.wait(lambda: SAVED in run.stdout(), timeout=60, what="the splash's picture kept")
        out = run.stdout()
        self.assertTrue(before(out, COLOUR, PAINTED), out)
        self.assertNotIn(SHOWN, out)
        self.assertIn(SAVED + picture, out)
        info = os.lstat(picture)
        self.assertTrue(stat.S_ISREG(info.st_mode))
        self.assertEqual(info.st_uid, os.geteuid())
        self.assertEqual(stat.S_IMODE(info.st_mode), 0o600)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.dirname(picture)).st_mode), 0o700)
        with open(picture, "rb") as f:
            self.assertEqual(f.read(8), PNG)
        # No temporary file is left beside it.
        self.assertEqual(os.listdir(os.path.dirname(picture)), [os.path.basename(picture)])
        self.assertEqual(run.stop(), 0)
        for pid in run.backend_pids():
            os.kill(pid, 9)

        # Second start, with a backend that becomes ready: the picture is on screen before the
        # live page's first frame, and is not taken again; then the main window takes over with
        # its page and the splash is gone.
        kept = os.stat(picture).st_mtime_ns
        run.env.pop("VELTARA_DEMO_READY_DELAY_MS")
        run.start()
        run.wait(lambda: "fastapi_thread: main_window_shown" in trace_keys(log), timeout=90,
                 what="the main window")
        keys = boot_lines(log)
        out = run.stdout()
        # The live page may not paint at all before the main window takes over: the backend
        # answers ready at once here.
        self.assertIn(SHOWN + picture, out)
        if PAINTED in out:
            self.assertTrue(before(out, SHOWN + picture, PAINTED), out)
        self.assertNotIn(COLOUR, out)
        self.assertNotIn(SAVED, out)
        self.assertEqual(os.stat(picture).st_mtime_ns, kept)
        # The main window came into sight after its page was loaded in it, and the splash closed
        # after that.
        self.assertLess(keys.index("fastapi_thread: navigate_eval_ok"),
                        keys.index("fastapi_thread: main_window_shown"))
        windows = run.wait_windows(1)
        self.assertNotEqual(window_geometry(windows[0][0])[2:], (500, 400))
        self.assertEqual(drive("main", "return location.origin;"),
                         (True, "http://localhost:8001"))

    def test_the_launcher_shows_the_kept_picture_first_until_the_shell_draws_its_own(self):
        run = ShellRun()
        self.addCleanup(run.close)
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in run.backend_pids()])
        record = run.data("Veltara", "first-picture")
        picture = run.data("Veltara", "cache", "splash", "splash_veltara_fr_1x.png")

        # A first start keeps the picture and says where its window stood.
        run.start()
        run.wait(lambda: SAVED in run.stdout(), timeout=60, what="the splash's picture kept")
        self.assertEqual(run.stop(), 0)
        with open(record, encoding="utf-8") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "veltara-first-picture 1")
        self.assertEqual(lines[2], "program " + run.app)
        self.assertEqual(lines[3], "picture " + picture)
        self.assertTrue(lines[4].startswith("place ") and lines[4].endswith(" 500 400"), lines)

        # The next start: the picture is on screen, at that place, from a process of its own,
        # before the shell has drawn anything; it goes once the shell's splash is drawn.
        run.start()
        seen = {}
        while SHOWN not in run.stdout() and run.proc.poll() is None:
            seen.update(launcher_windows(run.proc.pid))
            time.sleep(0.01)
        self.assertEqual(len(seen), 1, seen)
        keeper, x, y, width, height = next(iter(seen.values()))
        self.assertEqual(lines[4], f"place {x} {y} {width} {height}")
        run.wait(lambda: not launcher_windows(run.proc.pid), timeout=10,
                 what="the launcher's picture gone")
        run.wait(lambda: not process_alive(keeper), timeout=10, what="its keeper gone")
        self.assertEqual(run.stop(), 0)

        # Held before it draws, the shell keeps the picture on screen; killed, it takes the
        # picture with it.
        run.start()
        pid = run.proc.pid
        os.kill(pid, signal.SIGSTOP)
        deadline = time.monotonic() + 20
        while not launcher_windows(pid):
            self.assertLess(time.monotonic(), deadline, "the launcher's picture never came")
            os.kill(pid, signal.SIGCONT)
            time.sleep(0.005)
            os.kill(pid, signal.SIGSTOP)
        time.sleep(1.0)
        self.assertTrue(launcher_windows(pid))
        self.assertNotIn(SHOWN, run.stdout())
        os.kill(pid, signal.SIGKILL)
        run.proc.wait()
        run.wait(lambda: not launcher_windows(pid), timeout=10,
                 what="the picture gone with the shell")

        # A description of another version is not shown.
        with open(record, encoding="utf-8") as f:
            text = f.read()
        with open(record, "w", encoding="utf-8") as f:
            f.write(text.replace(lines[1], "version 0.0.1"))
        run.start()
        while SHOWN not in run.stdout() and run.proc.poll() is None:
            self.assertFalse(launcher_windows(run.proc.pid))
            time.sleep(0.01)
        run.stop()

    def test_a_damaged_or_foreign_picture_is_not_shown_and_is_taken_anew(self):
        run = ShellRun()
        self.addCleanup(run.close)
        picture = run.data("Veltara", "cache", "splash", "splash_veltara_fr_1x.png")
        os.makedirs(os.path.dirname(picture), mode=0o700)
        with open(picture, "wb") as f:
            f.write(PNG + b"not the rest of a picture")
        os.chmod(picture, 0o600)
        run.start()
        run.wait(lambda: SAVED in run.stdout(), timeout=60, what="the splash's picture taken anew")
        out = run.stdout()
        self.assertIn(COLOUR, out)
        self.assertNotIn(SHOWN, out)
        self.assertIn("[Splash] Image de demarrage ignoree", out)
        with open(picture, "rb") as f:
            self.assertGreater(len(f.read()), 1000)


if __name__ == "__main__":
    harness.main()
