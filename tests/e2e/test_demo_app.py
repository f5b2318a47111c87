"""The substitute backend's application, used as a person would: clicks with xdotool on the page's
own controls, keys into its fields, and the outcome checked on the page and in the shell's files
and processes. Each screen is saved as a screenshot in $VELTARA_SCREENSHOTS."""

import json
import os
import shutil
import subprocess
import sys
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, menu_keys, wait_for, wm_close  # noqa: E402

BACKEND = "http://127.0.0.1:8001"
SHOTS = os.environ.get("VELTARA_SCREENSHOTS", "")


def shell_pids(run):
    out = subprocess.run(["pgrep", "-f", "^" + os.path.join(run.app, "veltara") + "$"],
                         capture_output=True, text=True)
    return [int(p) for p in out.stdout.split()]


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def post(path, body):
    request = urllib.request.Request(BACKEND + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=30) as answer:
        return json.load(answer)


def xdotool(*args):
    subprocess.run(["xdotool", *args], check=True, timeout=30)


def window_geometry(wid):
    """(x, y, width, height) of a window's client area in root coordinates."""
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True,
                         timeout=10).stdout
    values = {}
    for line in out.splitlines():
        key, _, value = line.strip().partition(":")
        values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def screenshot(wid, name):
    """Saves a window's picture once its page is painted."""
    if not SHOTS:
        return
    os.makedirs(SHOTS, exist_ok=True)
    path = os.path.join(SHOTS, name + ".png")
    time.sleep(0.3)  # the last paint after the awaited change

    def painted():
        try:
            # import waits for ever on a window that goes away while it reads it.
            subprocess.run(["import", "-window", wid, path], check=False, capture_output=True,
                           timeout=10)
        except subprocess.TimeoutExpired:
            return False
        # The pages are dark: a white middle is a window not painted yet.
        middle = subprocess.run(["convert", path, "-gravity", "center", "-crop", "1x1+0+0",
                                 "-format", "%[fx:luminance]", "info:"], capture_output=True,
                                text=True, timeout=10).stdout
        try:
            return float(middle) < 0.5
        except ValueError:
            return False

    try:
        wait_for(painted, timeout=10, interval=0.3, what=f"a painted {name}")
    except AssertionError:
        pass  # keep the last picture: it shows what was there


