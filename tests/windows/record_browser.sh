#!/bin/sh
# Stands in for the host's browser when a program under Wine opens a page (Wine hands the page to
# xdg-open, which runs $BROWSER): appends the address to the file $TAVRIN_BROWSER_LOG and opens
# nothing.
printf '%s\n' "$*" >> "${TAVRIN_BROWSER_LOG:-/dev/null}"
