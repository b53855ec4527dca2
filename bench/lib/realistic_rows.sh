# shellcheck shell=bash
# Records as users have them, for the benchmarks that fill a database. Source this file.
#
#   make_certificate_material DIR
#       Writes DIR/key.pem (an RSA-2048 key in the PKCS#1 form the program stores after an
#       issuance) and DIR/chain.pem (a leaf certificate for the key, valid for a year, followed by
#       the intermediate that signed it), and sets CERT_START and CERT_END to the leaf's validity
#       in the stored form ("2026-03-01 12:00:00 +0000 UTC").
#
#   fill_cert_rows DB COUNT TOKEN_FORMAT NAME_FORMAT ACME_DIRECTORY DIR
#       Inserts COUNT records numbered 1..COUNT into table cert of DB, each in the shape of an order
#       after `add`, `apply` and `deploy`: token printf(TOKEN_FORMAT, i), the two domains
#       printf(NAME_FORMAT, i) and www.printf(NAME_FORMAT, i), the given ACME directory, an apply
#       configuration that validates both domains through aliyun, a deployment configuration with
#       one localhost and one ssh target, and the key and chain of make_certificate_material DIR
#       with their validity times. Configurations are in their stored form (compact, sorted keys).
#       The end time varies over the records (the listing orders by it); every record still has
#       more than 30 days left.
#
#   install_program DIR BINARY
#       Copies BINARY to DIR/quillon and runs it once, which creates DIR/data/data.db with the
#       program's own schema.
#
#   start_lab LAB_BINARY WORK ORDER...
#       Starts tests/quillon_lab in WORK/lab with the orders (TOKEN=names[@ari|@plain]) in the
#       background (its pid in LAB_PID; the caller stops it), waits for it and exports the
#       variables of its lab.env.
#
#   check_renew_all_unchanged DIR RECORDS
#       Runs DIR/quillon renew all once (peak memory into DIR/rss, output into DIR/out) and fails
#       unless every one of RECORDS records ended in "证书未更新" with nothing else printed but the
#       summary line.
#
#   describe_machine
#       One line naming the machine: cores, CPU model, system and load.

