"""The reliability suite: the installed shell against a neighbour squatting its port, a page that
sends anything, a reader that closes the shell's output, kills at random moments of start-up and
during settings writes. Each figure is printed as one line starting with "reliability:" and
summarised in docs/reliability.md."""

import glob
import http.server
import json
import os
import random
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest
import urllib.request
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
import harness  # noqa: E402
from harness import ShellRun, boot_lines, wait_for  # noqa: E402

BACKEND = "http://127.0.0.1:8001"
SEED = int(os.environ.get("VELTARA_RELIABILITY_SEED", str(int(time.time()))))
PORT_TAKEN = ("Le port 8001 est déjà utilisé par un autre programme : Veltara ne peut pas s'y "
              "fier")


def figure(text):
    print(f"reliability: {text}", file=sys.stderr, flush=True)


def marked_processes(marker):
    """Live processes whose environment carries the run's marker (inherited by the backend and
    every descendant of it), with their executable's file name."""
    found = []
    needle = f"VELTARA_RELIABILITY_RUN={marker}".encode()
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                if needle not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{entry}/stat", "rb") as f:
                state = f.read().rsplit(b")", 1)[1].split()[0]
            if state == b"Z":
                continue  # ended, waiting to be reaped
            exe = os.path.basename(os.readlink(f"/proc/{entry}/exe"))
        except OSError:
            continue
        found.append((int(entry), exe))
    return found


def backend_processes(marker):
    """The backend and its descendants: marked processes other than the shell itself (and its
    guard) and the browser engine's helpers."""
    return [pid for pid, exe in marked_processes(marker)
            if exe not in ("veltara", "veltara-guard") and not exe.startswith("WebKit")]


