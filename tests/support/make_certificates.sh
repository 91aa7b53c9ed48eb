#!/usr/bin/env bash
# A throwaway certificate authority (ca.pem, ca.key) and a server certificate for
# 127.0.0.1 signed by it (server.pem, server.key), both good for two days, made in
# FOLDER with the openssl command line tool. Trusting ca.pem trusts only this server.
# KEY_USAGE, when given, is the server certificate's extended key usage (openssl's
# names, comma-separated: serverAuth, clientAuth, ...).
# Usage: make_certificates.sh FOLDER [KEY_USAGE]
set -euo pipefail
cd "$1"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
if [ -n "${2:-}" ]; then printf 'extendedKeyUsage=%s\n' "$2" >>server.ext; fi
openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj /CN=pembly-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1
openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 -extfile server.ext
