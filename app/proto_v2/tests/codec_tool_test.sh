#!/bin/sh
# qm_v2_codec from the command line: encode, decode, registry, and a fault's text and exit code.
set -u
tool="$1"
failures=0
expect() {  # expect <what> <wanted> <got>
  if [ "$2" != "$3" ]; then
    echo "FAIL $1: wanted [$2] got [$3]"
    failures=$((failures + 1))
  fi
}

expect encode 000500000500000005000000034d000000 "$("$tool" encode sys.ack '{"channel":3,"seq":77}' 5)"
expect "encode with extra flags" 000501000500000005000000034d000000 "$("$tool" encode sys.ack '{"channel":3,"seq":77}' 5 1)"
expect decode '{"name":"sys.ack","seq":5,"flags":0,"fields":{"channel":3,"seq":77}}' \
  "$("$tool" decode 000500000500000005000000034d000000)"
expect "decode, two frames" 2 \
  "$("$tool" decode 000500000500000005000000034d000000000500000500000006000000034e000000 | wc -l | tr -d ' ')"
expect "registry rows" 311 "$("$tool" registry | wc -l | tr -d ' ')"
expect "registry row" '{"family":9,"type":1,"name":"stat.net","dir":"c2s","kind":"none","priority":false,"unsequenced":true,"replay":"none"}' \
  "$("$tool" registry | grep stat.net)"
out=$("$tool" decode 0000); code=$?
expect "fault text" "ProtoException(Truncated)" "$out"
expect "fault exit code" 2 "$code"
out=$("$tool" encode toy.msg "{\"roomSlot\":1,\"kind\":\"stop\",\"body\":\"$(head -c 8193 /dev/zero | od -An -v -tx1 | tr -d ' \n')\"}"); code=$?
expect "writer fault" "ProtoException(TooLong:8193:8192)" "$out"
expect "writer fault exit code" 2 "$code"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
