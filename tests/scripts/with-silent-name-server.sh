#!/usr/bin/env bash
# with-silent-name-server.sh <command...>: runs the command where every name the
# resolver asks a name server for waits (Linux, as root): in a mount namespace of its
# own, /etc/resolv.conf names a name server on 127.0.0.1:53 that takes each query and
# never answers (timeout 8 s, one attempt: a lookup takes 16 s, the A and the AAAA
# query in turn). The command sees PW_UNANSWERED_NAME (a name that is asked for) and
# PW_NAME_QUERIES (a file that gets a line per query). The line "command ended at
# <epoch ms> ms" follows the command's own output. Where no mount namespace can be
# made (not root, or a container without the right) or the port is taken, it exits
# with status 77, which CTest counts as skipped.
set -euo pipefail
if [ "${PW_IN_SILENT_NS:-}" != "1" ]; then
    if ! unshare -m true 2>/dev/null; then
        echo "skipped: no mount namespace of its own can be made here"
        exit 77
    fi
    exec unshare -m env PW_IN_SILENT_NS=1 "$0" "$@"
fi
work="$(mktemp -d)"
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
mount --make-rprivate /
printf 'nameserver 127.0.0.1\noptions timeout:8 attempts:1\n' > "$work/resolv.conf"
mount --bind "$work/resolv.conf" /etc/resolv.conf
: > "$work/queries"
python3 - "$work/queries" <<'PY' &
import socket, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("127.0.0.1", 53))
open(sys.argv[1] + ".ready", "w").close()
while True:
    data, peer = s.recvfrom(4096)
    with open(sys.argv[1], "a") as f:
        f.write("query %d bytes\n" % len(data))
PY
server=$!
for _ in $(seq 100); do [ -e "$work/queries.ready" ] && break; sleep 0.05; done
if [ ! -e "$work/queries.ready" ]; then
    echo "skipped: no name server could listen on 127.0.0.1:53"
    exit 77
fi
export PW_UNANSWERED_NAME=audio.unanswered.example PW_NAME_QUERIES="$work/queries"
status=0
"$@" || status=$?
echo "command ended at $(date +%s%3N) ms, exit status $status"
exit "$status"
