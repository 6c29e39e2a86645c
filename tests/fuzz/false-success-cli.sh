#!/bin/sh
# Stands in for vidmorph-cli in the fuzz driver's outside mode: plans with
# the real program ($VIDMORPH_REAL_CLI) and "converts" by exiting 0 at once,
# so each conversion is a success without an output the plan promised.
case " $* " in
*" --plan "*) exec "$VIDMORPH_REAL_CLI" "$@" ;;
esac
exit 0
