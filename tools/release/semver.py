"""Semantic Versioning 2.0.0 values as the launcher reads and orders them.

The release tool must refuse exactly the versions that launchers in the field
would take as "not newer", so parsing, messages and precedence follow the
launcher's own rules, build metadata included as the last tie-break.
"""

import functools

U64_MAX = 2**64 - 1
PARTS = ("major version number", "minor version number", "patch version number")
PRE, BUILD = "pre-release identifier", "build metadata"


class VersionError(ValueError):
    pass


def _is_digit(c):
    return "0" <= c <= "9"


def _is_identifier_char(c):
    return _is_digit(c) or "a" <= c <= "z" or "A" <= c <= "Z" or c == "-"


def _quoted(rest):
    c = rest[0]
    escapes = {"\0": "'\\0'", "\t": "'\\t'", "\n": "'\\n'", "\r": "'\\r'", "'": "'\\''", "\\": "'\\\\'"}
    if c in escapes:
        return escapes[c]
    if ord(c) < 0x20 or ord(c) == 0x7F:
        return "'\\u{%x}'" % ord(c)
    return "'%s'" % c


class Version:
    def __init__(self, major, minor, patch, pre_release=(), build=()):
        self.major, self.minor, self.patch = major, minor, patch
        self.pre_release, self.build = tuple(pre_release), tuple(build)

    def __str__(self):
        text = "%d.%d.%d" % (self.major, self.minor, self.patch)
        if self.pre_release:
            text += "-" + ".".join(self.pre_release)
        if self.build:
            text += "+" + ".".join(self.build)
        return text

    def __repr__(self):
        return "Version(%s)" % self


def strip_version_prefix(text):
    return text.lstrip("v")


def parse_version(text):
    """A complete version and nothing else; VersionError with the launcher's message."""
    rest = text
    if not rest:
        raise VersionError("empty string, expected a semver version")

    def number(part):
        nonlocal rest
        if not rest:
            raise VersionError("unexpected end of input while parsing %s" % part)
        if not _is_digit(rest[0]):
            raise VersionError("unexpected character %s while parsing %s" % (_quoted(rest), part))
        if rest[0] == "0" and len(rest) > 1 and _is_digit(rest[1]):
            raise VersionError("invalid leading zero in %s" % part)
        n = 0
        while n < len(rest) and _is_digit(rest[n]):
            n += 1
        value = int(rest[:n])
        if value > U64_MAX:
            raise VersionError("value of %s exceeds u64::MAX" % part)
        rest = rest[n:]
        return value

    def dot(after):
        nonlocal rest
        if not rest:
            raise VersionError("unexpected end of input while parsing %s" % after)
        if rest[0] != ".":
            raise VersionError("unexpected character %s after %s" % (_quoted(rest), after))
        rest = rest[1:]

    def identifiers(part):
        nonlocal rest
        out = []
        while True:
            n = 0
            while n < len(rest) and _is_identifier_char(rest[n]):
                n += 1
            ident = rest[:n]
            if not ident:
                if not rest or rest[0] in ".+":
                    raise VersionError("empty identifier segment in %s" % part)
                raise VersionError("unexpected character in %s" % part)
            if part == PRE and len(ident) > 1 and ident[0] == "0" and ident.isdigit():
                raise VersionError("invalid leading zero in %s" % part)
            out.append(ident)
            rest = rest[n:]
            if not rest or rest[0] != ".":
                return out
            rest = rest[1:]

    major = number(PARTS[0])
    dot(PARTS[0])
    minor = number(PARTS[1])
    dot(PARTS[1])
    patch = number(PARTS[2])
    last, pre, build = PARTS[2], [], []
    if rest.startswith("-"):
        rest = rest[1:]
        pre = identifiers(PRE)
        last = PRE
    if rest.startswith("+"):
        rest = rest[1:]
        build = identifiers(BUILD)
        last = BUILD
    if rest:
        if last == PARTS[2]:
            raise VersionError("unexpected character %s after %s" % (_quoted(rest), last))
        raise VersionError("unexpected character in %s" % last)
    return Version(major, minor, patch, pre, build)


def _cmp(a, b):
    return (a > b) - (a < b)


def _is_numeric(ident):
    return ident.isascii() and ident.isdigit()


def _compare_identifiers(a, b, count_leading_zeros):
    # Numeric identifiers rank below the others and compare by value; in build
    # metadata, equal values with more leading zeros rank higher.
    for x, y in zip(a, b):
        xn, yn = _is_numeric(x), _is_numeric(y)
        if xn and yn:
            c = _cmp(int(x), int(y))
            if c == 0 and count_leading_zeros:
                c = _cmp(len(x), len(y))
        elif xn != yn:
            c = -1 if xn else 1
        else:
            c = _cmp(x.encode(), y.encode())
        if c:
            return c
    return _cmp(len(a), len(b))


def compare_versions(a, b):
    """-1, 0 or 1: precedence, then build metadata as the last tie-break."""
    for x, y in ((a.major, b.major), (a.minor, b.minor), (a.patch, b.patch)):
        if x != y:
            return _cmp(x, y)
    if not a.pre_release or not b.pre_release:
        c = _cmp(len(b.pre_release), len(a.pre_release))  # none ranks above any
    else:
        c = _compare_identifiers(a.pre_release, b.pre_release, False)
    if c:
        return c
    return _compare_identifiers(a.build, b.build, True)


version_key = functools.cmp_to_key(compare_versions)
