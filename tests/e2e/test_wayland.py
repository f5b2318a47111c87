"""The shell in a Wayland session, under weston's headless back end: with Wayland alone (the shell
runs natively) and with XWayland beside it (the shell takes X11). No X tools reach a Wayland
window: everything is driven through the backend's pages and read from the shell's output. The
compositor's own screenshots are saved in $VELTARA_SCREENSHOTS."""

import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, drive, drive_invoke, start_to_main_window, wait_for  # noqa: E402

SHOTS = os.environ.get("VELTARA_SCREENSHOTS", "")
MOVE_UNAVAILABLE = "Deplacement impossible : le systeme de fenetres place lui-meme les fenetres"

# A toolkit warning or critical of the shell's own ("(veltara:123): Gtk-CRITICAL **: ...").
TOOLKIT_WARNING = re.compile(r"^.*\b(Gtk|Gdk|GLib(-[A-Za-z]+)?|Pango|GdkPixbuf)-(CRITICAL|WARNING)"
                             r" \*\*.*$", re.M)


class Weston:
    """weston's headless back end on a socket of its own, in a private runtime folder, with the
    pixman renderer (the default renders nothing, so nothing could be seen) and its debug
    protocols (the screenshooter). With `xwayland`, an X server beside it."""

    def __init__(self, xwayland):
        self.runtime = tempfile.mkdtemp(prefix="veltara-weston-")
        os.chmod(self.runtime, 0o700)
        self.log = os.path.join(self.runtime, "weston.log")
        self.socket = "veltara-wayland"
        args = ["weston", "--backend=headless-backend.so", f"--socket={self.socket}",
                "--width=1920", "--height=1080", "--use-pixman", "--idle-time=0", "--debug",
                "--no-config", f"--log={self.log}"]
        if xwayland:
            args.append("--xwayland")
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        env["XDG_RUNTIME_DIR"] = self.runtime
        self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.display = None
        try:
            wait_for(lambda: os.path.exists(os.path.join(self.runtime, self.socket)), timeout=30,
                     what="weston's socket")
            if xwayland:
                self.display = wait_for(self._x_display, timeout=30, what="weston's X display")
        except AssertionError:
            raise AssertionError(f"weston did not start:\n{self._log_text()}") from None

    def _log_text(self):
        try:
            with open(self.log, encoding="utf-8", errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def _x_display(self):
        found = re.search(r"xserver listening on display (:\d+)", self._log_text())
        return found and found.group(1)

    def session(self):
        """The variables a session of this compositor gives its programs."""
        env = {"XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DISPLAY": self.socket}
        if self.display:
            env["DISPLAY"] = self.display
        return env

    def screenshot(self, name, wait_painted=True):
        """The whole output as the compositor composes it, saved as <name>.png; with
        `wait_painted`, once the page in the middle of the screen (the main window's) has painted:
        its pages are dark."""
        if not SHOTS:
            return
        os.makedirs(SHOTS, exist_ok=True)
        path = os.path.join(SHOTS, name + ".png")

        def painted():
            folder = tempfile.mkdtemp(dir=self.runtime)
            subprocess.run(["weston-screenshooter"], cwd=folder,
                           env={**os.environ, **self.session()}, capture_output=True, timeout=30,
                           check=False)
            for shot in glob.glob(os.path.join(folder, "*.png")):
                shutil.move(shot, path)
            if not wait_painted:
                return True
            middle = subprocess.run(["convert", path, "-gravity", "center", "-crop", "1x1+0+0",
                                     "-format", "%[fx:luminance]", "info:"], capture_output=True,
                                    text=True, timeout=10, check=False).stdout
            try:
                return float(middle) < 0.5
            except ValueError:
                return False
        try:
            wait_for(painted, timeout=10, interval=0.3, what=f"a painted {name}")
        except AssertionError:
            pass  # the last picture shows what was there

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.runtime, ignore_errors=True)


