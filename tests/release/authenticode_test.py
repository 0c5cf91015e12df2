"""The release tool signs real Windows executables with Authenticode, from a PKCS#12 file, a certificate
and key file, or a key in a PKCS#11 token (SoftHSM), before it takes their digests; osslsigncode
verifies them against a test CA made here.

Needs a PE file: TARV_WINDOWS_LAUNCHER, the cross build's tarv-launcher.exe, stands in for both programs."""

import glob
import json
import os
import shutil
import subprocess
import sys
import unittest
import zipfile

from release_support import ScratchCase, read, sha256, write

PE = os.environ.get("TARV_WINDOWS_LAUNCHER", "")
SOFTHSM_MODULE = "/usr/lib/softhsm/libsofthsm2.so"  # Debian's softhsm2


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_code_signing_ca(folder, name):
    """A CA and a code-signing certificate it issued: name.pem, name.key, name.p12, name-encrypted.key."""
    ca, leaf = os.path.join(folder, name + "-ca"), os.path.join(folder, name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Tarv Test Code Signing CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
            "-keyout", ca + ".key", "-out", ca + ".pem")
    write(leaf + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                         "extendedKeyUsage=codeSigning\nauthorityKeyIdentifier=keyid\n")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Tarv Test Publisher", "-keyout", leaf + ".key",
            "-out", leaf + ".csr")
    openssl("x509", "-req", "-in", leaf + ".csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-days", "2", "-extfile", leaf + ".ext", "-out", leaf + ".pem")
    password = os.path.join(folder, "password.txt")
    write(password, "correct horse battery\n")
    openssl("pkcs12", "-export", "-inkey", leaf + ".key", "-in", leaf + ".pem", "-certfile", ca + ".pem",
            "-out", leaf + ".p12", "-passout", "file:" + password)
    openssl("pkey", "-in", leaf + ".key", "-aes256", "-passout", "file:" + password, "-out", leaf + "-encrypted.key")
    return ca + ".pem", leaf, password


