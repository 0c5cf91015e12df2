"""The release tool on the Linux host: folder and manifest, refusals, failures midway, and the launcher
installing what it wrote. Run one class with `release_tool_test.py ClassName` (ctest does)."""

import datetime
import fcntl
import hashlib
import json
import os
import re
import shutil
import stat
import subprocess
import sys
import unittest
import urllib.request
import zipfile

from release_support import (ScratchCase, dev_public_key, dev_secret_key_text, fake_executable, overlay_body,
                             read, sha256, snapshot, write)
import semver

BIN_DIR = os.environ.get("TARV_BIN_DIR", "")


class Versions(unittest.TestCase):
    """The tool orders versions as launchers in the field do; a difference would let it publish a release
    that they ignore, or refuse one they would take."""

    def test_precedence(self):
        ordered = ["0.9.0", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                   "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.0+1", "1.0.0+2", "1.0.0+10", "1.0.0+010",
                   "1.0.0+a", "1.0.0+a.1", "1.0.1", "1.10.0", "2.0.0", "18446744073709551615.0.0"]
        values = [semver.parse_version(t) for t in ordered]
        for i, a in enumerate(values):
            for j, b in enumerate(values):
                expected = (i > j) - (i < j)
                self.assertEqual(semver.compare_versions(a, b), expected, "%s vs %s" % (a, b))

    def test_parse_messages(self):
        cases = {
            "": "empty string, expected a semver version",
            "1.2": "unexpected end of input while parsing minor version number",
            "1.x.3": "unexpected character 'x' while parsing minor version number",
            "1.2.3 ": "unexpected character ' ' after patch version number",
            "01.2.3": "invalid leading zero in major version number",
            "1.2.3-01": "invalid leading zero in pre-release identifier",
            "18446744073709551616.0.0": "value of major version number exceeds u64::MAX",
            "1.2.3-a..b": "empty identifier segment in pre-release identifier",
            "1.2.3+": "empty identifier segment in build metadata",
            "1.2.3-a_b": "unexpected character in pre-release identifier",
            "V1.2.3": "unexpected character 'V' while parsing major version number",
        }
        for text, message in cases.items():
            with self.assertRaises(semver.VersionError, msg=text) as caught:
                semver.parse_version(semver.strip_version_prefix(text))
            self.assertEqual(str(caught.exception), message)
        self.assertEqual(str(semver.parse_version(semver.strip_version_prefix("vv1.2.3-rc.1+b.01"))), "1.2.3-rc.1+b.01")


