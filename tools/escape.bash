# shellcheck shell=bash
# Sourced by the tools' bash scripts: shown TEXT prints TEXT for a message,
# with every byte outside printable ASCII, and the backslash, written as \xHH
# (\\ for the backslash), so that text from outside (an argument, a name read
# from a file) cannot move the cursor, change colours or hide itself on the
# terminal that shows the message.
shown() {
  local LC_ALL=C
  local text=$1 out='' char code i
  for ((i = 0; i < ${#text}; i++)); do
    char=${text:i:1}
    if [[ $char == "\\" ]]; then
      out+="\\\\"
    elif [[ $char == [\ -~] ]]; then
      out+=$char
    else
      printf -v code '%d' "'$char"
      printf -v char '\\x%02x' $((code & 0xff))
      out+=$char
    fi
  done
  printf '%s' "$out"
}
