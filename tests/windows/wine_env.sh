# Sourced: the environment every Wine start of the tests gets. $1 is the prefix.
#   quiet output, no offer to install Mono or Gecko, UTF-8 so that non-ASCII variables and
#   arguments (a Chinese TAVRIN_DIR) arrive intact, and nothing the program opens reaches a real
#   browser: Wine passes a page to the host's xdg-open, which is replaced by one that only notes
#   it (in $TAVRIN_BROWSER_LOG when set), and BROWSER is a command that does nothing.
export WINEPREFIX="$(realpath -m "$1")"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
export LC_ALL=C.UTF-8
export BROWSER=true
export PATH="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/host_opener:$PATH"
