"""Panel windows, monitors and zoom, the start-up fit and the page's window controls, driven from
the backend's real pages in real windows, each class on its own X server."""

import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import (MAIN_WINDOW_SHOWN, ShellRun, XServer, boot_lines, drive,  # noqa: E402
                     drive_invoke, in_sight, start_to_main_window, wait_for,
                     window_geometry, wm_close)


def start_shell(test, env=None):
    """The shell up to its main window on the backend's page, with the page driver on."""
    run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1", **(env or {})})
    start_to_main_window(run, test.addCleanup)
    test.assertEqual(drive("main", "return 'prête';"), (True, "prête"))
    return run


def xrandr_primary():
    """The X server's primary monitor as (x, y, width, height): the one it marks "*", or, when it
    marks none (Xvfb), the first it lists, as X clients take it."""
    lines = subprocess.run(["xrandr", "--listmonitors"], capture_output=True, text=True,
                           check=True).stdout.splitlines()[1:]
    monitors = [line.split() for line in lines]
    chosen = next((m for m in monitors if "*" in m[1]), monitors[0])
    size, x, y = chosen[2].split("+")
    width, height = (int(part.split("/")[0]) for part in size.split("x"))
    return (int(x), int(y), width, height)


def window_of_size(run, width, height):
    return wait_for(lambda: next((wid for wid, _ in run.visible_windows()
                                  if window_geometry(wid)[2:] == (width, height)), None),
                    what=f"a {width}x{height} window")


