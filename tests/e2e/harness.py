"""Runs the installed application as a user would: a real process, real windows under X."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

STAGE = os.environ.get("VELTARA_STAGE", "")


def wait_for(condition, timeout=20.0, interval=0.05, what="condition"):
    """Polls until condition() is truthy; returns its value or fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout}s waiting for {what}")
        time.sleep(interval)


def xdotool(*args):
    result = subprocess.run(["xdotool", *args], capture_output=True, text=True, check=False)
    return result.stdout.split()


def popup_menu_shown(pid):
    """True while one of the process's windows is an open popup menu."""
    for wid in xdotool("search", "--all", "--onlyvisible", "--pid", str(pid), "--name", ".*"):
        kind = subprocess.run(["xprop", "-id", wid, "_NET_WM_WINDOW_TYPE"], capture_output=True,
                              text=True, check=False).stdout
        if "_NET_WM_WINDOW_TYPE_POPUP_MENU" in kind:
            return True
    return False


def menu_keys(pid, *names):
    """Presses F10 and, once the menu bar's first menu is open, the given keys. The page sees
    every key first and hands F10 back to the window only after its answer: keys typed before
    that answer would reach the page, not the menu."""
    wait_for(lambda: not popup_menu_shown(pid), what="no menu open")
    subprocess.run(["xdotool", "key", "F10"], check=True)
    wait_for(lambda: popup_menu_shown(pid), what="the menu opened by F10")
    subprocess.run(["xdotool", "key", "--delay", "80", *names], check=True)

DISPLAY_REFUSED = "[Startup] Impossible d'ouvrir l'affichage"


