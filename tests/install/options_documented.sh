#!/bin/sh
# Every option that a program's -h text lists is in its manual page and in
# its bash completion, so that an option added to a program is not missed
# there.  Usage: options_documented.sh SOURCE_DIR LUMARIC GREYFOLD
set -eu
src=$1
status=0
for prog in "$2" "$3"; do
  name=$(basename "$prog")
  man=$src/man/$name.1
  completion=$src/completions/$name
  # the options of the help text: "-x," and "--long" words
  for opt in $("$prog" -h | grep -oE '(^| )(-[A-Za-z0-9]|--[a-z][a-z0-9-]*)' | sort -u); do
    man_opt=$(printf '%s' "$opt" | sed 's/-/\\\\-/g')
    grep -q -- "$man_opt" "$man" || {
      echo "$name: $opt is not in $man" >&2
      status=1
    }
    grep -qE -- "(^|[ \"|])$opt( |\$|\")" "$completion" || {
      echo "$name: $opt is not in $completion" >&2
      status=1
    }
  done
done
[ $status -eq 0 ] && echo "every option of the help texts is documented and completed"
exit $status
