#!/usr/bin/env bash
# Signs a release for desks built with VANTLAP_RELEASE_PUBLIC_KEY.
#
#   sign-release.sh KEY.pem MANIFEST.json INSTALLER
#       writes the installer's SHA-256 (lowercase hex) into the manifest's
#       "sha256" and the base64 Ed25519 signature over that hex text into
#       "signature"; every other member stays as it was.
#   sign-release.sh --public-key KEY.pem
#       prints the base64 raw public key for the build setting.
#
# The private key must live outside this repository, so it can never be
# committed by accident.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd -P)

usage() { echo "usage: $0 KEY.pem MANIFEST.json INSTALLER | --public-key KEY.pem" >&2; exit 2; }

check_key() {
  [ -f "$1" ] || { echo "no key file: $1" >&2; exit 1; }
  local real
  real=$(realpath "$1")
  case "$real" in
    "$repo"/*) echo "refusing a private key inside the repository ($real); keep it elsewhere" >&2; exit 1 ;;
  esac
}

if [ "${1:-}" = "--public-key" ]; then
  [ $# -eq 2 ] || usage
  check_key "$2"
  # The DER form of an Ed25519 public key ends with the 32 raw key bytes.
  openssl pkey -in "$2" -pubout -outform DER | tail -c 32 | base64 -w 0
  echo
  exit 0
fi
[ $# -eq 3 ] || usage
key=$1 manifest=$2 installer=$3
check_key "$key"
[ -f "$manifest" ] || { echo "no manifest: $manifest" >&2; exit 1; }
[ -f "$installer" ] || { echo "no installer: $installer" >&2; exit 1; }

digest=$(sha256sum "$installer" | cut -d' ' -f1)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
printf '%s' "$digest" >"$tmp"
signature=$(openssl pkeyutl -sign -rawin -inkey "$key" -in "$tmp" | base64 -w 0)

python3 - "$manifest" "$digest" "$signature" <<'PY'
import json, sys
path, digest, signature = sys.argv[1:4]
with open(path, encoding="utf-8") as f:
    doc = json.load(f)
if not isinstance(doc, dict):
    sys.exit("the manifest is not a JSON object")
doc["sha256"] = digest
doc["signature"] = signature
with open(path, "w", encoding="utf-8") as f:
    json.dump(doc, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
echo "signed $manifest: sha256=$digest"