class UnderAWindowManager(unittest.TestCase):
    """openbox draws frames: outer positions are the frames' corners."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer(1920, 1080, window_manager=True)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_panels_open_move_report_and_close_from_the_backend_page(self):
        run = start_shell(self)
        # The main window's page gets the whole 1400 x 900, the menu bar lies above it.
        self.assertEqual(drive("main", "return [innerWidth, innerHeight];"), (True, [1400, 900]))
        drive("main", "window.fermees = []; shell.listen('fenetre-panneau-fermee', "
                      "(p) => window.fermees.push(p)); return null;")

        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir",
                                {"panneaux": ["a"], "geometrie": [300, 40, 150, 900]}),
                         (True, "panneau-1"))
        wait_for(lambda: drive_invoke("main", "fenetre_panneau_geometrie", {"label": "panneau-1"}) ==
                 (True, [300, 40, 200, 900]), what="the panel where it was asked")
        panel = window_of_size(run, 200, 900)
        x, y, _, _ = window_geometry(panel)
        # The frame starts at (300, 40); the page's area lies inside it, below the title bar.
        self.assertTrue(300 <= x < 300 + 20, x)
        self.assertTrue(40 < y < 40 + 60, y)

        for n, name in enumerate(["b", "c", "d"], start=2):
            self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir", {"panneaux": [name]}),
                             (True, f"panneau-{n}"))
        wait_for(lambda: len(run.visible_windows()) == 5, what="five windows")
        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir", {"panneaux": ["e"]}),
                         (False, "Les 4 emplacements de fenetre sont occupes"))
        self.assertEqual(len(run.visible_windows()), 5)

        # A panel's page shows its panels and calls commands like the main page.
        self.assertEqual(drive("panel:b", "return [...document.querySelectorAll('li')]"
                                          ".map((e) => e.textContent);"), (True, ["b"]))
        self.assertEqual(drive_invoke("panel:c", "fenetres_panneaux_lister"),
                         (True, ["panneau-1", "panneau-2", "panneau-3", "panneau-4"]))
        self.assertEqual(drive_invoke("panel:d", "fenetre_panneau_deplacer",
                                {"label": "panneau-4", "x": 100, "y": 120}), (True, None))
        wait_for(lambda: drive_invoke("main", "fenetre_panneau_geometrie", {"label": "panneau-4"})[1][:2]
                 == [100, 120], what="the moved panel")

        # The window manager's close: one event to "main", with the last geometry; slot freed.
        wm_close(panel)
        wait_for(lambda: drive("main", "return window.fermees.length;") == (True, 1),
                 what="the closed event")
        self.assertEqual(drive("main", "return window.fermees;"),
                         (True, [{"label": "panneau-1", "geometrie": [300, 40, 200, 900]}]))
        self.assertEqual(drive_invoke("main", "fenetres_panneaux_lister"),
                         (True, ["panneau-2", "panneau-3", "panneau-4"]))
        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir",
                                {"panneaux": ["carte", "légende"]}), (True, "panneau-1"))
        self.assertEqual(drive("panel:carte,légende", "return [...document.querySelectorAll("
                                                      "'li')].map((e) => e.textContent);"),
                         (True, ["carte", "légende"]))
        # Closing on request does not send the event: the page asked for it.
        self.assertEqual(drive_invoke("main", "fenetre_panneau_fermer", {"label": "panneau-3"}),
                         (True, None))
        self.assertEqual(drive_invoke("main", "fenetre_panneau_fermer", {"label": "panneau-3"}),
                         (True, None))
        self.assertEqual(drive_invoke("main", "fenetres_panneaux_lister"),
                         (True, ["panneau-1", "panneau-2", "panneau-4"]))
        self.assertEqual(drive("main", "return window.fermees.length;"), (True, 1))

        # Arguments the bridge refuses before anything runs.
        for args in ({"panneaux": ["x"], "geometrie": [1, 2, 3]},
                     {"panneaux": ["x"], "geometrie": [1, 2, 3, 2147483648]},
                     {"panneaux": "x"}):
            ok, error = drive_invoke("main", "fenetre_panneau_ouvrir", args)
            self.assertFalse(ok)
            self.assertIn("invalid args", error)
        ok, error = drive_invoke("main", "echelle_definir", {"facteur": "2"})
        self.assertIn("invalid args `facteur`", error)

    def test_monitors_and_zoom(self):
        run = start_shell(self)
        ok, screens = drive_invoke("main", "ecrans_lister")
        self.assertTrue(ok, screens)
        self.assertEqual(len(screens), 1, screens)
        screen = screens[0]
        # The key order, as the page sees it (the test's own copy went through a JSON map).
        self.assertEqual(drive("main", "return Object.keys((await shell.invoke('ecrans_lister'))"
                                       "[0]);"),
                         (True, ["nom", "x", "y", "largeur", "hauteur", "echelle", "principal"]))
        self.assertEqual((screen["x"], screen["y"], screen["largeur"], screen["hauteur"],
                          screen["echelle"]), (0, 0, 1920, 1080, 1.0))
        primary = xrandr_primary()
        self.assertEqual([(s["x"], s["y"], s["largeur"], s["hauteur"]) for s in screens
                          if s["principal"]], [primary])

        self.assertEqual(drive_invoke("main", "echelle_info"),
                         (True, {"largeur": 1920, "hauteur": 1080, "systeme": 1.0, "auto": 1.0,
                                 "applique": 0.0}))
        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir", {"panneaux": ["z"]}),
                         (True, "panneau-1"))
        width = lambda page: drive(page, "return innerWidth;")[1]  # noqa: E731
        main_width, panel_width = width("main"), width("panel:z")
        for facteur, applied in ((3, 2.0), (0.1, 0.5), (1.25, 1.25)):
            ok, situation = drive_invoke("main", "echelle_definir", {"facteur": facteur})
            self.assertTrue(ok, situation)
            self.assertEqual(situation["applique"], applied)
            # The page zoom: the same window holds fewer (or more) CSS pixels; panels follow.
            wait_for(lambda: abs(width("main") - main_width / applied) <= 1,
                     what=f"the main page at zoom {applied}")
            wait_for(lambda: abs(width("panel:z") - panel_width / applied) <= 1,
                     what=f"the panel page at zoom {applied}")
        self.assertEqual(run.proc.poll(), None)

    def test_the_page_moves_and_closes_its_frameless_window(self):
        run = start_shell(self)
        main = wait_for(lambda: next((w for w, _ in run.visible_windows()
                                      if window_geometry(w)[2] == 1400), None),
                        what="the main window")
        x0, y0, _, height = window_geometry(main)
        bar = y0 + (height - 900) + 20  # the page's top bar, below the menu bar
        # Press on the page's drag region, move, release.
        subprocess.run(["xdotool", "mousemove", str(x0 + 300), str(bar)], check=True)
        subprocess.run(["xdotool", "mousedown", "1"], check=True)
        # The move starts once the page's press has reached the shell: nudge until it follows.
        nudge = [0]

        def moved():
            nudge[0] ^= 1
            subprocess.run(["xdotool", "mousemove", str(x0 + 300 - 10 - 5 * nudge[0]), str(bar)],
                           check=True)
            return window_geometry(main)[:2] != (x0, y0)
        wait_for(moved, what="the window to follow the mouse")
        for step in range(1, 11):
            subprocess.run(["xdotool", "mousemove", str(x0 + 300 - 15 * step),
                            str(bar + 8 * step)], check=True)
        subprocess.run(["xdotool", "mouseup", "1"], check=True)
        wait_for(lambda: abs(window_geometry(main)[1] - y0 - 80) <= 20,
                 what="the window where the mouse left it")
        x1, y1, _, _ = window_geometry(main)
        self.assertAlmostEqual(x1 - x0, -150, delta=20)
        self.assertAlmostEqual(y1 - y0, 80, delta=20)

        # "zone": the page's close keeps the application (no tray host here: minimised).
        self.assertEqual(drive_invoke("main", "set_close_behavior", {"mode": "zone"}), (True, "zone"))
        drive("main", "shell.window.close(); return null;")
        run.wait_stdout("[App] Fermeture interceptée : fenêtre masquée, backend conservé")
        self.assertIsNone(run.proc.poll())

        # "quitter": the same call stops the backend and ends the shell with status 0.
        self.assertEqual(drive_invoke("main", "set_close_behavior", {"mode": "quitter"}),
                         (True, "quitter"))
        subprocess.run(["xdotool", "windowactivate", "--sync", main], check=False)
        urllib_post_close = "shell.window.close(); return null;"
        try:
            drive("main", urllib_post_close, timeout=5)
        except (AssertionError, OSError):
            pass  # the backend may be gone before the page reports back
        self.assertEqual(run.proc.wait(20), 0)
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", run.stdout())
        wait_for(lambda: not run.backend_pids(), timeout=5, what="the backend to stop")

    def test_keys_reach_the_page_before_the_menu(self):
        run = start_shell(self)
        main = wait_for(lambda: next((w for w, _ in run.visible_windows()
                                      if window_geometry(w)[2] == 1400), None),
                        what="the main window")
        subprocess.run(["xdotool", "windowactivate", "--sync", main], check=False)
        x, y, _, _ = window_geometry(main)
        subprocess.run(["xdotool", "mousemove", str(x + 600), str(y + 400), "click", "1"],
                       check=True)
        drive("main", "window.touches = []; document.addEventListener('keydown', (e) => {"
                      " if (e.ctrlKey && e.key.length === 1) window.touches.push(e.key);"
                      " if (window.garder && e.key === 'a') e.preventDefault(); }); "
                      "getSelection().removeAllRanges(); return null;")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+c"], check=True)
        wait_for(lambda: drive("main", "return window.touches;") == (True, ["a", "c"]),
                 what="the page to see Ctrl+A and Ctrl+C")
        # Not handled by the page: select-all still happens.
        self.assertIn("Veltara", drive("main", "return getSelection().toString();")[1])

        # Handled by the page: the menu's accelerator does not run behind its back.
        drive("main", "window.garder = true; getSelection().removeAllRanges(); return null;")
        subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
        wait_for(lambda: drive("main", "return window.touches.length;") == (True, 3),
                 what="the third key")
        self.assertEqual(drive("main", "return getSelection().toString();"), (True, ""))


class SmallScreen(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer(1366, 768)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_the_main_window_is_shrunk_and_centred_at_start(self):
        run = start_shell(self)
        out = run.stdout()
        self.assertIn("[Échelle] Fenêtre 1400x900 ramenée à 1326x728 (écran 1366x768 à 100 %)\n",
                      out)
        self.assertIn("[Échelle] Écran 1366x768 à 100 %, facteur 1.00\n", out)
        self.assertEqual(drive("main", "return [innerWidth, innerHeight];"), (True, [1326, 728]))
        main = wait_for(lambda: next((w for w, _ in run.visible_windows()
                                      if window_geometry(w)[2] == 1326 and in_sight(w)), None),
                        what="the main window in sight")
        x, y, _, height = window_geometry(main)
        self.assertEqual(x, 20)
        self.assertEqual(y, (768 - height) // 2)


class DoubleScale(unittest.TestCase):
    """GDK_SCALE=2: every logical pixel is two physical ones."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer(3000, 1700)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_fit_zoom_and_geometry_in_physical_pixels(self):
        run = start_shell(self, env={"GDK_SCALE": "2"})
        out = run.stdout()
        # 1500 x 850 logical pixels: the width fits, the height is brought to 850 - 40.
        self.assertIn("[Échelle] Fenêtre 1400x900 ramenée à 1400x810 (écran 3000x1700 à 200 %)\n",
                      out)
        # min(3000 / 2800, 1700 / 1800) = 0.944
        self.assertIn("[Échelle] Écran 3000x1700 à 200 %, facteur 0.94\n", out)
        ok, situation = drive_invoke("main", "echelle_info")
        self.assertTrue(ok, situation)
        self.assertEqual((situation["largeur"], situation["hauteur"], situation["systeme"],
                          situation["applique"]), (3000, 1700, 2.0, 0.0))
        self.assertAlmostEqual(situation["auto"], 17 / 18)
        # 1400 x 810 logical pixels at zoom 17/18 hold 1482 x 857 CSS pixels.
        ok, size = drive("main", "return [innerWidth, innerHeight];")
        self.assertAlmostEqual(size[0], 1400 * 18 / 17, delta=1)
        self.assertAlmostEqual(size[1], 810 * 18 / 17, delta=1)
        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir",
                                {"panneaux": ["a"], "geometrie": [100, 60, 600, 800]}),
                         (True, "panneau-1"))
        wait_for(lambda: drive_invoke("main", "fenetre_panneau_geometrie", {"label": "panneau-1"}) ==
                 (True, [100, 60, 600, 800]), what="the panel's physical geometry")
        window_of_size(run, 600, 800)  # X11 itself counts physical pixels
        # The new panel is not zoomed: its 300 logical pixels hold 300 CSS pixels.
        self.assertEqual(drive("panel:a", "return innerWidth;"), (True, 300))
        # A factor that is no number (NaN reaches JSON as null) means the automatic one, here
        # 17/18 and not 1.0; out-of-range factors are brought into [0.5, 2].
        for facteur, applied in ((float("nan"), 17 / 18), (3, 2.0), (0.1, 0.5)):
            ok, situation = drive_invoke("main", "echelle_definir", {"facteur": facteur})
            self.assertTrue(ok, situation)
            self.assertAlmostEqual(situation["applique"], applied)

    def test_numbers_ignore_the_users_locale(self):
        """The user's locale writes decimal commas; the shell's lines, trace and answers don't."""
        for locale in ("fr_FR.UTF-8", "de_DE.UTF-8"):
            with self.subTest(locale=locale):
                run = start_shell(self, env={"GDK_SCALE": "2", "LANG": locale, "LC_ALL": locale})
                self.assertEqual(run.env["LC_ALL"], locale)
                self.assertIn("[Échelle] Écran 3000x1700 à 200 %, facteur 0.94\n", run.stdout())
                self.assertIn(MAIN_WINDOW_SHOWN, boot_lines(run.boot_log()))
                ok, situation = drive_invoke("main", "echelle_definir", {"facteur": 1.25})
                self.assertEqual((ok, situation["applique"], situation["systeme"]),
                                 (True, 1.25, 2.0))
                # The page received the zoom as a number: 1400 logical pixels hold 1120 CSS ones.
                wait_for(lambda: abs(drive("main", "return innerWidth;")[1] - 1400 / 1.25) <= 1,
                         what="the page at zoom 1.25")
                self.assertEqual(run.stop(), 0)  # the backend stopped with it: 8001 is free


class NoTrayHost(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = XServer(1920, 1080)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_closing_the_lone_splash_after_a_failure_quits(self):
        run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_READY_MODE": "crash"})
        run.start()
        self.addCleanup(run.close)
        log = run.data("Veltara", "logs", "boot.log")
        wait_for(lambda: os.path.exists(log) and
                 "fastapi_thread: wait_for_server_failed" in boot_lines(log),
                 timeout=40, what="the start-up failure")
        splash = run.first_windows()
        self.assertEqual(len(splash), 1)
        wm_close(splash[0][0])
        self.assertEqual(run.proc.wait(15), 0)


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