def post(path, body, timeout):
    request = urllib.request.Request(BACKEND + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.load(answer)


def page(script, timeout=60):
    """Runs script in the backend's page as the body of an async function of `shell`."""
    return post("/api/demo/page/run", {"script": script, "timeout_ms": int(timeout * 1000)},
                timeout=timeout + 10)


def own_backend_name_of(run):
    return f"relbackend{os.getpid()}"


def own_backend_name(run):
    """Gives the run's backend a file name of its own: quitting shells sweep the backends by
    file name, and other runs on this machine must not reach this one's."""
    name = own_backend_name_of(run)
    binaries = os.path.join(run.app, "binaries")
    os.rename(os.path.join(binaries, "veltara_backend-x86_64-unknown-linux-gnu"),
              os.path.join(binaries, f"{name}-x86_64-unknown-linux-gnu"))
    with open(os.path.join(run.app, "edition_manifest.json"), "w", encoding="utf-8") as f:
        json.dump({"id": "veltara", "display_name": "Veltara", "backend_name": name}, f)
    return run


def start_with_page(test, **env):
    run = own_backend_name(ShellRun(keep_backend_waiting=False,
                                    env={"VELTARA_DEMO_TEST_CONTROL": "1", **env})).start()
    test.addCleanup(run.close)
    return run.wait_main_window()


class Squatter(unittest.TestCase):
    """Another program listening on the backend's port gets nothing: not one request, not the
    main window, not a command."""

    def squat(self, family, host):
        requests = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                requests.append(self.path)
                body = b'{"ready": true}'
                self.send_response(200)
                self.send_header("Content-Type", "application/json")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        class Server(http.server.ThreadingHTTPServer):
            address_family = family

        server = Server((host, 8001), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return requests

    def test_a_stranger_on_the_port_is_never_asked_and_the_splash_says_why(self):
        cases = [("127.0.0.1", socket.AF_INET, "127.0.0.1")]
        if socket.has_ipv6:
            cases.append(("[::1] beside the backend", socket.AF_INET6, "::1"))
        for name, family, host in cases:
            with self.subTest(name):
                requests = self.squat(family, host)
                started = time.monotonic()
                run = ShellRun(keep_backend_waiting=False).start()
                self.addCleanup(run.close)
                run.wait_stderr("Erreur au démarrage du serveur: " + PORT_TAKEN, timeout=30)
                elapsed = time.monotonic() - started
                keys = boot_lines(run.data("Veltara", "logs", "boot.log"))
                self.assertIn("fastapi_thread: wait_for_server_failed", keys)
                self.assertNotIn("fastapi_thread: navigate_eval_ok", keys)
                self.assertEqual(requests, [])
                visible = run.first_windows()
                self.assertEqual([n for _, n in visible], ["Veltara"])  # the splash alone
                self.assertEqual(run.stop(), 0)
                figure(f"squatter on {host}:8001: {len(requests)} requests reached it, "
                       f"loading-error after {elapsed:.1f} s, main window never shown")
                run.close()


# The page a stranger serves: it tries the commands, listens to an event, offers menu handlers,
# and reports all it gets to the stranger, with a heartbeat.
STRANGER_PAGE = """<!doctype html><html><head><title>stranger</title></head><body><script>
function report(what) {
  return fetch('/report', {method: 'POST', body: JSON.stringify(what)}).catch(() => {});
}
window.menuHandlers = new Proxy({}, {get: (t, name) => () => report({menu: String(name)})});
(async () => {
  const calls = {};
  for (const [name, args] of [['get_security_token', {}],
                              ['read_text_file', {path: SECRET_PATH}]]) {
    try { calls[name] = {ok: true, value: await window.veltaraShell.invoke(name, args)}; }
    catch (error) { calls[name] = {ok: false, error: String(error)}; }
  }
  window.veltaraShell.listen('loading-status', (payload) => report({event: payload}));
  await report({calls});
  setInterval(() => report({beat: Date.now()}), 100);
})();
</script></body></html>"""


class Stranger:
    """Another user's web server: serves STRANGER_PAGE, answers /whoami with X-Stranger, keeps
    what the page reports."""

    def __init__(self, test, host, port, secret_path, timeout=20.0):
        self.reports = []
        body = STRANGER_PAGE.replace("SECRET_PATH", json.dumps(secret_path)).encode()
        reports = self.reports

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):  # noqa: N802
                content = body if self.path == "/" else b"stranger"
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(content)))
                self.send_header("Cache-Control", "no-store")
                self.send_header("X-Stranger", "1")
                self.end_headers()
                try:
                    self.wfile.write(content)
                except OSError:
                    pass  # a fetch the page's reload abandoned

            def do_POST(self):  # noqa: N802
                length = int(self.headers.get("Content-Length", "0"))
                reports.append(json.loads(self.rfile.read(length) or b"null"))
                self.send_response(204)
                self.end_headers()

            def log_message(self, *args):
                pass

        # The port may still be held by the dying backend for a moment.
        def bind():
            try:
                return http.server.ThreadingHTTPServer((host, port), Handler)
            except OSError:
                return None
        server = wait_for(bind, timeout=timeout, what=f"{host}:{port} to be free")
        threading.Thread(target=server.serve_forever, daemon=True).start()
        test.addCleanup(server.server_close)
        test.addCleanup(server.shutdown)

    def of(self, key):
        return [r[key] for r in self.reports if isinstance(r, dict) and key in r]


def menu_pick_new_project():
    """Fichier > Nouveau projet in the focused main window, from the keyboard."""
    subprocess.run(["xdotool", "key", "--delay", "80", "F10", "Down", "Return"], check=True)


