"""The tray on a real tray host: a StatusNotifierWatcher and a standalone host (from Debian) on a
private session bus and a private X screen, driven over D-Bus as the host drives it when a
person clicks."""

import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, start_to_main_window, wait_for, wm_close  # noqa: E402

ITEM_IFACE = "org.kde.StatusNotifierItem"
MENU_IFACE = "com.canonical.dbusmenu"


def backend_ready():
    try:
        with urllib.request.urlopen("http://127.0.0.1:8001/api/ready", timeout=2) as r:
            return json.load(r).get("ready") is True
    except OSError:
        return False


class TrayHost:
    """Xvfb, a session bus, status-notifier-watcher and gtk-sni-tray-standalone, all private."""

    def __init__(self):
        self.procs = []
        self.tmp = tempfile.mkdtemp(prefix="veltara-tray-")
        read_end, write_end = os.pipe()
        self._spawn(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24",
                     "-nolisten", "tcp"], pass_fds=[write_end])
        os.close(write_end)
        with os.fdopen(read_end) as f:
            display = f.readline().strip()
        if not display:
            raise RuntimeError("Xvfb did not start")
        bus = self._spawn(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                          stdout=subprocess.PIPE)
        address = bus.stdout.readline().decode().strip()
        self.env = dict(os.environ)
        self.env.update({"DISPLAY": f":{display}", "DBUS_SESSION_BUS_ADDRESS": address,
                         "NO_AT_BRIDGE": "1", "AT_SPI_BUS_ADDRESS": address,
                         "XDG_RUNTIME_DIR": self.tmp})
        self._spawn(["status-notifier-watcher"])
        wait_for(lambda: self.name_has_owner("org.kde.StatusNotifierWatcher"),
                 what="the watcher on the bus")
        self._spawn(["gtk-sni-tray-standalone"])
        wait_for(lambda: "true" in self.watcher_property("IsStatusNotifierHostRegistered"),
                 what="the host to register")
        self.bar = wait_for(lambda: self.xdotool("search", "--onlyvisible", "--name",
                                                 "^gtk-sni-tray-standalone$"),
                            what="the host's bar")[0]

    def _spawn(self, argv, **kwargs):
        kwargs.setdefault("stdout", subprocess.DEVNULL)
        proc = subprocess.Popen(argv, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL,
                                env=getattr(self, "env", None), **kwargs)
        self.procs.append(proc)
        return proc

    def close(self):
        for proc in reversed(self.procs):
            proc.terminate()
            try:
                proc.wait(5)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
            if proc.stdout:
                proc.stdout.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def run(self, *argv):
        return subprocess.run(argv, capture_output=True, text=True, env=self.env,
                              check=False).stdout

    def xdotool(self, *args):
        return self.run("xdotool", *args).split()

    def call(self, dest, path, method, *args):
        return self.run("gdbus", "call", "--session", "--dest", dest, "--object-path", path,
                        "--method", method, "--", *args)

    def name_has_owner(self, name):
        return "true" in self.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus.NameHasOwner", name)

    def watcher_property(self, name):
        return self.call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                         "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierWatcher",
                         name)

    def items(self):
        """(bus name, object path) of every registered item."""
        return re.findall(r"\('([^']+)', '([^']+)'\)", self.watcher_property("RegisteredSNIEntries"))

    def blue_pixels_in_bar(self):
        """Pixels of the bar's left end in the icon's blues (the bar itself is black)."""
        out = self.run("import", "-window", "root", "-crop", "120x30+0+0", "txt:-")
        count = 0
        for r, g, b in re.findall(r"\((\d+),(\d+),(\d+)", out):
            r, g, b = int(r), int(g), int(b)
            if b > 120 and b > r + 60 and b > g + 30:
                count += 1
        return count

    def map_state(self, wid):
        match = re.search(r"Map State: (\w+)", self.run("xwininfo", "-id", wid))
        return match.group(1) if match else ""