# weston's headless back end has no input seat: GDK then complains, in the shell and in the
# engine's web processes, each time GTK looks for a keyboard (keymaps of menu accelerators, focus).
# A session with a keyboard never shows these.
NO_SEAT = "gdk_seat_get_keyboard: assertion 'GDK_IS_SEAT (seat)' failed"
# In the engine's sandbox, GDK in a web process reads the desktop's settings through the desktop
# portal, which every desktop session runs and this test session has not (no xdg-desktop-portal).
NO_PORTAL = "Failed to read portal settings"


def toolkit_warnings(text):
    return [m.group(0) for m in TOOLKIT_WARNING.finditer(text)
            if NO_SEAT not in m.group(0) and NO_PORTAL not in m.group(0)]


class InASession:
    """The tests of one kind of session; a subclass names the compositor's mode and what the
    shell is expected to choose."""

    xwayland = False
    window_system = "wayland"

    @classmethod
    def setUpClass(cls):
        cls.weston = Weston(cls.xwayland)

    @classmethod
    def tearDownClass(cls):
        cls.weston.close()

    def start_shell(self, env=None):
        """The shell up to its main window on the backend's page, with the page driver on. Only
        the session's variables reach it: no X server of the test run."""
        run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1"})
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "GDK_BACKEND"):
            run.env.pop(name, None)
        run.env.update(self.weston.session())
        run.env.update(env or {})
        start_to_main_window(run, self.addCleanup)
        try:
            self.assertEqual(drive("main", "return 'prête';"), (True, "prête"))
        except (AssertionError, OSError) as e:
            raise AssertionError(f"{e}\n{run.diagnosis()}") from None
        return run

    def assert_quiet(self, run):
        self.assertEqual(toolkit_warnings(run.stderr()), [], run.stderr()[-3000:])

    def test_windows_panels_displays_and_the_close_question(self):
        run = self.start_shell()
        self.assertIn(f"[Startup] Affichage : {self.window_system}\n", run.stdout())
        self.weston.screenshot(f"wayland-{self.mode}-main")

        # The one output, primary (the compositor names none: the first is), in physical pixels.
        ok, screens = drive_invoke("main", "ecrans_lister")
        self.assertTrue(ok, screens)
        self.assertEqual([(s["x"], s["y"], s["largeur"], s["hauteur"], s["echelle"], s["principal"])
                          for s in screens], [(0, 0, 1920, 1080, 1.0, True)], screens)
        self.assertEqual(drive_invoke("main", "echelle_info"),
                         (True, {"largeur": 1920, "hauteur": 1080, "systeme": 1.0, "auto": 1.0,
                                 "applique": 0.0}))

        # A panel opened with a geometry gets its size; where it stands is the window system's.
        self.assertEqual(drive_invoke("main", "fenetre_panneau_ouvrir",
                                {"panneaux": ["a"], "geometrie": [300, 200, 500, 400]}),
                         (True, "panneau-1"))
        run.wait(lambda: drive("panel:a", "return [innerWidth, innerHeight];") ==
                 (True, [500, 400]), what="the panel's page at 500 x 400")
        self.assertEqual(drive_invoke("main", "fenetres_panneaux_lister"), (True, ["panneau-1"]))
        self.check_positions()

        # The page's window controls: maximise and restore, minimise (which leaves the panel in
        # sight: without an input seat weston raises no new window above the main one).
        ok, width = drive("main", "return innerWidth;")
        self.assertTrue(ok and 1400 <= width < 1500, width)  # at least the menu bar's width
        self.assertEqual(drive("main", "await shell.window.toggleMaximize(); return null;"),
                         (True, None))
        run.wait(lambda: drive("main", "return innerWidth;")[1] > width, what="the maximised page")
        drive("main", "await shell.window.toggleMaximize(); return null;")
        run.wait(lambda: drive("main", "return innerWidth;") == (True, width),
                 what="the restored page")
        self.assertEqual(drive("main", "await shell.window.minimize(); return null;"),
                         (True, None))
        self.weston.screenshot(f"wayland-{self.mode}-panel", wait_painted=False)
        self.assertEqual(drive_invoke("main", "fenetre_panneau_fermer", {"label": "panneau-1"}),
                         (True, None))
        self.assertEqual(drive_invoke("main", "fenetres_panneaux_lister"), (True, []))

        # The first close asks; "zone" keeps the application and its backend.
        ui_state = run.data("Veltara", "ui_state.json")
        question = "return document.querySelector('#voile').classList.contains('visible');"
        drive("main", "document.querySelector('#fermer').click(); return null;")
        run.wait(lambda: drive("main", question) == (True, True), what="the question")
        drive("main", "document.querySelector('#question-zone').click(); return null;")
        run.wait_stdout("[App] Fermeture interceptée : fenêtre masquée, backend conservé")
        with open(ui_state, encoding="utf-8") as f:
            state = json.load(f)
        self.assertEqual((state["close_behavior"], state["close_behavior_asked"]), ("zone", True))
        self.assertIsNone(run.proc.poll())

        # Asked again, "Quitter": the backend stops and the shell ends with status 0.
        self.assertEqual(drive_invoke("main", "set_close_behavior_asked", {"asked": False}),
                         (True, None))
        drive("main", "document.querySelector('#fermer').click(); return null;")
        run.wait(lambda: drive("main", question) == (True, True), what="the question again")
        backends = run.backend_pids()
        self.assertTrue(backends)
        drive("main", "document.querySelector('#question-quitter').click(); return null;")
        self.assertEqual(run.proc.wait(30), 0)
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", run.stdout())
        wait_for(lambda: not run.backend_pids(), timeout=10, what="the backend to stop")
        self.assert_quiet(run)

    def test_sigterm_stops_the_backend_and_ends_the_shell(self):
        run = self.start_shell(self.sigterm_env)
        self.assertIn(f"[Startup] Affichage : {self.sigterm_window_system}\n", run.stdout())
        self.assertTrue(run.backend_pids())
        self.assertEqual(run.stop(signal.SIGTERM), 0)
        wait_for(lambda: not run.backend_pids(), timeout=10, what="the backend to stop")
        self.assert_quiet(run)


