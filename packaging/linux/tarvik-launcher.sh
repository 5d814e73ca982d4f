#!/bin/sh
# The program lives in lib/tarvik, beside the agent library that it opens from its own
# directory; bin/ only holds this launcher so that the program is on PATH.
app=$(readlink -f "$(dirname "$(readlink -f "$0")")/../lib/tarvik/tarvik")
exec "$app" "$@"
