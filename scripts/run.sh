#!/usr/bin/env bash
# Runs the program on the staged demo game. With a display it runs until the
# window is closed (F5 saves, F9 loads).
#
# Without one (or with CI set) it runs under Xvfb with the boot parameter
# "tour": the demo shows itself (Quill walks to the door and looks at it,
# looks at the window, the game is saved and loaded, he goes out through the
# gate and the road cutscene plays, the rendering is switched and back), says
# what it did and ends by itself, in about a minute on a quiet machine.
# VQ_RUN_SECONDS (default 120) is the most the tour may take: a program still
# running then is ended with SIGTERM (SDL turns it into the normal quit) and
# the run fails; on a slow or busy machine raise it (VQ_RUN_SECONDS=600 make run).
set -uo pipefail
game=${1:-build/game}
cd "$game" || exit 1
if [ -n "${DISPLAY:-}" ] && [ -z "${CI:-}" ]; then
  exec ./VoskQuorvale -log
fi
seconds=${VQ_RUN_SECONDS:-120}
# No sound card on a machine without a display, as a rule: a silent device
# that keeps time. SDL's disk driver writing into /dev/null drains the
# program's 1,536-frame blocks every 32 ms as a sound card does; its "dummy"
# driver waits as for 2,048 frames (its blocks are rounded up to a power of
# two) and so plays every sound, and the cutscenes that follow their sound, at
# 3/4 of their speed (the tour's road cutscene took 2.7 s, not 2.0).
if [ -z "${SDL_AUDIODRIVER:-}" ]; then
  export SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/dev/null
fi
messages=$(mktemp)
trap 'rm -f "$messages"' EXIT
echo "--- the demo's tour under Xvfb (at most ${seconds} s) ---"
xvfb-run -a -s "-screen 0 1280x1024x24" \
  timeout -s TERM "$seconds" ./VoskQuorvale -log -b tour > /dev/null 2> "$messages"
status=$?
grep -F "[Demo] - tour" "$messages" | sed "s/^\[Demo\] - //"
if ! grep -qF "[Demo] - tour over:" "$messages"; then
  echo "the tour did not finish"
  echo "--- tail of Vosk.log ---"
  tail -n 40 Vosk.log 2>/dev/null || echo "(no Vosk.log)"
  [ "$status" -eq 0 ] && status=1
fi
if [ "$status" -eq 124 ]; then
  echo "the tour took longer than ${seconds} s and was ended: on a slow or busy machine give it"
  echo "more time with VQ_RUN_SECONDS (seconds, default 120), e.g. VQ_RUN_SECONDS=600 make run"
fi
echo "--- VoskQuorvale exited with status $status ---"
exit $status
