#!/usr/bin/env bash
# One HTTP exchange of an impostor rendezvous, run by socat per connection:
# it notes the request target in the file $1 and grants whatever code the
# target names, pointing the receiver at a relay of its own.
read -r _ target _
printf '%s\n' "$target" >>"$1"
while IFS= read -r line && [ -n "${line%$'\r'}" ]; do :; done
code=${target#/key/}
code=${code%%\?*}
code=${code//[^0-9]/}
body="{\"key\":\"${code:-123456}\",\"signalserver\":\"ws://$2:9/signal\",\"initiator\":true}"
printf 'HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s' \
  "${#body}" "$body"