class Publish(ScratchCase):
    """Five releases in a row; the last has patches from the three before it only."""

    VERSIONS = ["1.0.0", "1.1.0", "1.2.0-rc.1", "1.2.0", "1.3.0"]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.releases = os.path.join(cls.scratch, "releases")
        cls.inputs = {}
        for n, version in enumerate(cls.VERSIONS):
            overlay = fake_executable(os.path.join(cls.scratch, "overlay-%s.exe" % version), "windows-x86_64",
                                      overlay_body("overlay", changed=n))
            # The last launcher carries the mark a launcher build has of its version; the others are builds
            # from before launchers updated themselves.
            mark = b"tarv-launcher-version=1.3.0+l\x00" if version == "1.3.0" else b""
            launcher = fake_executable(os.path.join(cls.scratch, "launcher-%s.exe" % version), "windows-x86_64",
                                       overlay_body("launcher", size=4096, changed=n) + mark)
            cls.inputs[version] = (overlay, launcher)
            cls.done = cls.release(cls.releases, version, overlay, launcher)
            if cls.done.returncode != 0:
                raise RuntimeError("release %s: %s" % (version, cls.done.stderr))
        cls.folder = os.path.join(cls.releases, "1.3.0")
        cls.manifest = json.loads(read(os.path.join(cls.releases, "stable.json")))

    def test_folder_holds_the_release_as_the_launcher_reads_it(self):
        published = [n for n in os.listdir(self.releases) if not n.startswith(".")]
        self.assertEqual(sorted(published), sorted(self.VERSIONS + ["stable.json", "stable.json.minisig"]))
        self.assertEqual(sorted(os.listdir(self.folder)), [
            "patches", "stable.json", "stable.json.minisig", "tarv-launcher.exe", "tarv-launcher.exe.zst",
            "tarv-overlay-1.3.0-windows-x86_64.zip", "tarv-overlay-poc.exe", "tarv-overlay-poc.exe.zst",
            "tarv-overlay-setup-1.3.0.exe"])
        self.assertEqual(sorted(os.listdir(os.path.join(self.folder, "patches"))),
                         ["from-1.1.0.zst", "from-1.2.0-rc.1.zst", "from-1.2.0.zst", "launcher-from-1.1.0.zst",
                          "launcher-from-1.2.0-rc.1.zst", "launcher-from-1.2.0.zst"])
        self.assertEqual(read(os.path.join(self.releases, "stable.json")), read(os.path.join(self.folder, "stable.json")))
        self.assertEqual(read(os.path.join(self.folder, "tarv-overlay-poc.exe")), read(self.inputs["1.3.0"][0]))
        self.assertEqual(read(os.path.join(self.folder, "tarv-launcher.exe")), read(self.inputs["1.3.0"][1]))
        self.assertEqual([n for n in os.listdir(self.releases) if n.startswith(".")], [".tarv-release.lock"])

    def test_manifest_names_every_file_with_its_size_and_digest(self):
        m = self.manifest
        self.assertEqual((m["schema"], m["version"], m["platform"], m["channel"]),
                         (1, "1.3.0", "windows-x86_64", "stable"))
        expires = datetime.datetime.strptime(m["expires"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
        days = (expires - datetime.datetime.now(datetime.timezone.utc)).total_seconds() / 86400
        self.assertTrue(13.9 < days <= 14, m["expires"])
        overlay = os.path.join(self.releases, m["artifact_url"])
        self.assertEqual(m["artifact_url"], "1.3.0/tarv-overlay-poc.exe")
        self.assertEqual((m["size"], m["sha256"]), (os.path.getsize(overlay), sha256(overlay)))
        entries = [m["compressed"]] + m["patches"]
        self.assertEqual(m["compressed"]["format"], "zstd")
        for entry in entries:
            path = os.path.join(self.releases, entry["url"])
            self.assertEqual((entry["size"], entry["sha256"]), (os.path.getsize(path), sha256(path)), entry["url"])
        # Highest earlier release first, each patch bound to the executable it applies to.
        self.assertEqual([p["url"] for p in m["patches"]],
                         ["1.3.0/patches/from-1.2.0.zst", "1.3.0/patches/from-1.2.0-rc.1.zst",
                          "1.3.0/patches/from-1.1.0.zst"])
        for patch, base in zip(m["patches"], ["1.2.0", "1.2.0-rc.1", "1.1.0"]):
            self.assertEqual(patch["format"], "zstd-patch")
            self.assertEqual(patch["base_sha256"], sha256(self.inputs[base][0]))

    def test_manifest_names_the_launcher_with_its_own_version(self):
        launcher = self.manifest["launcher"]
        path = os.path.join(self.releases, launcher["artifact_url"])
        self.assertEqual(launcher["artifact_url"], "1.3.0/tarv-launcher.exe")
        self.assertEqual((launcher["size"], launcher["sha256"]), (os.path.getsize(path), sha256(path)))
        # The version the build was marked with, not the release's.
        self.assertEqual(launcher["version"], "1.3.0+l")
        earlier = json.loads(read(os.path.join(self.releases, "1.2.0", "stable.json")))
        self.assertEqual(earlier["launcher"]["version"], "1.2.0")
        self.assertEqual(launcher["compressed"]["url"], "1.3.0/tarv-launcher.exe.zst")
        for entry in [launcher["compressed"]] + launcher["patches"]:
            entry_path = os.path.join(self.releases, entry["url"])
            self.assertEqual((entry["size"], entry["sha256"]), (os.path.getsize(entry_path), sha256(entry_path)))
        for patch, base in zip(launcher["patches"], ["1.2.0", "1.2.0-rc.1", "1.1.0"]):
            self.assertEqual(patch["url"], "1.3.0/patches/launcher-from-%s.zst" % base)
            self.assertEqual(patch["base_sha256"], sha256(self.inputs[base][1]))
            patched = subprocess.run(["zstd", "-d", "-c", "--long=28", "--patch-from=" + self.inputs[base][1],
                                      os.path.join(self.releases, patch["url"])], check=True,
                                     stdout=subprocess.PIPE).stdout
            self.assertEqual(patched, read(path), patch["url"])
        self.assertEqual(len(launcher["patches"]), 3)

    def test_compressed_and_patches_decode_to_the_executable(self):
        expected = read(os.path.join(self.folder, "tarv-overlay-poc.exe"))
        plain = subprocess.run(["zstd", "-d", "-c", "--long=28", os.path.join(self.folder, "tarv-overlay-poc.exe.zst")],
                               check=True, stdout=subprocess.PIPE).stdout
        self.assertEqual(plain, expected)
        for patch in self.manifest["patches"]:
            base = os.path.join(self.releases, patch["url"].split("from-")[1][:-len(".zst")], "tarv-overlay-poc.exe")
            patched = subprocess.run(["zstd", "-d", "-c", "--long=28", "--patch-from=" + base,
                                      os.path.join(self.releases, patch["url"])], check=True,
                                     stdout=subprocess.PIPE).stdout
            self.assertEqual(patched, expected, patch["url"])
            self.assertLess(patch["size"], len(expected) // 20, "a patch between near builds is small")

    def test_manifest_signature_verifies_with_the_public_key(self):
        for folder in (self.releases, self.folder):
            done = subprocess.run(["minisign", "-V", "-p", self.public_key, "-m", os.path.join(folder, "stable.json")],
                                  stdout=subprocess.PIPE, text=True)
            self.assertEqual(done.returncode, 0, folder)
            self.assertIn("tarv-overlay 1.3.0 windows-x86_64 stable", done.stdout)
        other = os.path.join(self.scratch, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", other, "-s", other + ".key"], check=True, stdout=subprocess.DEVNULL)
        self.assertNotEqual(subprocess.run(["minisign", "-V", "-p", other, "-m", os.path.join(self.releases, "stable.json")],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode, 0)

    def test_zip_holds_a_first_install(self):
        with zipfile.ZipFile(os.path.join(self.folder, "tarv-overlay-1.3.0-windows-x86_64.zip")) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos],
                             ["README.txt", "tarv-launcher.exe", "tarv-overlay-poc.exe", "version.json"])
            self.assertEqual(z.read("tarv-overlay-poc.exe"), read(self.inputs["1.3.0"][0]))
            self.assertEqual(z.read("tarv-launcher.exe"), read(self.inputs["1.3.0"][1]))
            self.assertEqual(z.read("version.json").decode(),
                             '{\n  "version": "1.3.0",\n  "sha256": "%s"\n}' % self.manifest["sha256"])
            text = z.read("README.txt").decode()
            for words in ("tarv-launcher.exe", r"%APPDATA%\Korvex\overlay-auth.json", "update",
                          "\r\n  F1        show or hide the overlay\r\n",
                          "\r\n  Shift+F1  switch between click-through (the mouse goes to the game) and interactive\r\n",
                          "setx OVERLAY_KEY_VIEWS Ctrl+F2", "setx OVERLAY_HIDE_FROM_CAPTURE 1"):
                self.assertIn(words, text)
            for info in infos:
                self.assertEqual(info.date_time, (1980, 1, 1, 0, 0, 0))
                mode = stat.S_IMODE(info.external_attr >> 16)
                self.assertEqual(mode, 0o755 if info.filename.endswith(".exe") else 0o644, info.filename)

    def test_same_inputs_give_the_same_zip(self):
        overlay, launcher = self.inputs["1.3.0"]
        zips = []
        for run in ("a", "b"):
            releases = os.path.join(self.scratch, "again-" + run)
            self.assert_released(self.release(releases, "1.3.0", overlay, launcher))
            zips.append(read(os.path.join(releases, "1.3.0", "tarv-overlay-1.3.0-windows-x86_64.zip")))
        self.assertEqual(zips[0], zips[1])
        self.assertEqual(zips[0], read(os.path.join(self.folder, "tarv-overlay-1.3.0-windows-x86_64.zip")))

    def test_summary_gives_sizes_and_shares(self):
        out = self.done.stdout
        self.assertIn("released 1.3.0 (windows-x86_64, stable, expires", out)
        for name in ("tarv-overlay-poc.exe.zst", "patches/from-1.2.0.zst", "tarv-overlay-1.3.0-windows-x86_64.zip"):
            self.assertIn(name, out)
        self.assertIn("tarv-launcher.exe 1.3.0+l", out)
        self.assertIn("patches/launcher-from-1.2.0.zst", out)
        self.assertEqual(out.count("% of the executable"), 8)


class Refusals(ScratchCase):
    """Bad requests: a one-line error and RELEASES exactly as it was."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.releases = os.path.join(cls.scratch, "releases")
        cls.overlay = fake_executable(os.path.join(cls.scratch, "overlay.exe"), "windows-x86_64", overlay_body("o"))
        cls.launcher = fake_executable(os.path.join(cls.scratch, "launcher.exe"), "windows-x86_64", b"launcher")
        cls.elf = fake_executable(os.path.join(cls.scratch, "overlay"), "linux-x86_64", overlay_body("o"))
        done = cls.release(cls.releases, "1.2.0+5", cls.overlay, cls.launcher)
        if done.returncode != 0:
            raise RuntimeError(done.stderr)
        cls.notes = {}
        for name, data in (("long", "\u00fc".encode() * 1000 + b"x"), ("tab", b"one\n\ttwo\n"),
                           ("escape", b"\x1b[31mred"), ("latin1", b"caf\xe9")):
            cls.notes[name] = os.path.join(cls.scratch, "notes-" + name)
            write(cls.notes[name], data)

    def marked(self, *versions):
        path = os.path.join(self.scratch, "marked-%s.exe" % "-".join(versions))
        return fake_executable(path, "windows-x86_64",
                               b"".join(b"tarv-launcher-version=%s\x00" % v.encode() for v in versions))

    def test_refused_requests_change_nothing(self):
        o, l, elf = self.overlay, self.launcher, self.elf
        cases = [
            (["1.2.0+5", o, l], "version 1.2.0+5 is not higher than 1.2.0+5"),
            (["v1.2.0+5", o, l], "version 1.2.0+5 is not higher than 1.2.0+5"),
            (["1.1.9", o, l], "version 1.1.9 is not higher than 1.2.0+5"),
            (["1.2.0", o, l], "version 1.2.0 is not higher than 1.2.0+5"),
            (["1.2.0+4", o, l], "version 1.2.0+4 is not higher than 1.2.0+5"),
            (["1.3.0-rc.1", o, l, "--expires-days", "0"], "--expires-days must be from 1 to 90"),
            (["1.3.0-rc.1", o, l, "--expires-days", "91"], "--expires-days must be from 1 to 90"),
            (["1.3.0-rc.1", o, l, "--expires-days", "9" * 40], "--expires-days must be from 1 to 90"),
            (["1.3", o, l], "invalid version 1.3: unexpected end of input while parsing minor version number"),
            (["1.3.0", elf, l], "is not a Windows (PE) executable"),
            (["1.3.0", o, l, "--channel", "nightly"], "invalid choice: 'nightly'"),
            (["1.3.0", o, l, "--timestamp-url", "http://ts.invalid"], "need a certificate to sign with"),
            (["1.3.0", o, l, "--cert", o], "needs --pkcs12, or --cert with --key"),
            (["1.3.0", o + ".missing", l], "no such file"),
            (["1.3.0", o, self.marked("1.3.0", "1.3.1")], "carries more than one version mark (1.3.0, 1.3.1)"),
            (["1.3.0", o, self.marked("1.3")], "is marked with version 1.3: unexpected end of input"),
            # The launcher would refuse the whole manifest for such notes.
            (["1.3.0", o, l, "--notes", self.notes["long"]], "2001 bytes of UTF-8, more than the 2000"),
            (["1.3.0", o, l, "--notes", self.notes["tab"]], "line 2 holds the control character U+0009"),
            (["1.3.0", o, l, "--notes", self.notes["escape"]], "line 1 holds the control character U+001B"),
            (["1.3.0", o, l, "--notes", self.notes["latin1"]], "not UTF-8 text (byte 3)"),
            (["1.3.0", o, l, "--notes", o + ".missing"], "--notes " + o + ".missing: "),
        ]
        before = snapshot(self.releases)
        for args, text in cases:
            with self.subTest(args=args):
                self.assert_refused(self.release(self.releases, *args), text)
                self.assertEqual(snapshot(self.releases), before)

    def test_one_run_at_a_time(self):
        with open(os.path.join(self.releases, ".tarv-release.lock"), "a") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            before = snapshot(self.releases)
            self.assert_refused(self.release(self.releases, "1.3.0", self.overlay, self.launcher),
                                "another tarv-release is writing into")
            self.assertEqual(snapshot(self.releases), before)

    def test_lock_is_not_opened_through_what_was_planted_at_its_name(self):
        target = os.path.join(self.scratch, "lock-target")
        cases = [("a link", lambda lock: os.symlink(target, lock), "is a link; not following it"),
                 ("a FIFO", os.mkfifo, "is not a regular file")]
        for name, plant, text in cases:
            with self.subTest(name):
                releases = os.path.join(self.scratch, "planted-" + name.replace(" ", "-"))
                os.makedirs(releases)
                plant(os.path.join(releases, ".tarv-release.lock"))
                self.assert_refused(self.release(releases, "1.0.0", self.overlay, self.launcher), text)
                self.assertEqual(os.listdir(releases), [".tarv-release.lock"])
                self.assertFalse(os.path.lexists(target))

    def test_both_platforms_in_one_folder_each_in_its_own(self):
        root = os.path.join(self.scratch, "both")
        folders = {p: os.path.join(root, p) for p in ("windows-x86_64", "linux-x86_64")}
        executables = {}
        for n, version in enumerate(("1.0.0", "1.1.0")):
            for platform, folder in folders.items():
                exe = fake_executable(os.path.join(self.scratch, "%s-%s" % (platform, version)), platform,
                                      overlay_body(platform, changed=n))
                executables[platform, version] = exe
                self.assert_released(self.release(folder, version, exe, exe, platform=platform))
        for platform, folder in folders.items():
            manifest = json.loads(read(os.path.join(folder, "stable.json")))
            self.assertEqual((manifest["platform"], manifest["version"]), (platform, "1.1.0"))
            # The patch starts from this platform's 1.0.0, not the other's.
            self.assertEqual([p["base_sha256"] for p in manifest["patches"]],
                             [sha256(executables[platform, "1.0.0"])])
        before = snapshot(root)
        exe = executables["linux-x86_64", "1.1.0"]
        self.assert_refused(self.release(folders["windows-x86_64"], "1.2.0", exe, exe, platform="linux-x86_64"),
                            "is the folder of windows-x86_64 releases, not linux-x86_64")
        mixed = os.path.join(self.scratch, "renamed")
        shutil.copytree(folders["windows-x86_64"], mixed)
        self.assert_refused(self.release(mixed, "1.2.0", exe, exe, platform="linux-x86_64"),
                            "holds windows-x86_64 releases, not linux-x86_64")
        self.assertEqual(snapshot(root), before)

    def test_authenticode_is_refused_for_linux(self):
        elf_launcher = fake_executable(os.path.join(self.scratch, "launcher"), "linux-x86_64", b"l")
        done = self.release(self.releases, "1.3.0", self.elf, elf_launcher, "--pkcs12", self.overlay,
                            platform="linux-x86_64")
        self.assert_refused(done, "Authenticode signing is for Windows executables, not linux-x86_64 releases")

    def test_higher_build_metadata_is_a_new_release(self):
        releases = os.path.join(self.scratch, "build-metadata")
        for version in ("1.2.0+5", "1.2.0+6"):
            self.assert_released(self.release(releases, version, self.overlay, self.launcher))
        self.assertEqual(json.loads(read(os.path.join(releases, "stable.json")))["version"], "1.2.0+6")
        self.assert_refused(self.release(releases, "1.2.0+5", self.overlay, self.launcher), "not higher than 1.2.0+6")


class Failures(ScratchCase):
    """A step that fails midway leaves RELEASES as it was and names the step."""

    def setUp(self):
        self.releases = os.path.join(self.scratch, "releases-" + self._testMethodName)
        self.overlay = fake_executable(os.path.join(self.scratch, "overlay.exe"), "windows-x86_64", overlay_body("o"))
        self.launcher = fake_executable(os.path.join(self.scratch, "launcher.exe"), "windows-x86_64", b"launcher")
        self.assert_released(self.release(self.releases, "1.0.0", self.overlay, self.launcher))
        self.newer = fake_executable(os.path.join(self.scratch, "newer.exe"), "windows-x86_64",
                                     overlay_body("o", changed=1))
        self.before = snapshot(self.releases)

    def assert_failed_cleanly(self, done, text):
        self.assert_refused(done, text)
        self.assertEqual(snapshot(self.releases), self.before)

    def test_signature_by_a_key_the_launcher_does_not_trust(self):
        other = os.path.join(self.scratch, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other, "-s", other + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        self.assert_failed_cleanly(self.release(self.releases, "1.1.0", self.newer, self.launcher, public_key=other),
                                   "manifest signature check: minisign -V accepts the signature with none")

    def test_patch_that_does_not_decode_back(self):
        # A zstd that damages the patches it writes: the check before publishing must catch it.
        fake_bin = os.path.join(self.scratch, "damaging-zstd")
        os.makedirs(fake_bin, exist_ok=True)
        real = subprocess.run(["sh", "-c", "command -v zstd"], stdout=subprocess.PIPE, text=True).stdout.strip()
        write(os.path.join(fake_bin, "zstd"),
              "#!/bin/sh\n\"%s\" \"$@\" || exit\ncase \"$*\" in\n*--patch-from=*-o*)\n"
              "  for last; do :; done\n  case \"$*\" in -q\\ -d*) exit 0;; esac\n"
              "  printf 'x' | dd of=\"$last\" bs=1 seek=20 conv=notrunc 2>/dev/null;;\nesac\n" % real)
        os.chmod(os.path.join(fake_bin, "zstd"), 0o755)
        env = dict(os.environ, PATH=fake_bin + os.pathsep + os.environ["PATH"])
        done = self.release(self.releases, "1.1.0", self.newer, self.launcher, env=env)
        self.assert_failed_cleanly(done, "patch from 1.0.0 check")

    def test_installer_that_cannot_be_made(self):
        # A makensis that fails, and none at all (a PATH with only the other tools the tool runs).
        failing, without = os.path.join(self.scratch, "failing-makensis"), os.path.join(self.scratch, "no-makensis")
        os.makedirs(failing, exist_ok=True)
        os.makedirs(without, exist_ok=True)
        write(os.path.join(failing, "makensis"), "#!/bin/sh\necho 'Error: the disk is full'\nexit 1\n")
        os.chmod(os.path.join(failing, "makensis"), 0o755)
        for tool in ("zstd", "minisign", "convert", "sh"):
            target = os.path.join(without, tool)
            if not os.path.lexists(target):
                os.symlink(shutil.which(tool), target)
        for path, text in ((failing + os.pathsep + os.environ["PATH"],
                            "installer: makensis exited with 1: Error: the disk is full"),
                           (without, "installer: makensis is not installed (./scripts/setup installs it)")):
            with self.subTest(text):
                done = self.release(self.releases, "1.1.0", self.newer, self.launcher, env=dict(os.environ, PATH=path))
                self.assert_failed_cleanly(done, text)

    def test_publishing_that_fails_after_the_folder_moved_in(self):
        # The signature cannot replace a folder of its name: the release folder, already moved in, goes again.
        os.remove(os.path.join(self.releases, "stable.json.minisig"))
        os.mkdir(os.path.join(self.releases, "stable.json.minisig"))
        self.before = snapshot(self.releases)
        self.assert_failed_cleanly(self.release(self.releases, "1.1.0", self.newer, self.launcher),
                                   "publishing into")

    def test_earlier_release_whose_executable_was_changed(self):
        write(os.path.join(self.releases, "1.0.0", "tarv-overlay-poc.exe"), b"MZ tampered")
        self.before = snapshot(self.releases)
        self.assert_failed_cleanly(self.release(self.releases, "1.1.0", self.newer, self.launcher),
                                   "not the executable its stable.json names")


class Resign(ScratchCase):
    """The current release signed again with a new expiry, and nothing else changed."""

    def setUp(self):
        self.releases = os.path.join(self.scratch, "releases-" + self._testMethodName)
        launcher = fake_executable(os.path.join(self.scratch, "launcher.exe"), "windows-x86_64", b"launcher")
        for n, version in enumerate(("1.0.0", "1.1.0")):
            overlay = fake_executable(os.path.join(self.scratch, "overlay.exe"), "windows-x86_64",
                                      overlay_body("o", changed=n))
            self.assert_released(self.release(self.releases, version, overlay, launcher, "--expires-days", "1"))
        self.before = snapshot(self.releases)

    def resign(self, *extra, public_key=None):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                               "--resign", "--releases", self.releases, "--secret-key", self.secret_key,
                               "--public-key", public_key or self.public_key] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_resign_moves_the_expiry_and_keeps_everything_else(self):
        done = self.resign("--expires-days", "30")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("signed 1.1.0 again: expires", done.stdout)
        old = json.loads(self.before["stable.json"])
        new = json.loads(read(os.path.join(self.releases, "stable.json")))
        self.assertEqual({k: v for k, v in new.items() if k != "expires"}, {k: v for k, v in old.items() if k != "expires"})
        expires = datetime.datetime.strptime(new["expires"], "%Y-%m-%dT%H:%M:%SZ").replace(tzinfo=datetime.timezone.utc)
        self.assertGreater(expires - datetime.datetime.now(datetime.timezone.utc), datetime.timedelta(days=29))
        for folder in (self.releases, os.path.join(self.releases, "1.1.0")):
            self.assertEqual(subprocess.run(["minisign", "-V", "-q", "-p", self.public_key, "-m",
                                             os.path.join(folder, "stable.json")]).returncode, 0, folder)
        self.assertEqual(read(os.path.join(self.releases, "1.1.0", "stable.json")),
                         read(os.path.join(self.releases, "stable.json")))
        after = snapshot(self.releases)
        signed = {"stable.json", "stable.json.minisig", "1.1.0/stable.json", "1.1.0/stable.json.minisig"}
        self.assertEqual(sorted(after), sorted(self.before))
        for name in after:
            if name not in signed:
                self.assertEqual(after[name], self.before[name], name)

    def test_resign_refused_changes_nothing(self):
        other = os.path.join(self.scratch, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-f", "-p", other, "-s", other + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        self.assert_refused(self.resign(public_key=other), "is not signed by any of the given public keys")
        self.assert_refused(self.resign("--version", "1.2.0"), "--resign keeps the published files")
        self.assertEqual(snapshot(self.releases), self.before)


    def test_resign_signs_only_the_manifest_it_published(self):
        attacker_key = os.path.join(self.scratch, "attacker.key")
        if not os.path.exists(attacker_key):
            subprocess.run(["minisign", "-G", "-W", "-p", attacker_key + ".pub", "-s", attacker_key], check=True,
                           stdout=subprocess.DEVNULL)
        elsewhere = os.path.join(self.scratch, "elsewhere")
        os.makedirs(elsewhere, exist_ok=True)

        def edited(releases, key=None, **fields):
            top = os.path.join(releases, "stable.json")
            manifest = json.loads(read(top))
            manifest.update(fields)
            write(top, json.dumps(manifest, indent=2) + "\n")
            if key:
                subprocess.run(["minisign", "-S", "-s", key, "-m", top], check=True, stdout=subprocess.DEVNULL)

        other_program = lambda releases: {
            "artifact_url": "1.0.0/tarv-overlay-poc.exe",
            "sha256": sha256(os.path.join(releases, "1.0.0", "tarv-overlay-poc.exe")),
            "size": os.path.getsize(os.path.join(releases, "1.0.0", "tarv-overlay-poc.exe"))}

        def older_put_back(releases):
            for name in ("stable.json", "stable.json.minisig"):
                write(os.path.join(releases, name), read(os.path.join(releases, "1.0.0", name)))

        cases = [
            ("another program named, signature left as it was",
             lambda r: edited(r, **other_program(r)), "is not signed by any of the given public keys"),
            ("another program named and signed with another key",
             lambda r: edited(r, attacker_key, **other_program(r)), "is not signed by any of the given public keys"),
            ("signed, but not what its release folder holds",
             lambda r: edited(r, self.secret_key, **other_program(r)), "is not the manifest published in"),
            ("an older release put back", older_put_back, "is release 1.0.0, not 1.1.0, the highest release"),
            ("a folder as the version",
             lambda r: edited(r, self.secret_key, version=elsewhere), "not a release version"),
            ("a version with a leading v", lambda r: edited(r, self.secret_key, version="v1.1.0"),
             "not a release version"),
        ]
        pristine = self.releases
        for n, (name, tamper, text) in enumerate(cases):
            with self.subTest(name):
                self.releases = os.path.join(self.scratch, "tampered-%d" % n)
                shutil.copytree(pristine, self.releases, symlinks=True)
                tamper(self.releases)
                before = snapshot(self.releases)
                self.assert_refused(self.resign("--expires-days", "30"), text)
                self.assertEqual(snapshot(self.releases), before)
                self.assertEqual(os.listdir(elsewhere), [])
        self.releases = pristine


class Rollout(ScratchCase):
    """A release staged at 10 %, widened, halted, made full; a critical fix past a staged release. Every step
    signs what it changes again, with a fresh expiry, and stable.json stays the last full release."""

    def setUp(self):
        self.releases = os.path.join(self.scratch, "releases-" + self._testMethodName)
        self.launcher = fake_executable(os.path.join(self.scratch, "launcher.exe"), "windows-x86_64", b"launcher")
        self.overlays = {}
        for n, version in enumerate(("1.0.0", "1.1.0", "1.2.0", "1.2.1")):
            self.overlays[version] = fake_executable(os.path.join(self.scratch, "overlay-%s.exe" % version),
                                                     "windows-x86_64", overlay_body("o", changed=n))

    def publish(self, version, *extra):
        self.assert_released(self.release(self.releases, version, self.overlays[version], self.launcher,
                                          "--expires-days", "7", *extra))

    def change(self, *extra):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                               "--releases", self.releases, "--secret-key", self.secret_key,
                               "--public-key", self.public_key, "--expires-days", "30"] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def signed(self, name):
        """The manifest at `name` in RELEASES, after checking its signature, platform and channel."""
        path = os.path.join(self.releases, name)
        self.assertEqual(subprocess.run(["minisign", "-V", "-q", "-p", self.public_key, "-m", path]).returncode, 0,
                         name)
        manifest = json.loads(read(path))
        self.assertEqual((manifest["platform"], manifest["channel"]), ("windows-x86_64", "stable"), name)
        return manifest

    def days_left(self, manifest):
        expires = datetime.datetime.strptime(manifest["expires"], "%Y-%m-%dT%H:%M:%SZ").replace(
            tzinfo=datetime.timezone.utc)
        return (expires - datetime.datetime.now(datetime.timezone.utc)).total_seconds() / 86400

    def assert_state(self, full, staged=None, share=None, days=30):
        """stable.json is `full` (naming the staged manifest when there is one), the staged manifest
        `staged` at `share`; each the same as its release folder's copy and signed with a fresh expiry."""
        top = self.signed("stable.json")
        self.assertEqual(top["version"], full)
        self.assertNotIn("rollout", top)
        self.assertEqual(read(os.path.join(self.releases, full, "stable.json")),
                         read(os.path.join(self.releases, "stable.json")))
        self.signed(os.path.join(full, "stable.json"))
        if staged is None:
            self.assertNotIn("staged", top)
            self.assertFalse(os.path.exists(os.path.join(self.releases, "stable-staged.json")))
            self.assertFalse(os.path.exists(os.path.join(self.releases, "stable-staged.json.minisig")))
            return top, None
        self.assertEqual(top["staged"], {"url": "stable-staged.json"})
        staged_manifest = self.signed("stable-staged.json")
        self.assertEqual((staged_manifest["version"], staged_manifest["rollout"]), (staged, share))
        self.assertNotIn("staged", staged_manifest)
        self.assertEqual(staged_manifest["artifact_url"], "%s/tarv-overlay-poc.exe" % staged)
        self.assertEqual(staged_manifest["sha256"], sha256(self.overlays[staged]))
        self.assertEqual(read(os.path.join(self.releases, staged, "stable.json")),
                         read(os.path.join(self.releases, "stable-staged.json")))
        for manifest in (top, staged_manifest):
            self.assertTrue(days - 0.1 < self.days_left(manifest) <= days, manifest["expires"])
        return top, staged_manifest

    def test_publish_at_10_widen_halt_promote(self):
        self.publish("1.0.0")
        self.publish("1.1.0", "--rollout", "10")
        self.assert_state("1.0.0", "1.1.0", 10, days=7)

        done = self.change("--rollout", "50")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"^staged 1\.1\.0 at 50 % \(was 10 %\): expires .*; the other installs keep "
                                      r"1\.0\.0\n$")
        self.assert_state("1.0.0", "1.1.0", 50)

        done = self.change("--halt")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("halted 1.1.0 at 0 % (was 50 %)"), done.stdout)
        self.assert_state("1.0.0", "1.1.0", 0)

        # --resign keeps the share and signs both again.
        done = self.change("--resign")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("signed 1.1.0 again at 0 %"), done.stdout)
        self.assert_state("1.0.0", "1.1.0", 0)

        done = self.change("--rollout", "100")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(done.stdout.startswith("1.1.0 is the full release now (was staged at 0 %)"), done.stdout)
        top, _ = self.assert_state("1.1.0")
        # The release's files, as it was staged with them.
        self.assertEqual(top["sha256"], sha256(self.overlays["1.1.0"]))
        self.assertEqual([p["url"] for p in top["patches"]], ["1.1.0/patches/from-1.0.0.zst"])

        # The next release patches from the promoted one as from any other.
        self.publish("1.2.0", "--rollout", "25")
        _, staged = self.assert_state("1.1.0", "1.2.0", 25, days=7)
        self.assertEqual([p["url"] for p in staged["patches"]],
                         ["1.2.0/patches/from-1.1.0.zst", "1.2.0/patches/from-1.0.0.zst"])

    def test_critical_fix_goes_to_everyone_past_the_staged_release(self):
        self.publish("1.0.0")
        self.publish("1.2.0", "--rollout", "10")
        self.publish("1.2.1", "--critical")
        top, _ = self.assert_state("1.2.1", days=7)
        self.assertIn("1.2.1/patches/from-1.2.0.zst", [p["url"] for p in top["patches"]])
        # With nothing staged, a share has nothing to change.
        before = snapshot(self.releases)
        self.assert_refused(self.change("--rollout", "50"), "names no staged release")
        self.assertEqual(snapshot(self.releases), before)

    def test_refusals_change_nothing(self):
        # The first release has no full release for the other installs to keep.
        self.assert_refused(self.release(self.releases, "1.0.0", self.overlays["1.0.0"], self.launcher,
                                         "--rollout", "10"), "has no full release for the installs outside the share")
        self.publish("1.0.0")
        self.publish("1.1.0", "--rollout", "10")
        before = snapshot(self.releases)
        for extra, text in [
                (["--rollout", "101"], "--rollout must be from 0 to 100"),
                (["--rollout", "-1"], "--rollout must be from 0 to 100"),
                (["--halt", "--rollout", "5"], "--rollout and --halt do not go together"),
                (["--halt", "--version", "1.2.0"], "--halt stops the staged release; --version does not go with it"),
                (["--critical"], "--critical publishes a new release: it needs --version"),
                (["--rollout", "20", "--overlay", self.overlays["1.2.0"]], "change the staged release; they take no"),
        ]:
            with self.subTest(extra):
                self.assert_refused(self.change(*extra), text)
        # A staged manifest changed behind the tool's back is not signed again.
        staged = os.path.join(self.releases, "stable-staged.json")
        write(staged, read(staged).replace(b'"rollout": 10', b'"rollout": 90'))
        tampered = snapshot(self.releases)
        self.assert_refused(self.change("--rollout", "20"), "is not signed by any of the given public keys")
        self.assertEqual(snapshot(self.releases), tampered)
        write(staged, before["stable-staged.json"])
        self.assertEqual(snapshot(self.releases), before)


