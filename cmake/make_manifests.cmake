# Writes the manifests by which Windows users install the tool with winget
# and Scoop, from the version and the SHA-256 of the very zip and installer
# a release publishes:
#   cmake -DVERSION=1.1.0 -DZIP=path.zip -DINSTALLER=path.exe
#         -DRELEASES=https://example.org/tracestamp/releases -DOUT=folder
#         -P cmake/make_manifests.cmake
# RELEASES is where the release puts the files, each under v<VERSION>/.
# The winget manifest is the three files a submission to winget-pkgs holds
# (manifests/t/TracestampAuthors/tracestamp/<VERSION>/); the Scoop one, a
# bucket's tracestamp.json.
foreach(variable VERSION ZIP INSTALLER RELEASES OUT)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "make_manifests.cmake needs -D${variable}=...")
  endif()
endforeach()
file(SHA256 ${ZIP} zip_hash)
file(SHA256 ${INSTALLER} installer_hash)
string(TOUPPER ${installer_hash} installer_hash)
get_filename_component(zip_name ${ZIP} NAME)
get_filename_component(installer_name ${INSTALLER} NAME)
string(REGEX REPLACE "\\.zip$" "" zip_folder ${zip_name})
set(base "${RELEASES}/v${VERSION}")
set(id "TracestampAuthors.tracestamp")
set(summary "Stamps DSP traces with wall-clock times of day")
set(manifest_version "1.6.0")
set(winget ${OUT}/winget/${VERSION})
file(MAKE_DIRECTORY ${winget} ${OUT}/scoop)

file(WRITE ${winget}/${id}.yaml "# yaml-language-server: $schema=https://aka.ms/winget-manifest.version.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
DefaultLocale: en-US
ManifestType: version
ManifestVersion: ${manifest_version}
")
file(WRITE ${winget}/${id}.installer.yaml "# yaml-language-server: $schema=https://aka.ms/winget-manifest.installer.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
InstallerType: nullsoft
Scope: user
InstallModes:
  - interactive
  - silent
InstallerSwitches:
  Silent: /S
  SilentWithProgress: /S
UpgradeBehavior: install
Commands:
  - tracestamp
Installers:
  - Architecture: x64
    InstallerUrl: ${base}/${installer_name}
    InstallerSha256: ${installer_hash}
ManifestType: installer
ManifestVersion: ${manifest_version}
")
file(WRITE ${winget}/${id}.locale.en-US.yaml "# yaml-language-server: $schema=https://aka.ms/winget-manifest.defaultLocale.${manifest_version}.schema.json
PackageIdentifier: ${id}
PackageVersion: ${VERSION}
PackageLocale: en-US
Publisher: The tracestamp authors
PackageName: tracestamp
License: MIT
ShortDescription: ${summary}
Moniker: tracestamp
Tags:
  - dsp
  - trace
  - timestamp
ManifestType: defaultLocale
ManifestVersion: ${manifest_version}
")
file(WRITE ${OUT}/scoop/tracestamp.json "{
    \"version\": \"${VERSION}\",
    \"description\": \"${summary}\",
    \"homepage\": \"${RELEASES}\",
    \"license\": \"MIT\",
    \"architecture\": {
        \"64bit\": {
            \"url\": \"${base}/${zip_name}\",
            \"hash\": \"${zip_hash}\",
            \"extract_dir\": \"${zip_folder}\"
        }
    },
    \"bin\": \"tracestamp.exe\",
    \"checkver\": {
        \"url\": \"${RELEASES}\",
        \"regex\": \"tracestamp-([\\\\d.]+)-win64\\\\.zip\"
    },
    \"autoupdate\": {
        \"architecture\": {
            \"64bit\": {
                \"url\": \"${RELEASES}/v$version/tracestamp-$version-win64.zip\",
                \"extract_dir\": \"tracestamp-$version-win64\"
            }
        }
    }
}
")
message(STATUS "winget manifest in ${winget}, Scoop manifest in ${OUT}/scoop")
