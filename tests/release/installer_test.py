"""The Windows installer the release tool writes, run under Wine in a fresh prefix of its own: a silent
install, the launcher it installed started from its shortcut, an upgrade by a newer installer, the
refusal to go below the version floor, the launcher keeping the Apps & features entry current, and the
silent uninstall. The installer and its uninstaller are Authenticode-signed with a test CA. Apart, the
installer's version order over a table.

Needs the cross build: TARV_WINDOWS_LAUNCHER (its tarv-launcher.exe), TARV_BIN_DIR (two more of its
programs stand in for overlay builds), TARV_WINE_RUN and TARV_INSTALLER_PREFIX (removed and made anew)."""

import contextlib
import glob
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import unittest

from authenticode_test import make_code_signing_ca, verify
from release_support import ScratchCase, read, sha256, snapshot, write

import semver  # noqa: E402 (tools/release, on the path from release_support)

PE = os.environ.get("TARV_WINDOWS_LAUNCHER", "")
BIN_DIR = os.environ.get("TARV_BIN_DIR", "")
WINE_RUN = os.environ.get("TARV_WINE_RUN", "")
PREFIX = os.environ.get("TARV_INSTALLER_PREFIX", "")
ENTRY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TarvOverlay"
EXIT_NOT_WRITABLE = 3
EXIT_NEWER_INSTALLED = 4
EXIT_RUNNING = 5


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def wine(*args, env=None, timeout=180):
    done = subprocess.run([WINE_RUN, "--prefix", PREFIX] + list(args), env=dict(os.environ, **(env or {})),
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=timeout)
    return done


def wait_for_prefix():
    """Until every program of the prefix has ended (an uninstaller runs on from a copy of itself)."""
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, WINEPREFIX=PREFIX), timeout=180, check=True)