class Status(ScratchCase):
    """--status on a folder with a full and a staged release: what players are offered, checked, and
    nothing written."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.releases = os.path.join(cls.scratch, "releases")
        launcher = fake_executable(os.path.join(cls.scratch, "launcher.exe"), "windows-x86_64", b"launcher")
        for n, (version, extra) in enumerate((("1.0.0", []), ("1.1.0", ["--rollout", "10"]))):
            overlay = fake_executable(os.path.join(cls.scratch, "overlay-%s.exe" % version), "windows-x86_64",
                                      overlay_body("o", changed=n))
            done = cls.release(cls.releases, version, overlay, launcher, *extra)
            if done.returncode != 0:
                raise RuntimeError(done.stderr)

    def status(self, releases=None):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                               "--status", "--releases", releases or self.releases, "--public-key", self.public_key],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def test_status_names_versions_share_expiry_and_sizes(self):
        before = snapshot(self.releases)
        done = self.status()
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        out = done.stdout
        self.assertIn("stable: 1.0.0 (full release)", out)
        self.assertIn("  staged: 1.1.0 at 10 % (stable-staged.json), offered to 10 % of installs", out)
        self.assertEqual(out.count("signature verified"), 2)
        self.assertEqual(len(re.findall(r"expires \S+Z \(1[34]\.\d days left\)", out)), 2, out)
        for name in ("stable.json", "stable-staged.json"):
            manifest = json.loads(read(os.path.join(self.releases, name)))
            urls = [manifest["artifact_url"], manifest["compressed"]["url"], manifest["launcher"]["artifact_url"]]
            for url in urls + [p["url"] for p in manifest["patches"]]:
                size = format(os.path.getsize(os.path.join(self.releases, url)), ",")
                self.assertRegex(out, r"\n +\S+( \S+)? +%s +%s B\n" % (re.escape(url), size))
        self.assertIn("patch                1.1.0/patches/from-1.0.0.zst", out)
        self.assertEqual(snapshot(self.releases), before)

    def test_status_warns_of_an_expiry_near_and_reports_faults(self):
        near = os.path.join(self.scratch, "near")
        os.makedirs(near)
        overlay = fake_executable(os.path.join(self.scratch, "near.exe"), "windows-x86_64", overlay_body("n"))
        self.assert_released(self.release(near, "1.0.0", overlay, overlay, "--expires-days", "2"))
        done = self.status(near)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertRegex(done.stdout, r"\([12]\.\d days left\)\n  WARNING: fewer than 3 days left")

        def staged_share(r):
            path = os.path.join(r, "stable-staged.json")
            write(path, read(path).replace(b'"rollout": 10', b'"rollout": 90'))

        def damaged_patch(r):
            write(os.path.join(r, "1.1.0", "patches", "from-1.0.0.zst"), b"\x28\xb5\x2f\xfd damaged")

        cases = [
            # Neither signed nor the copy in its release folder any more.
            ("a staged share changed by hand", staged_share,
             "stable-staged.json does NOT verify with any of the given public keys", "2 problems"),
            ("the signature gone", lambda r: os.remove(os.path.join(r, "stable.json.minisig")),
             "stable.json has no signature", "1 problem"),
            ("a patch changed", damaged_patch, "1.1.0/patches/from-1.0.0.zst is 12 bytes, not", "1 problem"),
            ("the executable gone", lambda r: os.remove(os.path.join(r, "1.0.0", "tarv-overlay-poc.exe")),
             "1.0.0/tarv-overlay-poc.exe is missing", "1 problem"),
        ]
        for n, (name, tamper, text, count) in enumerate(cases):
            with self.subTest(name):
                releases = os.path.join(self.scratch, "tampered-%d" % n)
                shutil.copytree(self.releases, releases)
                tamper(releases)
                before = snapshot(releases)
                done = self.status(releases)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn("PROBLEM: " + text, done.stdout)
                self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
                self.assertIn("--status found %s: %s" % (count, text), done.stderr)
                self.assertEqual(snapshot(releases), before)
        other = os.path.join(self.scratch, "other.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", other, "-s", other + ".key"], check=True,
                       stdout=subprocess.DEVNULL)
        done = subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                               "--status", "--releases", self.releases, "--public-key", other],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--status found 2 problems: stable.json does NOT verify", done.stderr)


class Revert(ScratchCase):
    """1.0.0 then a bad 1.1.0, and --revert-to 1.0.0: the good build again, under a version above the bad one,
    patched from what players have."""

    def setUp(self):
        self.releases = os.path.join(self.scratch, "releases-" + self._testMethodName)
        self.inputs = {}
        for n, version in enumerate(("1.0.0", "1.1.0")):
            overlay = fake_executable(os.path.join(self.scratch, "overlay-%s.exe" % version), "windows-x86_64",
                                      overlay_body("o", changed=n))
            launcher = fake_executable(os.path.join(self.scratch, "launcher-%s.exe" % version), "windows-x86_64",
                                       overlay_body("l", size=4096, changed=n))
            self.inputs[version] = (overlay, launcher)

    def publish(self, version, *extra):
        overlay, launcher = self.inputs[version]
        self.assert_released(self.release(self.releases, version, overlay, launcher, *extra))

    def revert(self, *extra):
        return subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                               "--releases", self.releases, "--secret-key", self.secret_key,
                               "--public-key", self.public_key] + list(extra),
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)

    def assert_reverted(self, version, notes):
        """stable.json is `version`, signed, the build of 1.0.0 with a patch from 1.1.0; nothing staged."""
        top = os.path.join(self.releases, "stable.json")
        self.assertEqual(subprocess.run(["minisign", "-V", "-q", "-p", self.public_key, "-m", top]).returncode, 0)
        m = json.loads(read(top))
        self.assertEqual((m["version"], m["notes"]), (version, notes))
        self.assertNotIn("staged", m)
        self.assertFalse(os.path.exists(os.path.join(self.releases, "stable-staged.json")))
        artifact = os.path.join(self.releases, m["artifact_url"])
        self.assertEqual(m["artifact_url"], "%s/tarv-overlay-poc.exe" % version)
        self.assertEqual(read(artifact), read(self.inputs["1.0.0"][0]))
        self.assertEqual((m["size"], m["sha256"]), (os.path.getsize(artifact), sha256(self.inputs["1.0.0"][0])))
        self.assertEqual(read(os.path.join(self.releases, m["launcher"]["artifact_url"])), read(self.inputs["1.0.0"][1]))
        # An unmarked launcher counts as the release's version: installs move off the bad one too.
        self.assertEqual(m["launcher"]["version"], version)
        patches = {p["url"]: p for p in m["patches"]}
        self.assertEqual(sorted(patches), ["%s/patches/from-1.0.0.zst" % version, "%s/patches/from-1.1.0.zst" % version])
        bad = patches["%s/patches/from-1.1.0.zst" % version]
        self.assertEqual(bad["base_sha256"], sha256(self.inputs["1.1.0"][0]))
        patched = subprocess.run(["zstd", "-d", "-c", "--long=28", "--patch-from=" + self.inputs["1.1.0"][0],
                                  os.path.join(self.releases, bad["url"])], check=True, stdout=subprocess.PIPE).stdout
        self.assertEqual(patched, read(self.inputs["1.0.0"][0]))
        return m

    def test_revert_publishes_the_earlier_build_above_the_bad_one(self):
        self.publish("1.0.0")
        self.publish("1.1.0")
        kept = {k: v for k, v in snapshot(self.releases).items() if k.startswith("1.")}
        done = self.revert("--revert-to", "1.0.0")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("1.1.1 is the build of 1.0.0 again (patches from 1.1.0, 1.0.0)\n", done.stdout)
        self.assert_reverted("1.1.1", "Back to the build of 1.0.0.")
        after = snapshot(self.releases)
        self.assertEqual({k: after[k] for k in kept}, kept)
        # Once reverted, the same build again is nothing new.
        before = snapshot(self.releases)
        self.assert_refused(self.revert("--revert-to", "1.0.0"), "the current release 1.1.1 already is the build of 1.0.0")
        self.assertEqual(snapshot(self.releases), before)

    def test_revert_withdraws_a_staged_release(self):
        self.publish("1.0.0")
        self.publish("1.1.0", "--rollout", "10")
        notes = os.path.join(self.scratch, "notes.txt")
        write(notes, b"1.1.0 crashed at start; this is 1.0.0 again.\n")
        done = self.revert("--revert-to", "v1.0.0", "--version", "1.2.0", "--notes", notes)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("the staged release 1.1.0 is withdrawn", done.stdout)
        self.assert_reverted("1.2.0", "1.1.0 crashed at start; this is 1.0.0 again.")

    def test_refusals_change_nothing(self):
        self.publish("1.0.0")
        self.publish("1.1.0")
        before = snapshot(self.releases)
        for extra, text in [
                (["--revert-to", "0.9.0"], "there is no release 0.9.0 in"),
                (["--revert-to", "1.1"], "invalid version 1.1: unexpected end of input"),
                (["--revert-to", "1.1.0"], "1.1.0 is the current release; --revert-to takes an earlier one"),
                (["--revert-to", "1.0.0", "--version", "1.0.5"], "version 1.0.5 is not higher than 1.1.0"),
                (["--revert-to", "1.0.0", "--overlay", self.inputs["1.0.0"][0]], "--overlay does not go with it"),
                (["--revert-to", "1.0.0", "--rollout", "10"], "--rollout does not go with it"),
        ]:
            with self.subTest(extra):
                self.assert_refused(self.revert(*extra), text)
                self.assertEqual(snapshot(self.releases), before)
        pristine = self.releases
        good, bad = sha256(self.inputs["1.0.0"][0]).encode(), sha256(self.inputs["1.1.0"][0]).encode()
        for n, (name, tamper, text) in enumerate([
                ("its executable changed",
                 lambda r: write(os.path.join(r, "1.0.0", "tarv-overlay-poc.exe"), b"MZ evil"),
                 "not the executable its stable.json names"),
                ("its launcher changed", lambda r: write(os.path.join(r, "1.0.0", "tarv-launcher.exe"), b"MZ evil"),
                 "tarv-launcher.exe is missing or not the executable"),
                ("its manifest edited to name other bytes",
                 lambda r: write(os.path.join(r, "1.0.0", "stable.json"),
                                 read(os.path.join(r, "1.0.0", "stable.json")).replace(good, bad)),
                 "1.0.0/stable.json is not signed by any of the given public keys"),
                ("the bad release's manifest in its folder",
                 lambda r: [write(os.path.join(r, "1.0.0", name), read(os.path.join(r, "1.1.0", name)))
                            for name in ("stable.json", "stable.json.minisig")],
                 "is not the manifest of 1.0.0")]):
            with self.subTest(name):
                self.releases = os.path.join(self.scratch, "tampered-%d" % n)
                shutil.copytree(pristine, self.releases)
                tamper(self.releases)
                before = snapshot(self.releases)
                self.assert_refused(self.revert("--revert-to", "1.0.0"), text)
                self.assertEqual(snapshot(self.releases), before)
        self.releases = pristine

    @unittest.skipUnless(os.path.isfile(os.path.join(BIN_DIR, "tarv-launcher-devkey")), "needs the launcher build")
    def test_launcher_on_the_bad_release_moves_to_the_revert(self):
        dev_key = os.path.join(self.scratch, "dev.key")
        write(dev_key, dev_secret_key_text())
        install, log_home = os.path.join(self.scratch, "install"), os.path.join(self.scratch, "log")
        os.makedirs(install)
        overlays = {}
        for n, version in enumerate(("1.0.0", "1.1.0")):
            overlays[version] = fake_executable(os.path.join(self.scratch, "linux-%s" % version), "linux-x86_64",
                                                overlay_body("linux", changed=n))
            self.assert_released(self.release(self.releases, version, overlays[version], overlays[version],
                                              platform="linux-x86_64", secret_key=dev_key,
                                              public_key=dev_public_key()))
        lines = []
        for step in ("1.1.0", "revert"):
            if step == "revert":
                done = subprocess.run([sys.executable, os.path.join(os.path.dirname(semver.__file__), "tarv-release"),
                                       "--revert-to", "1.0.0", "--platform", "linux-x86_64", "--releases",
                                       self.releases, "--secret-key", dev_key, "--public-key", dev_public_key()],
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                self.assertEqual(done.returncode, 0, done.stderr)
            run = subprocess.run([os.path.join(BIN_DIR, "tarv-launcher-devkey"), "--manifest",
                                  os.path.join(self.releases, "stable.json"), "--install-dir", install, "--no-launch"],
                                 env=dict(os.environ, LOCALAPPDATA=log_home), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(run.returncode, 0, run.stderr)
            lines.append(read(os.path.join(log_home, "Korvex", "Overlay", "updater.log"), "r").strip().splitlines()[-1])
        self.assertIn("installed 1.1.0", lines[0])
        self.assertRegex(lines[1], r"installed 1\.1\.1 \(patch from 1\.1\.0, \d+ bytes\)$")
        self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlays["1.0.0"]))
        self.assertEqual(read(os.path.join(install, "release-notes.txt"), "r"), "1.1.1\nBack to the build of 1.0.0.")

class Channels(ScratchCase):
    """stable and beta side by side in one folder: versions and patch bases are each channel's own."""

    def test_stable_and_beta_each_ordered_and_patched_on_their_own(self):
        releases = os.path.join(self.scratch, "releases")
        built = {}

        def publish(version, channel):
            exe = fake_executable(os.path.join(self.scratch, "overlay-" + version), "linux-x86_64",
                                  overlay_body("o", changed=len(built)))
            built[version] = exe
            return self.release(releases, version, exe, exe, "--channel", channel, platform="linux-x86_64")

        for version, channel in (("1.0.0", "stable"), ("1.1.0-beta.1", "beta"), ("1.1.0-beta.2", "beta"),
                                 ("1.0.1", "stable")):
            # 1.0.1 is below the betas, yet the highest stable release.
            self.assert_released(publish(version, channel))
        for name, version, bases in (("stable.json", "1.0.1", ["1.0.0"]), ("beta.json", "1.1.0-beta.2",
                                                                          ["1.1.0-beta.1"])):
            path = os.path.join(releases, name)
            self.assertEqual(subprocess.run(["minisign", "-V", "-q", "-p", self.public_key, "-m", path]).returncode,
                             0, name)
            manifest = json.loads(read(path))
            self.assertEqual((manifest["version"], manifest["channel"]), (version, name[:-5]))
            self.assertEqual(read(path), read(os.path.join(releases, version, name)))
            self.assertEqual([p["base_sha256"] for p in manifest["patches"]], [sha256(built[v]) for v in bases])
        before = snapshot(releases)
        for version, channel, text in (("1.0.0", "stable", "not higher than 1.0.1"),
                                       ("1.1.0-alpha", "beta", "not higher than 1.1.0-beta.2"),
                                       ("1.1.0-beta.1", "stable", "1.1.0-beta.1 is already a release")):
            with self.subTest(version=version, channel=channel):
                self.assert_refused(publish(version, channel), text)
                self.assertEqual(snapshot(releases), before)


