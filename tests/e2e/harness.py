"""Runs the installed application as a user would: a real process, real windows under X."""

import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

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


class ShellRun:
    """One run of the installed shell in a private copy of the application folder."""

    def __init__(self, edition_manifest=None, env=None, keep_backend_waiting=True):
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
            # No accessibility bus: its daemons would outlive the run.
            "NO_AT_BRIDGE": "1",
        })
        if keep_backend_waiting:
            # The substitute backend answers "not ready" for a minute: the splash stays up.
            self.env["VELTARA_DEMO_READY_DELAY_MS"] = "60000"
        self.env.update(env or {})
        self.stdout_path = os.path.join(self.root, "stdout.txt")
        self.stderr_path = os.path.join(self.root, "stderr.txt")
        self.proc = None

    def start(self):
        self._out = open(self.stdout_path, "wb")
        self._err = open(self.stderr_path, "wb")
        self.proc = subprocess.Popen([os.path.join(self.app, "veltara")], env=self.env,
                                     cwd=self.root, stdout=self._out, stderr=self._err,
                                     stdin=subprocess.DEVNULL)
        return self

    def stdout(self):
        with open(self.stdout_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def stderr(self):
        with open(self.stderr_path, encoding="utf-8", errors="replace") as f:
            return f.read()

    def wait_stdout(self, text, timeout=20.0):
        return wait_for(lambda: text in self.stdout(), timeout, what=f"stdout line {text!r}")

    def wait_stderr(self, text, timeout=20.0):
        return wait_for(lambda: text in self.stderr(), timeout, what=f"stderr line {text!r}")

    def data(self, *parts):
        return os.path.join(self.local, *parts)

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

    def close(self):
        self.stop(signal.SIGKILL)
        for f in (getattr(self, "_out", None), getattr(self, "_err", None)):
            if f:
                f.close()
        shutil.rmtree(self.root, ignore_errors=True)


BOOT_LINE = re.compile(rb"\[ {0,6}\d+ ms\] [^\r\n]+\r\n")


def boot_lines(path):
    with open(path, "rb") as f:
        content = f.read()
    lines = BOOT_LINE.findall(content)
    assert b"".join(lines) == content, f"boot.log holds malformed lines: {content!r}"
    return [re.sub(rb"^\[ *\d+ ms\] ", b"", l)[:-2].decode() for l in lines]


def main():
    unittest.main(verbosity=2)
