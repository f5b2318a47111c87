"""The splash's kept picture: taken from the live page at the first start, kept in a private file
of the edition's cache folder, and shown by the next start before its page can paint."""

import os
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, boot_lines, drive, window_geometry  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n"
SAVED = "[Splash] Image de demarrage enregistree : "
SHOWN = "[Splash] Image de demarrage affichee : "
COLOUR = "[Splash] Aucune image de demarrage : fenetre a la couleur de sa page"
PAINTED = "[Splash] Premiere image de la page de demarrage"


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
