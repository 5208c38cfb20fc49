#!/usr/bin/python3
"""Every file the build found and every program the tests start comes from a Debian package that
`make deps` installs: one of the Makefile's packages, something they pull in, or what a minimal
Debian system and the README's first step (make, git, sudo) already have.

Usage: check_deps.py SOURCE_DIR BUILD_DIR
Fails naming each file whose package nothing installs."""

import os
import re
import shutil
import subprocess
import sys

# The README's first step, on top of a minimal system.
FIRST_STEP = {"make", "git", "sudo", "apt"}

# Programs the tests, `make run`, `make bench` and `make package` start by name.
PROGRAMS = [
    "cmake", "ninja", "ctest", "cpack", "pkg-config",
    "python3", "openssl", "curl", "file", "gzip", "timeout", "setpriv",
    "xvfb-run", "Xvfb", "xauth",
    "dbus-daemon", "dbus-run-session", "dbus-send", "gnome-keyring-daemon",
    "desktop-file-validate", "appstreamcli", "lintian", "dpkg-deb", "dpkg-shlibdeps",
    "help2man", "man",
]
# Python modules the tests import from Debian's interpreter.
PYTHON_MODULES = ["aiosmtpd", "pyatspi"]
# Extra programs and modules a folder's tests need, named by that folder when it is present.
OPTIONAL_PROGRAMS = {
    "dovecot": "imap",
    "clang": "imap",
}

# Cache entries that name no input of the build: a developer's own compiler launcher, where to
# install; and the parts of OpenGL that Qt's module looks for and the program never links (found
# only when some other package brought them).
IGNORED_ENTRIES = re.compile(r"^(CMAKE_(C|CXX)_COMPILER_LAUNCHER|CMAKE_INSTALL_PREFIX"
                             r"|OPENGL_(egl|glu|gles2|gles3)_LIBRARY|OPENGL_(EGL|GLU|GLES2|GLES3)_INCLUDE_DIR)$")


def run(*args):
    return subprocess.run(args, capture_output=True, text=True, check=False)


def makefile_packages(source):
    out = run("make", "-s", "--no-print-directory", "-C", source, "packages")
    if out.returncode != 0:
        sys.exit("check_deps: `make packages` failed:\n" + out.stderr)
    return set(out.stdout.split())


def installed_packages():
    """name -> (depends text, provides text, essential)"""
    fmt = "${Package}\t${Status}\t${Essential}\t${Pre-Depends}\t${Depends}\t${Provides}\n"
    out = run("dpkg-query", "-W", "-f=" + fmt)
    packages = {}
    for line in out.stdout.splitlines():
        name, status, essential, predepends, depends, provides = line.split("\t")
        if not status.endswith(" installed"):
            continue
        packages[name] = (predepends + "," + depends, provides, essential == "yes")
    return packages


def bare(name):
    return name.strip().split(":")[0].split(" ")[0].split("(")[0].strip()


def closure(roots, packages):
    """The packages that installing roots brings, following Depends and Pre-Depends; of several
    alternatives the first one installed here counts, and a virtual name means its providers."""
    providers = {}
    for name, (_, provides, _) in packages.items():
        for virtual in provides.split(","):
            if virtual.strip():
                providers.setdefault(bare(virtual), []).append(name)
    seen = set()
    todo = [r for r in roots if r in packages]
    while todo:
        name = todo.pop()
        if name in seen:
            continue
        seen.add(name)
        for clause in packages[name][0].split(","):
            if not clause.strip():
                continue
            for alternative in clause.split("|"):
                dep = bare(alternative)
                if dep in packages:
                    todo.append(dep)
                    break
                if dep in providers:
                    todo.extend(providers[dep])
                    break
    return seen


def variants(path):
    """path, the link's target and their merged-/usr twins: dpkg knows a file by one of them."""
    candidates = [path]
    real = os.path.realpath(path)
    if real != path:
        candidates.append(real)
    for p in list(candidates):
        for a, b in (("/usr/lib/", "/lib/"), ("/usr/bin/", "/bin/"), ("/usr/sbin/", "/sbin/")):
            if p.startswith(a):
                candidates.append(b + p[len(a):])
            elif p.startswith(b):
                candidates.append(a + p[len(b):])
    return candidates


