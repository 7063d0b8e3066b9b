#!/usr/bin/env bash
# Runs a command beside a private PostgreSQL: a fresh cluster in a temporary folder, listening
# on 127.0.0.1 only, with KESTRIM_TEST_PG_URL pointing at it. The server is stopped and the
# folder removed when the command ends, however it ends. As root (CI), the server runs as the
# system user postgres, since PostgreSQL refuses to run as root.
set -euo pipefail
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[[ -x "$bin/initdb" ]] || { echo "with-postgres: PostgreSQL server binaries not found" >&2; exit 1; }

tmp=$(mktemp -d)
as_pg=()
if ((EUID == 0)); then
  chown postgres: "$tmp"
  as_pg=(runuser -u postgres --)
fi
stop() {
  "${as_pg[@]}" "$bin/pg_ctl" -D "$tmp/data" -m immediate -w stop >/dev/null 2>&1 || true
  rm -rf "$tmp"
}
trap stop EXIT

"${as_pg[@]}" "$bin/initdb" -D "$tmp/data" -A trust -U kestrim --no-sync -E UTF8 >/dev/null
started=
for _ in 1 2 3; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  if "${as_pg[@]}" "$bin/pg_ctl" -D "$tmp/data" -l "$tmp/server.log" -w -t 60 \
       -o "-k $tmp -p $port -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" \
       start >/dev/null; then
    started=1
    break
  fi
done
if [[ -z "$started" ]]; then
  echo "with-postgres: PostgreSQL did not start:" >&2
  cat "$tmp/server.log" >&2 || true
  exit 1
fi
export KESTRIM_TEST_PG_URL="postgresql://kestrim@127.0.0.1:$port/postgres"
"$@"
