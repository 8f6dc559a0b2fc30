#!/usr/bin/env bash
# The database scripts/local-db starts (the one scripts/run gives a user) writes every commit to
# disk before acknowledging it, so a machine crash loses no acknowledged order; only --relaxed
# (tests, benchmarks) trades that for speed.
#   local_db_durability_test.sh SOURCE_DIR
set -euo pipefail
root=${1:?usage: local_db_durability_test.sh SOURCE_DIR}
dir=$(mktemp -d "${TMPDIR:-/tmp}/tolvanor-local-db.XXXXXX")
trap '"$root/scripts/local-db" stop "$dir/db" --remove; rm -rf "$dir"' EXIT
"$root/scripts/local-db" start "$dir/db"
settings=$(mariadb --no-defaults -S "$dir/db/mysqld.sock" -uroot -p"${TOLVANOR_DB_PASSWORD:-2046381pd}" -N -B \
  -e "SELECT @@innodb_flush_log_at_trx_commit, @@sync_binlog")
if [ "$settings" != "1	1" ]; then
  echo "innodb_flush_log_at_trx_commit, sync_binlog: $settings (want 1 1)" >&2
  exit 1
fi
echo "durable: innodb_flush_log_at_trx_commit=1, sync_binlog=1"
