#!/usr/bin/env bash
# Install benchmark: korvanta-setup against the standard tools, on the same
# package, served by the same nginx on 127.0.0.1, in one run.
#
#   bench/run.sh                 # 100 MB and 1 GB packages, 5 runs each
#   SIZES="100" RUNS=7 bench/run.sh
#
# Settings (environment):
#   SIZES      packed package sizes in MiB, default "100 1024"
#   RUNS       runs per command and scenario (median of these), default 5
#   SEED       generator seed, default 1
#   BUILD      build directory with korvanta-setup and korvanta-release,
#              default build/linux (configured and built with the linux
#              preset when the programs are missing)
#   HTTPS      1 (default) also runs the cold scenario over https
#   WIN_I686   build directory of the product, for its stripped size,
#              default build/win-i686 (skipped when the exe is missing)
#   KEEP       1 keeps build/bench (packages, logs) at the end
#   WIN_X64    build directory of the x86_64 Windows build, default
#              build/win-x64: its korvanta-setup.exe runs the cold http
#              scenario again under wine64 (skipped when the exe or wine64
#              is missing; WINE=0 skips it too)
#
# Scenarios per size:
#   cold-http   ours: query + signature + download + check + unpack, empty cache
#               best: curl -o + openssl dgst -sha256 + bsdtar -xf
#               basic: curl -o + sha256sum -c + unzip
#   cold-https  the same over https (throw-away CA, SSL_CERT_FILE / --cacert)
#   warm        package already in the cache: ours against openssl dgst + bsdtar
#   cold-http-wine  ours as the Windows build under wine64 (WinHTTP, the
#               Win32 file system), against the same native best tools
#   extract-threads  unpacking alone (bench/extract_probe.cc): 2 threads, 1
#               thread, bsdtar
# Results: a summary on standard output and build/bench/results.jsonl
# (copied to build/bench-results.jsonl, which survives the clean-up).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

SIZES=${SIZES:-"100 1024"}
RUNS=${RUNS:-5}
SEED=${SEED:-1}
BUILD=${BUILD:-build/linux}
HTTPS=${HTTPS:-1}
WIN_I686=${WIN_I686:-build/win-i686}
KEEP=${KEEP:-0}
WIN_X64=${WIN_X64:-build/win-x64}
WINE=${WINE:-1}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
version=1.4.0
pkgname=KorvantaLauncher-$version-windows-amd64.zip

for tool in hyperfine /usr/bin/time nginx curl openssl bsdtar unzip sha256sum python3; do
  command -v "$tool" >/dev/null || { echo "bench: $tool missing (scripts/setup-debian.sh)"; exit 1; }
done

echo "== disk"
df -h /work 2>/dev/null || df -h "$root"
need_mb=0
for s in $SIZES; do need_mb=$((need_mb < s * 8 ? s * 8 : need_mb)); done
avail_mb=$(df -Pm "$root" | awk 'NR==2 {print $4}')
if ((avail_mb < need_mb)); then
  echo "bench: about $need_mb MB of free disk needed, $avail_mb MB available"; exit 1
fi

setup=$root/$BUILD/korvanta-setup
release=$root/$BUILD/korvanta-release
if [[ ! -x $setup || ! -x $release ]]; then
  echo "== building in $BUILD"
  cmake --preset linux -B "$BUILD" >/dev/null
  cmake --build "$BUILD" --target korvanta-setup korvanta-release >/dev/null
fi

work=$root/build/bench
rm -rf "$work"
mkdir -p "$work/tmp"
nginx_pid=""
cleanup() {
  if [[ -n $nginx_pid ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  if [[ -n ${WINEPREFIX:-} ]]; then "$wineserver" -k 2>/dev/null || true; fi
  if [[ -f $work/results.jsonl ]]; then cp "$work/results.jsonl" "$root/build/bench-results.jsonl"; fi
  if [[ $KEEP != 1 ]]; then rm -rf "$work"; fi
}
trap cleanup EXIT

echo "== machine"
echo "nproc: $(nproc)"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread|Core|Socket|L2|L3)' || true
free -m | head -2
uptime

echo "== release key and TLS certificates"
export KORVANTA_RELEASE_PASSPHRASE="bench passphrase"
pubkey=$("$release" keygen -cost 14 -out "$work/release.key")
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
  -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/san.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -days 2 -extfile "$work/san.ext" -out "$work/server.pem" 2>/dev/null

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
http_port=$(free_port)
https_port=$(free_port)
http_base="http://127.0.0.1:$http_port"
https_base="https://127.0.0.1:$https_port"

# Two document roots, one per scheme, because the release answer names the
# package's URL; the https one links the http one's package.
cat > "$work/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events {}
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
  types { application/zip zip; }
  server {
    listen 127.0.0.1:$http_port;
    root $work/www-http;
    location = /updates/latest { default_type application/json; }
  }
  server {
    listen 127.0.0.1:$https_port ssl;
    ssl_certificate $work/server.pem;
    ssl_certificate_key $work/server.key;
    root $work/www-https;
    location = /updates/latest { default_type application/json; }
  }
}
CONF
mkdir -p "$work/www-http" "$work/www-https"
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "$http_base/" && break
  sleep 0.1
