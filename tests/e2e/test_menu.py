"""The native menu bar of the main window drives the backend's page."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, menu_keys, start_to_main_window, wait_for  # noqa: E402


class MenuBar(unittest.TestCase):
    def setUp(self):
        self.run_ = start_to_main_window(ShellRun(keep_backend_waiting=False), self.addCleanup)
        # The page asks for its palette once a command has answered it: the shell knows the page
        # has committed, and menu picks reach it from then on.
        wait_for(lambda: "[demo-backend] GET /static/editions.json 200" in self.run_.stdout(),
                 what="the page")

    def test_picks_run_their_scripts_in_the_page_and_quit_ends_the_shell_at_once(self):
        run = self.run_
        # F10 opens the first submenu (Fichier); Down selects its first item, "Nouveau projet".
        menu_keys(run.proc.pid, "Down", "Return")
        run.wait_stdout("Menu: Nouveau projet\n")
        run.wait_stdout("[demo-backend] POST /api/demo/menu/newProject 204")

        # The last item of Fichier is "Quitter": the shell ends at once with status 0, without
        # the stop sequence. The backend does not outlive it (it would hold the port, with a
        # token no shell knows): the process layer ends it with the shell.
        menu_keys(run.proc.pid, "Up", "Return")
        self.assertEqual(run.proc.wait(15), 0)
        self.assertIn("Menu: Quitter\n", run.stdout())
        self.assertNotIn("[App] Backend arrêté", run.stdout())
        self.assertNotIn("[demo-backend] POST /api/shutdown", run.stdout())
        wait_for(lambda: not run.backend_pids(), timeout=2,
                 what="the backend to end with the shell")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