class StrangerPage(unittest.TestCase):
    """A page the main window shows that our backend did not serve gets no command, no event and
    no menu script."""

    def secret(self):
        path = os.path.join(harness_tempdir(self), "secret.txt")
        with open(path, "w", encoding="utf-8") as f:
            f.write("the user's secret")
        return path

    def refused_everything(self, run, stranger, refusal):
        calls = wait_for(lambda: stranger.of("calls"), timeout=30, what="the stranger's calls")[0]
        self.assertEqual(calls, {name: {"ok": False, "error": refusal}
                                 for name in ("get_security_token", "read_text_file")})
        # A menu pick reaches the shell, which runs nothing in that page: the heartbeats go on
        # well after the pick, and no menu handler reports.
        lines = run.stdout().count("Menu: Nouveau projet\n")
        menu_pick_new_project()
        wait_for(lambda: run.stdout().count("Menu: Nouveau projet\n") > lines, what="the pick")
        beats = len(stranger.of("beat"))
        wait_for(lambda: len(stranger.of("beat")) >= beats + 5, what="the page to go on")
        self.assertEqual(stranger.of("menu"), [])
        self.assertEqual(stranger.of("event"), [])
        self.assertIsNone(run.proc.poll())

    def test_a_stranger_that_takes_the_port_after_the_backend_died_gets_nothing(self):
        secret = self.secret()
        run = start_with_page(self)
        # The menu reaches our own page.
        # The page asks for its palette once a command has answered it: committed and admitted.
        wait_for(lambda: "[demo-backend] GET /static/editions.json 200" in run.stdout(),
                 what="the page")
        menu_pick_new_project()
        run.wait_stdout("[demo-backend] POST /api/demo/menu/newProject 204")
        # The backend's page reloads once the port answers for someone else.
        page("""
          setInterval(async () => {
            const r = await fetch('/whoami', {cache: 'no-store'}).catch(() => null);
            if (r && r.headers.get('X-Stranger') === '1') location.reload();
          }, 100);
          return true;""")
        started = time.monotonic()
        backend = own_backend_name_of(run)
        subprocess.run(["pkill", "-KILL", "-f", backend], check=False)
        stranger = Stranger(self, "127.0.0.1", 8001, secret)
        run.wait_stderr("[Securite] Page de http://localhost:8001 refusee dans la fenetre « main » "
                        ": le port 8001 appartient a un autre programme que le backend lance par "
                        "Veltara ; ni commandes ni evenements pour cette page", timeout=30)
        self.refused_everything(
            run, stranger, "Commande refusee : cette page de « http://localhost:8001 » n'est pas "
                           "servie par le backend lance par Veltara")
        figure(f"stranger on 127.0.0.1:8001 after the backend died, main window reloaded: page "
               f"refused {time.monotonic() - started:.1f} s after the kill; 0 of 2 commands "
               f"answered, 0 menu scripts, 0 events")

    def test_a_page_of_another_origin_in_the_main_window_gets_no_menu_script(self):
        secret = self.secret()
        run = start_with_page(self)
        stranger = Stranger(self, "127.0.0.1", 8002, secret)
        page("setTimeout(() => { location.href = 'http://127.0.0.1:8002/'; }, 100); return true;")
        self.refused_everything(
            run, stranger, "Commande refusee : l'origine « http://127.0.0.1:8002 » ne peut pas "
                           "appeler les commandes")
        figure("main window navigated to http://127.0.0.1:8002: 0 of 2 commands answered, "
               "0 menu scripts")


class ClosedOutput(unittest.TestCase):
    def test_the_shell_outlives_a_reader_that_closed_its_output_and_still_stops_cleanly(self):
        run = ShellRun(keep_backend_waiting=False)
        read_end, write_end = os.pipe()
        run.proc = subprocess.Popen([os.path.join(run.app, "veltara")], env=run.env,
                                    cwd=run.root, stdout=write_end, stderr=write_end,
                                    stdin=subprocess.DEVNULL)
        self.addCleanup(run.close)
        os.close(write_end)
        self.assertEqual(len(os.read(read_end, 1)), 1)  # like `veltara 2>&1 | head -c 1`
        os.close(read_end)
        closed = time.monotonic()
        log = run.data("Veltara", "logs", "boot.log")
        # The trace goes on being written to the closed pipe as start-up goes on.
        wait_for(lambda: run.proc.poll() is not None or (
            os.path.exists(log) and any(k.startswith("fastapi_thread: wait_for_server")
                                        for k in boot_lines(log))), timeout=60,
            what="start-up to go on")
        self.assertIsNone(run.proc.poll(), "the shell died on its closed output")
        alive = time.monotonic() - closed
        self.assertEqual(run.stop(), 0)
        figure(f"closed output pipe: shell alive {alive:.1f} s after its reader went, "
               f"then stopped on SIGTERM with status 0")