class ShellRun:
    """One run of the installed shell in a private copy of the application folder."""

    def __init__(self, edition_manifest=None, env=None, keep_backend_waiting=True, wrapper=()):
        self.root = tempfile.mkdtemp(prefix="veltara-e2e-")
        self.app = os.path.join(self.root, "app")
        shutil.copytree(STAGE, self.app, symlinks=True)
        self.local = os.path.join(self.root, "local")
        self.registry = os.path.join(self.root, "registry")
        if edition_manifest is not None:
            with open(os.path.join(self.app, "edition_manifest.json"), "w", encoding="utf-8") as f:
                f.write(edition_manifest if isinstance(edition_manifest, str)
                        else json.dumps(edition_manifest))
        self.env = dict(os.environ)
        self.env.update({
            "LOCALAPPDATA": self.local,
            "VELTARA_REGISTRY_HKCU": self.registry,
            "VELTARA_REGISTRY_HKLM": os.path.join(self.root, "hklm"),
            "VELTARA_ADDONS_DIR": os.path.join(self.root, "no-addons"),
            # No accessibility bus: its daemons would outlive the run. GTK's client is off, and the
            # browser engine's is pointed at the session bus itself: asked for an accessibility
            # bus, the engine waits for D-Bus to start one (up to 30 s when it is slow to answer)
            # before the first page can load.
            "NO_AT_BRIDGE": "1",
        })
        if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
            self.env["AT_SPI_BUS_ADDRESS"] = os.environ["DBUS_SESSION_BUS_ADDRESS"]
        if keep_backend_waiting:
            # The substitute backend answers "not ready" for a minute: the splash stays up.
            self.env["VELTARA_DEMO_READY_DELAY_MS"] = "60000"
        self.env.update(env or {})
        # Words run before the shell's executable, which must exec it (the shell keeps the pid).
        self.wrapper = list(wrapper)
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.proc = None

    def start(self):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([*self.wrapper, os.path.join(self.app, "veltara")],
                                     env=self.env, cwd=self.root, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL)
        return self

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_stdout(self, text, timeout=20.0):
        return self.wait(lambda: text in self.stdout(), timeout, what=f"stdout line {text!r}")

    def wait_stderr(self, text, timeout=20.0):
        return self.wait(lambda: text in self.stderr(), timeout, what=f"stderr line {text!r}")

    def data(self, *parts):
        return os.path.join(self.local, *parts)

    def boot_log(self):
        return self.data("Veltara", "logs", "boot.log")

    def wait_main_window(self, timeout=60.0):
        """Waits for the start-up trace's line that says the main window shows the backend's page
        (the splash is closed just before it)."""
        log = self.boot_log()
        self.wait(lambda: os.path.exists(log) and MAIN_WINDOW_SHOWN in boot_lines(log), timeout,
                  what="the main window")
        return self

    def visible_windows(self):
        """(id, title) of this process's mapped, titled windows (the toolkit's own helper
        windows carry no title)."""
        ids = xdotool("search", "--all", "--onlyvisible", "--pid", str(self.proc.pid), "--name",
                      ".+")
        names = []
        for wid in ids:
            name = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True,
                                  text=True, check=False).stdout.strip()
            if name:
                names.append((wid, name))
        return names

    def first_windows(self, timeout=20.0):
        """visible_windows() once the shell shows its first window."""
        return self.wait(self.visible_windows, timeout, what="the shell's first window")

    def wait(self, condition, timeout=20.0, what="condition"):
        """wait_for() on what the shell does: a shell that does not do it in time is described in
        the failure: alive or not, its output, its start-up trace and, while it runs, where each
        of its threads stands.

        A shell the display refused at its start (seen once in a few hundred starts on the run's
        shared X server, cause unknown) is started once more, and said so on standard error."""
        met = []

        def check():
            value = condition()
            if value:
                met.append(value)
                return value
            return self._refused_by_display()

        try:
            wait_for(check, timeout, what=what)
        except AssertionError as e:
            raise AssertionError(f"{e}\n{self.diagnosis()}") from None
        if met:
            return met[-1]
        sys.stderr.write(f"harness: the display refused shell {self.proc.pid} "
                         f"({self._display_state()}); started again\n")
        self._display_retried = True
        self.start()
        return self.wait(condition, timeout, what)

    def _refused_by_display(self):
        return (not getattr(self, "_display_retried", False) and self.proc.poll() is not None
                and DISPLAY_REFUSED in self.stderr())

    def _display_state(self):
        display = self.env.get("DISPLAY", "")
        answer = subprocess.run(["xdpyinfo"], capture_output=True, text=True, check=False,
                                env=self.env)
        return f"DISPLAY {display}: " + ("answers now" if answer.returncode == 0
                                         else f"no answer now ({answer.stderr.strip()[:200]})")

    def diagnosis(self):
        status = self.proc.poll()
        lines = [f"shell {self.proc.pid}: " + ("running" if status is None else f"ended, {status}")]
        lines += ["--- stderr (end)", self.stderr()[-3000:], "--- stdout (end)", self.stdout()[-1500:]]
        log = self.data("Veltara", "logs", "boot.log")
        if os.path.exists(log):
            with open(log, encoding="utf-8", errors="replace") as f:
                lines += ["--- boot.log", f.read()[-3000:]]
        if status is None and shutil.which("gdb"):
            try:
                stacks = subprocess.run(
                    ["gdb", "-batch", "-p", str(self.proc.pid), "-ex", "thread apply all bt 12"],
                    capture_output=True, text=True, timeout=60, check=False).stdout
                # The main thread comes last.
                lines += ["--- threads", "\n".join(l[:160] for l in stacks.splitlines()
                                                  if l.startswith(("Thread", "#")))[-6000:]]
            except subprocess.TimeoutExpired:
                lines.append("--- threads: gdb did not answer")
        return "\n".join(lines)

    def wait_windows(self, count, timeout=20.0):
        """visible_windows() once there are `count` of them: a window just closed or shown by the
        shell may take a moment to leave or reach the screen."""
        found = []

        def settled():
            found[:] = self.visible_windows()
            return len(found) == count
        try:
            wait_for(settled, timeout, what=f"{count} visible windows")
        except AssertionError:
            raise AssertionError(f"{count} visible windows expected, found {found}") from None
        return found

    @staticmethod
    def geometry(wid):
        """(width, height) of a window."""
        out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wid],
                             capture_output=True, text=True, check=False).stdout
        values = dict(line.split("=", 1) for line in out.split() if "=" in line)
        return int(values["WIDTH"]), int(values["HEIGHT"])

    def stop(self, sig=signal.SIGTERM, timeout=15.0):
        if self.proc and self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def backend_pids(self):
        """The backends this run's shell started (other runs on the machine have their own)."""
        pattern = os.path.join(self.app, "binaries", "veltara_backend-")
        out = subprocess.run(["pgrep", "-f", pattern], capture_output=True, text=True)
        return [int(p) for p in out.stdout.split()]

    def close(self):
        self.stop(signal.SIGKILL)
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()
        shutil.rmtree(self.root, ignore_errors=True)


def start_to_main_window(run, add_cleanup, timeout=60.0):
    """Starts the shell of `run` up to its main window on the backend's page; `add_cleanup` (a
    test's addCleanup or addClassCleanup) ends it and the backends it started afterwards."""
    run.start()
    add_cleanup(run.close)
    add_cleanup(lambda: [os.kill(p, signal.SIGKILL) for p in run.backend_pids()])
    return run.wait_main_window(timeout)


def wm_close(wid, env=None):
    """Closes a window as a window manager does: a WM_DELETE_WINDOW message."""
    subprocess.run([os.environ["VELTARA_WM_CLOSE"], wid], env=env, check=True, timeout=30)