class Launcher(ScratchCase):
    """The launcher of this build installs what the tool wrote, from a file-path manifest."""

    def run_launcher(self, program, releases, install, log_home, manifest=None):
        os.makedirs(install, exist_ok=True)  # the player unpacked the zip here
        manifest = manifest or os.path.join(releases, "stable.json")
        done = subprocess.run([os.path.join(BIN_DIR, program), "--manifest", manifest,
                               "--install-dir", install, "--no-launch"],
                              env=dict(os.environ, LOCALAPPDATA=log_home), stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr)
        log = read(os.path.join(log_home, "Korvex", "Overlay", "updater.log"), "r")
        return log.strip().splitlines()[-1]

    def release_two(self, releases, **keys):
        for n, version in enumerate(("1.0.0", "1.1.0")):
            overlay = fake_executable(os.path.join(self.scratch, "overlay-" + version), "linux-x86_64",
                                      overlay_body("linux", changed=n))
            launcher = fake_executable(os.path.join(self.scratch, "launcher-" + version), "linux-x86_64", b"l")
            self.assert_released(self.release(releases, version, overlay, launcher, platform="linux-x86_64", **keys))
            yield version, overlay

    def test_debug_launcher_installs_each_release(self):
        releases, install = os.path.join(self.scratch, "plain"), os.path.join(self.scratch, "install-plain")
        for version, overlay in self.release_two(releases):
            line = self.run_launcher("tarv-launcher", releases, install, os.path.join(self.scratch, "log-plain"))
            self.assertIn("installed %s" % version, line)
            self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlay))
            self.assertEqual(read(os.path.join(install, "version.json"), "r"),
                             '{\n  "version": "%s",\n  "sha256": "%s"\n}' % (version, sha256(overlay)))

    def test_notes_reach_the_install_folder(self):
        releases, install = os.path.join(self.scratch, "notes"), os.path.join(self.scratch, "install-notes")
        notes = os.path.join(self.scratch, "notes.txt")
        # As an editor on Windows saves it: a byte-order mark, CR LF, a last line feed.
        write(notes, "\ufeffFaster map.\r\nNames in \u00fc and \U0001F996.\r\n".encode())
        overlay = fake_executable(os.path.join(self.scratch, "overlay-notes"), "linux-x86_64", overlay_body("n"))
        self.assert_released(self.release(releases, "1.0.0", overlay, overlay, "--notes", notes,
                                          platform="linux-x86_64"))
        manifest = json.loads(read(os.path.join(releases, "stable.json")))
        self.assertEqual(manifest["notes"], "Faster map.\nNames in \u00fc and \U0001F996.")
        line = self.run_launcher("tarv-launcher", releases, install, os.path.join(self.scratch, "log-notes"))
        self.assertIn("installed 1.0.0", line)
        self.assertEqual(read(os.path.join(install, "release-notes.txt"), "r"),
                         "1.0.0\nFaster map.\nNames in \u00fc and \U0001F996.")

    def test_launcher_with_the_development_keys_checks_the_signature(self):
        dev_key = os.path.join(self.scratch, "dev.key")
        write(dev_key, dev_secret_key_text())
        releases, install = os.path.join(self.scratch, "dev"), os.path.join(self.scratch, "install-dev")
        for version, overlay in self.release_two(releases, secret_key=dev_key, public_key=dev_public_key()):
            line = self.run_launcher("tarv-launcher-devkey", releases, install, os.path.join(self.scratch, "log-dev"))
            self.assertIn("installed %s" % version, line)
            self.assertNotIn("not signature-checked", line)
            self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlay))
        # A release signed with a key it does not trust is not installed.
        overlay = fake_executable(os.path.join(self.scratch, "overlay-2"), "linux-x86_64", overlay_body("linux", changed=7))
        self.assert_released(self.release(releases, "2.0.0", overlay, overlay, platform="linux-x86_64"))
        line = self.run_launcher("tarv-launcher-devkey", releases, install, os.path.join(self.scratch, "log-dev"))
        self.assertIn("update skipped: release manifest signature", line)
        self.assertTrue(read(os.path.join(install, "version.json"), "r").startswith('{\n  "version": "1.1.0",'))

    def test_launcher_takes_a_staged_release_by_its_bucket(self):
        """Signed with the development key: inside the share the staged release, outside the last full one
        and the line that says why."""
        dev_key = os.path.join(self.scratch, "dev.key")
        write(dev_key, dev_secret_key_text())
        install_id = "0123456789abcdef0123456789abcdef"
        # The launcher's bucket: SHA-256 of "{id}:{version}", its first 8 bytes mod 100.
        bucket = int.from_bytes(hashlib.sha256(("%s:1.1.0" % install_id).encode()).digest()[:8], "big") % 100
        for name, share, line, version in [
                ("inside", bucket + 1, "installed 1.1.0", "1.1.0"),
                ("outside", bucket, "installed 1.0.0", "1.0.0")]:
            with self.subTest(name):
                releases = os.path.join(self.scratch, "staged-" + name)
                install = os.path.join(self.scratch, "install-staged-" + name)
                log_home = os.path.join(self.scratch, "log-staged-" + name)
                overlays = {}
                for n, v in enumerate(("1.0.0", "1.1.0")):
                    overlays[v] = fake_executable(os.path.join(self.scratch, "overlay-staged-" + v), "linux-x86_64",
                                                  overlay_body("staged", changed=n))
                    extra = ["--rollout", str(share)] if v == "1.1.0" else []
                    self.assert_released(self.release(releases, v, overlays[v], overlays[v], *extra,
                                                      platform="linux-x86_64", secret_key=dev_key,
                                                      public_key=dev_public_key()))
                os.makedirs(install)
                write(os.path.join(install, "install-id"), install_id.encode())
                last = self.run_launcher("tarv-launcher-devkey", releases, install, log_home)
                self.assertIn(line, last)
                self.assertNotIn("not signature-checked", last)
                self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlays[version]))
                log = read(os.path.join(log_home, "Korvex", "Overlay", "updater.log"), "r").strip().splitlines()
                noted = [l.split(" ", 1)[1] for l in log if "not yet offered" in l]
                self.assertEqual(noted, [] if version == "1.1.0" else
                                 ["1.1.0 not yet offered to this install (staged at %d %%)" % share])

    def test_launcher_follows_beta_and_back_to_stable(self):
        releases, install = os.path.join(self.scratch, "channels"), os.path.join(self.scratch, "install-channels")
        log_home = os.path.join(self.scratch, "log-channels")
        os.makedirs(install)
        overlays = {}

        def publish(version, channel):
            overlays[version] = fake_executable(os.path.join(self.scratch, "channel-" + version), "linux-x86_64",
                                                overlay_body("c", changed=len(overlays)))
            self.assert_released(self.release(releases, version, overlays[version], overlays[version],
                                              "--channel", channel, platform="linux-x86_64"))

        def start(manifest, *flags, env=None):
            done = subprocess.run([os.path.join(BIN_DIR, "tarv-launcher"), "--manifest",
                                   os.path.join(releases, manifest), "--install-dir", install, "--no-launch"]
                                  + list(flags), env=dict(os.environ, LOCALAPPDATA=log_home, **(env or {})),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
            self.assertEqual(done.returncode, 0, done.stderr)
            return read(os.path.join(log_home, "Korvex", "Overlay", "updater.log"), "r").strip().splitlines()

        publish("1.0.0", "stable")
        publish("1.1.0-beta.1", "beta")
        self.assertIn("installed 1.1.0-beta.1", start("beta.json", "--channel", "beta")[-1])
        self.assertEqual(read(os.path.join(install, "channel"), "r"), "beta")
        # Remembered: the stable manifest is another channel's now.
        self.assertIn("release manifest is for channel stable, not beta", start("stable.json")[-1])
        # The variable back to stable: 1.0.0 is below the installed beta.
        lines = start("stable.json", env={"OVERLAY_UPDATE_CHANNEL": "stable"})
        self.assertIn("stable 1.0.0 is below the installed 1.1.0-beta.1; staying until a higher stable release",
                      lines[-2])
        self.assertIn("already current (1.1.0-beta.1)", lines[-1])
        self.assertEqual(read(os.path.join(install, "channel"), "r"), "stable")
        publish("1.1.0", "stable")
        self.assertIn("installed 1.1.0", start("stable.json")[-1])
        self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlays["1.1.0"]))

    def test_release_host_serves_what_the_tool_wrote(self):
        dev_key = os.path.join(self.scratch, "dev.key")
        write(dev_key, dev_secret_key_text())
        releases, install = os.path.join(self.scratch, "hosted"), os.path.join(self.scratch, "install-hosted")
        os.makedirs(releases)
        host = subprocess.Popen([os.path.join(BIN_DIR, "tarv-devservice"), "--port", "0", "--release-dir", releases],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = host.stdout.readline().strip().rsplit(":", 1)[-1]
            # Each platform's folder, as the launchers ask by default.
            manifest = "http://localhost:%s/api/overlay/releases/linux-x86_64/stable.json" % port
            routes = []
            for version, overlay in self.release_two(os.path.join(releases, "linux-x86_64"), secret_key=dev_key,
                                                     public_key=dev_public_key()):
                line = self.run_launcher("tarv-launcher-devkey", releases, install,
                                         os.path.join(self.scratch, "log-hosted"), manifest=manifest)
                self.assertIn("installed %s" % version, line)
                self.assertNotIn("not signature-checked", line)
                self.assertEqual(read(os.path.join(install, "tarv-overlay-poc")), read(overlay))
                routes.append(line)
            # The first install had nothing to patch; the second patches the first.
            self.assertIn("(compressed, ", routes[0])
            self.assertIn("(patch from 1.0.0, ", routes[1])
            # Launchers from before the platform folders are Windows ones; they still ask at the top.
            windows = os.path.join(releases, "windows-x86_64")
            exe = fake_executable(os.path.join(self.scratch, "hosted-windows.exe"), "windows-x86_64", b"w")
            self.assert_released(self.release(windows, "1.0.0", exe, exe))
            old = "http://localhost:%s/api/overlay/releases/" % port
            for name in ("stable.json", "stable.json.minisig", "1.0.0/tarv-overlay-poc.exe"):
                with urllib.request.urlopen(old + name, timeout=10) as answer:
                    self.assertEqual(answer.read(), read(os.path.join(windows, name)), name)
        finally:
            host.terminate()
            host.wait(timeout=10)
            host.stdout.close()

    def test_launcher_replaces_itself_with_the_released_one(self):
        """A launcher in the install folder takes the newer launcher the tool released, through the host."""
        dev_key = os.path.join(self.scratch, "dev.key")
        write(dev_key, dev_secret_key_text())
        releases, install = os.path.join(self.scratch, "self"), os.path.join(self.scratch, "install-self")
        log_home = os.path.join(self.scratch, "log-self")
        os.makedirs(releases)
        os.makedirs(install)
        running = read(os.path.join(BIN_DIR, "tarv-launcher-devkey"))
        mark = re.search(rb"tarv-launcher-version=[0-9A-Za-z.+-]+\x00", running).group(0)
        # The same program marked as a later version: it is that version when it runs.
        newer = running.replace(mark, b"tarv-launcher-version=9.1.0\x00".ljust(len(mark), b"\x00"))
        launcher = os.path.join(install, "tarv-launcher")
        write(launcher, running)
        os.chmod(launcher, 0o755)
        write(os.path.join(self.scratch, "launcher-9.1.0"), newer)
        overlay = fake_executable(os.path.join(self.scratch, "overlay-self"), "linux-x86_64", overlay_body("self"))
        self.assert_released(self.release(releases, "1.0.0", overlay, os.path.join(self.scratch, "launcher-9.1.0"),
                                          platform="linux-x86_64", secret_key=dev_key, public_key=dev_public_key()))
        host = subprocess.Popen([os.path.join(BIN_DIR, "tarv-devservice"), "--port", "0", "--release-dir", releases],
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = host.stdout.readline().strip().rsplit(":", 1)[-1]
            manifest = "http://localhost:%s/api/overlay/releases/stable.json" % port
            lines = []
            for _ in range(2):
                done = subprocess.run([launcher, "--manifest", manifest, "--no-launch"],
                                      env=dict(os.environ, LOCALAPPDATA=log_home), stdout=subprocess.PIPE,
                                      stderr=subprocess.PIPE, text=True, timeout=120)
                self.assertEqual(done.returncode, 0, done.stderr)
                log = read(os.path.join(log_home, "Korvex", "Overlay", "updater.log"), "r").strip().splitlines()
                lines.append([line.split(" ", 1)[1] for line in log[len(sum(lines, [])):]])
                self.assertEqual(read(launcher), newer)
        finally:
            host.terminate()
            host.wait(timeout=10)
            host.stdout.close()
        self.assertEqual(len(lines[0]), 2, lines)
        self.assertRegex(lines[0][0], r"^launcher updated to 9\.1\.0 \(compressed, \d+ bytes\)$")
        self.assertRegex(lines[0][1], r"^installed 1\.0\.0 \(compressed, \d+ bytes\)$")
        # The new launcher is that release's: nothing to take again.
        self.assertEqual(lines[1], ["already current (1.0.0)"])
        self.assertEqual(os.listdir(install).count("tarv-launcher.old"), 0)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