@contextlib.contextmanager
def private_display():
    """An Xvfb of this test's own; its name (":N")."""
    number = next(n for n in range(140, 200) if not os.path.exists("/tmp/.X11-unix/X%d" % n)
                  and not os.path.exists("/tmp/.X%d-lock" % n))
    server = subprocess.Popen(["Xvfb", ":%d" % number, "-noreset", "-screen", "0", "1280x800x24", "-nolisten",
                               "tcp"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                break
            time.sleep(0.1)
        yield ":%d" % number
    finally:
        server.terminate()
        server.wait(timeout=30)


def wait_for_window(display, name, seconds=60):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        found = subprocess.run(["xdotool", "search", "--name", name], env=dict(os.environ, DISPLAY=display),
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        if found.stdout.strip():
            return True
        time.sleep(0.5)
    return False


def entry():
    """The Apps & features entry's values, or None when the key is missing."""
    done = wine("reg", "query", ENTRY)
    if done.returncode != 0:
        return None
    values = {}
    for line in done.stdout.splitlines():
        m = re.match(r"^\s+(\S+)\s+(REG_SZ|REG_DWORD)\s+(.*)$", line)
        if m:
            values[m.group(1)] = int(m.group(3), 16) if m.group(2) == "REG_DWORD" else m.group(3)
    return values


def link_target(path):
    """The local path a shell link (.lnk) starts: its LinkInfo's LocalBasePath."""
    data = read(path)
    flags = struct.unpack_from("<I", data, 0x14)[0]
    at = 0x4C
    if flags & 0x1:  # HasLinkTargetIDList
        at += 2 + struct.unpack_from("<H", data, at)[0]
    if not flags & 0x2:  # HasLinkInfo
        return None
    base = at + struct.unpack_from("<I", data, at + 16)[0]
    return data[base:data.index(b"\0", base)].decode("mbcs" if os.name == "nt" else "latin-1")


def linux_path(windows_path):
    """A C: path of the prefix as a path here."""
    assert windows_path[:3].upper() == "C:\\", windows_path
    return os.path.join(PREFIX, "drive_c", *windows_path[3:].split("\\"))


@unittest.skipUnless(PE and BIN_DIR and WINE_RUN and PREFIX,
                     "TARV_WINDOWS_LAUNCHER, TARV_BIN_DIR, TARV_WINE_RUN or TARV_INSTALLER_PREFIX is not set "
                     "(the windows preset's ctest sets them)")
class Installer(ScratchCase):
    """One player's machine from first install to uninstall; each step starts where the one before ended."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca, leaf, password = make_code_signing_ca(cls.scratch, "publisher")
        cls.releases = os.path.join(cls.scratch, "releases")
        # Three builds of the overlay: any three different programs do, as none is started.
        builds = {"1.0.0": os.path.join(BIN_DIR, "tarv-args-echo.exe"),
                  "1.1.0": os.path.join(BIN_DIR, "tarv-console-probe.exe"), "1.2.0": PE}
        for version, overlay in builds.items():
            done = cls.release(cls.releases, version, overlay, PE, "--pkcs12", leaf + ".p12", "--password-file",
                               password, "--authenticode-ca", cls.ca)
            assert done.returncode == 0, done.stderr
        shutil.rmtree(PREFIX, ignore_errors=True)
        first = wine("wineboot", "--init")  # the fresh prefix, made before any step is timed by its own test
        assert first.returncode == 0, first.stdout
        wait_for_prefix()
        [cls.profile] = [p for p in glob.glob(os.path.join(PREFIX, "drive_c", "users", "*")) if
                         os.path.basename(p) != "Public"]
        cls.install = os.path.join(cls.profile, "AppData", "Local", "Programs", "Tarv Overlay")
        cls.start_menu = os.path.join(cls.profile, "AppData", "Roaming", "Microsoft", "Windows", "Start Menu",
                                      "Programs", "Tarv Overlay.lnk")
        cls.desktop = os.path.join(cls.profile, "Desktop", "Tarv Overlay.lnk")
        cls.logs = os.path.join(cls.profile, "AppData", "Local", "Korvex", "Overlay")
        cls.link = os.path.join(cls.profile, "AppData", "Roaming", "Korvex", "overlay-auth.json")

    def setup_exe(self, version):
        return os.path.join(self.releases, version, "tarv-overlay-setup-%s.exe" % version)

    def release_file(self, version, name):
        return os.path.join(self.releases, version, name)

    def run_setup(self, version, *args):
        return wine(self.setup_exe(version), "/S", *args)

    def run_launcher(self, manifest):
        """The installed launcher, as its Start-menu shortcut starts it, updating from `manifest`."""
        target = link_target(self.start_menu)
        self.assertEqual(os.path.normcase(linux_path(target)), os.path.normcase(os.path.join(self.install,
                                                                                             "tarv-launcher.exe")))
        done = wine(target, "--no-launch", env={
            "OVERLAY_UPDATE_MANIFEST": wine_path(manifest)})
        self.assertEqual(done.returncode, 0, done.stdout)
        return read(os.path.join(self.logs, "updater.log"), "r").splitlines()[-1]

    def folder_kib(self):
        """The install folder's own files (not the staging folder's), in whole KiB."""
        return sum(os.path.getsize(e.path) for e in os.scandir(self.install) if e.is_file()) // 1024

    def assert_installed(self, version, launcher=True):
        overlay_sha256 = sha256(self.release_file(version, "tarv-overlay-poc.exe"))
        self.assertEqual(read(os.path.join(self.install, "version.json"), "r"),
                         '{\n  "version": "%s",\n  "sha256": "%s"\n}' % (version, overlay_sha256))
        self.assertEqual(sha256(os.path.join(self.install, "tarv-overlay-poc.exe")), overlay_sha256)
        if launcher:
            self.assertEqual(read(os.path.join(self.install, "tarv-launcher.exe")),
                             read(self.release_file(version, "tarv-launcher.exe")))

    def test_1_silent_install_into_a_fresh_prefix(self):
        done = self.run_setup("1.0.0", "/DESKTOP=1")
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assert_installed("1.0.0")
        self.assertEqual(sorted(os.listdir(self.install)), ["tarv-launcher.exe", "tarv-overlay-poc.exe",
                                                            "uninstall.exe", "version.floor", "version.json"])
        self.assertEqual(read(os.path.join(self.install, "version.floor"), "r"), '{\n  "version": "1.0.0"\n}')
        self.assertTrue(os.path.isfile(self.start_menu))
        self.assertEqual(link_target(self.desktop), link_target(self.start_menu))
        values = entry()
        location = values.get("InstallLocation", "")
        self.assertEqual(os.path.normcase(linux_path(location)), os.path.normcase(self.install))
        uninstaller = '"%s\\uninstall.exe"' % location
        self.assertEqual({k: values.get(k) for k in ("DisplayName", "Publisher", "DisplayVersion", "DisplayIcon",
                                                     "UninstallString", "QuietUninstallString", "NoModify",
                                                     "NoRepair")},
                         {"DisplayName": "Tarv Overlay", "Publisher": "Korvex", "DisplayVersion": "1.0.0",
                          "DisplayIcon": location + "\\tarv-launcher.exe,0", "UninstallString": uninstaller,
                          "QuietUninstallString": uninstaller + " /S", "NoModify": 1, "NoRepair": 1})
        self.assertEqual(values.get("EstimatedSize"), self.folder_kib())

    def test_2_the_launcher_from_the_shortcut_counts_the_install_as_intact(self):
        # A record it did not take as its own (digest, format) would make it repair or reinstall.
        manifest = os.path.join(self.releases, "1.0.0", "stable.json")
        self.assertRegex(self.run_launcher(manifest), r" already current \(1\.0\.0\)")

    def test_3_a_newer_installer_upgrades_in_place_and_keeps_the_previous_build(self):
        done = self.run_setup("1.1.0")
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assert_installed("1.1.0")
        self.assertEqual(read(os.path.join(self.install, "tarv-overlay-poc.previous.exe")),
                         read(self.release_file("1.0.0", "tarv-overlay-poc.exe")))
        self.assertEqual(read(os.path.join(self.install, "version.floor"), "r"), '{\n  "version": "1.1.0"\n}')
        self.assertEqual(entry()["DisplayVersion"], "1.1.0")
        self.assertTrue(os.path.isfile(self.desktop), "the upgrade dropped the desktop shortcut")

    def test_3b_a_running_launcher_stops_a_silent_upgrade(self):
        """Held open by a launcher showing its error dialog on a private display."""
        before, values = snapshot(self.install), entry()
        with private_display() as display:
            held = subprocess.Popen([WINE_RUN, "--prefix", PREFIX, "--display",
                                     os.path.join(self.install, "tarv-launcher.exe"), "--install-dir"],
                                    env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            try:
                self.assertTrue(wait_for_window(display, "Tarv Overlay"), "the launcher's dialog did not open")
                done = subprocess.run([WINE_RUN, "--prefix", PREFIX, "--display", self.setup_exe("1.1.0"), "/S"],
                                      env=dict(os.environ, DISPLAY=display), stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=180)
            finally:
                subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=PREFIX))
                held.wait(timeout=60)
        self.assertEqual(done.returncode, EXIT_RUNNING, done.stdout)
        self.assertEqual(snapshot(self.install), before)
        self.assertEqual(entry(), values)

    def test_4_an_older_installer_below_the_floor_changes_nothing(self):
        values, record = entry(), read(os.path.join(self.install, "version.json"))
        # The floor alone decides when the record is lost: the launcher would restore 1.1.0 from it.
        for what in ("record and floor", "floor alone"):
            with self.subTest(what):
                if what == "floor alone":
                    os.remove(os.path.join(self.install, "version.json"))
                before = snapshot(self.install)
                done = self.run_setup("1.0.0")
                self.assertEqual(done.returncode, EXIT_NEWER_INSTALLED, done.stdout)
                self.assertEqual(snapshot(self.install), before)
                self.assertEqual(entry(), values)
        write(os.path.join(self.install, "version.json"), record)

    def test_4b_a_folder_that_cannot_be_written_is_refused(self):
        # Wine runs as this user (root here), so no folder is closed by its mode: one under a file is.
        blocker = os.path.join(self.scratch, "a-file")
        write(blocker, "not a folder")
        values = entry()
        done = self.run_setup("1.1.0", "/D=" + wine_path(os.path.join(blocker, "Tarv")))
        self.assertEqual(done.returncode, EXIT_NOT_WRITABLE, done.stdout)
        self.assertEqual(read(blocker, "r"), "not a folder")
        self.assertEqual(entry(), values)

    def test_5_the_launcher_keeps_the_entry_at_the_version_it_installed(self):
        # The top-level manifest, whose file names are relative to the releases folder.
        self.assertRegex(self.run_launcher(os.path.join(self.releases, "stable.json")), r" installed 1\.2\.0 ")
        self.assert_installed("1.2.0", launcher=False)  # the launcher updates the overlay only
        values = entry()
        self.assertEqual(values["DisplayVersion"], "1.2.0")
        self.assertEqual(values["EstimatedSize"], self.folder_kib())

    def test_6_signed_installer_and_uninstaller(self):
        for path in (self.setup_exe("1.1.0"), os.path.join(self.install, "uninstall.exe")):
            with self.subTest(os.path.basename(path)):
                result = verify(path, self.ca)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("Tarv Overlay", result.stdout)

    def test_7_silent_uninstall_leaves_only_the_link_to_the_service(self):
        for name in ("updater.log", "overlay.log", "overlay.previous.log"):
            write(os.path.join(self.logs, name), "a line\n")
        os.makedirs(os.path.join(self.install, ".update"), exist_ok=True)
        write(os.path.join(self.install, ".update", "tarv-overlay-9.0.0.exe.download"), b"partial")
        write(os.path.join(self.install, ".update.lock"), "")
        write(os.path.join(self.install, "tarv-launcher.old.exe"), b"MZ moved aside by a self-update")
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        write(self.link, '{"me_url": "x", "token": "y"}')
        done = wine(os.path.join(self.install, "uninstall.exe"), "/S")
        self.assertEqual(done.returncode, 0, done.stdout)
        wait_for_prefix()
        self.assertFalse(os.path.exists(self.install), os.listdir(self.install) if os.path.isdir(self.install) else "")
        self.assertFalse(os.path.exists(os.path.join(self.profile, "AppData", "Local", "Korvex")))
        self.assertFalse(os.path.exists(self.start_menu))
        self.assertFalse(os.path.exists(self.desktop))
        self.assertIsNone(entry())
        self.assertEqual(read(self.link, "r"), '{"me_url": "x", "token": "y"}')


# Pairs the installer's version order must put as the launcher does (tools/release/semver.py has its rules).
ORDER_CASES = [
    ("1.0.0", "1.0.0"), ("1.0.0", "1.0.1"), ("1.10.0", "1.9.0"), ("2.0.0", "10.0.0"), ("0.1.0", "0.0.9"),
    ("1.0.0-rc.1", "1.0.0"), ("1.0.0-alpha", "1.0.0-alpha.1"), ("1.0.0-alpha.1", "1.0.0-alpha.beta"),
    ("1.0.0-beta.2", "1.0.0-beta.11"), ("1.0.0-rc.1", "1.0.0-rc.1"), ("1.0.0-A", "1.0.0-a"), ("1.0.0-a", "1.0.0-B"), ("1.0.0-a-b", "1.0.0-a"),
    ("1.0.0-2", "1.0.0-10"), ("1.0.0--", "1.0.0-0"),
    ("1.0.0+1", "1.0.0"), ("1.0.0+2", "1.0.0+10"), ("1.0.0+01", "1.0.0+1"), ("1.0.0+a", "1.0.0+1"),
    ("1.0.0+a.b", "1.0.0+a"), ("1.0.0-rc.1+9", "1.0.0"), ("v1.2.0", "1.2.0"), ("vv1.3.0", "1.2.0"),
    ("18446744073709551615.0.0", "18446744073709551614.9.9"),
    # Not versions, on either side: the installer then goes by the other record, as the launcher would.
    ("18446744073709551616.0.0", "1.0.0"), ("1.2", "1.0.0"), ("1.0.0", "01.2.3"), ("1.2.3-01", "1.0.0"),
    ("1.2.3-", "1.0.0"), ("1.2.3+", "1.0.0"), ("1.2.3-a..b", "1.0.0"), ("1.2.3-a_b", "1.0.0"), ("1.2.3.4", "1.0.0"),
    ("1.0.0", "1.2.3+a+b"), ("", "1.0.0"), ("V1.0.0", "1.0.0"), ("1.0.0-x", "1.a.0"),
]


def expected_order(a, b):
    try:
        va, vb = (semver.parse_version(semver.strip_version_prefix(v)) for v in (a, b))
    except semver.VersionError:
        return "invalid"
    return str(semver.compare_versions(va, vb))


@unittest.skipUnless(WINE_RUN and PREFIX, "TARV_WINE_RUN or TARV_INSTALLER_PREFIX is not set")
class VersionOrder(ScratchCase):
    """The installer's version order (tools/release/version_order.nsh) over a table, in one Wine start."""

    def test_orders_as_the_launcher_does(self):
        probe = os.path.join(self.scratch, "probe.exe")
        subprocess.run(["makensis", "-V2", "-WX", "-DVERSION_ORDER=" + os.path.join(
            os.path.dirname(semver.__file__), "version_order.nsh"), "-DOUTFILE=" + probe,
            os.path.join(os.path.dirname(os.path.abspath(__file__)), "version_order_probe.nsi")], check=True)
        cases, out = os.path.join(self.scratch, "cases.txt"), os.path.join(self.scratch, "orders.txt")
        write(cases, "".join("%s %s\n" % pair for pair in ORDER_CASES))
        done = wine(probe, "/IN=" + wine_path(cases), "/OUT=" + wine_path(out))
        self.assertEqual(done.returncode, 0, done.stdout)
        got = read(out, "r").splitlines()
        self.assertEqual(len(got), len(ORDER_CASES))
        for (a, b), order in zip(ORDER_CASES, got):
            with self.subTest(a=a, b=b):
                self.assertEqual(order, expected_order(a, b))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
