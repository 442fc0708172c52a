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

# Chat operations signed with a test seed; the key and signature were made independently with
# Python's cryptography package from the same seed and body.
seed=000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
key=03a107bff3ce10be1d70dd18e74bc09967e4d6309ba50d5f1ddc8664125531b8
sig=97cc646814d7e0b22c5baa736a6b1b84aad1d2843557d901e61cfc64896a215a2f21363804e3eac6794933a4a0d13161a90e871c8111390d9c1eccb2e9cedd03
body="{\\\"a\\\":\\\"$key\\\",\\\"at\\\":5,\\\"k\\\":\\\"delete-all\\\",\\\"r\\\":\\\"r\\\",\\\"v\\\":1}"
expect "chatop" "{\"author\":\"$key\",\"body\":\"$body\",\"signature\":\"$sig\",\"wire\":\"000201720500000000000000$key$sig\"}" \
  "$("$tool" chatop "$seed" '{"kind":"deleteAll","room":"r","at":5}')"
expect "chatop-verify" true "$("$tool" chatop-verify "{\"kind\":\"deleteAll\",\"room\":\"r\",\"at\":5,\"author\":\"$key\",\"signature\":\"$sig\"}")"
expect "chatop-verify, other room" false \
  "$("$tool" chatop-verify "{\"kind\":\"deleteAll\",\"room\":\"r2\",\"at\":5,\"author\":\"$key\",\"signature\":\"$sig\"}")"
expect "chatop-verify, short signature" false \
  "$("$tool" chatop-verify "{\"kind\":\"deleteAll\",\"room\":\"r\",\"at\":5,\"author\":\"$key\",\"signature\":\"00\"}")"
edit=$("$tool" chatop "$seed" '{"kind":"edit","room":"r","at":-3,"messageId":"42","text":"hi"}')
expect "chatop edit, both texts" '"wire":"03' "$(echo "$edit" | grep -o '"wire":"03')"
out=$("$tool" chatop 0a1 '{"kind":"edit","room":"r","at":5}' 2>&1); code=$?
expect "odd seed hex" "qm_v2_codec: Odd hex length" "$out"
expect "odd seed hex exit code" 1 "$code"

[ "$failures" -eq 0 ] && echo "all passed"
exit "$failures"