done

echo "== startup: korvanta-setup version"
hyperfine -N --warmup 20 --runs 300 --style basic --export-json "$work/version.json" \
  "$setup version" | grep -E 'Time|Range' || true
python3 - "$work/version.json" "$work/results.jsonl" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"][0]
out = {"name": "version", "median_s": r["median"], "mean_s": r["mean"],
       "min_s": r["min"], "max_s": r["max"]}
open(sys.argv[2], "a").write(json.dumps(out) + "\n")
PY

if [[ -f $WIN_I686/korvanta-setup.exe ]]; then
  echo "== product size"
  i686-w64-mingw32-strip -o "$work/ks-i686.exe" "$WIN_I686/korvanta-setup.exe"
  sz=$(stat -c %s "$work/ks-i686.exe")
  echo "i686 korvanta-setup.exe stripped: $sz bytes"
  echo "{\"name\": \"i686-size\", \"bytes\": $sz}" >> "$work/results.jsonl"
fi

# The extraction probe: the same unpacking code as an install, on 1 or 2
# threads, to show what the second core is worth.
probe=$work/extract_probe
if [[ -f $BUILD/libks_core.a ]]; then
  c++ -std=c++20 -O2 -I src -I "$BUILD/generated" bench/extract_probe.cc \
    "$BUILD/libks_app.a" "$BUILD/libks_core.a" "$BUILD/libks_platform.a" "$BUILD/libks_zip.a" \
    "$BUILD/libks_releasesig.a" "$BUILD/libks_base.a" -ldl -lgcrypt -lgpg-error -lz -lpthread \
    -o "$probe" || echo "bench: extraction probe not built"
fi

# The Windows build under wine64: a prefix of its own, one wine server
# kept up for the whole run (otherwise every run pays for starting it),
# and the prefix's temporary directory, which is where a Windows run keeps
# its cache (wine sets TMP from the prefix, not from the environment).
wine_setup=""
if [[ $WINE == 1 && -x $wine && -f $WIN_X64/korvanta-setup.exe ]]; then
  export WINEPREFIX=$work/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree=;mshtml="
  mkdir -p "$WINEPREFIX"
  "$wineserver" -p || true
  "$wine" wineboot -i >/dev/null 2>&1 || true
  wine_tmp=$("$wine" cmd /c 'echo %TMP%' 2>/dev/null | tr -d '\r')
  wine_tmp=$("$wine" winepath -u "$wine_tmp" 2>/dev/null | tr -d '\r' || true)
  if [[ -d $wine_tmp ]]; then
    wine_setup=$root/$WIN_X64/korvanta-setup.exe
    echo "== wine64: korvanta-setup.exe from $WIN_X64, cache under $wine_tmp"
  else
    echo "bench: no temporary directory in the wine prefix; wine scenario skipped"
  fi
fi