class WaylandAlone(InASession, unittest.TestCase):
    """No X server: the shell runs on Wayland, where the compositor alone places windows."""

    mode = "alone"
    sigterm_env = None
    sigterm_window_system = "wayland"

    def check_positions(self):
        # No position is made up: the move and the geometry read say they cannot be done.
        self.assertEqual(drive_invoke("main", "fenetre_panneau_deplacer",
                                {"label": "panneau-1", "x": 600, "y": 100}),
                         (False, MOVE_UNAVAILABLE))
        self.assertEqual(drive_invoke("main", "fenetre_panneau_geometrie", {"label": "panneau-1"}),
                         (False, "Geometrie indisponible"))


class WaylandWithXWayland(InASession, unittest.TestCase):
    """XWayland beside the compositor: the shell takes X11 unless the user says otherwise."""

    xwayland = True
    window_system = "x11"
    mode = "xwayland"
    sigterm_env = {"GDK_BACKEND": "wayland"}
    sigterm_window_system = "wayland"

    def check_positions(self):
        # weston's own X window manager decides where X windows stand (it ignores client moves,
        # as a window manager may): only the size and the answers are checked here; positions
        # are tested on X servers of the test run (test_panels.py).
        ok, geometry = drive_invoke("main", "fenetre_panneau_geometrie", {"label": "panneau-1"})
        self.assertTrue(ok, geometry)
        self.assertEqual(geometry[2:], [500, 400])
        self.assertEqual(drive_invoke("main", "fenetre_panneau_deplacer",
                                {"label": "panneau-1", "x": 600, "y": 100}), (True, None))


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    program = unittest.main(verbosity=2, exit=False)
    sys.exit(not program.result.wasSuccessful())
