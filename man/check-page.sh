#!/bin/sh
# check-page.sh PAGE: renders a manual page as man shows it on an 80-column terminal and
# fails on any warning of the formatter. man itself exits with 0 after a warning, so the
# warnings are caught on standard error.
# The C locale renders in ASCII, so a glyph that an ASCII terminal cannot show warns too.
page=$1
command -v man > /dev/null 2>&1 || { echo "man is not installed" >&2; exit 77; }
[ -r "$page" ] || { echo "cannot read $page" >&2; exit 1; }
warnings=$(LC_ALL=C MANROFFSEQ= MANWIDTH=80 man --warnings=w -l "$page" 2>&1 > /dev/null)
status=$?
if [ "$status" -ne 0 ] || [ -n "$warnings" ]; then
  printf '%s\n' "$warnings" >&2
  echo "man -l $page: status $status" >&2
  exit 1
fi
