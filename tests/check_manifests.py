"""Holds the winget and Scoop manifests the build made to the formats, as far
as a machine without network can: each file parses (YAML, JSON), has the
fields its schema requires with values of the right shape, names this
version, and gives the SHA-256 of the very zip and installer, whose URLs
end in their names; the Scoop manifest's program is in the zip, where its
extract_dir says.

    check_manifests.py MANIFESTS VERSION ZIP INSTALLER
"""
import hashlib
import json
import re
import sys
import zipfile

import yaml

failures = []


def require(condition, what):
    if not condition:
        failures.append(what)


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def main(folder, version, zip_path, installer_path):
    identifier = "TracestampAuthors.tracestamp"
    # winget's schema 1.6.0: the identifier's and the version's patterns.
    identifier_pattern = r'^[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}(\.[^\.\s\\/:\*\?"<>\|\x01-\x1f]{1,32}){1,7}$'
    version_pattern = r'^[^\\/:\*\?"<>\|\x01-\x1f]+$'
    winget = f"{folder}/winget/{version}"
    files = {
        "version": f"{winget}/{identifier}.yaml",
        "installer": f"{winget}/{identifier}.installer.yaml",
        "defaultLocale": f"{winget}/{identifier}.locale.en-US.yaml",
    }
    for kind, path in files.items():
        with open(path, encoding="utf-8") as f:
            text = f.read()
        require(text.startswith("# yaml-language-server: $schema=https://aka.ms/winget-manifest."),
                f"{path}: no schema line")
        manifest = yaml.safe_load(text)
        require(isinstance(manifest, dict), f"{path}: no mapping")
        require(manifest.get("ManifestType") == kind, f"{path}: ManifestType")
        require(manifest.get("ManifestVersion") == "1.6.0", f"{path}: ManifestVersion")
        require(manifest.get("PackageIdentifier") == identifier and
                re.match(identifier_pattern, identifier), f"{path}: PackageIdentifier")
        require(str(manifest.get("PackageVersion")) == version and
                re.match(version_pattern, version), f"{path}: PackageVersion")
        if kind == "version":
            require(manifest.get("DefaultLocale") == "en-US", f"{path}: DefaultLocale")
        elif kind == "installer":
            require(manifest.get("InstallerType") in ("msix", "msi", "appx", "exe", "zip", "inno",
                                                      "nullsoft", "wix", "burn", "pwa", "portable"),
                    f"{path}: InstallerType")
            require(manifest.get("Scope") in (None, "user", "machine"), f"{path}: Scope")
            installers = manifest.get("Installers")
            require(isinstance(installers, list) and len(installers) == 1, f"{path}: Installers")
            for installer in installers or []:
                require(installer.get("Architecture") in ("x86", "x64", "arm", "arm64", "neutral"),
                        f"{path}: Architecture")
                url = installer.get("InstallerUrl", "")
                require(re.match(r"^https://[^\s/]+/\S+$", url) and
                        url.endswith("/" + installer_path.rsplit("/", 1)[-1]), f"{path}: InstallerUrl")
                require(installer.get("InstallerSha256") == sha256(installer_path).upper(),
                        f"{path}: InstallerSha256 is not the installer's")
        else:
            for field in ("Publisher", "PackageName", "License", "ShortDescription"):
                value = manifest.get(field)
                require(isinstance(value, str) and 2 <= len(value) <= 256, f"{path}: {field}")
            require(re.match(r"^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$",
                             manifest.get("PackageLocale", "")), f"{path}: PackageLocale")

    path = f"{folder}/scoop/tracestamp.json"
    with open(path, encoding="utf-8") as f:
        scoop = json.load(f)
    for field in ("version", "description", "homepage", "license", "architecture", "bin"):
        require(field in scoop, f"{path}: no {field}")
    require(scoop.get("version") == version, f"{path}: version")
    build = scoop.get("architecture", {}).get("64bit", {})
    zip_name = zip_path.rsplit("/", 1)[-1]
    require(re.match(r"^https://[^\s/]+/\S+$", build.get("url", "")) and
            build.get("url", "").endswith("/" + zip_name), f"{path}: url")
    require(build.get("hash") == sha256(zip_path), f"{path}: hash is not the zip's")
    with zipfile.ZipFile(zip_path) as archive:
        names = archive.namelist()
    require(f"{build.get('extract_dir')}/{scoop.get('bin')}" in names,
            f"{path}: {scoop.get('bin')} is not in the zip under {build.get('extract_dir')}")
    autoupdate = json.dumps(scoop.get("autoupdate", {}))
    require("$version" in autoupdate, f"{path}: autoupdate names no $version")

    for failure in failures:
        print("FAILED:", failure)
    print("1 passed, 0 failed" if not failures else "0 passed, 1 failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
