# Sourced by scripts/demo and bench/run: nginx started in the background through
# scripts/lib/nginx-serve and stopped by its PID, never by name.

nginx_serve=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/nginx-serve
nginx_pid=

# nginx_start DIR OPTIONS...: starts `nginx-serve --dir DIR OPTIONS...` (see there), its
# standard error in DIR/stderr.log, and sets nginx_pid. Returns once nginx has bound every
# port it serves: it writes DIR/nginx.pid only then, so a port that another server holds
# fails the start here, where merely connecting to the port would reach that other server.
# Exits the calling script when nginx ends or is not up within 30 s.
nginx_start() {
  local dir=$1 _
  shift
  rm -f "$dir/nginx.pid"
  "$nginx_serve" --dir "$dir" "$@" </dev/null >"$dir/stderr.log" 2>&1 &
  nginx_pid=$!
  for _ in $(seq 300); do
    [[ $(cat "$dir/nginx.pid" 2>/dev/null) == "$nginx_pid" ]] && return 0
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
  done
  nginx_stop
  cat "$dir/stderr.log" >&2
  echo "nginx did not start (everything it wrote is in $dir)" >&2
  exit 1
}

# nginx_stop: stops the nginx that nginx_start started, by its PID, and waits for it, so its
# logs are complete afterwards. Harmless when it is stopped already.
nginx_stop() {
  if [[ -n $nginx_pid ]] && kill -0 "$nginx_pid" 2>/dev/null; then
    kill "$nginx_pid"
  fi
  if [[ -n $nginx_pid ]]; then
    wait "$nginx_pid" 2>/dev/null || true
  fi
}
