# Sourced: the environment every Wine start of the tests gets. $1 is the prefix.
#   quiet output, no offer to install Mono or Gecko, UTF-8 so that non-ASCII variables and
#   arguments (a Chinese TAVRIN_DIR) arrive intact, and a browser command that opens nothing
#   (TAVRIN_WINE_BROWSER may name one that records what it was asked to open).
export WINEPREFIX="$(realpath -m "$1")"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export BROWSER="${TAVRIN_WINE_BROWSER:-true}"
