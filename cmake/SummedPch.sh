#!/bin/sh
# Runs a compile and, when it writes a precompiled header, a checksum of the header
# beside it (<header>.gch.sum). Told to, the compiler cache hashes that small file
# instead of the whole header, hundreds of megabytes, for every unit that uses it.
out=
previous=
for arg; do
    [ "$previous" = -o ] && out=$arg
    previous=$arg
done
case $out in
*.gch) ;;
*) exec "$@" ;;
esac
# A failed compile leaves no checksum of an older header behind.
rm -f "$out.sum"
"$@" || exit
b2sum <"$out" >"$out.sum.tmp" && mv "$out.sum.tmp" "$out.sum"
