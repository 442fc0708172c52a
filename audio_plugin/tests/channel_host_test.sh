#!/usr/bin/env bash
# The plug-in library as the runner loads it: through qm_channel_host, by absolute path.
set -euo pipefail
host="$1"
plugin="$2"
export HOME="$(mktemp -d)"
trap 'rm -rf "$HOME"' EXIT
out="$(printf '%s\n' \
  '{"call":"quillmere_audio/control","method":"setMuted","arguments":[true]}' \
  '{"call":"quillmere_audio/control","method":"startStream"}' \
  '{"listen":"quillmere_audio/status"}' \
  '{"call":"quillmere_audio/control","method":"setInputGain","arguments":{"gain":2.0001}}' \
  '{"call":"quillmere_audio/control","method":"getOutputGain"}' |
  QT_QPA_PLATFORM=offscreen "$host" "$plugin" 2>/dev/null)"
expected=(
  '{"error":{"code":"invalid_argument","message":"The muted flag is required."}}'
  '{"notImplemented":true}'
  '"lifecycle":"stopped"'
  '{"error":{"code":"invalid_argument","message":"Gain must be a finite value from 0 to 2."}}'
  '{"reply":1}'
)
i=0
while IFS= read -r line; do
  [[ "$line" == *"${expected[$i]}"* ]] || { echo "line $i: $line"; exit 1; }
  i=$((i + 1))
done <<< "$out"
[[ $i -eq ${#expected[@]} ]] || { echo "got $i lines"; exit 1; }
test -d "$HOME/.local/share/Quillmere/Audio"