def owners_of(paths):
    """path -> the packages that hold it, in one look-up of dpkg's database."""
    wanted = {v: p for p in paths for v in variants(p)}
    held = {}
    out = run("dpkg-query", "-S", *wanted.keys()) if wanted else None
    for line in out.stdout.splitlines() if out else []:
        if line.startswith("diversion by"):
            continue
        names, _, owned = line.rpartition(": ")
        if owned.strip() in wanted:
            held.setdefault(wanted[owned.strip()], set()).update(bare(n) for n in names.split(","))
    return held


def cache_entries(build):
    entries = {}
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8", errors="replace") as cache:
        for line in cache:
            m = re.match(r"^([A-Za-z0-9_.+-]+):(FILEPATH|PATH|INTERNAL|STRING)=(.*)$", line.rstrip("\n"))
            if m:
                entries[m.group(1)] = (m.group(2), m.group(3))
    return entries


def files_to_check(source, build):
    """(what, path) pairs: the build's found files and folders, pkg-config modules and programs."""
    entries = cache_entries(build)
    checks = []
    for key, (kind, value) in sorted(entries.items()):
        if kind not in ("FILEPATH", "PATH") or IGNORED_ENTRIES.match(key):
            continue
        for item in value.split(";"):
            if item.startswith("/") and os.path.exists(item) and not item.startswith((source, build)):
                checks.append((key, item))
    pkg_config = shutil.which("pkg-config")
    for key, (kind, value) in sorted(entries.items()):
        if kind == "INTERNAL" and key.startswith("__pkg_config_arguments_"):
            modules = [v for v in value.split(";") if v and v.upper() != v and not v.startswith("-")]
            for module in modules:
                if pkg_config is None:
                    checks.append(("pkg-config module " + module, "pkg-config"))
                    continue
                out = run(pkg_config, "--path", module)
                checks.append(("pkg-config module " + module, out.stdout.strip() or module))
    for program in PROGRAMS + [p for p, folder in OPTIONAL_PROGRAMS.items()
                               if os.path.isdir(os.path.join(source, folder))]:
        # The system's own, as the tests start them: a developer's own tools earlier on the PATH
        # do not count.
        found = shutil.which(program, path="/usr/bin:/bin:/usr/sbin:/sbin")
        checks.append(("program " + program, found or program))
    # The fuzz targets link clang's fuzzer and AddressSanitizer runtimes when the tests run.
    clang = shutil.which("clang", path="/usr/bin:/bin")
    if clang and os.path.isdir(os.path.join(source, "imap")):
        for runtime in ("libclang_rt.fuzzer-x86_64.a", "libclang_rt.asan-x86_64.a"):
            out = run(clang, "--print-file-name=" + runtime)
            found = out.stdout.strip()
            checks.append(("clang runtime " + runtime, found if os.path.isabs(found) and os.path.exists(found)
                           else runtime))
    for module in PYTHON_MODULES:
        out = run("/usr/bin/python3", "-c", f"import {module}; print({module}.__file__)")
        checks.append(("python module " + module, out.stdout.strip() or module))
    return checks


def main():
    source, build = (os.path.realpath(a) for a in sys.argv[1:3])
    listed = makefile_packages(source)
    packages = installed_packages()
    unknown = sorted(p for p in listed if p not in packages)
    base = {name for name, (_, _, essential) in packages.items() if essential}
    have = closure(listed | FIRST_STEP | base, packages)
    problems = [f"listed in the Makefile but not installed here: {p}" for p in unknown]
    checks = files_to_check(source, build)
    held = owners_of([path for _, path in checks if path.startswith("/")])
    for what, path in checks:
        if not path.startswith("/"):
            problems.append(f"{what}: not found on this machine")
            continue
        holders = held.get(path, set())
        if not holders:
            problems.append(f"{what}: {path} belongs to no Debian package")
        elif not holders & have:
            problems.append(f"{what}: {path} comes from {', '.join(sorted(holders))}, "
                            "which `make deps` does not install")
    for p in problems:
        print("MISSING INSTALL STEP: " + p)
    print(f"check_deps: {len(checks)} files checked against {len(listed)} listed packages "
          f"({len(have)} with what they pull in)")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
