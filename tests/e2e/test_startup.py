"""The installed shell starts on real windows, knows its edition, its settings and its token."""

import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, boot_lines, wait_for  # noqa: E402


class FreshInstallation(unittest.TestCase):
    def setUp(self):
        self.run_ = ShellRun().start()
        self.addCleanup(self.run_.close)

    def test_opens_only_the_splash_window_and_writes_its_settings(self):
        run = self.run_
        # Once in a CI run this first line came after more than 20 s; a slower start is described
        # (output, trace, threads) by the wait's failure rather than taken for a wrong one.
        run.wait_stdout("[Security] Token de securite genere", timeout=60)
        visible = run.first_windows()
        self.assertEqual([name for _, name in visible], ["Veltara"])
        self.assertEqual(run.geometry(visible[0][0]), (500, 400))

        out = run.stdout()
        for line in ["[Startup] Language: fr",
                     "[Config] Aucun config.json, creation du defaut (fr)",
                     "[Splash] Chargement : splash_veltara.html",
                     "[Security] Token de securite genere"]:
            self.assertIn(line + "\n", out)
        self.assertIn("[Edition] edition_manifest.json introuvable, fallback sur Veltara par "
                      "defaut\n", run.stderr())

        with open(run.data("Veltara", "config.json"), "rb") as f:
            self.assertEqual(f.read(),
                             b'{\n  "language": "fr",\n  "network_mode": "standard"\n}')

        keys = boot_lines(run.data("Veltara", "logs", "boot.log"))
        self.assertEqual(keys[:3], ["boot_trace_init", "before_load_config",
                                    "after_load_config"])
        echoed = [l for l in run.stderr().splitlines() if l.startswith("[BOOT] ")]
        self.assertTrue(re.fullmatch(r"\[BOOT\] \[ {0,6}\d+ ms\] boot_trace_init", echoed[0]),
                        echoed[0])

        # The main window exists but stays hidden while the backend is not ready.
        # (xdotool matches names without regard to case: keep the exact ones, the splash and the
        # main window, not the toolkit's leader window.)
        def titled():
            found = harness.xdotool("search", "--all", "--pid", str(run.proc.pid),
                                    "--name", "^Veltara$")
            return [w for w in found if harness.xdotool("getwindowname", w) == ["Veltara"]]
        wait_for(lambda: len(titled()) >= 2, what="the hidden main window beside the splash")
        self.assertEqual([name for _, name in run.visible_windows()], ["Veltara"])

    def test_sigterm_ends_the_shell(self):
        self.run_.wait_stdout("[Security] Token de securite genere")
        self.assertEqual(self.run_.stop(), 0)


class AnotherEdition(unittest.TestCase):
    def test_names_the_splash_page_and_titles_after_the_edition(self):
        run = ShellRun(edition_manifest={"id": "korvane", "display_name": "Korvane",
                                         "appdata_subdir": "Korvane"}).start()
        self.addCleanup(run.close)
        run.wait_stdout("[Splash] Chargement : splash_korvane.html")
        self.assertIn("[Edition] Profil charge : Korvane (korvane), sans liste de modules, "
                      "menu natif non filtre\n", run.stdout())
        visible = run.first_windows()
        self.assertEqual([name for _, name in visible], ["Korvane"])
        self.assertTrue(os.path.exists(run.data("Korvane", "logs", "boot.log")))

    def test_a_broken_manifest_falls_back_to_veltara(self):
        run = ShellRun(edition_manifest='{"id": "korvane", "display_name": "K"} trailing').start()
        self.addCleanup(run.close)
        run.wait_stdout("[Splash] Chargement : splash_veltara.html")
        self.assertIn("[Edition] Parsing JSON echoue : ", run.stderr())


class UnwritableDataFolder(unittest.TestCase):
    def test_start_up_goes_on_and_trace_lines_reach_standard_error(self):
        run = ShellRun()
        with open(os.path.join(run.root, "blocker"), "w") as f:
            f.write("a file where the data folder should be")
        run.env["LOCALAPPDATA"] = os.path.join(run.root, "blocker")
        run.start()
        self.addCleanup(run.close)
        run.wait_stdout("[Security] Token de securite genere")
        self.assertIn("] boot_trace_init", run.stderr())
        run.first_windows()


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
