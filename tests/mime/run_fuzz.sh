#!/bin/sh
# Builds the mail reader's MIME fuzz target with clang (libFuzzer, AddressSanitizer,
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
target="$work/fuzz_mail_message"
sources="$src/tests/mime/FuzzMailMessage.cpp $src/mime/MailMessage.cpp $src/mime/QuickHeaderDecode.cpp $src/mime/Charsets.cpp
         $src/mime/Attachments.cpp $src/platform/core/FileNames.cpp $src/platform/core/PrintableText.cpp
         $src/platform/core/SysUtils.cpp $src/codec/MimeDecoders.cpp $src/platform/core/Charsets.cpp"
newest=$(ls -t $sources "$target" 2>/dev/null | head -n 1)
if [ ! -x "$target" ] || [ "$newest" != "$target" ]; then
    clang++ -std=c++20 -O1 -g -fPIC -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
        -I"$src" $(pkg-config --cflags gmime-3.0 Qt6Core) $sources \
        $(pkg-config --libs gmime-3.0 Qt6Core) -o "$target"
fi
# Seeds: Python's own test messages and the shapes that matter here.
cp /usr/lib/python3.11/test/test_email/data/msg_*.txt "$work/corpus/" 2>/dev/null || true
printf 'Subject: =?UTF-8?B?w4FydsOtenTF?= =?UTF-8?B?sXLFkQ==?=\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\nContent-Type: message/rfc822\r\n\r\nSubject: in\r\n\r\nx\r\n--b\r\nContent-Type: application/pdf; name*0*=utf-8%s%%C5%%91; name*1=x.pdf\r\nContent-ID: <c@d>\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBE\r\n--b--\r\n' "''" \
    > "$work/corpus/nested"
printf '=?utf-8?b?S292w6Fjcw==?= =?utf-8?q?_=C3?= <eva@example.hu>\n=?iso-8859-2?q?=C1rv=EDz?= =?UTF-8?B?w7xy?=\nTue, 14 Nov 2023 22:13:20 +0100\n<1@bench>\n<0@bench>\nReferences: <a@x>\r\n <b@y>\r\n' \
    > "$work/corpus/list-fields"
exec "$target" "$work/corpus" -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1