class XServer:
    """A private X server for one test class, with its own screen size, optionally managed by a
    real window manager. Sets DISPLAY for the tools and the shells the test starts."""

    def __init__(self, width, height, window_manager=False):
        read, write = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp"], pass_fds=(write,), stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        os.close(write)
        with os.fdopen(read) as f:
            number = f.readline().strip()
        if not number:
            raise AssertionError("Xvfb did not start")
        self.previous = os.environ.get("DISPLAY")
        os.environ["DISPLAY"] = ":" + number
        self.wm = None
        if window_manager:
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL)
            wait_for(lambda: subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                                            capture_output=True, text=True).stdout.count("window id"),
                     timeout=10, what="the window manager")

    def close(self):
        for proc in (self.wm, self.server):
            if proc:
                proc.terminate()
                try:
                    proc.wait(10)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        if self.previous is None:
            os.environ.pop("DISPLAY", None)
        else:
            os.environ["DISPLAY"] = self.previous


def search_path_without(program):
    """The search path less every folder that holds `program`: the machine's own installation
    of a tool must not decide a test about finding it."""
    folders = os.environ.get("PATH", "").split(os.pathsep)
    return os.pathsep.join(d for d in folders
                           if d and not os.path.exists(os.path.join(d, program)))


def page(script, timeout=60.0, on="main"):
    """Runs a script in a backend page of the running shell (the substitute backend started with
    VELTARA_DEMO_TEST_CONTROL=1): "main" for the interface page, "panel:<p>" for a panel page.
    The script is the body of an async function of `shell`, the page's interface; returns the
    outcome {"ok", "value" | "error"}."""
    body = json.dumps({"script": script, "page": on, "timeout_ms": int(timeout * 1000)}).encode()
    request = urllib.request.Request("http://127.0.0.1:8001/api/demo/page/run", data=body,
                                     method="POST", headers={"Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=timeout + 5) as r:
            return json.load(r)
    except urllib.error.HTTPError as e:
        raise AssertionError(f"no answer from page {on} to {script!r}: {e.code}") from None


def invoke(name, args=None, timeout=60.0, on="main"):
    """Calls a command of the bridge from a backend page; returns the outcome as page() does."""
    return page(f"return await shell.invoke({json.dumps(name)}, {json.dumps(args or {})});",
                timeout, on)


def drive(on, code, timeout=20.0):
    """page() on the page `on`, answering (ok, value or error)."""
    outcome = page(code, timeout, on)
    return (True, outcome["value"]) if outcome["ok"] else (False, outcome["error"])


def drive_invoke(on, name, args=None):
    """invoke() on the page `on`, answering (ok, value or error)."""
    outcome = invoke(name, args, 20.0, on)
    return (True, outcome["value"]) if outcome["ok"] else (False, outcome["error"])


def window_geometry(wid):
    """(x, y, width, height) of a window's client area in root coordinates."""
    out = subprocess.run(["xwininfo", "-id", wid], capture_output=True, text=True).stdout
    values = {}
    for line in out.splitlines():
        if ":" in line:
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
    return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
            int(values["Width"]), int(values["Height"]))


def in_sight(wid):
    """True once a window stands where it can be seen. Without a window manager the shell maps a
    window outside the screen and moves it into place with its page's first frame: until then
    its position is not the one it will have."""
    x, y, width, height = window_geometry(wid)
    return x + width > 0 and y + height > 0


def wait_in_sight(wid, timeout=20.0):
    wait_for(lambda: in_sight(wid), timeout, what=f"window {wid} in sight")
    return wid


# The start-up trace's line once the main window shows the backend's page.
MAIN_WINDOW_SHOWN = "fastapi_thread: main_window_shown"

BOOT_LINE = re.compile(rb"\[ {0,6}\d+ ms\] [^\r\n]+\r\n")


def boot_lines(path):
    with open(path, "rb") as f:
        content = f.read()
    lines = BOOT_LINE.findall(content)
    assert b"".join(lines) == content, f"boot.log holds malformed lines: {content!r}"
    return [re.sub(rb"^\[ *\d+ ms\] ", b"", l)[:-2].decode() for l in lines]


def main():
    """Runs the file's tests on an X server of their own. Under ctest the other suites' windows
    share the run's display: one mapped over the application, or taking the keyboard focus, would
    catch the clicks and keys meant for it. (Classes that need another screen start their own.)"""
    screen = XServer(1920, 1080)
    try:
        program = unittest.main(verbosity=2, exit=False)
    finally:
        screen.close()
    sys.exit(not program.result.wasSuccessful())