class KillsDuringStartUp(unittest.TestCase):
    def test_no_backend_process_outlives_the_shell_by_two_seconds(self):
        rng = random.Random(SEED)
        leftovers = {signal.SIGTERM: 0, signal.SIGKILL: 0}
        started_backends = 0
        for sig in (signal.SIGTERM, signal.SIGKILL):
            for _ in range(20):
                marker = uuid.uuid4().hex
                run = ShellRun(keep_backend_waiting=False,
                               env={"VELTARA_RELIABILITY_RUN": marker,
                                    "VELTARA_DEMO_SPAWN_CHILD": "1"}).start()
                try:
                    deadline = time.monotonic() + rng.uniform(0.0, 6.0)
                    seen = False
                    while time.monotonic() < deadline:
                        seen = seen or bool(backend_processes(marker))
                        time.sleep(0.02)
                    started_backends += seen
                    run.proc.send_signal(sig)
                    run.proc.wait(20)
                    gone = time.monotonic() + 2.0
                    while backend_processes(marker) and time.monotonic() < gone:
                        time.sleep(0.02)
                    left = backend_processes(marker)
                    leftovers[sig] += len(left)
                    for pid in left:
                        os.kill(pid, signal.SIGKILL)
                finally:
                    run.close()
        figure(f"kills at random moments of start-up (seed {SEED}): 20 SIGTERM and 20 SIGKILL, "
               f"{started_backends} with a backend running; backend processes alive 2 s later: "
               f"{leftovers[signal.SIGTERM]} after SIGTERM, {leftovers[signal.SIGKILL]} after "
               f"SIGKILL")
        self.assertEqual(leftovers, {signal.SIGTERM: 0, signal.SIGKILL: 0})


class KillsDuringSettingsWrites(unittest.TestCase):
    def test_every_file_left_parses_whole_and_the_next_write_tidies_the_folder(self):
        writer = os.environ["VELTARA_SETTINGS_WRITER"]
        states = json.loads(subprocess.run([writer, "--states"], check=True,
                                           capture_output=True, text=True).stdout)
        rng = random.Random(SEED)
        folder = os.path.join(harness_tempdir(self), "data")
        os.makedirs(folder)
        path = os.path.join(folder, "ui_state.json")
        unparseable = mixed = 0
        for _ in range(200):
            writer_proc = subprocess.Popen([writer, folder], stdout=subprocess.PIPE)
            writer_proc.stdout.readline()  # writing from now on
            time.sleep(rng.uniform(0.0, 0.01))
            writer_proc.kill()
            writer_proc.wait()
            writer_proc.stdout.close()
            if not os.path.exists(path):
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                content = f.read()
            try:
                json.loads(content)
            except ValueError:
                unparseable += 1
                continue
            mixed += content not in states
        temporaries = glob.glob(os.path.join(folder, "*.tmp-*"))
        past = time.time() - 3600  # no write is under way any more
        for t in temporaries:
            os.utime(t, (past, past))
        subprocess.run([writer, folder, "1"], check=True, capture_output=True)
        after = glob.glob(os.path.join(folder, "*.tmp-*"))
        figure(f"200 kill -9 during settings writes (seed {SEED}): {unparseable} unparseable, "
               f"{mixed} mixed; {len(temporaries)} temporary files left, {len(after)} after the "
               f"next write")
        self.assertEqual((unparseable, mixed, after), (0, 0, []))


def harness_tempdir(test):
    import shutil
    import tempfile
    path = tempfile.mkdtemp(prefix="veltara-reliability-")
    test.addCleanup(shutil.rmtree, path, True)
    return path


