"""Shared by the release tool's tests: running the tool, fake executables, keys, folder snapshots."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE_DIR = os.environ.get("TARV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
TOOL = os.path.join(SOURCE_DIR, "tools", "release", "tarv-release")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "release"))

MAGIC = {"windows-x86_64": b"MZ", "linux-x86_64": b"\x7fELF"}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def read(path, mode="rb"):
    with open(path, mode) as f:
        return f.read()


def write(path, data):
    with open(path, "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def fake_executable(path, platform, body):
    """A stand-in executable: the platform's magic, then `body`."""
    write(path, MAGIC[platform] + body)
    return path


def overlay_body(seed, size=96 * 1024, changed=0):
    """Reproducible bytes that compress a little; `changed` alters a small region, as a new build would."""
    data = bytearray(hashlib.shake_256(seed.encode()).digest(size))
    for i in range(0, size, 7):
        data[i] = 0  # some redundancy, as executables have
    if changed:
        data[size // 2:size // 2 + 64] = hashlib.shake_256(b"change%d" % changed).digest(64)
    return bytes(data)


def snapshot(folder):
    """Every path under `folder` with its bytes (None for folders), for an unchanged-or-not check."""
    result = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            result[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            path = os.path.join(root, f)
            result[os.path.relpath(path, folder)] = read(path)
    return result


def dev_secret_key_text():
    """The development release key of the stand-in host, as a minisign key file."""
    header = read(os.path.join(SOURCE_DIR, "tools", "devservice", "dev_release_key.hpp"), "r")
    literal = re.search(r"DEV_RELEASE_SECRET_KEY =\s*((?:\"[^\"]*\"\s*)+);", header).group(1)
    return "".join(re.findall(r"\"([^\"]*)\"", literal)).replace("\\n", "\n")


def dev_public_key():
    header = read(os.path.join(SOURCE_DIR, "tools", "devservice", "dev_release_key.hpp"), "r")
    return re.search(r"DEV_RELEASE_PUBLIC_KEY = \"(RW[^\"]+)\"", header).group(1)


class ScratchCase(unittest.TestCase):
    """A scratch folder and an unencrypted minisign key pair per test class."""

    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="tarv-release-test-")
        cls.secret_key = os.path.join(cls.scratch, "release.key")
        cls.public_key = os.path.join(cls.scratch, "release.pub")
        subprocess.run(["minisign", "-G", "-W", "-p", cls.public_key, "-s", cls.secret_key],
                       check=True, stdout=subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, ignore_errors=True)

    @classmethod
    def release(cls, releases, version, overlay, launcher, *extra, platform="windows-x86_64", secret_key=None,
                public_key=None, env=None):
        command = [sys.executable, TOOL, "--version", version, "--overlay", overlay, "--launcher", launcher,
                   "--releases", releases, "--secret-key", secret_key or cls.secret_key,
                   "--public-key", public_key or cls.public_key, "--platform", platform] + list(extra)
        return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)

    def assert_released(self, done):
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")

    def assert_refused(self, done, text):
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn(text, done.stderr)
        self.assertEqual(len(done.stderr.strip().splitlines()), 1, done.stderr)
        self.assertTrue(done.stderr.rstrip().endswith("nothing published"), done.stderr)
