# Starts a private Xvfb when there is no display; sourced by the scripts.
# 24-bit depth with the composite extension gives GLFW an ARGB visual for the
# transparent overlay; Mesa's llvmpipe renders OpenGL 3.3 in software.
start_xvfb_if_needed() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    return 0
  fi
  local n
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || break
  done
  say "starting Xvfb on :$n"
  Xvfb ":$n" -noreset -screen 0 1600x900x24 -nolisten tcp +extension GLX +extension Composite >/tmp/tarv-xvfb-$n.log 2>&1 &
  XVFB_PID=$!
  export DISPLAY=":$n"
  for _ in $(seq 1 50); do
    xdpyinfo >/dev/null 2>&1 && break
    sleep 0.1
  done
  xdpyinfo >/dev/null 2>&1 || { echo "Xvfb did not start; see /tmp/tarv-xvfb-$n.log" >&2; return 1; }
  trap 'kill "$XVFB_PID" 2>/dev/null || true' EXIT
}

# On the private Xvfb: a window manager (the overlay follows the game through
# its active window) and a compositing manager (so screenshots show the
# overlay's see-through window over the game, as a player's desktop does).
# Both end with the script, asked to (a window manager that is killed leaves
# _NET_SUPPORTING_WM_CHECK naming a window that is gone, and GLFW 3.3.8 then
# aborts creating windows on that display).
start_desktop_on_xvfb() {
  [ -n "${XVFB_PID:-}" ] || return 0
  openbox >/tmp/tarv-openbox.log 2>&1 &
  DESKTOP_PIDS="$!"
  xcompmgr >/tmp/tarv-xcompmgr.log 2>&1 &
  DESKTOP_PIDS="$DESKTOP_PIDS $!"
  trap 'kill $DESKTOP_PIDS "$XVFB_PID" 2>/dev/null || true' EXIT
  sleep 1
}