# Runs in the page: the hostile calls one after the other, each awaited, while a pinger calls
# app_version every 20 ms. A ping whose round trip overlaps the page's own synchronous work for
# a call (serialising 100 MB in the page) measures the page, not the shell: it is set apart.
HOSTILE_SCRIPT = r"""
  const big = 'a'.repeat(100 * 1024 * 1024);
  let deep = [];
  for (let i = 0; i < 10000; i++) deep = [deep];
  const manyKeys = {};
  for (let i = 0; i < 100000; i++) manyKeys['k' + i] = i;
  const calls = [];
  // Cheap faults in rotation; the costly ones (100,000 keys or modules, 10,000 levels, 100 MB)
  // ten times each at fixed places, so that the run stays within CI's time.
  const kinds = [
    ['wrong type', () => ['read_text_file', {path: 42}]],
    ['missing argument', () => ['write_text_file', {path: FOLDER + '/x.txt'}]],
    ['wrong boolean', () => ['set_minimize_to_tray', {enabled: 'yes'}]],
    ['lone surrogate in a path', () => ['read_text_file', {path: FOLDER + '/\ud800\udc00\ud800.txt'}]],
    ['10,000-character name', () => ['no_such_command_' + 'x'.repeat(10000), {}]],
    ['lone surrogate name', () => ['\udc00', {text: '\ud800'}]],
    ['NUL in a path', () => ['read_text_file', {path: '/etc/hostname\u0000.txt'}]],
    ['FIFO read', () => ['read_text_file', {path: FOLDER + '/fifo'}]],
    ['/dev/zero read', () => ['read_text_file', {path: '/dev/zero'}]],
    ['FIFO write', () => ['write_text_file', {path: FOLDER + '/fifo', content: 'x'}]],
  ];
  const costly = [
    ['100,000 keys', () => ['app_version', manyKeys]],
    ['10,000 levels', () => ['app_version', {nested: deep}]],
    ['100,000 modules', () => ['menu_conditions', {modules: Object.keys(manyKeys), features: ['\ud800']}]],
  ];
  const make = ([kind, build]) => [kind, ...build()];
  for (let i = 0; i < 1000; i++) calls.push(make(kinds[i % kinds.length]));
  for (let i = 0; i < 30; i++) calls[i * 33 + 5] = make(costly[i % costly.length]);
  // Three calls carry 100 MB strings.
  calls[100] = ['100 MB unknown command', 'no_such_command', {text: big}];
  calls[400] = ['100 MB write', 'write_text_file', {path: FOLDER + '/big.txt', content: big}];
  calls[700] = ['100 MB argument', 'app_version', {junk: big}];

  const pings = [];
  const busy = [];
  const spans = [];
  let stop = false;
  const pinger = (async () => {
    while (!stop) {
      const t = performance.now();
      await shell.invoke('app_version', {});
      pings.push([t, performance.now()]);
      await new Promise((r) => setTimeout(r, 20));
    }
  })();
  await new Promise((r) => setTimeout(r, 200));
  let answered = 0;
  const errors = {};
  for (const [kind, name, args] of calls) {
    const a = performance.now();
    const pending = shell.invoke(name, args);
    busy.push([a, performance.now()]);
    try {
      await pending;
    } catch (error) {
      const text = String(error).slice(0, 60);
      errors[text] = (errors[text] || 0) + 1;
    }
    spans.push([a, performance.now(), kind]);
    answered++;
  }
  await new Promise((r) => setTimeout(r, 200));
  stop = true;
  await pinger;
  const clean = pings.filter(([s, e]) => !busy.some(([a, b]) => s < b && a < e));
  // The slowest ping that overlapped each kind of call.
  const worstByKind = {};
  for (const [s, e] of clean) {
    for (const [a, b, kind] of spans) {
      if (s < b && a < e) worstByKind[kind] = Math.max(worstByKind[kind] || 0, e - s);
    }
  }
  return {answered, errors, pings: clean.map(([s, e]) => e - s), allPings: pings.length,
          worstByKind};
"""


