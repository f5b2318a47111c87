"""The backend's page manages local programs' access to the backend through the shell's five local
API commands, against the real substitute backend; a slow backend freezes nothing."""

import json
import os
import signal
import socket
import statistics
import subprocess
import sys
import threading
import time
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, invoke, menu_keys, page, start_to_main_window, wait_for  # noqa: E402

BACKEND = "http://127.0.0.1:8001"
CONFIG_URL = BACKEND + "/api/local/api-access-config"
STRANGER_TEXT = "127.0.0.1:8001 is held by another program than the backend this shell started"
AWAY_TEXT = "the backend this shell started no longer listens on 127.0.0.1:8001"


def post(path, body, timeout=10):
    request = urllib.request.Request(BACKEND + path, data=json.dumps(body).encode(),
                                     headers={"Content-Type": "application/json"}, method="POST")
    with urllib.request.urlopen(request, timeout=timeout) as answer:
        return json.load(answer)


def faults(**body):
    post("/api/demo/local-api/faults", body)


def ask_access(client_id):
    return post("/api/demo/pending", {"client_id": client_id})["access"]


def children(pid):
    """Process ids of pid's direct children."""
    out = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    return [int(p) for p in out.split()]


def own_backend(run):
    """The backend process this shell started (never another engineer's)."""
    for pid in children(run.proc.pid):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"veltara_backend" in f.read():
                    return pid
        except OSError:
            pass
    return None


def start_shell(add_cleanup):
    run = start_to_main_window(
        ShellRun(keep_backend_waiting=False, env={"VELTARA_DEMO_TEST_CONTROL": "1"}), add_cleanup)
    backend = wait_for(lambda: own_backend(run), what="the backend process")
    add_cleanup(lambda: subprocess.run(["kill", "-9", str(backend)], capture_output=True))
    return run, backend