for size in $SIZES; do
  d=$work/s$size
  mkdir -p "$d/pub"
  echo "== package of $size MiB (seed $SEED)"
  python3 bench/make_package.py -size-mb "$size" -seed "$SEED" -out "$d/pub/$pkgname"
  rm -rf "$work/www-http"/* "$work/www-https"/*
  "$release" publish -key "$work/release.key" -version $version -base-url "$http_base" \
    -out "$work/www-http" "$d/pub/$pkgname" >/dev/null
  "$release" publish -key "$work/release.key" -version $version -base-url "$https_base" \
    -out "$work/www-https" "$d/pub/$pkgname" >/dev/null
  rm -f "$d/pub/$pkgname"
  pkgpath=$(find "$work/www-http" -name "$pkgname")
  rel=${pkgpath#"$work/www-http"/}
  ln -f "$pkgpath" "$work/www-https/$rel"
  sha=$(sha256sum "$pkgpath" | cut -c1-64)
  ls -l "$pkgpath" | awk '{print "package bytes: " $5}'
  bsdtar -tvf "$pkgpath" | awk '{n++; s+=$5} END {printf "entries: %d, unpacked bytes: %d\n", n, s}'

  ours_env="KORVANTA_QA=1 KORVANTA_QA_RELEASE_PUBKEY=$pubkey SSL_CERT_FILE=$work/ca.pem"
  ours_args="install -qa -dir $d/ours-dir -self $d/KorvantaLauncher-$version-windows-amd64.exe -result $d/ours.ini"
  ours_prep="rm -rf $d/ours-tmp $d/ours-dir && mkdir -p $d/ours-tmp && sync"
  tools_prep="rm -rf $d/tools && mkdir -p $d/tools && sync"
  best_check="[ \"\$(openssl dgst -sha256 -r $d/tools/p.zip | cut -c1-64)\" = $sha ]"
  log=$work/commands.log

  for scheme in http https; do
    if [[ $scheme == https && $HTTPS != 1 ]]; then continue; fi
    if [[ $scheme == http ]]; then base=$http_base; else base=$https_base; fi
    url=$base/$rel
    curl_tls=""
    if [[ $scheme == https ]]; then curl_tls="--cacert $work/ca.pem"; fi
    echo "== $size MiB cold over $scheme"
    python3 bench/measure.py -name "cold-$scheme-$size" -runs "$RUNS" \
      -json "$work/results.jsonl" -log "$log" \
      -cmd ours "$ours_prep" \
        "env TMPDIR=$d/ours-tmp KORVAPI_URL=$base KORVANTA_QA_ALLOW_HTTP=1 $ours_env $setup $ours_args" \
      -cmd best "$tools_prep" \
        "curl -fsS $curl_tls -o $d/tools/p.zip $url && $best_check && mkdir $d/tools/x && bsdtar -xf $d/tools/p.zip -C $d/tools/x" \
      -cmd basic "$tools_prep" \
        "curl -fsS $curl_tls -o $d/tools/p.zip $url && echo '$sha  $d/tools/p.zip' | sha256sum -c --quiet && unzip -q $d/tools/p.zip -d $d/tools/x"
  done

  if [[ -n $wine_setup ]]; then
    echo "== $size MiB cold over http, the Windows build under wine64"
    wine_args="install -qa -dir Z:$d/wine-dir -self $d/KorvantaLauncher-$version-windows-amd64.exe -result Z:$d/wine.ini"
    python3 bench/measure.py -name "cold-http-wine-$size" -runs "$RUNS" \
      -json "$work/results.jsonl" -log "$log" \
      -cmd ours "rm -rf $wine_tmp/korvanta-setup $d/wine-dir && sync" \
        "env KORVAPI_URL=$http_base KORVANTA_QA_ALLOW_HTTP=1 $ours_env $wine $wine_setup $wine_args" \
      -cmd best "$tools_prep" \
        "curl -fsS -o $d/tools/p.zip $http_base/$rel && $best_check && mkdir $d/tools/x && bsdtar -xf $d/tools/p.zip -C $d/tools/x"
    rm -rf "$d/wine-dir" "$wine_tmp/korvanta-setup"
  fi

  echo "== $size MiB warm (package already on disk)"
  mkdir -p "$d/warm-tmp/korvanta-setup" "$d/warm-tools"
  cp "$pkgpath" "$d/warm-tmp/korvanta-setup/$pkgname"
  cp "$pkgpath" "$d/warm-tools/p.zip"
  python3 bench/measure.py -name "warm-$size" -runs "$RUNS" \
    -json "$work/results.jsonl" -log "$log" \
    -cmd ours "rm -rf $d/ours-dir && sync" \
      "env TMPDIR=$d/warm-tmp KORVAPI_URL=$http_base KORVANTA_QA_ALLOW_HTTP=1 $ours_env $setup $ours_args" \
    -cmd best "rm -rf $d/warm-tools/x && sync" \
      "[ \"\$(openssl dgst -sha256 -r $d/warm-tools/p.zip | cut -c1-64)\" = $sha ] && mkdir $d/warm-tools/x && bsdtar -xf $d/warm-tools/p.zip -C $d/warm-tools/x"

  # The install must be whole: the same files as bsdtar unpacked.
  diff -r "$d/ours-dir" "$d/warm-tools/x" >/dev/null || { echo "bench: installed tree differs"; exit 1; }

  if [[ -x $probe ]]; then
    echo "== $size MiB extraction alone: 2 threads against 1"
    python3 bench/measure.py -name "extract-threads-$size" -runs "$RUNS" \
      -json "$work/results.jsonl" -log "$log" \
      -cmd two "rm -rf $d/probe && sync" "$probe $pkgpath $d/probe 2" \
      -cmd one "rm -rf $d/probe && sync" "$probe $pkgpath $d/probe 1" \
      -cmd bsdtar "rm -rf $d/probe && mkdir $d/probe && sync" "bsdtar -xf $pkgpath -C $d/probe"
  fi
  rm -rf "$d"
done

echo "== done; results in build/bench-results.jsonl"
