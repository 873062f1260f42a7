#!/bin/bash
# Certificates for one test run only, in DIR: a CA ("ca"), the server
# ("server", with the subjectAltName given), a client ("client"), and a client
# whose certificate comes from a CA the server doesn't know ("rogue", from
# "rogue-ca"). Each as NAME.pem and NAME.key; valid for a day.
#
#   test-certs.sh DIR SUBJECT_ALT_NAME
# Exit 77 (skip) without openssl.
set -euo pipefail
dir=$1 server_names=$2
command -v openssl >/dev/null || { echo "skipped: openssl is missing"; exit 77; }
cd "$dir"
make_ca() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj "/CN=$1" -keyout "$1.key" -out "$1.pem" 2>/dev/null
}
make_cert() {  # name ca extension
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$1" \
    -keyout "$1.key" -out "$1.csr" 2>/dev/null
  printf '%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -days 1 \
    -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}
make_ca ca
make_ca rogue-ca
make_cert server ca "$server_names"
make_cert client ca "extendedKeyUsage=clientAuth"
make_cert rogue rogue-ca "extendedKeyUsage=clientAuth"
