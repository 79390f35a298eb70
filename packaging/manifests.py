#!/usr/bin/env python3
"""Writes the release's winget manifests (a portable program in a zip) and its
Scoop manifest for the Windows zip, each with the zip's SHA-256.

Usage: manifests.py VERSION ZIP DOWNLOAD_URL HOMEPAGE DATE OUTPUT_DIR

DOWNLOAD_URL is the address of the folder where the release's files are
published; the zip's address is DOWNLOAD_URL/<zip's name>. DATE is the
release's date (YYYY-MM-DD). The text is written here, not by a YAML library,
so that the same release always gives the same bytes.
"""
import hashlib
import json
import os
import sys

IDENTIFIER = "QDXTOP.QDXTOP"
MANIFEST_VERSION = "1.6.0"
PUBLISHER = "the QDXTOP developers"
SHORT = "Download counts and the Top N downloads display file for bulletin-board systems"
DESCRIPTION = ("QDXTOP counts the downloads that QDX recorded in QDX.STA into the board's "
               "statistics data file and writes the board's ranked Top N downloads display file, "
               "with progress on the console and in a stamped activity log. It is run from the "
               "board's nightly event. The zip holds an example board with its NIGHTLY.BAT.")


def quoted(text):
    # A YAML double-quoted scalar: JSON's string form is one.
    return json.dumps(text, ensure_ascii=False)


def write(path, text):
    with open(path, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)


def main(argv):
    if len(argv) != 7:
        sys.exit(__doc__)
    version, zip_path, download_url, homepage, date, out_dir = argv[1:]
    with open(zip_path, "rb") as data:
        sha256 = hashlib.sha256(data.read()).hexdigest()
    url = download_url.rstrip("/") + "/" + os.path.basename(zip_path)
    year = date[:4]

    winget = os.path.join(out_dir, "winget")
    os.makedirs(winget, exist_ok=True)
    head = ("# Created by scripts/release.sh for QDXTOP %s.\n"
            "# yaml-language-server: $schema=https://aka.ms/winget-manifest.%%s.%s.schema.json\n"
            % (version, MANIFEST_VERSION))
    ids = "PackageIdentifier: %s\nPackageVersion: %s\n" % (IDENTIFIER, quoted(version))
    write(os.path.join(winget, IDENTIFIER + ".yaml"),
          head % "version" + "\n" + ids +
          "DefaultLocale: en-US\n"
          "ManifestType: version\n"
          "ManifestVersion: %s\n" % MANIFEST_VERSION)
    write(os.path.join(winget, IDENTIFIER + ".installer.yaml"),
          head % "installer" + "\n" + ids +
          "InstallerType: zip\n"
          "NestedInstallerType: portable\n"
          "NestedInstallerFiles:\n"
          "  - RelativeFilePath: qdxtop.exe\n"
          "    PortableCommandAlias: qdxtop\n"
          "ReleaseDate: %s\n"
          "Installers:\n"
          "  - Architecture: x64\n"
          "    InstallerUrl: %s\n"
          "    InstallerSha256: %s\n"
          "ManifestType: installer\n"
          "ManifestVersion: %s\n" % (quoted(date), quoted(url), sha256.upper(), MANIFEST_VERSION))
    write(os.path.join(winget, IDENTIFIER + ".locale.en-US.yaml"),
          head % "defaultLocale" + "\n" + ids +
          "PackageLocale: en-US\n"
          "Publisher: %s\n"
          "PackageName: QDXTOP\n"
          "PackageUrl: %s\n"
          "License: MIT\n"
          "Copyright: %s\n"
          "ShortDescription: %s\n"
          "Description: %s\n"
          "Moniker: qdxtop\n"
          "Tags:\n"
          "  - bbs\n"
          "  - bulletin-board\n"
          "  - downloads\n"
          "  - statistics\n"
          "ManifestType: defaultLocale\n"
          "ManifestVersion: %s\n"
          % (quoted(PUBLISHER), quoted(homepage), quoted("Copyright (c) %s %s" % (year, PUBLISHER)),
             quoted(SHORT), quoted(DESCRIPTION), MANIFEST_VERSION))

    scoop = os.path.join(out_dir, "scoop")
    os.makedirs(scoop, exist_ok=True)
    manifest = {
        "version": version,
        "description": SHORT,
        "homepage": homepage,
        "license": "MIT",
        "architecture": {"64bit": {"url": url, "hash": sha256}},
        "bin": "qdxtop.exe",
        "notes": [
            "The example board and its NIGHTLY.BAT are in $dir\\example.",
            "Run QDXTOP in the board's directory; see README.md and qdxtop.txt in $dir.",
        ],
    }
    write(os.path.join(scoop, "qdxtop.json"), json.dumps(manifest, indent=4, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main(sys.argv)