make_certificate_material() {
  local dir=$1
  mkdir -p "$dir"
  (
    cd "$dir" || exit 1
    cat >ca.ext <<'EOF'
[intermediate]
basicConstraints = critical, CA:TRUE, pathlen:0
keyUsage = critical, digitalSignature, keyCertSign, cRLSign
extendedKeyUsage = serverAuth, clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
authorityInfoAccess = OCSP;URI:http://ocsp.bench-root.example.test, caIssuers;URI:http://cacerts.bench-root.example.test/root.crt
crlDistributionPoints = URI:http://crl.bench-root.example.test/root.crl
certificatePolicies = 2.23.140.1.2.1
[leaf]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth, clientAuth
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid:always
subjectAltName = DNS:bench.example.test, DNS:www.bench.example.test
authorityInfoAccess = OCSP;URI:http://ocsp.bench-ca.example.test, caIssuers;URI:http://cacerts.bench-ca.example.test/intermediate.crt
crlDistributionPoints = URI:http://crl.bench-ca.example.test/intermediate.crl
certificatePolicies = 2.23.140.1.2.1
EOF
    openssl req -x509 -newkey rsa:2048 -noenc -days 3650 -keyout root.key -out root.pem \
      -subj '/C=CN/O=Bench Trust/CN=Bench Root CA' 2>/dev/null
    openssl req -new -newkey rsa:2048 -noenc -keyout intermediate.key -out intermediate.csr \
      -subj '/C=CN/O=Bench Trust/CN=Bench RSA OV TLS CA 2026' 2>/dev/null
    openssl x509 -req -in intermediate.csr -CA root.pem -CAkey root.key -set_serial 0x2026 \
      -days 1825 -sha256 -extfile ca.ext -extensions intermediate -out intermediate.pem 2>/dev/null
    openssl genrsa -traditional -out key.pem 2048 2>/dev/null
    openssl req -new -key key.pem -out leaf.csr -subj '/CN=bench.example.test' 2>/dev/null
    openssl x509 -req -in leaf.csr -CA intermediate.pem -CAkey intermediate.key \
      -set_serial "0x$(openssl rand -hex 16)" -days 365 -sha256 -extfile ca.ext -extensions leaf \
      -out leaf.pem 2>/dev/null
    cat leaf.pem intermediate.pem >chain.pem
    rm -f ./*.csr root.key intermediate.key
  )
  local utc='+%Y-%m-%d %H:%M:%S +0000 UTC'
  CERT_START=$(date -u -d "$(openssl x509 -in "$dir/leaf.pem" -noout -startdate | cut -d= -f2)" "$utc")
  CERT_END=$(date -u -d "$(openssl x509 -in "$dir/leaf.pem" -noout -enddate | cut -d= -f2)" "$utc")
}

fill_cert_rows() {
  local db=$1 count=$2 token_format=$3 name_format=$4 directory=$5 dir=$6
  local now end_date
  now=$(date '+%Y-%m-%d %H:%M:%S')
  end_date=${CERT_END%% *}
  # Key names of the configurations are in ascending byte order, as the program stores them.
  sqlite3 "$db" <<SQL
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $count),
names(i, name) AS (SELECT i, printf('$name_format', i) FROM n)
INSERT INTO cert (token, domains, acme_directory, order_expire, order_status,
                  apply_provider_config, apply_status, deploy_provider_config, deploy_status,
                  create_time, update_time, key, cert, start_time, end_time)
SELECT printf('$token_format', i), name || ',www.' || name, '$directory', '2099-12-31 23:59:59',
       '正常',
       '{"' || name || '":{"access_key_id":"LTAI5tBenchKeyId0000001",'
         || '"access_key_secret":"BenchSecret0123456789abcdefABCD","provider":"aliyun"},'
         || '"www.' || name || '":{"access_key_id":"LTAI5tBenchKeyId0000001",'
         || '"access_key_secret":"BenchSecret0123456789abcdefABCD","provider":"aliyun"}}',
       '申请成功',
       '[{"afterCmd":"systemctl reload nginx","beforeCmd":"",'
         || '"certPath":"/etc/nginx/ssl/' || name || '/fullchain.pem",'
         || '"keyPath":"/etc/nginx/ssl/' || name || '/privkey.pem","provider":"localhost"},'
         || '{"afterCmd":"nginx -s reload","beforeCmd":"",'
         || '"certPath":"/etc/nginx/ssl/' || name || '/fullchain.pem","host":"192.0.2.10",'
         || '"key":"","keyPath":"/etc/nginx/ssl/' || name || '/privkey.pem","mode":"password",'
         || '"password":"bench-ssh-password","port":"22","provider":"ssh","user":"deploy"}]',
       '部署成功', '$now', '$now',
       CAST(readfile('$dir/key.pem') AS TEXT), CAST(readfile('$dir/chain.pem') AS TEXT),
       '$CERT_START',
       -- spread over the last 60 days of the year the certificate lasts: still > 30 days left
       date('$end_date', printf('-%d days', i % 60)) || substr('$CERT_END', 11)
FROM names;
SQL
}

install_program() {
  mkdir -p "$1"
  cp "$2" "$1/quillon"
  "$1/quillon" version >/dev/null
}

describe_machine() {
  echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'),"\
    "$(. /etc/os-release && echo "$PRETTY_NAME"), load $(cut -d' ' -f1-3 /proc/loadavg)"
}

start_lab() {
  local binary=$1 work=$2
  shift 2
  "$binary" "$work/lab" "$@" >"$work/lab.log" 2>&1 &
  LAB_PID=$!
  for _ in $(seq 300); do [ -f "$work/lab/lab.env" ] && break; sleep 0.1; done
  [ -f "$work/lab/lab.env" ] || { cat "$work/lab.log"; return 1; }
  set -a
  # shellcheck disable=SC1091
  . "$work/lab/lab.env"
  set +a
  export no_proxy=127.0.0.1,localhost,::1 # every request must stay on loopback
}

check_renew_all_unchanged() {
  local dir=$1 records=$2
  /usr/bin/time -f '%M' -o "$dir/rss" "$dir/quillon" renew all >"$dir/out" 2>&1 ||
    { tail -n 20 "$dir/out"; echo "renew all failed" >&2; return 1; }
  local skipped unchanged lines
  skipped=$(grep -c '证书有效期大于30天, 无需申请' "$dir/out" || true)
  unchanged=$(grep -cx '证书未更新' "$dir/out" || true)
  lines=$(wc -l <"$dir/out")
  # Two lines a record and the summary.
  if [ "$skipped" -ne "$records" ] || [ "$unchanged" -ne "$records" ] ||
    [ "$lines" -ne $((2 * records + 1)) ] ||
    [ "$(tail -n 1 "$dir/out")" != "完成: 成功 0, 失败 0, 跳过 $records" ]; then
    grep -v -e '证书有效期大于30天, 无需申请' -e '^证书未更新$' "$dir/out" | head -n 20
    echo "$dir: expected $records records unchanged, got $unchanged of $lines lines" >&2
    return 1
  fi
}
