#!/usr/bin/env bash
# Starts a local kestrim-sync for a first try: builds what is missing, keeps its data in
# build/sync-data (or $KESTRIM_SYNC_DATA_DIR), makes a private CA and a certificate for
# localhost there on first use, and serves https://localhost:8443/api.php, the app's default
# endpoint, with mails (verification links, reset tokens) printed to this terminal.
# Further arguments go to kestrim-sync (see build/server/kestrim-sync --help). Ctrl-C stops it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
data=${KESTRIM_SYNC_DATA_DIR:-$root/build/sync-data}
tls=$data/tls

"$root/scripts/build.sh"

mkdir -p "$tls"
chmod 700 "$data" "$tls"
if [[ ! -s "$tls/server.pem" || ! -s "$tls/ca.pem" ]]; then
  echo "sync-server: making a private CA and a certificate for localhost in $tls"
  (
    cd "$tls"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout ca.key -out ca.pem -days 3650 -subj "/CN=kestrim-sync local CA" \
      -addext "basicConstraints=critical,CA:TRUE,pathlen:0" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
      -keyout server.key -out server.csr -subj "/CN=localhost" 2>/dev/null
    printf '%s\n' "basicConstraints=critical,CA:FALSE" "keyUsage=critical,digitalSignature" \
      "extendedKeyUsage=serverAuth" "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1" > server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial "0x$(openssl rand -hex 8)" \
      -days 825 -extfile server.ext -out server.pem 2>/dev/null
    rm -f server.csr server.ext
    chmod 644 ca.pem server.pem
  )
fi

cat <<TEXT

kestrim-sync for a first try: https://localhost:8443/api.php, data in $data
Mails are printed here: open the verification link from the sign-up mail in a browser (it
trusts the same CA: $tls/ca.pem), or copy the reset token.

Start the app so that it trusts this service:

    $root/build/app/kestrim-auth --api-ca-file=$tls/ca.pem

A second installation of the app (its own empty keyring and settings, as on another device):

    XAUTHORITY=\${XAUTHORITY:-\$HOME/.Xauthority} bash $root/tests/run-in-session.sh \\
      $root/build/app/kestrim-auth --api-ca-file=$tls/ca.pem

TEXT

exec "$root/build/server/kestrim-sync" --data-dir="$data" --listen=127.0.0.1:8443 \
  --tls-cert="$tls/server.pem" --tls-key="$tls/server.key" --mail=console "$@"