class DemoPage:
    """The application's page in the shell's main window."""

    def __init__(self, test, run):
        self.test = test
        self.run = run
        self.window = wait_for(lambda: next((w for w, n in run.visible_windows() if n == "Veltara"
                                             and window_geometry(w)[2] >= 1000), None),
                               timeout=30, what="the main window")
        # Clicks land where the window stands: wait until it has come into sight.
        harness.wait_in_sight(self.window)
        wait_for(lambda: self.js("return document.readyState === 'complete';", timeout=5)
                 if self.driver_up() else False, timeout=30, what="the page driver")

    @staticmethod
    def driver_up():
        try:
            with urllib.request.urlopen(BACKEND + "/api/ready", timeout=2):
                return True
        except OSError:
            return False

    def js(self, code, timeout=20, page="main"):
        """Runs code in the page (an async function body); returns its value or fails. `page` is
        "main" or "panel:<p>" for a panel window's page."""
        job = {"script": code, "page": page, "timeout_ms": int(timeout * 1000)}
        try:
            outcome = post("/api/demo/page/run", job)
        except urllib.error.HTTPError as e:
            if e.code != 504:
                raise
            # A page that loaded another address may have taken the script with it: the
            # scripts here read or scroll, so asking again is safe.
            outcome = post("/api/demo/page/run", job)
        if not outcome["ok"]:
            raise AssertionError(f"the page failed {code!r}: {outcome['error']}")
        return outcome["value"]

    def js_across_loads(self, code):
        """js() while the page loads another address: a script handed to the page that goes
        away is lost (504), so it is asked again."""
        try:
            return self.js(code, timeout=5)
        except OSError:
            return None

    def text(self, selector):
        return self.js(f"return document.querySelector({json.dumps(selector)}).textContent;")

    def wait_text(self, selector, expected, timeout=20):
        try:
            return wait_for(lambda: expected in (self.text(selector) or ""), timeout=timeout,
                            what=f"{expected!r} in {selector}")
        except AssertionError:
            raise AssertionError(f"{selector} shows {self.text(selector)!r}, not {expected!r}") \
                from None

    def point(self, selector):
        """Screen coordinates of the middle of an element, scrolled into view."""
        x, y, width, height = window_geometry(self.window)
        inner = self.js(f"""const e = document.querySelector({json.dumps(selector)});
            if (!e) throw 'no element ' + {json.dumps(selector)};
            e.scrollIntoView({{block: 'center', inline: 'center'}});
            const r = e.getBoundingClientRect();
            return [r.left + r.width / 2, r.top + r.height / 2, innerWidth, innerHeight];""")
        zoom = width / inner[2]  # the page fills the window's width; its top is below the menu
        top = y + height - inner[3] * zoom
        return round(x + inner[0] * zoom), round(top + inner[1] * zoom)

    def click(self, selector):
        x, y = self.point(selector)
        xdotool("mousemove", str(x), str(y), "click", "1")
        return x, y

    def where(self, selector, x, y):
        """What the page holds at screen point (x, y), where `selector` stands and what has the
        focus: the story of a click that did not do what it should."""
        wx, wy, width, height = window_geometry(self.window)
        return self.js(f"""const zoom = {width} / innerWidth;
            const top = {wy} + {height} - innerHeight * zoom;
            const cx = ({x} - {wx}) / zoom, cy = ({y} - top) / zoom;
            const name = (e) => e ? e.tagName + (e.id ? '#' + e.id : '') : null;
            const r = document.querySelector({json.dumps(selector)}).getBoundingClientRect();
            return {{window: [{wx}, {wy}, {width}, {height}], click: [cx, cy],
                     at: name(document.elementFromPoint(cx, cy)),
                     element: [r.left, r.top, r.width, r.height], scroll: [scrollX, scrollY],
                     focus: name(document.activeElement)}};""")

    def type_into(self, selector, text):
        """Clicks a field, selects what it holds and types over it."""
        x, y = self.click(selector)
        try:
            wait_for(lambda: self.js(f"return document.activeElement === "
                                     f"document.querySelector({json.dumps(selector)});"),
                     what=f"the focus in {selector}")
        except AssertionError:
            self.shot("echec-focus")
            raise AssertionError(f"no focus in {selector} after a click at ({x}, {y}): "
                                 f"{self.where(selector, x, y)}") from None
        xdotool("key", "--clearmodifiers", "ctrl+a")
        for n, line in enumerate(text.split("\n")):
            if n:
                xdotool("key", "Return")
            if line:
                xdotool("type", "--delay", "8", "--clearmodifiers", line)
        value = lambda: self.js(f"return document.querySelector({json.dumps(selector)}).value;")
        try:
            wait_for(lambda: value() == text, timeout=10, what=f"the typed text in {selector}")
        except AssertionError:
            raise AssertionError(f"{selector} holds {value()!r}, not {text!r}") from None

    def screen(self, name):
        """Opens a screen through the navigation bar and checks that nothing overflows it."""
        self.click(f"nav button[data-ecran={name}]")
        wait_for(lambda: self.js(f"return document.querySelector('#ecran-{name}').offsetParent "
                                 "!== null;"), what=f"the screen {name}")
        self.test.assertEqual(self.overflow(), [], f"overflowing elements on {name}")

    def overflow(self):
        """Elements wider than the room they have (a broken layout), by id or class."""
        return self.js("""const bad = [];
            if (document.documentElement.scrollWidth > innerWidth + 1) bad.push('page');
            for (const e of document.querySelectorAll('main, nav, #barre, section.visible *')) {
              if (e.offsetParent === null || ['PRE', 'TEXTAREA', 'TBODY'].includes(e.tagName)) continue;
              const s = getComputedStyle(e);
              if (s.overflowX !== 'visible') continue;
              // The cards' corner marks stand 1 px out, into their border.
              if (e.scrollWidth > e.clientWidth + 2 && e.clientWidth > 0)
                bad.push(e.id || e.className || e.tagName);
            }
            return bad;""")

    def shot(self, name):
        screenshot(self.window, name)


