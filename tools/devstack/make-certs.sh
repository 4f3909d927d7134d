#!/usr/bin/env bash
# Makes a local CA and a server certificate for 127.0.0.1 into the given folder (ca.crt,
# server.crt, server.key; the CA key is deleted once the server certificate is signed).
# Keys are made fresh on each machine and never committed.
set -euo pipefail
out="${1:?usage: make-certs.sh FOLDER}"
mkdir -p "$out"
umask 077
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 825 \
  -subj "/CN=Hushbox local directory CA" \
  -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" \
  -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null

openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -subj "/CN=127.0.0.1" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
cat > "$work/server.ext" <<'EXT'
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature
extendedKeyUsage=serverAuth
subjectAltName=IP:127.0.0.1
EXT
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" -CAcreateserial \
  -days 825 -extfile "$work/server.ext" -out "$work/server.crt" 2>/dev/null

install -m 644 "$work/ca.crt" "$out/ca.crt"
install -m 644 "$work/server.crt" "$out/server.crt"
install -m 600 "$work/server.key" "$out/server.key"
