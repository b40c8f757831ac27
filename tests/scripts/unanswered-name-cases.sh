#!/bin/sh
# unanswered-name-cases.sh <web shop tests> <framing tests>: the cases that need a name
# server that never answers (run under with-silent-name-server.sh). The framing
# program's end must not wait for the lookup its stopped dial left behind, which the
# name server holds for 16 s: it has to end within 4 s of its test.
set -eu
"$1" --gtest_color=no --gtest_filter='WebShopMisbehavingPeerTest.AShopWhoseName*'
out="$("$2" --gtest_color=no --gtest_filter='Framing.ADialWaitingForAnUnansweredName*')" || { echo "$out"; exit 1; }
echo "$out"
ended="$(date +%s%3N)"
tested="$(echo "$out" | sed -n 's/^test ended at \([0-9]*\) ms$/\1/p')"
[ -n "$tested" ] || { echo "the framing test printed no end"; exit 1; }
echo "the framing program ended $((ended - tested)) ms after its test"
[ $((ended - tested)) -lt 4000 ] || { echo "its end waited for the abandoned lookup"; exit 1; }
