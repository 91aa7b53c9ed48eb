#!/usr/bin/env bash
# A throwaway certificate authority (ca.pem, ca.key) and a server certificate for
# 127.0.0.1 signed by it (server.pem, server.key), both good for two days, made in
# FOLDER with the openssl command line tool. Trusting ca.pem trusts only this server.
# KEY_USAGE, when given, is the server certificate's extended key usage (openssl's
# names, comma-separated: serverAuth, clientAuth, ...). INTERMEDIATE_KEY_USAGE, when
# given, puts an intermediate authority between the two with that extended key usage
# ("none": none at all); server.pem then holds the chain the server sends. ROOT_KEY_USAGE
# is the authority's own.
# Usage: make_certificates.sh FOLDER [KEY_USAGE] [INTERMEDIATE_KEY_USAGE] [ROOT_KEY_USAGE]
set -euo pipefail
cd "$1"
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes)
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >server.ext
if [ -n "${2:-}" ]; then printf 'extendedKeyUsage=%s\n' "$2" >>server.ext; fi
root_usage=()
if [ -n "${4:-}" ]; then root_usage=(-addext "extendedKeyUsage=$4"); fi
openssl req -x509 "${ec[@]}" -keyout ca.key -out ca.pem -days 2 -subj /CN=pembly-test-ca \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "${root_usage[@]}"
signer=(-CA ca.pem -CAkey ca.key)
if [ -n "${3:-}" ]; then
    printf 'basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign,cRLSign\n' >intermediate.ext
    if [ "$3" != none ]; then printf 'extendedKeyUsage=%s\n' "$3" >>intermediate.ext; fi
    openssl req "${ec[@]}" -keyout intermediate.key -out intermediate.csr -subj /CN=pembly-test-intermediate
    openssl x509 -req -in intermediate.csr "${signer[@]}" -CAcreateserial -out intermediate.pem -days 2 \
        -extfile intermediate.ext
    signer=(-CA intermediate.pem -CAkey intermediate.key)
fi
openssl req "${ec[@]}" -keyout server.key -out server.csr -subj /CN=127.0.0.1
openssl x509 -req -in server.csr "${signer[@]}" -CAcreateserial -out server.pem -days 2 -extfile server.ext
if [ -n "${3:-}" ]; then cat intermediate.pem >>server.pem; fi
