#!/bin/sh
# tools.sh DIR: the SBOM checkers the tests run (ajv, ajv-formats, the
# CycloneDX schemas, packageurl-js) installed with npm into DIR, never
# globally; nothing is done when they are there. Without npm or the
# registry the tests say so and skip.
set -u
dir=$1
[ -d "$dir/node_modules/packageurl-js" ] && [ -d "$dir/node_modules/ajv-formats" ] &&
  [ -d "$dir/node_modules/@cyclonedx/cyclonedx-library" ] && exit 0
command -v npm >/dev/null 2>&1 || { echo "npm not found: SBOM checks will skip"; exit 0; }
mkdir -p "$dir" && cd "$dir" || exit 0
[ -f package.json ] || echo '{"name":"ssinv-sbom-check","private":true}' > package.json
timeout 300 npm install --no-audit --no-fund --loglevel=error \
  ajv@8 ajv-formats@3 @cyclonedx/cyclonedx-library@10 packageurl-js@2 ||
  echo "npm install failed: SBOM checks will skip"
exit 0