def make_token(folder, leaf, pin_file):
    """A SoftHSM token holding the code-signing key, as a hardware token or signing service would."""
    os.makedirs(os.path.join(folder, "tokens"))
    config = os.path.join(folder, "softhsm2.conf")
    write(config, "directories.tokendir = %s\nobjectstore.backend = file\nlog.level = ERROR\n"
          % os.path.join(folder, "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=config)
    pin = read(pin_file, "r").splitlines()[0]
    openssl("pkcs8", "-topk8", "-nocrypt", "-in", leaf + ".key", "-out", leaf + ".pk8")
    for command in (["--init-token", "--free", "--label", "tarv-test", "--pin", pin, "--so-pin", "5678"],
                    ["--import", leaf + ".pk8", "--token", "tarv-test", "--label", "codesign", "--id", "01",
                     "--pin", pin]):
        subprocess.run(["softhsm2-util"] + command, check=True, env=env, stdout=subprocess.DEVNULL)
    os.remove(leaf + ".pk8")
    return env


def verify(path, ca):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", path], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


@unittest.skipUnless(PE, "TARV_WINDOWS_LAUNCHER is not set (the windows preset's ctest sets it)")
class Authenticode(ScratchCase):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.ca, cls.leaf, cls.password = make_code_signing_ca(cls.scratch, "publisher")
        cls.other_ca, _, _ = make_code_signing_ca(cls.scratch, "stranger")
        cls.releases = os.path.join(cls.scratch, "releases")
        cls.overlay = os.path.join(cls.scratch, "tarv-overlay-poc.exe")
        cls.launcher = os.path.join(cls.scratch, "tarv-launcher.exe")
        shutil.copyfile(PE, cls.overlay)
        shutil.copyfile(PE, cls.launcher)
        common = ["--program-name", "Tarv Overlay", "--program-url", "https://overlay.korvex.invalid/",
                  "--authenticode-ca", cls.ca, "--password-file", cls.password]
        token_env = make_token(cls.scratch, cls.leaf, cls.password)
        cls.forms = {
            "1.0.0": (["--pkcs12", cls.leaf + ".p12"], None),
            "1.1.0": (["--cert", cls.leaf + ".pem", "--key", cls.leaf + "-encrypted.key"], None),
            "1.2.0": (["--cert", cls.leaf + ".pem", "--key", "pkcs11:token=tarv-test;object=codesign;type=private",
                       "--pkcs11-module", SOFTHSM_MODULE], token_env),
        }
        cls.done = {}
        for version, (args, env) in cls.forms.items():
            cls.done[version] = cls.release(cls.releases, version, cls.overlay, cls.launcher, *(args + common), env=env)

    def test_every_form_signs_both_programs(self):
        for version in self.forms:
            with self.subTest(version=version):
                self.assert_released(self.done[version])
                for name in ("tarv-overlay-poc.exe", "tarv-launcher.exe"):
                    signed = os.path.join(self.releases, version, name)
                    result = verify(signed, self.ca)
                    self.assertEqual(result.returncode, 0, result.stdout)
                    self.assertIn("Tarv Overlay", result.stdout)
                    self.assertIn("https://overlay.korvex.invalid/", result.stdout)
                    self.assertNotEqual(verify(signed, self.other_ca).returncode, 0, "a stranger's CA is trusted")

    def test_digests_and_patches_are_of_the_signed_executable(self):
        manifest = json.loads(read(os.path.join(self.releases, "stable.json")))
        signed = os.path.join(self.releases, "1.2.0", "tarv-overlay-poc.exe")
        self.assertEqual(manifest["sha256"], sha256(signed))
        self.assertNotEqual(manifest["sha256"], sha256(self.overlay))
        self.assertEqual(len(manifest["patches"]), 2)
        for patch, base_version in zip(manifest["patches"], ("1.1.0", "1.0.0")):
            base = os.path.join(self.releases, base_version, "tarv-overlay-poc.exe")
            self.assertEqual(patch["base_sha256"], sha256(base))
            patched = subprocess.run(["zstd", "-d", "-c", "--long=28", "--patch-from=" + base,
                                      os.path.join(self.releases, patch["url"])], check=True,
                                     stdout=subprocess.PIPE).stdout
            self.assertEqual(patched, read(signed))
        with zipfile.ZipFile(os.path.join(self.releases, "1.2.0", "tarv-overlay-1.2.0-windows-x86_64.zip")) as z:
            self.assertEqual(z.read("tarv-launcher.exe"), read(os.path.join(self.releases, "1.2.0", "tarv-launcher.exe")))

    def test_unsigned_input_and_wrong_password_are_caught(self):
        self.assertNotEqual(verify(self.overlay, self.ca).returncode, 0, "the unsigned input verifies")
        wrong = os.path.join(self.scratch, "wrong-password.txt")
        write(wrong, "not it\n")
        before = sorted(os.listdir(self.releases))
        done = self.release(self.releases, "1.3.0", self.overlay, self.launcher, "--pkcs12", self.leaf + ".p12",
                            "--password-file", wrong)
        self.assert_refused(done, "Authenticode signing of tarv-overlay-poc.exe: osslsigncode exited with")
        self.assertEqual(sorted(os.listdir(self.releases)), before)


WINE_RUN = os.environ.get("TARV_WINE_RUN", "")


def wine_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


@unittest.skipUnless(PE and WINE_RUN, "TARV_WINDOWS_LAUNCHER or TARV_WINE_RUN is not set (the windows preset's ctest sets them)")
class WindowsLauncher(ScratchCase):
    """The Windows launcher of this build, under Wine, installs a signed release the tool wrote."""

    def test_installs_from_the_manifest_file(self):
        ca, leaf, password = make_code_signing_ca(self.scratch, "publisher")
        releases, install = os.path.join(self.scratch, "releases"), os.path.join(self.scratch, "install")
        os.makedirs(install)
        self.assert_released(self.release(releases, "1.0.0", PE, PE, "--pkcs12", leaf + ".p12", "--password-file",
                                          password, "--authenticode-ca", ca))
        done = subprocess.run([WINE_RUN, "--prefix", os.environ["TARV_WINE_PREFIX"], PE,
                               "--manifest", wine_path(os.path.join(releases, "stable.json")),
                               "--install-dir", wine_path(install), "--no-launch"],
                              env=dict(os.environ, WINEDEBUG="-all"),
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
        self.assertEqual(done.returncode, 0, done.stdout)
        self.assertEqual(read(os.path.join(install, "tarv-overlay-poc.exe")),
                         read(os.path.join(releases, "1.0.0", "tarv-overlay-poc.exe")))
        self.assertEqual(read(os.path.join(install, "version.json"), "r"),
                         '{\n  "version": "1.0.0",\n  "sha256": "%s"\n}'
                         % sha256(os.path.join(releases, "1.0.0", "tarv-overlay-poc.exe")))
        # Wine sets LOCALAPPDATA from its own profile; this test runs alone, so the last line is its own.
        [log] = glob.glob(os.path.join(os.environ["TARV_WINE_PREFIX"], "drive_c", "users", "*", "AppData", "Local",
                                       "Korvex", "Overlay", "updater.log"))
        # A first install has nothing to patch: the compressed download is the cheapest route.
        self.assertRegex(read(log, "r").splitlines()[-1],
                         r" installed 1\.0\.0 \(compressed, \d+ bytes\); manifest not signature-checked$")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[1:], verbosity=2)
