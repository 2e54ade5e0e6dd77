#!/usr/bin/env python3
"""Checks a built orvu .deb against what the desktop needs and what apt will pull in.

    check_deb.py <source dir> <orvu .deb> <folder it was unpacked into with dpkg-deb -x>

- the package holds exactly the program, its style sheet and default agents, the desktop
  entry, the icons, the metainfo, the manual page and the Debian documents;
- every library the program names as NEEDED, and libcurl.so.4 that it loads at run time,
  belongs (dpkg -S on this machine) to a package that the Depends line names or that those
  pull in through their own dependencies;
- libcurl4 is named in Depends and xdotool in Recommends.
"""
import re
import subprocess
import sys
from pathlib import Path

RUNTIME_LIBRARIES = ["libcurl.so.4"]  # dlopen()ed, so no tool finds them


def run(*command):
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout


def expected_files(source):
    agents = sorted(p.name for p in (source / "data/agents").iterdir()
                    if p.suffix in (".json", ".png"))
    return sorted([
        "usr/bin/orvu",
        "usr/share/applications/io.github.orvu.Orvu.desktop",
        "usr/share/doc/orvu/changelog.gz",
        "usr/share/doc/orvu/copyright",
        "usr/share/icons/hicolor/256x256/apps/orvu.png",
        "usr/share/icons/hicolor/scalable/apps/orvu.svg",
        "usr/share/man/man1/orvu.1.gz",
        "usr/share/metainfo/io.github.orvu.Orvu.metainfo.xml",
        "usr/share/orvu/ui/ui.css",
    ] + ["usr/share/orvu/default_agents/" + name for name in agents])


def check_files(source, root):
    found = sorted(str(p.relative_to(root)) for p in root.rglob("*") if not p.is_dir())
    expected = expected_files(source)
    failures = [f"missing {name}" for name in expected if name not in found]
    failures += [f"unexpected {name}" for name in found if name not in expected]
    if not failures and (root / "usr/share/doc/orvu/copyright").read_bytes() != \
            (source / "debian/copyright").read_bytes():
        failures.append("usr/share/doc/orvu/copyright is not debian/copyright")
    return failures


def relations(field):
    """The relations of a Depends-style field, each a list of alternative package names."""
    return [[re.match(r"\s*([^\s:(]+)", alternative).group(1)
             for alternative in relation.split("|")]
            for relation in field.split(",") if relation.strip()]


def installed_packages():
    """name -> (the names it Provides, its Depends and Pre-Depends relations)."""
    table = {}
    listing = run("dpkg-query", "-W", "-f",
                  "${db:Status-Abbrev}\t${Package}\t${Provides}\t${Depends}, ${Pre-Depends}\n")
    for line in listing.splitlines():
        status, name, provides, depends = line.split("\t")
        if status.startswith("ii"):
            table[name] = ([p[0] for p in relations(provides)], relations(depends))
    return table


def pulled_in(depends_field, installed):
    """The installed packages that the Depends field names or brings in for certain: a
    relation with alternatives guarantees none of them, so only single names are followed; a
    virtual name brings in the installed packages that provide it."""
    providers = {}
    for name, (provides, _) in installed.items():
        for virtual in provides:
            providers.setdefault(virtual, []).append(name)
    found, queue = set(), [r[0] for r in relations(depends_field) if len(r) == 1]
    while queue:
        name = queue.pop()
        for package in ([name] if name in installed else []) + providers.get(name, []):
            if package not in found:
                found.add(package)
                queue += [r[0] for r in installed[package][1] if len(r) == 1]
    return found


def owners(soname):
    multiarch = run("dpkg-architecture", "-qDEB_HOST_MULTIARCH").strip()
    result = subprocess.run(["dpkg", "-S", f"*/{multiarch}/{soname}"],
                            capture_output=True, text=True)
    return sorted({line.split(":")[0] for line in result.stdout.splitlines()})


def check_libraries(deb, root):
    dynamic = run("readelf", "-d", str(root / "usr/bin/orvu"))
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)
    if not needed:
        return ["usr/bin/orvu names no NEEDED library"]
    depends = run("dpkg-deb", "-f", str(deb), "Depends").strip()
    closure = pulled_in(depends, installed_packages())
    failures = []
    for soname in needed + RUNTIME_LIBRARIES:
        packages = owners(soname)
        if not packages:
            failures.append(f"{soname}: no installed package holds it")
        elif not closure.intersection(packages):
            failures.append(f"{soname} is in {', '.join(packages)}, which Depends "
                            f"({depends}) does not pull in")
        else:
            print(f"  {soname}: {', '.join(sorted(closure.intersection(packages)))}")
    return failures


def check_fields(deb):
    depends = [r[0] for r in relations(run("dpkg-deb", "-f", str(deb), "Depends")) if len(r) == 1]
    recommends = run("dpkg-deb", "-f", str(deb), "Recommends").split()
    failures = [] if "libcurl4" in depends else ["Depends does not name libcurl4"]
    return failures + ([] if recommends == ["xdotool"] else
                       [f"Recommends is {recommends}, not xdotool"])


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, deb, root = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3])
    failures = check_files(source, root) + check_fields(deb) + check_libraries(deb, root)
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print("package files, Depends and Recommends are as the program needs")


if __name__ == "__main__":
    main()
