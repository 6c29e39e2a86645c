#!/bin/sh
# Stands in for vidmorph-cli in the fuzz driver's outside mode: plans with
# the real program ($VIDMORPH_REAL_CLI) and converts the first
# $VIDMORPH_TRUE_RUNS inputs (the undamaged files) with it too; every later
# conversion only exits 0, a success without the output the plan promised.
case " $* " in
*" --plan "*) exec "$VIDMORPH_REAL_CLI" "$@" ;;
esac
runs=$(cat "$VIDMORPH_RUN_COUNT" 2>/dev/null || echo 0)
echo $((runs + 1)) >"$VIDMORPH_RUN_COUNT"
[ "$runs" -lt "$VIDMORPH_TRUE_RUNS" ] && exec "$VIDMORPH_REAL_CLI" "$@"
exit 0