class LocalApiCommands(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.run_, _ = start_shell(cls.addClassCleanup)  # one shell for the whole class

    def setUp(self):
        # No fault nor access mode left over from another test.
        faults()
        self.assertEqual(invoke("set_api_access_mode", {"mode": "ask"}), {"ok": True, "value": True})

    def value(self, name, args=None):
        outcome = invoke(name, args)
        self.assertTrue(outcome["ok"], f"{name} rejected: {outcome}")
        return outcome["value"]

    def error(self, name, args=None):
        outcome = invoke(name, args)
        self.assertFalse(outcome["ok"], f"{name} resolved: {outcome}")
        return outcome["error"]

    def test_a_client_is_asked_for_authorised_remembered_listed_and_revoked(self):
        self.assertEqual(ask_access("tableur-labo"), "pending")
        self.assertEqual(ask_access("script-once"), "pending")
        pending = self.value("get_pending_authorizations")["pending"]
        self.assertIn({"client_id": "tableur-labo"}, pending)

        self.assertIs(self.value("resolve_authorization",
                                 {"clientId": "tableur-labo", "authorized": True,
                                  "remember": True}), True)
        self.assertIs(self.value("resolve_authorization",
                                 {"clientId": "script-once", "authorized": False,
                                  "remember": False}), False)
        self.assertNotIn({"client_id": "tableur-labo"},
                         self.value("get_pending_authorizations")["pending"])
        config = self.value("get_api_access_config")
        self.assertIn({"client_id": "tableur-labo", "remember": True},
                      config["authorized_clients"])
        self.assertNotIn("script-once", json.dumps(config))
        self.assertEqual(ask_access("tableur-labo"), "allowed")
        self.assertEqual(ask_access("tableur-labo"), "allowed")

        self.assertIs(self.value("revoke_api_client", {"clientId": "tableur-labo"}), True)
        self.assertIs(self.value("revoke_api_client", {"clientId": "tableur-labo"}), False)
        self.assertNotIn({"client_id": "tableur-labo", "remember": True},
                         self.value("get_api_access_config")["authorized_clients"])
        self.assertEqual(ask_access("tableur-labo"), "pending")

        self.assertIs(self.value("set_api_access_mode", {"mode": "deny_all"}), True)
        self.assertEqual(self.value("get_api_access_config")["mode"], "deny_all")
        self.assertIs(self.value("set_api_access_mode", {"mode": "n'importe"}), False)
        self.assertIs(self.value("set_api_access_mode", {"mode": "ask"}), True)

    def test_an_identifier_with_a_slash_and_a_question_mark_is_one_path_segment(self):
        odd = "labo/pc 7?x=1&y=%2F"
        self.assertEqual(ask_access(odd), "pending")
        self.assertIs(self.value("resolve_authorization",
                                 {"clientId": odd, "authorized": True, "remember": True}), True)
        self.assertIn({"client_id": odd, "remember": True},
                      self.value("get_api_access_config")["authorized_clients"])
        self.assertIs(self.value("revoke_api_client", {"clientId": odd}), True)
        self.assertNotIn(odd, json.dumps(self.value("get_api_access_config")))
        # A step up the path is an identifier like any other, never a way to another endpoint.
        self.assertIs(self.value("revoke_api_client", {"clientId": ".."}), False)
        self.assertIs(self.value("revoke_api_client", {"clientId": "../api-access-config"}), False)
        self.assertIn("[demo-backend] DELETE /api/local/authorized-client/labo/pc 7?x=1&y=%2F 200",
                      self.run_.stdout())

    def test_a_refused_token_empties_the_pending_list_and_rejects_the_others(self):
        ask_access("attente-401")
        faults(refuse_token=True)
        self.assertEqual(self.value("get_pending_authorizations"), {"pending": []})
        self.assertEqual(self.error("set_api_access_mode", {"mode": "ask"}),
                         f"HTTP status client error (401 Unauthorized) for url ({CONFIG_URL})")
        self.assertIn("401", self.error("get_api_access_config"))
        self.assertIn("[demo-backend] POST /api/local/api-access-config 401", self.run_.stdout())
        faults()
        self.assertIn({"client_id": "attente-401"},
                      self.value("get_pending_authorizations")["pending"])

    def test_an_error_status_rejects_and_names_the_url(self):
        faults(endpoints={"GET /api/local/api-access-config": {"status": 500},
                          "GET /api/local/pending-authorizations": {"status": 503}})
        self.assertEqual(self.error("get_api_access_config"),
                         f"HTTP status server error (500 Internal Server Error) for url "
                         f"({CONFIG_URL})")
        self.assertEqual(self.value("get_pending_authorizations"), {"pending": []})

    def test_an_empty_json_answer_is_false_and_a_non_json_answer_rejects_every_command(self):
        faults(endpoints={"POST /api/local/authorize-client": {"body": "{}"},
                          "POST /api/local/api-access-config": {"body": "[]"},
                          "DELETE /api/local/authorized-client": {"body": '{"success": "yes"}'}})
        self.assertIs(self.value("resolve_authorization",
                                 {"clientId": "x", "authorized": True, "remember": True}), False)
        self.assertIs(self.value("set_api_access_mode", {"mode": "ask"}), False)
        self.assertIs(self.value("revoke_api_client", {"clientId": "x"}), False)

        not_json = {"body": "<html>Bad gateway</html>"}
        faults(endpoints={e: not_json for e in [
            "GET /api/local/pending-authorizations", "POST /api/local/authorize-client",
            "GET /api/local/api-access-config", "POST /api/local/api-access-config",
            "DELETE /api/local/authorized-client"]})
        for name, args in [("get_pending_authorizations", {}),
                           ("resolve_authorization",
                            {"clientId": "x", "authorized": True, "remember": True}),
                           ("get_api_access_config", {}), ("set_api_access_mode", {"mode": "ask"}),
                           ("revoke_api_client", {"clientId": "x"})]:
            self.assertIn("parse error", self.error(name, args), name)

    def local_requests(self):
        """The backend's log lines of the local API requests it answered, in order."""
        return [line for line in self.run_.stdout().splitlines()
                if line.startswith("[demo-backend] ") and " /api/local/" in line]

    def test_a_misnamed_argument_is_refused_before_the_backend_is_asked(self):
        before = len(self.local_requests())
        error = self.error("resolve_authorization",
                           {"client_id": "x", "authorized": True, "remember": True})
        self.assertIn("clientId", error)
        # Then a request that does reach the backend: once it is logged (and a moment more for a
        # request answered before it), every request made since is in the log.
        self.value("get_api_access_config")
        wait_for(lambda: "[demo-backend] GET /api/local/api-access-config 200" in
                 self.local_requests()[before:], what="the configuration request")
        time.sleep(0.5)
        made = self.local_requests()[before:]
        # No request at all for the refused call, whatever its status (400, 404, 422...).
        self.assertEqual([line for line in made if "authorize-client" in line], [], made)
        self.assertTrue(all("/api/local/api-access-config " in line for line in made), made)

    def test_a_backend_slow_to_set_the_mode_freezes_neither_the_windows_nor_the_commands(self):
        faults(endpoints={"POST /api/local/api-access-config": {"delay_ms": 5000}})
        # The page starts the slow call, then keeps calling app_version until it ends. Calls
        # reach the shell in order, so once the first app_version has answered the slow call is
        # being served: the page says so, and the test picks a menu item meanwhile.
        script = """
          const t0 = performance.now();
          let done = false;
          const slow = shell.invoke('set_api_access_mode', {mode: 'allow_all'}).then(
              (value) => ({ok: true, value}), (error) => ({ok: false, error}));
          slow.then(() => { done = true; });
          const pings = [];
          while (!done) {
            const started = performance.now();
            const version = await shell.invoke('app_version', {});
            if (done) break;  // answered after the slow call: not a call made while it waited
            pings.push(performance.now() - started);
            if (pings.length === 1) {
              await fetch('/api/demo/menu/freezeProbeWaiting', {method: 'POST'});
            }
            await new Promise((resolve) => setTimeout(resolve, 50));
          }
          const outcome = await slow;
          return {outcome, slowMs: performance.now() - t0, pings,
                  menuCallsMeanwhile: window.menuCalls.slice()};
        """
        result = {}
        worker = threading.Thread(target=lambda: result.update(page(script, timeout=60)))
        worker.start()
        run = self.run_
        run.wait_stdout("[demo-backend] POST /api/demo/menu/freezeProbeWaiting 204", timeout=20)
        menu_keys(run.proc.pid, "Down", "Return")  # Fichier > Nouveau projet
        run.wait_stdout("[demo-backend] POST /api/demo/menu/newProject 204", timeout=20)
        worker.join(70)
        self.assertTrue(result.get("ok"), result)
        value = result["value"]
        self.assertEqual(value["outcome"], {"ok": True, "value": True})
        self.assertGreaterEqual(value["slowMs"], 5000)
        pings = value["pings"]
        self.assertGreaterEqual(len(pings), 10, pings)
        self.assertLess(max(pings), 1000, pings)  # a frozen shell would take the 5 s
        self.assertIn("newProject", value["menuCallsMeanwhile"])
        print(f"\nfreeze test: set_api_access_mode answered after {value['slowMs']:.0f} ms; "
              f"{len(pings)} app_version calls meanwhile, median "
              f"{statistics.median(pings):.1f} ms, max {max(pings):.1f} ms", file=sys.stderr)


class BackendStopped(unittest.TestCase):
    def test_the_pending_list_is_empty_and_the_config_is_rejected_without_a_request(self):
        run, backend = start_shell(self.addCleanup)
        result = os.path.join(run.root, "stopped.json")
        # The page waits for the backend to be gone, calls both commands and keeps the outcome
        # in a file through the shell (nothing else is left to report to).
        started = page(f"""
          (async () => {{
            for (;;) {{
              try {{ await fetch('/api/ready', {{cache: 'no-store'}}); }} catch (e) {{ break; }}
              await new Promise((resolve) => setTimeout(resolve, 50));
            }}
            const outcome = {{}};
            for (const name of ['get_pending_authorizations', 'get_api_access_config']) {{
              try {{ outcome[name] = {{ok: true, value: await shell.invoke(name, {{}})}}; }}
              catch (error) {{ outcome[name] = {{ok: false, error}}; }}
            }}
            await shell.invoke('write_text_file',
                               {{path: {json.dumps(result)}, content: JSON.stringify(outcome)}});
          }})();
          return 'started';
        """)
        self.assertEqual(started, {"ok": True, "value": "started"})
        os.kill(backend, signal.SIGKILL)
        wait_for(lambda: os.path.exists(result) and os.path.getsize(result) > 0, timeout=30,
                 what="the page's outcome")
        with open(result, encoding="utf-8") as f:
            outcome = json.load(f)
        self.assertEqual(outcome["get_pending_authorizations"], {"ok": True,
                                                                 "value": {"pending": []}})
        # Nobody listens any more: nothing is sent (not even a connection attempt that a program
        # taking the port meanwhile would receive).
        self.assertEqual(outcome["get_api_access_config"],
                         {"ok": False, "error": f"request for url ({CONFIG_URL}) not sent: "
                                                f"{AWAY_TEXT}"})


class Stranger:
    """Another program on 127.0.0.1:8001 (this test process: neither the shell nor one of its
    processes). Records every connection it accepts and what arrives on it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 8001))
        self.sock.listen(16)
        self.sock.settimeout(0.2)
        self.received = []
        self.done = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.done:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            with conn:
                conn.settimeout(1)
                data = b""
                try:
                    data = conn.recv(65536)
                except OSError:
                    pass
                self.received.append(data)

    def close(self):
        self.done = True
        self.thread.join(5)
        self.sock.close()


class StrangerOnThePort(unittest.TestCase):
    def test_no_local_api_command_nor_the_shutdown_sends_anything_to_a_stranger(self):
        run, backend = start_shell(self.addCleanup)
        with open(f"/proc/{backend}/environ", "rb") as f:
            token = dict(item.split(b"=", 1) for item in f.read().split(b"\0")
                         if b"=" in item)[b"VELTARA_SECURITY_TOKEN"]
        waiting = os.path.join(run.root, "waiting.txt")
        go = os.path.join(run.root, "go.txt")
        result = os.path.join(run.root, "stranger.json")
        # The page waits for the backend to be gone, then stops asking anything of port 8001 itself
        # (the page driver's polls included: its fetch never answers), says so through the shell,
        # waits for the stranger, and calls the five commands (the pending list as a polling screen
        # does, several times). The outcome goes to a file through the shell.
        started = page(f"""
          (async () => {{
            for (;;) {{
              try {{ await fetch('/api/ready', {{cache: 'no-store'}}); }} catch (e) {{ break; }}
              await new Promise((resolve) => setTimeout(resolve, 50));
            }}
            window.fetch = () => new Promise(() => {{}});
            await shell.invoke('write_text_file', {{path: {json.dumps(waiting)}, content: 'w'}});
            for (;;) {{
              try {{
                if (await shell.invoke('read_text_file', {{path: {json.dumps(go)}}}) === 'go') break;
              }} catch (e) {{}}
              await new Promise((resolve) => setTimeout(resolve, 50));
            }}
            const calls = [
              ['get_pending_authorizations', {{}}],
              ['resolve_authorization', {{clientId: 'x', authorized: true, remember: true}}],
              ['get_api_access_config', {{}}],
              ['set_api_access_mode', {{mode: 'ask'}}],
              ['revoke_api_client', {{clientId: 'x'}}],
            ];
            const outcome = {{}};
            for (const [name, args] of calls) {{
              try {{ outcome[name] = {{ok: true, value: await shell.invoke(name, args)}}; }}
              catch (error) {{ outcome[name] = {{ok: false, error}}; }}
            }}
            outcome.polls = [];
            for (let i = 0; i < 5; i++) {{
              outcome.polls.push(await shell.invoke('get_pending_authorizations', {{}}));
              await new Promise((resolve) => setTimeout(resolve, 200));
            }}
            await shell.invoke('write_text_file',
                               {{path: {json.dumps(result)}, content: JSON.stringify(outcome)}});
          }})();
          return 'started';
        """)
        self.assertEqual(started, {"ok": True, "value": "started"})
        os.kill(backend, signal.SIGKILL)
        wait_for(lambda: os.path.exists(waiting), timeout=30, what="the page to stop asking")
        stranger = wait_for(lambda: self._bind(), timeout=10, what="port 8001 to be free")
        self.addCleanup(stranger.close)
        with open(go, "w", encoding="utf-8") as f:
            f.write("go")
        wait_for(lambda: os.path.exists(result) and os.path.getsize(result) > 0, timeout=30,
                 what="the page's outcome")
        with open(result, encoding="utf-8") as f:
            outcome = json.load(f)

        self.assertEqual(outcome["get_pending_authorizations"],
                         {"ok": True, "value": {"pending": []}})
        self.assertEqual(outcome["polls"], [{"pending": []}] * 5)
        for name, path in [("resolve_authorization", "authorize-client"),
                           ("get_api_access_config", "api-access-config"),
                           ("set_api_access_mode", "api-access-config"),
                           ("revoke_api_client", "authorized-client/x")]:
            self.assertEqual(outcome[name], {"ok": False, "error": f"request for url ({BACKEND}"
                                             f"/api/local/{path}) not sent: {STRANGER_TEXT}"})

        # The shell quits: the shutdown request is not sent to the stranger either.
        self.assertEqual(run.stop(signal.SIGTERM), 0)
        self.assertIn("[App] Demande d'arrêt non envoyée : le port 8001 appartient à un autre "
                      "programme", run.stdout())
        time.sleep(0.3)
        self.assertEqual(stranger.received, [], "the stranger got connections")
        refusals = [line for line in run.stderr().splitlines()
                    if line.startswith("[Securite] API locale")]
        self.assertEqual(refusals, ["[Securite] API locale : requetes non envoyees, le port 8001 "
                                    "appartient a un autre programme que le backend lance par "
                                    "Veltara"])
        self.assertNotIn(token.decode(), run.stdout() + run.stderr())

    @staticmethod
    def _bind():
        try:
            return Stranger()
        except OSError:
            return None


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
