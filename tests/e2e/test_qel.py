"""The backend's page runs the QEL modelling tool through the shell: a stand-in tool installed in a
private folder, the real substitute backend for the "vantor" engine, and PHREEQC's location."""

import json
import os
import shutil
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import ShellRun, invoke, page, start_to_main_window, wait_for  # noqa: E402


def model(*directives, text="modele  demo\n"):
    return text + "".join(f"#! {d}\n" for d in directives)


def alive(pid):
    """True while the process exists and has not ended (a zombie has ended)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def start_shell(add_cleanup, edition_manifest=None):
    run = ShellRun(edition_manifest=edition_manifest, keep_backend_waiting=False,
                   env={"VELTARA_DEMO_TEST_CONTROL": "1"})
    for name in ("VELTARA_QEL_PATH", "QEL_HOME", "PHREEQC_EXE"):
        run.env.pop(name, None)
    tmp = os.path.join(run.root, "tmp")
    os.makedirs(tmp)
    run.env.update({
        "TMPDIR": tmp,
        # The tool must never see this variable.
        "QEL_ENGINE": "vantor",
        # Empty program roots: nothing of this machine's own is found.
        "ProgramFiles": os.path.join(run.root, "pf"),
        "ProgramFiles(x86)": os.path.join(run.root, "pf86"),
        "PATH": harness.search_path_without("qel"),
    })
    # The tool, installed in a private folder: <home>/bin/qel, with databases beside.
    home = os.path.join(run.root, "qelhome")
    os.makedirs(os.path.join(home, "bin"))
    shutil.copy2(os.environ["VELTARA_QEL_STANDIN"], os.path.join(home, "bin", "qel"))
    os.makedirs(os.path.join(home, "databases"))
    for name in ("b.qedb", "A.qedb", "c.QEDB", "notes.txt"):
        open(os.path.join(home, "databases", name), "w").close()
    start_to_main_window(run, add_cleanup)
    wait_for(lambda: page("return 1;", timeout=10).get("ok"), timeout=30, what="the page driver")
    return run, home, tmp


class Qel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # One shell for the whole class.
        cls.shell, cls.home, cls.tmp = start_shell(cls.addClassCleanup)

    def value(self, outcome):
        self.assertTrue(outcome["ok"], outcome)
        return outcome["value"]

    def error(self, outcome):
        self.assertFalse(outcome["ok"], outcome)
        return outcome["error"]

    def pin_home(self):
        self.assertIsNone(self.value(invoke("qel_epingler", {"racine": self.home})))

    def test_info_follows_the_pins_and_the_version_query(self):
        self.assertIsNone(self.value(invoke("qel_epingler", {})))
        self.assertEqual(self.value(invoke("qel_info")),
                         {"present": False, "chemin": None, "origine": None, "version": None})
        self.pin_home()
        tool = os.path.join(self.home, "bin", "qel")
        self.assertEqual(self.value(invoke("qel_info")),
                         {"present": True, "chemin": tool, "origine": "QEL_HOME",
                          "version": "qel-standin 1.4.2"})
        # A pinned folder is no executable: the home still decides.
        self.assertIsNone(self.value(invoke("qel_epingler", {"chemin": self.home,
                                                             "racine": self.home})))
        self.assertEqual(self.value(invoke("qel_info"))["chemin"], tool)
        # A version query ending with code 1 leaves the tool present, without a version.
        with open(tool + ".version-exit", "w") as f:
            f.write("1")
        try:
            self.assertEqual(self.value(invoke("qel_info")),
                             {"present": True, "chemin": tool, "origine": "QEL_HOME",
                              "version": None})
        finally:
            os.remove(tool + ".version-exit")

    def test_bases_are_sorted_and_keep_only_the_lower_case_extension(self):
        self.pin_home()
        self.assertEqual(self.value(invoke("qel_bases")),
                         {"dossier": os.path.join(self.home, "databases"),
                          "bases": ["A.qedb", "b.qedb"]})

    def test_check_format_and_explain(self):
        self.pin_home()
        out = self.value(invoke("qel_verifier", {
            "source": model("diag ligne 2 : QE042", "check-err avertissement", "check-exit 3"),
            "profil": "identification"}))
        self.assertEqual(out, {"code": 3, "sortie": "check identification\nligne 2 : QE042\n",
                               "journal": "avertissement\n", "resultats": None})
        self.assertEqual(self.error(invoke("qel_verifier", {"source": "m", "profil": "Core"})),
                         "Profil inconnu : Core")

        self.assertEqual(self.value(invoke("qel_formater", {"source": "a   b  \n\tc\n"})),
                         "a b\nc\n")
        self.assertEqual(self.error(invoke("qel_formater", {"source": model("fmt-fail")})), "")
        self.assertEqual(self.error(invoke("qel_formater",
                                           {"source": model("fmt-fail  ligne 1 : QE003  ")})),
                         "ligne 1 : QE003")

        self.assertEqual(self.value(invoke("qel_expliquer", {"code": "  QE042 "})),
                         "QE042 : unité inconnue dans une quantité.\n")
        self.assertEqual(self.value(invoke("qel_expliquer", {"code": "QE777"})),
                         "code inconnu : QE777\n")  # standard output blank: the error text
        self.assertEqual(self.error(invoke("qel_expliquer", {"code": "qe042"})),
                         "Code de diagnostic invalide : qe042")
        # Nothing is left behind in the private root.
        root = os.path.join(self.tmp, f"veltara-{os.geteuid()}")
        self.assertEqual(stat.S_IMODE(os.lstat(root).st_mode), 0o700)
        self.assertEqual(os.listdir(root), [])

    def test_a_local_execution_builds_runs_and_keeps_its_files_when_asked(self):
        self.pin_home()
        out = self.value(invoke("qel_executer", {
            "jeton": 11, "source": model("diag x", "run-exit 4"), "profil": "core",
            "moteur": "rust", "conserver": True}))
        root = os.path.join(self.tmp, f"veltara-{os.geteuid()}")
        self.assertEqual(out["code"], 4)
        self.assertEqual(out["sortie"], "build: ok\nrun: 1 diagnostics\n")
        journal, folder = out["journal"].split("[QEL] Fichiers conservés : ")
        self.assertEqual(journal, "build: notes\nrun: notes\n\n")
        # The token names the folder, and a number of its own keeps runs with the same token apart.
        self.assertEqual(os.path.dirname(folder), root)
        self.assertRegex(os.path.basename(folder), r"^veltara-qel-11-\d+$")
        self.addCleanup(shutil.rmtree, folder, True)
        self.assertNotIn("QEL_ENGINE", out["journal"])
        self.assertEqual(json.loads(out["resultats"])["resultats"], "ok")
        self.assertEqual(sorted(os.listdir(folder)),
                         ["modele.qel", "modele.qelir.json", "resultats.json"])
        with open(os.path.join(folder, "modele.qelir.json")) as f:
            self.assertEqual(json.load(f)["profil"], "core")

        # Without conserver the folder goes; a failed build stops before the run.
        out = self.value(invoke("qel_executer", {"jeton": 11, "source": model("build-exit 2")}))
        self.assertEqual(out, {"code": 2, "sortie": "", "journal": "build: échec 2\n",
                               "resultats": None})
        self.assertEqual(os.listdir(root), [os.path.basename(folder)])  # the kept one stays
        self.assertEqual(self.error(invoke("qel_executer", {"jeton": 1, "source": "m",
                                                            "moteur": "python"})),
                         "Moteur inconnu : python")

    def test_the_vantor_engine_runs_on_the_backend(self):
        self.pin_home()
        out = self.value(invoke("qel_executer", {"jeton": 12, "source": model("vantor-body fini"),
                                                 "moteur": "vantor"}))
        self.assertEqual(out, {"code": 0, "sortie": "build: ok\n", "journal": "build: notes\n",
                               "resultats": "fini"})
        out = self.value(invoke("qel_executer", {
            "jeton": 12, "source": model("vantor-status 503", "vantor-body busy"),
            "moteur": "vantor"}))
        self.assertEqual(out, {"code": 3, "sortie": "build: ok\n",
                               "journal": "build: notes\nVantor a répondu 503 :\nbusy",
                               "resultats": None})
        out = self.value(invoke("qel_executer", {"jeton": 12, "source": model("vantor-status 422"),
                                                 "moteur": "vantor"}))
        self.assertEqual(out["code"], 1)
        self.assertTrue(self.error(invoke("qel_executer", {
            "jeton": 12, "source": model("vantor-silent"), "moteur": "vantor"})).startswith(
                "Vantor est injoignable : "))

    def test_eight_busy_runs_freeze_nothing_and_interruption_ends_their_trees(self):
        self.pin_home()
        pidfiles = [os.path.join(self.shell.root, f"run-{i}.pids") for i in range(8)]
        sources = [model("run-sleep 300", f"run-pidfile {p}") for p in pidfiles]
        self.value(page(f"""
            const sources = {json.dumps(sources)};
            window.qelRuns = sources.map((source, i) =>
                shell.invoke('qel_executer', {{jeton: 500 + i, source}}).then(
                    (value) => ({{ok: true, value}}), (error) => ({{ok: false, error}})));
            return null;"""))
        pids = []
        for p in pidfiles:
            wait_for(lambda: os.path.exists(p), timeout=30, what=f"the run writing {p}")
            with open(p) as f:
                pids.append([int(x) for x in f.read().split()])
        self.assertTrue(all(alive(pid) for pair in pids for pid in pair))

        # With every run blocked, the other commands still answer (the runs sleep 300 s: an answer
        # queued behind them would time out here).
        self.assertTrue(self.value(invoke("qel_info", timeout=20))["present"])
        self.assertEqual(self.value(invoke("qel_bases", timeout=20))["bases"], ["A.qedb", "b.qedb"])
        self.assertEqual(self.value(invoke("app_version", timeout=20)), "2.0.0")
        self.assertIs(self.value(invoke("qel_interrompre", {"jeton": 499}, timeout=20)), False)
        self.assertIs(self.value(invoke("qel_interrompre", {"jeton": 0}, timeout=20)), False)
        self.assertTrue(all(alive(pid) for pair in pids for pid in pair))

        for i in range(8):
            self.assertIs(self.value(invoke("qel_interrompre", {"jeton": 500 + i}, timeout=20)),
                          True)
        outcomes = self.value(page("return await Promise.all(window.qelRuns);", timeout=60))
        for outcome in outcomes:
            self.assertTrue(outcome["ok"], outcome)
            self.assertEqual(outcome["value"]["code"], -9)  # the ended tool's own status
            self.assertIsNone(outcome["value"]["resultats"])
        for tool, child in pids:
            wait_for(lambda: not alive(tool) and not alive(child), timeout=10,
                     what=f"the tool {tool} and its child {child} to end")
        self.assertIs(self.value(invoke("qel_interrompre", {"jeton": 500})), False)

    def test_phreeqc_is_found_in_its_order(self):
        pf = os.path.join(self.shell.root, "pf")
        pf86 = os.path.join(self.shell.root, "pf86")
        # After the program roots comes the system's own place, which this machine may fill.
        system = "/usr/local/bin/phreeqc"
        self.assertEqual(self.value(invoke("phreeqc_chemin")),
                         system if os.path.isfile(system) else None)
        for path in (os.path.join(pf86, "USGS", "phreeqc"),
                     os.path.join(pf, "phreeqc", "bin", "phreeqc")):
            os.makedirs(os.path.dirname(path), exist_ok=True)
            open(path, "w").close()
        self.assertEqual(self.value(invoke("phreeqc_chemin")),
                         os.path.join(pf, "phreeqc", "bin", "phreeqc"))
        pinned = os.path.join(pf86, "USGS", "phreeqc")
        self.assertEqual(self.value(invoke("phreeqc_chemin", {"epingle": pinned})), pinned)
        self.assertEqual(self.value(invoke("phreeqc_chemin",
                                           {"epingle": os.path.join(pf86, "USGS")})),
                         os.path.join(pf, "phreeqc", "bin", "phreeqc"))


class EditionWithoutQel(unittest.TestCase):
    def test_the_four_gated_commands_refuse_while_info_works(self):
        start_shell(self.addCleanup, edition_manifest={"id": "veltara", "display_name": "Veltara",
                                            "modules": ["core"], "modules_embarques": []})
        refused = "QEL n'est pas embarqué dans cette édition."
        for name, args in (("qel_verifier", {"source": "m", "profil": "Core"}),
                           ("qel_executer", {"jeton": 1, "source": "m"}),
                           ("qel_formater", {"source": "m"}),
                           ("qel_expliquer", {"code": "bad"})):
            outcome = invoke(name, args)
            self.assertFalse(outcome["ok"], name)
            self.assertEqual(outcome["error"], refused, name)
        self.assertIsNone(invoke("qel_epingler", {})["value"])
        self.assertEqual(invoke("qel_info")["value"]["present"], False)


if __name__ == "__main__":
    harness.STAGE = os.environ["VELTARA_STAGE"]
    harness.main()