class HostilePage(unittest.TestCase):
    def test_a_thousand_hostile_calls_are_all_answered_without_freezing_the_shell(self):
        folder = harness_tempdir(self)
        os.mkfifo(os.path.join(folder, "fifo"))
        run = start_with_page(self)
        started = time.monotonic()
        try:
            result = page(f"const FOLDER = {json.dumps(folder)};" + HOSTILE_SCRIPT, timeout=600)
        except OSError as error:
            out = [l for l in run.stdout().splitlines() if not l.startswith(("[Command]", "  "))]
            backend = subprocess.run(["pgrep", "-a", "-P", str(run.proc.pid)], capture_output=True,
                                     text=True).stdout
            for line in backend.splitlines():
                if "defunct" in line:
                    with open(f"/proc/{line.split()[0]}/stat") as f:
                        backend += " exit code field " + f.read().split()[-1]
            self.fail(f"{error}; shell status {run.proc.poll()}; its children {backend}; "
                      f"its output ends with "
                      + "\n".join(out[-5:]) + "\nstderr: " + run.stderr()[-800:])
        elapsed = time.monotonic() - started
        self.assertTrue(result.get("ok"), str(result)[:2000])
        value = result["value"]
        self.assertIsNone(run.proc.poll())
        self.assertEqual(value["answered"], 1000)
        pings = sorted(value["pings"])
        self.assertGreater(len(pings), 20)
        worst = pings[-1]
        figure(f"1000 hostile bridge calls in {elapsed:.0f} s: {value['answered']} answered, "
               f"0 shell exits; app_version round trip meanwhile median "
               f"{statistics.median(pings):.1f} ms, 99th percentile "
               f"{pings[int(len(pings) * 0.99)]:.1f} ms, max {worst:.1f} ms "
               f"({len(pings)} of {value['allPings']} pings outside the page's own work)")
        for kind, ms in sorted(value["worstByKind"].items(), key=lambda item: -item[1]):
            figure(f"  slowest app_version round trip during {kind}: {ms:.1f} ms")
        print("errors: " + json.dumps(value["errors"], ensure_ascii=False)[:3000],
              file=sys.stderr)
        # The faults froze the shell for seconds to minutes. What is left is the engine carrying
        # a 1.4 MB message or reply through the UI thread (5-70 ms each at load 7 on 2 cores;
        # see docs/reliability.md): 140-290 ms measured there, 1 s leaves room for CI's 2 cores
        # shared with other tests.
        self.assertLess(worst, 1000)

    def test_hostile_paths_are_refused_at_once_while_the_shell_keeps_answering(self):
        folder = harness_tempdir(self)
        os.mkfifo(os.path.join(folder, "fifo"))
        run = start_with_page(self)
        script = f"""
          const folder = {json.dumps(folder)};
          const cases = [['read_text_file', {{path: folder + '/fifo'}}],
                         ['write_text_file', {{path: folder + '/fifo', content: 'x'}}],
                         ['read_text_file', {{path: '/dev/zero'}}],
                         ['write_text_file', {{path: '/dev/null', content: 'x'}}],
                         ['read_text_file', {{path: '/etc/hostname\\u0000.txt'}}],
                         ['write_text_file', {{path: folder + '/a\\u0000b', content: 'x'}}]];
          const out = [];
          for (const [name, args] of cases) {{
            const t = performance.now();
            try {{ await shell.invoke(name, args); out.push(['resolved', 0]); }}
            catch (error) {{ out.push([String(error), performance.now() - t]); }}
          }}
          const t = performance.now();
          await shell.invoke('app_version', {{}});
          return {{out, after: performance.now() - t}};
        """
        result = page(script, timeout=60)
        self.assertTrue(result.get("ok"), result)
        out = result["value"]["out"]
        texts = [text for text, _ in out]
        self.assertEqual(texts, ["Failed to read file: not a regular file",
                                 "Failed to write file: not a regular file",
                                 "Failed to read file: not a regular file",
                                 "Failed to write file: not a regular file",
                                 "Failed to read file: path contains a NUL character",
                                 "Failed to write file: path contains a NUL character"])
        self.assertFalse(os.path.exists(os.path.join(folder, "a")))
        worst = max(ms for _, ms in out)
        self.assertLess(worst, 2000)
        self.assertIsNone(run.proc.poll())
        figure(f"hostile paths (FIFO read and write, /dev/zero, /dev/null, NUL in a path): "
               f"{len(out)} of {len(out)} refused, slowest answer {worst:.0f} ms, shell answering "
               f"after them in {result['value']['after']:.0f} ms")


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
