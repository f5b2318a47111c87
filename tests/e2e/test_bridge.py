"""The backend's page calls the shell's commands; closing the main window as a window manager
does follows the stored close behaviour."""

import json
import os
import sys
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, start_to_main_window, wait_for, wm_close  # noqa: E402


def backend_ready():
    try:
        with urllib.request.urlopen("http://127.0.0.1:8001/api/ready", timeout=2) as r:
            return json.load(r).get("ready") is True
    except OSError:
        return False


class Bridge(unittest.TestCase):
    def start(self, selftest):
        run = ShellRun(keep_backend_waiting=False)
        if selftest:
            run.env["VELTARA_DEMO_SELFTEST"] = run.root  # the page writes its file there
        return start_to_main_window(run, self.addCleanup)

    def main_window(self, run):
        visible = run.wait_windows(1)  # the splash is closed just before the boot line
        self.assertEqual([n for _, n in visible], ["Veltara"])
        return visible[0][0]

    def test_the_page_calls_every_command_then_zone_hides_and_the_backend_keeps_answering(self):
        run = self.start(selftest=True)
        folder = run.root
        line = run.wait_stdout("[demo-backend] report ", timeout=30) and next(
            l for l in run.stdout().splitlines() if l.startswith("[demo-backend] report "))
        results = json.loads(line[len("[demo-backend] report "):])
        got = {(r["name"], i): r for i, r in enumerate(results)}
        by_index = [r for _, r in sorted(got.items(), key=lambda kv: kv[0][1])]

        def value(i):
            self.assertTrue(by_index[i]["ok"], by_index[i])
            return by_index[i]["value"]

        def error(i):
            self.assertFalse(by_index[i]["ok"], by_index[i])
            return by_index[i]["error"]

        self.assertEqual(value(0), "2.0.0")
        self.assertEqual(value(1), "fr")
        self.assertEqual(value(2), "en")
        self.assertEqual(value(3), "en")
        self.assertEqual(value(4), "standard")
        self.assertEqual(value(5), {"length": 43})
        self.assertIs(value(6), False)
        self.assertEqual([e["id"] for e in value(7)],
                         ["veltara", "veltara_lite", "korvane", "dalmiro", "trenhal", "fluvesk",
                          "garrant"])
        self.assertEqual(value(8), {"id": "veltara", "display_name": "Veltara",
                                    "family": "generalist", "accent_color_hex": "#0F3474",
                                    "is_current": True})
        self.assertEqual(error(9), "switch_edition non disponible en mode release")
        self.assertIn("editionId", error(10))
        self.assertIsNone(value(11))
        self.assertEqual(value(12), "Données 42")
        self.assertTrue(error(13).startswith("Failed to read file: "))
        self.assertEqual(value(14), 0)
        self.assertIs(value(15), False)
        self.assertIsNone(value(16))
        self.assertIs(value(17), False)
        self.assertIsNone(value(18))
        self.assertIsNone(value(19))
        self.assertEqual(value(20), "zone")  # minimize_on_close was just switched on
        self.assertEqual(value(21), "zone")
        self.assertEqual(value(22), "zone")
        self.assertEqual(value(23), {"modules": {"qel": True}, "features": {"x": True}})
        self.assertIsNone(value(24))
        self.assertEqual(error(25), "command no_such_command not found")
        with open(os.path.join(folder, "note.txt"), "rb") as f:
            self.assertEqual(f.read(), "Données 42".encode())
        with open(run.data("Veltara", "ui_state.json")) as f:
            self.assertEqual(json.load(f)["close_behavior"], "zone")

        # "zone": closing keeps the application and the backend running. (This session bus has
        # no tray host, so the window is minimised rather than hidden where nothing could bring
        # it back.)
        wm_close(self.main_window(run))
        run.wait_stdout("[App] Fermeture interceptée : fenêtre masquée, backend conservé")
        self.assertIsNone(run.proc.poll())
        self.assertTrue(run.visible_windows())
        self.assertTrue(backend_ready())
        self.assertIn("[Diagnostic] CloseRequested recu a ", run.stderr())
        self.assertEqual(run.stop(), 0)
        wait_for(lambda: not run.backend_pids(), timeout=5, what="the backend to stop")

    def test_a_fresh_installation_stops_the_backend_and_exits_on_close(self):
        run = self.start(selftest=False)
        wm_close(self.main_window(run))
        self.assertEqual(run.proc.wait(15), 0)
        out = run.stdout()
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", out)
        self.assertIn("[demo-backend] POST /api/shutdown 200", out)
        self.assertIn("[App] Backend arrêté\n", out)
        wait_for(lambda: not run.backend_pids(), timeout=5, what="no process left")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
