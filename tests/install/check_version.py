#!/usr/bin/env python3
"""Checks that the version written in debian/changelog is the one everything else shows.

    check_version.py <source dir> <project version that CMake configured>

The newest changelog entry must carry the project version, and the AppStream release list must
hold the changelog's entries: the same versions, newest first, each dated on its entry's day.
"""
import email.utils
import re
import sys
import xml.etree.ElementTree as ElementTree
from pathlib import Path

HEADER = re.compile(r"^orvu \(([^)]*)\) [^;]+; urgency=\w+$")
TRAILER = re.compile(r"^ -- .+ <[^>]+>  (.+)$")


def changelog_releases(path):
    """(version, ISO date) of each entry, newest first."""
    releases, version = [], None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        if header := HEADER.match(line):
            if version is not None:
                sys.exit(f"{path}:{number}: entry {version} has no trailer line")
            version = header.group(1)
        elif trailer := TRAILER.match(line):
            if version is None:
                sys.exit(f"{path}:{number}: trailer line outside an entry")
            day = email.utils.parsedate_to_datetime(trailer.group(1)).date()
            releases.append((version, day.isoformat()))
            version = None
        elif line and not line.startswith("  "):
            sys.exit(f"{path}:{number}: not a changelog line: {line!r}")
    if version is not None:
        sys.exit(f"{path}: entry {version} has no trailer line")
    if not releases:
        sys.exit(f"{path}: no entries")
    return releases


def metainfo_releases(path):
    releases = ElementTree.parse(path).getroot().find("releases")
    if releases is None:
        sys.exit(f"{path}: no <releases>")
    return [(r.get("version"), r.get("date")) for r in releases.findall("release")]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    source, project_version = Path(sys.argv[1]), sys.argv[2]
    changelog = changelog_releases(source / "debian/changelog")
    newest = changelog[0][0]
    failures = []
    if not re.fullmatch(r"\d+\.\d+\.\d+", newest):
        failures.append(f"the newest changelog version {newest} is not X.Y.Z")
    if newest != project_version:
        failures.append(f"CMake's project version is {project_version}, the changelog's {newest}")
    metainfo = metainfo_releases(source / "data/io.github.orvu.Orvu.metainfo.xml")
    if metainfo != changelog:
        failures.append(f"the metainfo releases {metainfo} are not the changelog's {changelog}")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        sys.exit(1)
    print(f"version {newest} agrees in debian/changelog, CMake and the metainfo")


if __name__ == "__main__":
    main()
