#!/usr/bin/env python3
"""Checks the release's winget and Scoop manifests in DIST against the
published schemas in packaging/schemas/, and that each names the Windows zip
in DIST by its file name and its SHA-256 and carries the release's version.
A manifest with a field the schema forbids must fail the same check, so that
a validator that passes everything is caught too.

Usage: check-manifests.py DIST VERSION ZIP_NAME
Needs python3-yaml and python3-jsonschema (scripts/check-dist.sh installs them).
"""
import copy
import hashlib
import json
import os
import sys

import jsonschema
import yaml

HERE = os.path.dirname(os.path.abspath(__file__))
WINGET_SCHEMAS = {
    "version": "manifest.version.1.6.0.json",
    "installer": "manifest.installer.1.6.0.json",
    "defaultLocale": "manifest.defaultLocale.1.6.0.json",
}


def schema(*parts):
    with open(os.path.join(HERE, "schemas", *parts), encoding="utf-8") as data:
        return json.load(data)


def validator_class(against):
    # winget's installer schema names its draft as ".../draft/2020-12/schema#",
    # a spelling that the library does not look up; the draft is plain.
    named = against.get("$schema", "")
    if "2020-12" in named:
        return jsonschema.Draft202012Validator
    if "draft-07" in named:
        return jsonschema.Draft7Validator
    raise SystemExit("schema of unknown draft: %r" % named)


def errors(document, against):
    cls = validator_class(against)
    cls.check_schema(against)
    validator = cls(against, format_checker=jsonschema.FormatChecker())
    return ["%s: %s" % ("/".join(str(p) for p in e.absolute_path) or "(top)", e.message)
            for e in validator.iter_errors(document)]


def main(argv):
    if len(argv) != 4:
        sys.exit(__doc__)
    dist, version, zip_name = argv[1:]
    with open(os.path.join(dist, zip_name), "rb") as data:
        sha256 = hashlib.sha256(data.read()).hexdigest()
    failures = []

    def check(name, document, against, broken):
        found = errors(document, against)
        failures.extend("%s: %s" % (name, e) for e in found)
        if not errors(broken, against):
            failures.append("%s: a broken copy passed the schema too" % name)
        if not found:
            print("manifest: %s matches its schema" % name)

    winget = os.path.join(dist, "winget")
    seen = set()
    for name in sorted(os.listdir(winget)):
        with open(os.path.join(winget, name), encoding="utf-8") as data:
            document = yaml.safe_load(data)
        kind = document.get("ManifestType")
        if kind not in WINGET_SCHEMAS:
            failures.append("winget/%s: ManifestType %r" % (name, kind))
            continue
        seen.add(kind)
        broken = copy.deepcopy(document)
        broken["PackageVersion"] = 1.06  # a number: what an unquoted version would read as
        check("winget/" + name, document, schema("winget", WINGET_SCHEMAS[kind]), broken)
        if document.get("PackageVersion") != version:
            failures.append("winget/%s: PackageVersion %r, not %s" % (name, document.get("PackageVersion"), version))
        if kind == "installer":
            for installer in document.get("Installers", []):
                if installer.get("InstallerSha256", "").lower() != sha256:
                    failures.append("winget/%s: InstallerSha256 is not the zip's" % name)
                if not installer.get("InstallerUrl", "").endswith("/" + zip_name):
                    failures.append("winget/%s: InstallerUrl does not name %s" % (name, zip_name))
    if seen != set(WINGET_SCHEMAS):
        failures.append("winget/: manifests %s, want %s" % (sorted(seen), sorted(WINGET_SCHEMAS)))

    with open(os.path.join(dist, "scoop", "qdxtop.json"), encoding="utf-8") as data:
        document = json.load(data)
    broken = dict(document, installer_type="zip")  # a field Scoop's schema does not have
    check("scoop/qdxtop.json", document, schema("scoop", "schema.json"), broken)
    if document.get("version") != version:
        failures.append("scoop/qdxtop.json: version %r, not %s" % (document.get("version"), version))
    x64 = document.get("architecture", {}).get("64bit", {})
    if x64.get("hash") != sha256:
        failures.append("scoop/qdxtop.json: hash is not the zip's")
    if not x64.get("url", "").endswith("/" + zip_name):
        failures.append("scoop/qdxtop.json: url does not name %s" % zip_name)

    for failure in failures:
        print("manifest check FAILED: " + failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
