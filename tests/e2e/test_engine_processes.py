"""The browser engine's processes killed under the running application, as an out-of-memory kill
or a crash would end them: the windows' web processes and the network process. The page comes
back with its commands answering; a crash loop ends on the embedded stopped page, whose buttons
work; the backend is never restarted."""

import os
import re
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import (ShellRun, XServer, drive, start_to_main_window, wait_for,  # noqa: E402
                    window_geometry)

VERSION_SHOWN = "return document.getElementById('acc-version').textContent;"


def descendants(pid):
    """{pid: short command name} of every process below `pid`."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        state, ppid = stat[stat.rindex(")") + 2:].split()[:2]
        if state != "Z":
            parents[int(entry)] = int(ppid)
            names[int(entry)] = name
    found, frontier = {}, [pid]
    while frontier:
        parent = frontier.pop()
        for child, ppid in parents.items():
            if ppid == parent and child not in found:
                found[child] = names[child]
                frontier.append(child)
    return found


def engine_processes(run, name):
    """The shell's engine processes of one kind ("WebKitWebProcess", "WebKitNetworkProcess")."""
    return {p for p, n in descendants(run.proc.pid).items() if name.startswith(n)}


def web_processes(run):
    return engine_processes(run, "WebKitWebProcess")


def settled(read, steady=1.0, timeout=20.0):
    """What `read` returns once it has stayed the same for `steady` seconds."""
    deadline = time.monotonic() + timeout
    value, since = read(), time.monotonic()
    while time.monotonic() < deadline:
        time.sleep(0.1)
        now = read()
        if now != value:
            value, since = now, time.monotonic()
        elif time.monotonic() - since >= steady:
            return value
    raise AssertionError(f"still changing after {timeout}s: {value}")


def page_answers(page, code, expected):
    """True once the page runs `code` and returns `expected`. A short deadline for each try: a
    poll of the page that died may still hold the backend's next script for a few seconds."""
    try:
        return drive(page, code, timeout=3) == (True, expected)
    except (AssertionError, OSError):
        return False


def start_shell(test, env=None):
    run = ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1", **(env or {})})
    start_to_main_window(run, test.addCleanup)
    run.wait(lambda: page_answers("main", VERSION_SHOWN, test.version), timeout=60,
             what="the home screen with the version")
    return run


def main_web_process(run):
    """The main window's web process: once the splash window has gone with its own, the one web
    process left."""
    found = []

    def alone():
        found[:] = web_processes(run)
        return len(found) == 1
    run.wait(alone, what="one web process left (the main window's)")
    return found[0]


def kill_and_wait_for_the_page(test, run, pid, label, page, line):
    """Kills `pid`, then waits for the shell's line and for the page to answer again in a new
    process; returns that process."""
    before = web_processes(run)
    os.kill(pid, signal.SIGKILL)
    run.wait(lambda: line in run.stdout(), what=f"the line {line!r}")
    run.wait(lambda: page_answers(page, VERSION_SHOWN, test.version), timeout=60,
             what=f"the page of {label} back with the version")
    new = web_processes(run) - before
    test.assertEqual(len(new), 1, f"one new web process for {label}: {new}")
    test.assertNotIn(pid, web_processes(run))
    return new.pop()


def screenshot(name):
    folder = os.environ.get("VELTARA_SCREENSHOTS")
    if folder:
        os.makedirs(folder, exist_ok=True)
        subprocess.run(["import", "-window", "root", os.path.join(folder, name)], check=False)


HEAD = "[App] Processus web de la fenetre « main » termine (plantage) : "


