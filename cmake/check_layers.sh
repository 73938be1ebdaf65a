#!/bin/sh
# The compiler launcher of the layers' files (cmake/check_layers.cmake): checks
# what the file includes, then runs the compile as it was given.
#
#   check_layers.sh <cmake> <source tree> <compiler> <arguments...>
cmake=$1
tree=$2
shift 2
"$cmake" -DVT_SOURCE_DIR="$tree" -P "$(dirname "$0")/check_layers.cmake" -- "$@" || exit 1
exec "$@"
