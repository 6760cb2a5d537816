#!/usr/bin/env bash
# Clang's thread-safety analysis over the core: the lock rules written as annotations on the locks,
# their guards and the fields they protect (src/core/thread_safety.hpp), checked at compile time
# with warnings as errors. Syntax only, two files at a time: about a minute, no build to keep.
#   bash scripts/clang_check.sh [FILE...]   the given files instead of every src/core/*.cpp
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
command -v clang++ >/dev/null 2>&1 || install_debs clang
cd "$ROOT"
files=("$@")
[ ${#files[@]} -eq 0 ] && files=(src/core/*.cpp)
flags=(-std=c++20 -fsyntax-only -Wall -Wextra -Wthread-safety -Werror -Isrc)
read -r -a deps <<<"$(pkg-config --cflags pugixml minizip zlib libpcre2-8)"
printf '%s\n' "${files[@]}" |
    xargs -P 2 -I{} clang++ "${flags[@]}" "${deps[@]}" {}
echo "clang -Wthread-safety: ${#files[@]} files clean"