def start(test, env=None, ready_delay_ms=None):
    run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1", **(env or {})})
    for name in ("VELTARA_QEL_PATH", "QEL_HOME", "PHREEQC_EXE"):
        run.env.pop(name, None)
    run.env["PATH"] = harness.search_path_without("qel")
    if ready_delay_ms is not None:
        run.env["VELTARA_DEMO_READY_DELAY_MS"] = str(ready_delay_ms)
    run.start()
    test.addCleanup(run.close)
    test.addCleanup(lambda: [os.kill(p, 9) for p in run.backend_pids() + shell_pids(run)])
    if os.environ.get("DEMO_DEBUG"):
        test.addCleanup(lambda: print(run.stdout()[-2500:], run.stderr()[-2500:]))
    return run


def read_text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


class Application(unittest.TestCase):
    def test_settings_files_menu_and_the_relaunch_in_another_language(self):
        run = start(self, ready_delay_ms=6000)
        splash = run.first_windows()
        screenshot(splash[0][0], "splash")
        run.wait_main_window()
        page = DemoPage(self, run)
        page.wait_text("#acc-version", "2.0.0")
        page.wait_text("#acc-jeton", "43")
        self.assertEqual(page.overflow(), [])
        page.shot("accueil")

        # Settings: each control changes the shell's own files.
        page.screen("parametres")
        page.wait_text("#par-editions", "korvane")
        self.assertEqual(page.js("return document.querySelectorAll('#par-editions tr').length;"), 7)
        self.assertEqual(page.text("#par-version"), "2.0.0")
        self.assertEqual(page.text("#par-reseau"), "standard")
        page.shot("parametres")
        ui_state = run.data("Veltara", "ui_state.json")
        page.click("#par-zone")
        wait_for(lambda: os.path.exists(ui_state) and read_json(ui_state)["minimize_on_close"],
                 what="minimise-to-tray stored")
        # Minimising to the tray makes "zone" the behaviour until one is chosen: choose "quitter"
        # in the list (above "zone").
        wait_for(lambda: page.js("return document.querySelector('#par-fermeture .choisi')"
                                 "?.dataset.mode;") == "zone", what="the effective close behaviour")
        page.click("#par-fermeture button[data-mode=quitter]")
        wait_for(lambda: read_json(ui_state).get("close_behavior") == "quitter",
                 what="the close behaviour stored")
        # "Ask again" after the question was asked: the page shows the change once it is stored
        # (waiting for text that was there before the click would wait for nothing).
        page.js("await shell.invoke('set_close_behavior_asked', {asked: true}); return null;")
        page.screen("parametres")
        page.wait_text("#par-demande", "Question déjà posée")
        page.click("#par-redemander")
        page.wait_text("#par-demande", "prochaine fermeture")
        self.assertIs(read_json(ui_state)["close_behavior_asked"], False)

        cache = run.data("Veltara", "cache")
        os.makedirs(os.path.join(cache, "sub"))
        for name, size in (("a.bin", 10), ("b.bin", 20), (os.path.join("sub", "c.bin"), 1000)):
            with open(os.path.join(cache, name), "wb") as f:
                f.write(b"x" * size)
        page.click("#par-cache")
        page.wait_text("#par-cache-etat", "30 octets libérés")
        self.assertEqual(os.listdir(cache), [])

        page.click("#par-editions tr[data-edition=korvane] button")
        page.wait_text("#par-editions-etat", "switch_edition non disponible en mode release")

        # Files: a text typed into the page is written, then read back after it changed on disk.
        page.screen("fichiers")
        path = os.path.join(run.root, "mesures.txt")
        page.type_into("#fichier-chemin", path)
        page.type_into("#fichier-texte", "d18O -8.2 permil\nd13C 1.9 permil")
        page.click("#fichier-enregistrer")
        page.wait_text("#fichier-etat", "Enregistré")
        with open(path, encoding="utf-8") as f:
            self.assertEqual(f.read(), "d18O -8.2 permil\nd13C 1.9 permil")
        with open(path, "w", encoding="utf-8") as f:
            f.write("Échantillon ECH-2041")
        page.click("#fichier-ouvrir")
        wait_for(lambda: page.js("return document.querySelector('#fichier-texte').value;") ==
                 "Échantillon ECH-2041", what="the file in the editor")
        page.shot("fichiers")
        os.remove(path)
        page.click("#fichier-ouvrir")
        page.wait_text("#fichier-etat", "Failed to read file: ")

        # The native menu: F10 opens Fichier; "Ouvrir" is its second item. The page traces the
        # pick and shows its files screen.
        page.click("#ecran-fichiers h1")
        menu_keys(run.proc.pid, "Down", "Down", "Return")
        run.wait_stdout("Menu: Ouvrir\n")
        page.wait_text("#derniere-action", "open")
        self.assertIn("open", page.text("#trace"))
        # Affichage > Panneaux > Explorateur de base (form B): the page opens the panel and
        # retitles the menu's panel items through sync_panel_checks.
        menu_keys(run.proc.pid, "Right", "Right", "Right", "Down", "Right", "Down", "Down",
                  "Return")
        page.wait_text("#derniere-action", "core.db.toggle")
        wait_for(lambda: page.js("return document.querySelector('#panneau-db').dataset.etat;")
                 == "ancre", what="the database panel opened by the menu")
        page.shot("panneaux")
        # Vantor > Veltara Vantor loads /advanced_analysis: the application on its QEL screen,
        # with the way back.
        menu_keys(run.proc.pid, "Right", "Down", "Return")
        run.wait_stdout("Menu: Veltara Vantor\n")
        run.wait_stdout("[demo-backend] GET /advanced_analysis 200")
        wait_for(lambda: page.js_across_loads(
            "return [location.pathname, document.querySelector('#ecran-qel').offsetParent "
            "!== null];") == ["/advanced_analysis", True], what="the advanced-analysis workspace")
        page.wait_text("#banniere-espace", "Veltara Vantor")
        page.click("#banniere-espace a")
        wait_for(lambda: page.js_across_loads("return location.pathname;") == "/",
                 what="the home page again")

        # Language: English at once in the page, stored for the shell; the relaunch starts a new
        # shell that opens in English.
        page.screen("parametres")
        page.click("#langues button[data-langue=en]")
        page.wait_text("#ecran-parametres h1", "Settings")
        config = run.data("Veltara", "config.json")
        wait_for(lambda: read_json(config)["language"] == "en", what="the language stored")
        page.wait_text("#banniere-relance", "relaunch")
        page.click("#relancer")
        self.assertEqual(run.proc.wait(20), 0)
        self.assertIn("[Command] relaunch_app", run.stdout())
        new = wait_for(lambda: shell_pids(run), timeout=20, what="the relaunched shell")
        self.addCleanup(lambda: [os.kill(p, 9) for p in shell_pids(run)])

        def english():
            try:
                return post("/api/demo/page/run", {
                    "script": "return [document.documentElement.lang, "
                              "document.querySelector('nav [data-t=navParametres]').textContent];",
                    "timeout_ms": 3000}).get("value") == ["en", "Settings"]
            except OSError:
                return False
        try:
            wait_for(english, timeout=60, what="the relaunched shell's page in English")
        except AssertionError:
            raise AssertionError("no English page after the relaunch:\n" + run.stdout()[-3000:] +
                                 run.stderr()[-3000:]) from None
        for pid in new:
            os.kill(pid, 15)
        wait_for(lambda: not any(alive(p) for p in new), timeout=20, what="the relaunched shell")

    def test_qel_editor_and_local_api_access(self):
        run = start(self, env={"ProgramFiles": "/nonexistent/pf",
                               "ProgramFiles(x86)": "/nonexistent/pf86"})
        tmp = os.path.join(run.root, "tmp")
        os.makedirs(tmp)
        run.env["TMPDIR"] = tmp
        home = os.path.join(run.root, "qelhome")
        os.makedirs(os.path.join(home, "bin"))
        shutil.copy2(os.environ["VELTARA_QEL_STANDIN"], os.path.join(home, "bin", "qel"))
        os.makedirs(os.path.join(home, "databases"))
        for name in ("carbonates.qedb", "eaux.qedb"):
            open(os.path.join(home, "databases", name), "w").close()
        run.wait_main_window()
        page = DemoPage(self, run)

        # The tool: pinned by typing its installation folder.
        page.screen("qel")
        page.wait_text("#qel-present", "introuvable")
        page.type_into("#qel-epingle-racine", home)
        page.click("#qel-epingler")
        page.wait_text("#qel-version", "qel-standin 1.4.2")
        self.assertEqual(page.text("#qel-chemin"), os.path.join(home, "bin", "qel"))
        self.assertEqual(page.text("#qel-origine"), "QEL_HOME")
        self.assertEqual(page.js("return localStorage.getItem('veltara.qel.epingle');"),
                         json.dumps({"chemin": None, "racine": home}, separators=(",", ":")))
        page.click("#qel-bases-lire")
        page.wait_text("#qel-bases", "carbonates.qedbeaux.qedb")
        self.assertEqual(page.text("#qel-bases-dossier"), os.path.join(home, "databases"))

        # Keys into the editor, then check, format, explain.
        page.type_into("#qel-source", "modele   lac\n#! diag ligne 1 : QE042\n")
        page.click("#qel-verifier")
        page.wait_text("#qel-sortie", "check aucun\nligne 1 : QE042")
        page.click("#qel-formater")
        page.wait_text("#qel-etat", "mis en forme")
        self.assertTrue(page.js("return document.querySelector('#qel-source').value;")
                        .startswith("modele lac\n"))
        page.type_into("#qel-code", "QE042")
        page.click("#qel-expliquer")
        page.wait_text("#qel-explication", "QE042 : unité inconnue")

        # Run with the local tool, then through the backend's engine.
        page.type_into("#qel-source", "modele  demo\n#! run-exit 0\n")
        page.click("#qel-executer")
        page.wait_text("#qel-etat", "Terminé, code 0")
        self.assertIn("run: ", page.text("#qel-sortie"))
        page.click("#qel-moteur button[data-moteur=vantor]")
        wait_for(lambda: page.js("return document.querySelector('#qel-moteur .choisi')"
                                 ".dataset.moteur;") == "vantor", what="the backend engine chosen")
        page.type_into("#qel-source", "modele  demo\n#! vantor-body fini par Vantor\n")
        page.click("#qel-executer")
        page.wait_text("#qel-resultats", "fini par Vantor")
        run.wait_stdout("[demo-backend] POST /api/vantor/qel/run 200")
        page.shot("qel")

        # A long local run, interrupted from its button: the tool and its child end.
        page.click("#qel-moteur button[data-moteur=rust]")
        pidfile = os.path.join(run.root, "run.pid")
        page.type_into("#qel-source", f"modele  long\n#! run-sleep 60\n#! run-pidfile {pidfile}\n")
        page.click("#qel-executer")
        pids = wait_for(lambda: os.path.exists(pidfile) and read_text(pidfile).split(),
                        what="the running tool")
        self.assertTrue(all(alive(int(p)) for p in pids))
        page.click("#qel-interrompre")
        page.wait_text("#qel-etat", "Exécution interrompue")
        wait_for(lambda: not any(alive(int(p)) for p in pids), timeout=10,
                 what="the interrupted tool tree to end")
        wait_for(lambda: not page.js("return document.querySelector('#qel-executer').disabled;"),
                 what="the run to end")
        phreeqc = os.path.join(run.root, "phreeqc")
        open(phreeqc, "w").close()
        page.type_into("#phreeqc-epingle", phreeqc)
        page.click("#phreeqc-chercher")
        page.wait_text("#phreeqc-chemin", phreeqc)

        # Local API: a program asks; the request appears while the page polls.
        page.screen("api")
        page.wait_text("#api-demandes", "Aucune demande")
        self.assertEqual(post("/api/demo/pending", {"client_id": "analyseur-icp"})["access"],
                         "pending")
        self.assertEqual(post("/api/demo/pending", {"client_id": "tableur"})["access"], "pending")
        page.wait_text("#api-demandes", "tableur")
        page.shot("api-locale")
        page.click("#api-memoriser")
        page.click("#api-demandes tr[data-client=analyseur-icp] button[data-action=autoriser]")
        page.wait_text("#api-clients", "analyseur-icpmémorisé")
        # The list of requests is drawn again without the answered one, maybe after the clients:
        # the click is aimed at the row where it will stand.
        wait_for(lambda: "analyseur-icp" not in page.text("#api-demandes"),
                 what="the answered request gone from the list")
        page.click("#api-demandes tr[data-client=tableur] button[data-action=refuser]")
        page.wait_text("#api-demandes", "Aucune demande")
        self.assertNotIn("tableur", page.text("#api-clients"))
        # Remembered: let in at every request, until revoked.
        for _ in range(2):
            self.assertEqual(post("/api/demo/pending", {"client_id": "analyseur-icp"})["access"],
                             "allowed")
        page.click("#api-clients tr[data-client=analyseur-icp] button[data-action=revoquer]")
        page.wait_text("#api-clients", "Aucun client autorisé")
        page.click("#api-modes button[data-mode=deny_all]")
        page.wait_text("#api-etat", "Tout refuser")
        self.assertEqual(post("/api/demo/pending", {"client_id": "analyseur-icp"})["access"],
                         "denied")
        wait_for(lambda: page.js("return document.querySelector('#api-modes .choisi')"
                                 ".dataset.mode;") == "deny_all", what="the mode shown")
        page.click("#api-modes button[data-mode=allow_all]")
        page.wait_text("#api-etat", "Tout autoriser")
        self.assertEqual(post("/api/demo/pending", {"client_id": "tableur"})["access"], "allowed")


