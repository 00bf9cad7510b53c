#!/usr/bin/env bash
# Runs a test program with a private PulseAudio server whose only output is a null sink, records
# what reaches that sink, and fails unless the program passed and the recording holds sound:
#   with_null_sink.sh PROGRAM [ARGUMENTS...]
# The server lives in a fresh runtime folder, so runs in parallel never share one.
set -uo pipefail

runtime=$(mktemp -d)
chmod 700 "$runtime"
export XDG_RUNTIME_DIR=$runtime
export HOME=$runtime
unset PULSE_SERVER
recording=$runtime/recording.wav
parec_pid=

cleanup() {
    [[ -n $parec_pid ]] && kill "$parec_pid" 2>/dev/null
    pulseaudio --kill 2>/dev/null
    rm -rf "$runtime"
}
trap cleanup EXIT

if ! pulseaudio -D --exit-idle-time=-1 --disallow-exit -n --log-target=stderr --log-level=error \
    --load="module-null-sink sink_name=nullsink" --load=module-native-protocol-unix; then
    echo "with_null_sink: cannot start pulseaudio" >&2
    exit 1
fi
for _ in $(seq 50); do
    pactl info >/dev/null 2>&1 && break
    sleep 0.1
done
pactl set-default-sink nullsink

# A short latency: parec otherwise holds two seconds of sound back, lost when it is stopped.
parec -d nullsink.monitor --latency-msec=20 --file-format=wav "$recording" &
parec_pid=$!

"$@"
status=$?

# parec writes the WAV header's sizes when it is stopped.
kill -INT "$parec_pid" 2>/dev/null
wait "$parec_pid" 2>/dev/null
parec_pid=

if [[ $status -ne 0 ]]; then
    exit "$status"
fi
rms=$(sox "$recording" -n stat 2>&1 | awk '/RMS +amplitude/ {print $3}')
echo "with_null_sink: RMS amplitude of the recording: ${rms:-none}"
if ! awk -v rms="${rms:-0}" 'BEGIN { exit !(rms > 0.001) }'; then
    echo "with_null_sink: the recording is silent" >&2
    exit 1
fi