class OnARealTrayHost(unittest.TestCase):
    def setUp(self):
        if not all(shutil.which(p) for p in ("status-notifier-watcher", "gtk-sni-tray-standalone",
                                              "Xvfb", "dbus-daemon", "gdbus")):
            self.fail("the tray host is not installed (scripts/install-deps.sh)")
        self.host = TrayHost()
        self.addCleanup(self.host.close)

    def start_shell(self):
        run = ShellRun(keep_backend_waiting=False, env=self.host.env)
        os.makedirs(run.data("Veltara"))
        with open(run.data("Veltara", "ui_state.json"), "w") as f:
            f.write('{"close_behavior": "zone"}')
        return start_to_main_window(run, self.addCleanup)

    def main_window(self, run):
        # The splash is closed just before the boot line; the window system may still show it.
        found = {}

        def one_mapped():
            found["ids"] = self.host.xdotool("search", "--all", "--pid", str(run.proc.pid),
                                             "--name", "^Veltara$")
            found["mapped"] = [w for w in found["ids"] if self.host.map_state(w) == "IsViewable"]
            return len(found["mapped"]) == 1
        try:
            wait_for(one_mapped, what="one visible main window")
        except AssertionError:
            self.fail(f"visible main windows {found['mapped']} among {found['ids']}")
        return found["mapped"][0]

    def menu_items(self, bus, menu_path):
        layout = self.host.call(bus, menu_path, f"{MENU_IFACE}.GetLayout", "0", "-1", "[]")
        return {label: int(i) for i, label in
                re.findall(r"\((\d+), \{[^}]*'label': <'([^']*)'>", layout)}

    def click(self, bus, menu_path, item_id):
        self.host.call(bus, menu_path, f"{MENU_IFACE}.Event", str(item_id), "clicked",
                       "<int32 0>", "0")

    def test_icon_title_zone_close_reopen_and_quit(self):
        host = self.host
        self.assertEqual(host.blue_pixels_in_bar(), 0)
        run = self.start_shell()

        # The item: registered with the watcher, titled, showing our icon, shown by the host.
        bus, path = wait_for(host.items, what="the tray item")[0]
        props = host.call(bus, path, "org.freedesktop.DBus.Properties.GetAll", ITEM_IFACE)
        self.assertIn("'Title': <'Veltara'>", props)
        self.assertIn("'Status': <'Active'>", props)
        icon = re.search(r"'IconName': <'([^']*)'>", props).group(1)
        with open(icon, "rb") as shown, \
                open(os.path.join(run.app, "icons", "128x128.png"), "rb") as ours:
            self.assertEqual(shown.read(), ours.read())
        wait_for(lambda: host.blue_pixels_in_bar() > 100, what="the icon in the host's bar")
        menu_path = re.search(r"'Menu': <objectpath '([^']*)'>", props).group(1)
        items = self.menu_items(bus, menu_path)
        self.assertEqual(sorted(items), ["Ouvrir Veltara", "Quitter"])

        # The windows carry the product name and the icon.
        main = self.main_window(run)
        self.assertIn('WM_CLASS(STRING) = "veltara_lite", "veltara_lite"',
                      host.run("xprop", "-id", main, "WM_CLASS"))
        icon_property = host.run("xprop", "-id", main, "-notype", "-f", "_NET_WM_ICON", "32c",
                                 "_NET_WM_ICON")
        self.assertTrue(icon_property.startswith("_NET_WM_ICON = 256, 256, "), icon_property[:80])

        # "zone": a close hides the window (unmapped, not iconified); the backend keeps running.
        wm_close(main, env=host.env)
        run.wait_stdout("[App] Fermeture interceptée : fenêtre masquée, backend conservé")
        wait_for(lambda: host.map_state(main) == "IsUnMapped", what="the window to be hidden")
        self.assertIsNone(run.proc.poll())
        self.assertTrue(backend_ready())

        # "Ouvrir Veltara" brings it back with the keyboard focus.
        focus_lines = run.stderr().count("[Diagnostic] Focused=true")
        self.click(bus, menu_path, items["Ouvrir Veltara"])
        wait_for(lambda: host.map_state(main) == "IsViewable", what="the window to come back")
        wait_for(lambda: host.run("xdotool", "getwindowfocus").strip() == main,
                 what="the keyboard focus on the main window")
        wait_for(lambda: run.stderr().count("[Diagnostic] Focused=true") > focus_lines,
                 what="the focus to reach the window")

        # The icon itself: AppIndicator reports no click on it; its secondary activation (a
        # middle click in most hosts) opens the window in its stead.
        wm_close(main, env=host.env)
        wait_for(lambda: host.map_state(main) == "IsUnMapped", what="the window to be hidden")
        host.call(bus, path, f"{ITEM_IFACE}.SecondaryActivate", "0", "0")
        wait_for(lambda: host.map_state(main) == "IsViewable", what="the window to come back")

        # "Quitter" stops the backend and ends the shell with status 0; the icon leaves the tray.
        self.click(bus, menu_path, items["Quitter"])
        self.assertEqual(run.proc.wait(20), 0)
        out = run.stdout()
        self.assertIn("[App] Quitter demande depuis la zone de notification\n", out)
        self.assertIn("[demo-backend] POST /api/shutdown 200", out)
        wait_for(lambda: not run.backend_pids(), timeout=5, what="the backend to stop")
        wait_for(lambda: not host.items(), what="the item to leave the watcher")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