class UnderAWindowManager(unittest.TestCase):
    """openbox manages the windows: the title bar's buttons, panel windows and zoom."""

    @classmethod
    def setUpClass(cls):
        cls.x = harness.XServer(1920, 1080, window_manager=True)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_panels_displays_and_the_title_bar(self):
        run = start(self)
        run.wait_main_window()
        page = DemoPage(self, run)
        main = page.window
        self.assertEqual(page.js("return [innerWidth, innerHeight];"), [1400, 900])

        # Panels: detached into a window of their own, moved, closed by the window manager, back
        # in the main window, and detached again where their window stood.
        page.screen("panneaux")
        page.click("#panneau-fichiers button[data-action=detacher]")
        page.wait_text("#panneau-fichiers", "détaché (panneau-1)")
        panel = wait_for(lambda: next((w for w, _ in run.visible_windows() if w != main), None),
                         what="the panel window")
        wait_for(lambda: page.js("return [...document.querySelectorAll('#cartes strong')]"
                                 ".map((e) => e.textContent);", page="panel:fichiers") ==
                 ["Fichiers"], what="the panel's page")
        screenshot(panel, "panneau-detache")
        page.wait_text("#fenetres", "panneau-1")
        geometry = lambda: page.js("return await shell.invoke('fenetre_panneau_geometrie', "  # noqa
                                   "{label: 'panneau-1'});")
        before = wait_for(geometry, what="the panel's geometry")
        page.click("#fenetres tr[data-label=panneau-1] button[data-action=deplacer]")
        wait_for(lambda: geometry()[:2] == [before[0] + 40, before[1] + 40],
                 what="the panel moved by 40, 40")
        moved = geometry()
        page.wait_text("#fenetres", ", ".join(map(str, moved)))
        page.shot("panneaux-fenetres")
        wm_close(panel)
        page.wait_text("#panneaux-etat", "Le panneau Fichiers est revenu (fenêtre panneau-1 fermée)")
        self.assertEqual(page.js("return document.querySelector('#panneau-fichiers')"
                                 ".dataset.etat;"), "ancre")
        self.assertIn("fenetre-panneau-fermee", page.text("#trace"))
        self.assertEqual(page.js("return JSON.parse(localStorage.getItem('veltara.geometries'))"
                                 ".fichiers;"), moved)
        page.wait_text("#fenetres", "Aucune fenêtre de panneau ouverte")
        page.click("#panneau-fichiers button[data-action=detacher]")
        page.wait_text("#panneau-fichiers", "détaché (panneau-1)")
        wait_for(lambda: geometry() == moved, what="the panel reopened where it stood")
        # The page's own attach closes the window and keeps its place too.
        page.click("#panneau-fichiers button[data-action=rattacher]")
        page.wait_text("#panneau-fichiers", "ancré")
        wait_for(lambda: len(run.visible_windows()) == 1, what="the panel window closed")

        # Displays: the monitor, the scale and the zoom, chosen and automatic; no screen breaks
        # at 200 % or 50 %.
        page.screen("affichage")
        page.wait_text("#ecrans", "1920 × 1080")
        page.wait_text("#ech-auto", "1.00")
        for button, width, percent in (("2", 700, "200"), ("0.5", 2800, "50")):
            page.click(f"#zoom-choix button[data-facteur='{button}']")
            wait_for(lambda: page.js("return innerWidth;") == width, what=f"the page at {button}")
            # This zoom's own answer, not the one before it still on show.
            page.wait_text("#zoom-etat", f"Zoom appliqué : {percent} %")
            page.shot(f"zoom-{percent}")
            for screen in ("accueil", "qel", "panneaux", "api", "fichiers", "parametres",
                           "affichage"):
                page.screen(screen)  # checks that nothing overflows
        page.click("#zoom-choix button[data-facteur=auto]")
        wait_for(lambda: page.js("return innerWidth;") == 1400, what="the automatic zoom")
        page.wait_text("#ech-applique", "1.00")
        page.shot("affichage")

        # Title bar: maximise and restore, minimise.
        page.click("#agrandir")
        wait_for(lambda: window_geometry(main)[2] == 1920, what="the maximised window")
        page.click("#agrandir")
        wait_for(lambda: window_geometry(main)[2] == 1400, what="the restored window")
        page.click("#reduire")
        wait_for(lambda: not run.visible_windows(), what="the minimised window")
        xdotool("windowactivate", main)
        wait_for(lambda: run.visible_windows(), what="the window back")

        # The drag region moves the window.
        x0, y0, _, _ = window_geometry(main)
        bar_x, bar_y = page.point("#barre .espace")
        xdotool("mousemove", str(bar_x), str(bar_y), "mousedown", "1")
        nudge = [0]

        def moved_window():
            nudge[0] ^= 1
            xdotool("mousemove", str(bar_x - 10 - 5 * nudge[0]), str(bar_y))
            return window_geometry(main)[:2] != (x0, y0)
        wait_for(moved_window, what="the window to follow the mouse")
        for step in range(1, 11):
            xdotool("mousemove", str(bar_x - 10 * step), str(bar_y + 6 * step))
        xdotool("mouseup", "1")
        wait_for(lambda: abs(window_geometry(main)[1] - y0 - 60) <= 20,
                 what="the window where the mouse left it")

        # The first close asks; "zone" keeps the application, and is not asked again.
        ui_state = run.data("Veltara", "ui_state.json")
        page.click("#fermer")
        wait_for(lambda: page.js("return document.querySelector('#voile')"
                                 ".classList.contains('visible');"), what="the question")
        page.shot("question-fermeture")
        page.click("#question-zone")
        run.wait_stdout("[App] Fermeture interceptée : fenêtre masquée, backend conservé")
        state = read_json(ui_state)
        self.assertEqual((state["close_behavior"], state["close_behavior_asked"]), ("zone", True))
        self.assertIsNone(run.proc.poll())
        wait_for(lambda: not run.visible_windows(), what="the window out of sight")
        xdotool("windowactivate", main)
        wait_for(lambda: run.visible_windows(), what="the window back")
        page.click("#fermer")
        wait_for(lambda: run.stdout().count("[App] Fermeture interceptée") == 2,
                 what="the second close, without a question")
        self.assertFalse(page.js("return document.querySelector('#voile')"
                                 ".classList.contains('visible');"))
        xdotool("windowactivate", main)
        wait_for(lambda: run.visible_windows(), what="the window back")
        wm_close(main)  # the window manager's close takes the same path
        wait_for(lambda: run.stdout().count("[App] Fermeture interceptée") == 3,
                 what="the window manager's close")
        xdotool("windowactivate", main)
        wait_for(lambda: run.visible_windows(), what="the window back")

        # Asked again from the settings; "quitter" stops the backend and ends the shell.
        page.screen("parametres")
        page.wait_text("#par-demande", "Question déjà posée")
        page.click("#par-redemander")
        page.wait_text("#par-demande", "prochaine fermeture")
        page.click("#fermer")
        wait_for(lambda: page.js("return document.querySelector('#voile')"
                                 ".classList.contains('visible');"), what="the question")
        backends = run.backend_pids()
        self.assertTrue(backends)
        page.click("#question-quitter")
        self.assertEqual(run.proc.wait(30), 0)
        self.assertIn("[App] Fermeture demandée - arrêt du backend...\n", run.stdout())
        self.assertIn("[demo-backend] POST /api/shutdown 200", run.stdout())
        self.assertEqual(read_json(ui_state)["close_behavior"], "quitter")
        wait_for(lambda: not run.backend_pids(), timeout=10, what="the backend to stop")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
