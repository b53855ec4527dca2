#!/usr/bin/env bash
# The main job end to end, on this machine only: a local Pebble ACME server, a knot DNS server and
# a stand-in certificate service with one demo order start on loopback; then quillon runs the way
# a user runs it: add the order, renew it (issue over ACME, one name through a web root and one
# through DNS-01, then deploy to local files), list and show. Run it again whenever you like.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
demo="$root/demo"
token="demo-0123456789abcdef"
domains="www.example.test,dns.example.test"

step() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

step "Installing what is missing"
scripts/install-deps.sh

step "Building quillon and the loopback lab (Release)"
mkdir -p "$demo"
if ! { cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DQUILLON_SANITIZE=OFF \
  -DQUILLON_WERROR=OFF && cmake --build build-demo --target quillon quillon_lab -j "$(nproc)"; } \
  >"$demo/build.log" 2>&1; then
  tail -n 40 "$demo/build.log"
  exit 1
fi
rm -rf "$demo/app" "$demo/out" "$demo/lab"
mkdir -p "$demo/app" "$demo/out"
cp build-demo/quillon "$demo/app/"
echo "program: $demo/app/quillon (its data/ and logs/ are created next to it)"

step "Starting Pebble, knot and the certificate-service stand-in on loopback"
build-demo/tests/quillon_lab "$demo/lab" "$token=$domains" >"$demo/lab.log" 2>&1 &
lab=$!
trap 'kill "$lab" 2>/dev/null; wait "$lab" 2>/dev/null || true' EXIT
for _ in $(seq 300); do [ -f "$demo/lab/lab.env" ] && break; sleep 0.1; done
[ -f "$demo/lab/lab.env" ] || { cat "$demo/lab.log"; exit 1; }
set -a; . "$demo/lab/lab.env"; set +a
echo "ACME directory:      $LAB_ACME_DIRECTORY"
echo "certificate service: $QUILLON_SERVICE_URL"
echo "DNS (knot):          $QUILLON_NAME_SERVERS"
quillon="$demo/app/quillon"

step "quillon add   (the renewal token is typed at the prompt)"
echo "$token" | "$quillon" add

step "quillon renew $token   (set-up answered from prepared input)"
cat >"$demo/lab/renew-input" <<INPUT
{"provider":"local","webroot":"$LAB_WEBROOT"}
{"provider":"aliyun","access_key_id":"demo-key-id","access_key_secret":"demo-key-secret"}
{"provider":"localhost","keyPath":"$demo/out/key.pem","certPath":"$demo/out/cert.pem","beforeCmd":"","afterCmd":"ls -l $demo/out"}

INPUT
sed 's/"access_key_secret":"[^"]*"/"access_key_secret":"******"/' "$demo/lab/renew-input"
"$quillon" renew "$token" <"$demo/lab/renew-input"

step "quillon list"
"$quillon" list

step "quillon show $token   (credentials masked)"
"$quillon" show "$token"

step "The deployed files"
ls -l "$demo/out"
key_pub=$(openssl pkey -in "$demo/out/key.pem" -pubout | sha256sum)
cert_pub=$(openssl x509 -in "$demo/out/cert.pem" -noout -pubkey | sha256sum)
openssl x509 -in "$demo/out/cert.pem" -noout -subject -ext subjectAltName -enddate
if [ "$key_pub" = "$cert_pub" ]; then
  echo "key matches certificate: yes"
else
  echo "key matches certificate: NO" >&2
  exit 1
fi
"$quillon" list | grep -q "申请成功" && "$quillon" list | grep -q "部署成功"

step "Stopping the lab"
kill "$lab"; wait "$lab" 2>/dev/null || true
trap - EXIT
echo "done: certificate and key in $demo/out"
