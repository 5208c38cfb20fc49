#!/bin/sh
# Builds the IMAP response reader's fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it for SECONDS seconds.
#   run_fuzz.sh SOURCE_DIR WORK_DIR SECONDS
# Exit 77 (skipped) only when clang is missing.
set -eu
src=$1
work=$2
seconds=$3
if ! command -v clang++ >/dev/null 2>&1; then
    echo "SKIP: clang++ is missing (make deps installs it)"
    exit 77
fi
mkdir -p "$work/corpus"
target="$work/fuzz_imap_response"
sources="$src/tests/imap/FuzzImapResponse.cpp $src/imap/ImapResponse.cpp $src/imap/ImapErrors.cpp $src/imap/MailboxNames.cpp $src/codec/MimeDecoders.cpp $src/platform/core/Charsets.cpp"
newest=$(ls -t $sources "$target" 2>/dev/null | head -n 1)
if [ ! -x "$target" ] || [ "$newest" != "$target" ]; then
    clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$src" $(pkg-config --cflags Qt6Core) $sources $(pkg-config --libs Qt6Core) -o "$target"
fi
# Seeds: the shapes a server sends.
seed() { printf "$2" > "$work/corpus/$1"; }
seed greeting '\000* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n'
seed fetch '\000* 1 FETCH (UID 7 FLAGS (\\Seen) ENVELOPE ("d" {3}\r\nabc (("n" NIL "u" "h")) NIL NIL NIL NIL NIL NIL "<i>") BODY[HEADER.FIELDS (References)] {4}\r\nab\r\n)\r\nA1 OK\r\n'
seed body '\020* 2 FETCH (BODY[1] ~{5}\r\na\r\nbc)\r\n'
seed list '\000* LIST (\\HasNoChildren) "/" "Sz&AOE-ml&AOE-k"\r\n* LIST () NIL {3+}\r\nabc\r\n'
seed esearch '\000* ESEARCH (TAG "W1") UID ALL 1:3,7\r\n+ go\r\n* BYE x\r\n'
exec "$target" "$work/corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1
