# Sourced by the test-host scripts. start_testhost HOST_EXE OUT_DIR [ARGS...] starts
# quorvane-testhost on a free loopback port with stdout and stderr in OUT_DIR, waits for its
# start line and sets pid, base (http://127.0.0.1:PORT) and token; a bad or missing start
# line ends the script.
start_testhost() {
  local exe="$1" dir="$2"
  shift 2
  # Emptied here, before the host starts: a script that starts hosts one after another into
  # one folder would otherwise read the last host's start line before the new one empties it.
  : >"$dir/stdout"
  "$exe" --port 0 "$@" >"$dir/stdout" 2>"$dir/stderr" &
  pid=$!
  for _ in $(seq 200); do
    grep -q '^quorvane-testhost listening on ' "$dir/stdout" && break
    sleep 0.05
  done
  local line
  line="$(head -1 "$dir/stdout")"
  [[ "$line" =~ ^quorvane-testhost\ listening\ on\ (http://127\.0\.0\.1:([0-9]+))/\?token=([0-9a-f]{64})$ ]] \
    || { echo "bad start line: $line"; exit 1; }
  base="${BASH_REMATCH[1]}"
  token="${BASH_REMATCH[3]}"
}

# software_gpu_lsan_options REPO prints the leak-check options of a test host on the software
# Vulkan driver: the hosts' suppressions, and thread-local storage scanned without
# AddressSanitizer's record of dynamic thread-local blocks, as the unit-test programs on that
# driver do (tests/support/software_gpu_leaks.h says why).
software_gpu_lsan_options() {
  printf 'suppressions=%s:intercept_tls_get_addr=0' "$1/tests/support/testhost_lsan.supp"
}