class WebProcesses(unittest.TestCase):
    version = "2.0.0"

    @classmethod
    def setUpClass(cls):
        cls.x = XServer(1920, 1080, window_manager=True)

    @classmethod
    def tearDownClass(cls):
        cls.x.close()

    def test_the_main_window_twice_and_a_panel_once_come_back_with_their_commands(self):
        run = start_shell(self)
        backends = run.backend_pids()
        main = main_web_process(run)
        for n in (1, 2):
            main = kill_and_wait_for_the_page(
                self, run, main, "main", "main",
                HEAD + f"rechargement automatique {n}/3 de http://localhost:8001/")
        # The reloaded document calls commands with its own token and gets its events.
        self.assertEqual(drive("main", "return await shell.invoke('get_security_token');")[1]
                         .__len__(), 43)
        self.assertEqual(drive("main", "return await shell.invoke('set_app_language', "
                                       "{language: 'fr'});")[0], True)
        screenshot("web-process-main-reloaded.png")

        before = web_processes(run)
        self.assertEqual(drive("main", "return await shell.invoke('fenetre_panneau_ouvrir', "
                                       "{panneaux: ['carte']});"), (True, "panneau-1"))
        run.wait(lambda: page_answers("panel:carte", "return await shell.invoke('app_version');",
                                      self.version), what="the panel's page")
        panel = web_processes(run) - before
        self.assertEqual(len(panel), 1, panel)
        os.kill(panel.pop(), signal.SIGKILL)
        run.wait(lambda: "fenetre « panneau-1 » termine (plantage) : rechargement automatique 1/3"
                 in run.stdout(), what="the panel's line")
        run.wait(lambda: page_answers("panel:carte", "return await shell.invoke('app_version');",
                                      self.version), timeout=60, what="the panel's page back")
        self.assertTrue(page_answers("main", VERSION_SHOWN, self.version))

        self.assertEqual(run.backend_pids(), backends, "the backend was not restarted")
        self.assertIsNone(run.proc.poll())
        self.assertNotIn("page d'arret", run.stdout())

    def test_a_crash_loop_ends_on_the_stopped_page_whose_buttons_work(self):
        run = start_shell(self)
        main = main_web_process(run)
        for n in (1, 2, 3):
            main = kill_and_wait_for_the_page(
                self, run, main, "main", "main",
                HEAD + f"rechargement automatique {n}/3 de http://localhost:8001/")
        os.kill(main, signal.SIGKILL)
        stopped = HEAD + "3 rechargements automatiques en 60 s, page d'arret affichee"
        run.wait(lambda: stopped in run.stdout(), what="the stopped page's line")
        wid = run.wait(lambda: next((w for w, _ in run.visible_windows()
                                     if window_geometry(w)[2] >= 1000), None),
                       what="the main window")
        x, y, width, height = window_geometry(wid)
        menu_bar = height - 900  # the page's 1400 x 900 lies below the menu bar
        # The page is the stopped page: its title bar's maximise button works (the window
        # manager maximises the frameless window), and again restores it.
        run.wait(lambda: reload_button(wid, menu_bar), what="the stopped page")
        screenshot("web-process-stopped-page.png")
        click(x + width - 46 - 23, y + menu_bar + 20)
        run.wait(lambda: window_geometry(wid)[2:] == (1920, 1080), what="the window maximised")
        click(1920 - 46 - 23, menu_bar + 20)
        run.wait(lambda: window_geometry(wid)[2:] == (width, height), what="the window restored")

        # "Recharger": the page comes back (not counted as automatic)...
        # Where the restored window's page has drawn it: a frame of the maximised layout may
        # still show for a moment.
        run.wait(lambda: reload_button(wid, menu_bar), what="the button")
        bx, by, bw, bh = settled(lambda: reload_button(wid, menu_bar))
        click(bx + bw // 2, by + bh // 2)
        # The pointer leaves the button, which would keep its hover colour.
        subprocess.run(["xdotool", "mousemove", "--sync", str(x + 5), str(y + menu_bar + 300)],
                       check=True)
        run.wait(lambda: "[App] Rechargement demande de la fenetre « main » : "
                 "http://localhost:8001/" in run.stdout(), what="the reload")
        run.wait(lambda: page_answers("main", VERSION_SHOWN, self.version), timeout=60,
                 what="the page back after Recharger")
        # ...and dies again within the minute: the stopped page at once; "Quitter", beside
        # "Recharger", ends the application the normal way, the backend stopped with it.
        backends = run.backend_pids()
        self.assertTrue(backends)
        count = run.stdout().count(stopped)
        os.kill(main_web_process(run), signal.SIGKILL)
        run.wait(lambda: run.stdout().count(stopped) == count + 1, what="the stopped page again")
        bx, by, bw, bh = run.wait(lambda: reload_button(wid, menu_bar), what="the stopped page")
        click(bx + bw + 10 + 60, by + bh // 2)
        self.assertEqual(run.proc.wait(30), 0)
        self.assertIn("[App] Quitter demande depuis la page d'arret", run.stdout())
        wait_for(lambda: not any(os.path.exists(f"/proc/{p}") for p in backends), timeout=10,
                 what="the backend stopped")


def click(x, y):
    subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)


def reload_button(wid, menu_bar):
    """(x, y, width, height) on the screen of the stopped page's "Recharger" button, the one area
    filled with the edition's primary colour (Veltara's #0F3474) near the middle of the page;
    None while the window does not show it."""
    x, y, width, height = window_geometry(wid)
    left, top = x + width // 2 - 300, y + menu_bar + (height - menu_bar) // 2 - 200
    shot = subprocess.run(["import", "-window", "root", "png:-"], capture_output=True,
                          check=False).stdout
    out = subprocess.run(["convert", "png:-", "-crop", f"600x400+{left}+{top}", "+repage",
                          "-fuzz", "3%", "-fill", "black", "+opaque", "#0F3474", "-fill", "white",
                          "-opaque", "#0F3474", "-format", "%[fx:int(mean*w*h)] %@", "info:"],
                         input=shot, capture_output=True, check=False).stdout.decode()
    match = re.fullmatch(r"(\d+) (\d+)x(\d+)\+(\d+)\+(\d+)", out.strip())
    if not match or int(match[1]) < 1000:
        return None
    w, h, bx, by = (int(v) for v in match.groups()[1:])
    return left + bx, top + by, w, h


class NetworkProcess(unittest.TestCase):
    version = "2.0.0"

    def test_a_killed_network_process_is_replaced_and_the_page_keeps_working(self):
        run = start_shell(self)
        network = run.wait(lambda: engine_processes(run, "WebKitNetworkProcess"),
                           what="the network process")
        self.assertEqual(len(network), 1, network)
        # The splash's web process ends a moment after the splash has closed.
        pages = settled(lambda: web_processes(run))
        os.kill(network.pop(), signal.SIGKILL)
        # The page's own requests (the driver's polls, its fetches) work again through a new
        # network process, in the same web process: the page was not reloaded.
        run.wait(lambda: page_answers("main", "return (await (await fetch('/api/ready', "
                                              "{cache: 'no-store'})).json()) !== null;", True),
                 timeout=60, what="the page's requests answered again")
        self.assertEqual(web_processes(run), pages)
        self.assertEqual(drive("main", "return await shell.invoke('app_version');"),
                         (True, self.version))
        # New loads go through the new network process too.
        self.assertEqual(drive("main", "return await shell.invoke('fenetre_panneau_ouvrir', "
                                       "{panneaux: ['carte']});"), (True, "panneau-1"))
        run.wait(lambda: page_answers("panel:carte", "return await shell.invoke('app_version');",
                                      self.version), timeout=60, what="a new page loaded")
        self.assertEqual(len(engine_processes(run, "WebKitNetworkProcess")), 1)


if __name__ == "__main__":
    harness.main()
