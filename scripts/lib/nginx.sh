# Shell helpers to serve a folder as a static update tree with nginx on 127.0.0.1.
#   nginx_start ROOT [LIMIT_RATE]   sets NGINX_PORT, NGINX_PREFIX, NGINX_URL
#   nginx_stop
#   nginx_requests [PATTERN]        request URIs from the access log (one per line)
# NGINX_LISTEN=ADDR:PORT fixes where it listens (default: a free port on 127.0.0.1);
# NGINX_NETNS=NAME starts it inside that network namespace (the WAN bench's server end).
# Sourced by the demo, the wine end-to-end scripts and the benchmarks.

nginx_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

nginx_start() {
  local root=$1 rate=${2:-0}
  NGINX_PREFIX=$(mktemp -d "${TMPDIR:-/tmp}/orv-nginx.XXXXXX")
  mkdir -p "$NGINX_PREFIX/logs" "$NGINX_PREFIX/tmp"
  local user_line=""
  [ "$(id -u)" = 0 ] && user_line="user root;"
  local run=() host=127.0.0.1 attempts=5
  [ -n "${NGINX_NETNS:-}" ] && run=(ip netns exec "$NGINX_NETNS")
  [ -n "${NGINX_LISTEN:-}" ] && host=${NGINX_LISTEN%:*} attempts=1
  local attempt
  for attempt in $(seq 1 "$attempts"); do
    if [ -n "${NGINX_LISTEN:-}" ]; then NGINX_PORT=${NGINX_LISTEN##*:}; else NGINX_PORT=$(nginx_free_port); fi
    cat > "$NGINX_PREFIX/nginx.conf" <<CONF
$user_line
worker_processes 2;
daemon on;
pid $NGINX_PREFIX/nginx.pid;
error_log $NGINX_PREFIX/logs/error.log warn;
events { worker_connections 512; }
http {
  log_format orv '\$connection \$connection_requests \$status \$body_bytes_sent \$request_uri';
  access_log $NGINX_PREFIX/logs/access.log orv;
  client_body_temp_path $NGINX_PREFIX/tmp/body;
  proxy_temp_path $NGINX_PREFIX/tmp/proxy;
  fastcgi_temp_path $NGINX_PREFIX/tmp/fastcgi;
  uwsgi_temp_path $NGINX_PREFIX/tmp/uwsgi;
  scgi_temp_path $NGINX_PREFIX/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  default_type application/octet-stream;
  server {
    listen $host:$NGINX_PORT;
    root $root;
    location / { limit_rate $rate; }
  }
}
CONF
    if "${run[@]}" /usr/sbin/nginx -p "$NGINX_PREFIX" -c "$NGINX_PREFIX/nginx.conf" 2>>"$NGINX_PREFIX/logs/start.log"; then
      local i
      for i in $(seq 1 50); do
        if "${run[@]}" bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$NGINX_PORT" 2>/dev/null; then
          NGINX_URL="http://$host:$NGINX_PORT/"
          export NGINX_PORT NGINX_PREFIX NGINX_URL
          return 0
        fi
        sleep 0.1
      done
      nginx_stop
    fi
  done
  echo "nginx did not start" >&2
  cat "$NGINX_PREFIX/logs/start.log" "$NGINX_PREFIX/logs/error.log" >&2 2>/dev/null || true
  return 1
}

nginx_stop() {
  [ -n "${NGINX_PREFIX:-}" ] || return 0
  if [ -f "$NGINX_PREFIX/nginx.pid" ]; then
    local pid
    pid=$(cat "$NGINX_PREFIX/nginx.pid" 2>/dev/null || true)
    /usr/sbin/nginx -p "$NGINX_PREFIX" -c "$NGINX_PREFIX/nginx.conf" -s stop 2>/dev/null || true
    local i
    for i in $(seq 1 50); do
      [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
  fi
  rm -rf "$NGINX_PREFIX"
  NGINX_PREFIX=""
}

nginx_requests() {
  local pattern=${1:-}
  awk '{print $5}' "$NGINX_PREFIX/logs/access.log" 2>/dev/null | grep -E "${pattern:-.}" || true
}
