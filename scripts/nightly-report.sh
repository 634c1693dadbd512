#!/bin/sh
# Yesterday's traffic report and tally, for cron or a systemd timer: the
# requests logged from 00:00 UTC yesterday up to 00:00 UTC today, read from
# every log that logrotate keeps and that may hold some of them (LOG,
# LOG.1, LOG.2.gz, ..., compressed with gzip, zstd, xz or bzip2 or not),
# oldest first, so the day is whole whether rotation ran before midnight or
# after it. Writes REPORTS/DAY.json and TALLIES/DAY.tally, the tally for
# month and fleet reports made later with --add-tally.
#
# Anything amiss is one or more lines on standard error, which cron mails,
# exit status non-zero and the day's earlier report and tally left as they
# were: geotally failed (its message), warned (lines read but none counted,
# arguments ignored), the day reaches back past the oldest log kept, the
# day is not over, or the new report counts fewer requests (the sum of its
# Visits) than the one in place, which it replaces only with REPLACE=yes.
#
#   10 0 * * *  /usr/sbin/geotally-report
#
# Each setting below may also be given in the environment; DAY=2026-12-01
# reports that day instead of yesterday, as long as its logs are kept.
set -eu

GEOTALLY=${GEOTALLY:-geotally}
DATABASE=${DATABASE:-/var/lib/geotally/country.bin}
LOG=${LOG:-/var/log/nginx/access.log}
REPORTS=${REPORTS:-/srv/reports}
TALLIES=${TALLIES:-/srv/tallies}
DAY=${DAY:-$(date -u -d yesterday +%F)}
REPLACE=${REPLACE:-no}
# How the server writes its log, as geotally's --log-format=, --real-ip-from=
# (blank-separated, each a block or @FILE) and --real-ip-header= take them.
LOG_FORMAT=${LOG_FORMAT:-combined}
REAL_IP_FROM=${REAL_IP_FROM:-}
REAL_IP_HEADER=${REAL_IP_HEADER:-}

# A request is logged when it ends, with the time it started: a line may
# follow lines up to this many seconds younger than its own, so a log may
# hold a little of the time before its first line and after the next one's.
late=3600

fail() {
    echo "geotally-report: $DAY: $*" >&2
    exit 1
}

# The logs logrotate keeps, newest first: LOG, then LOG.1, LOG.2.gz and so
# on, up to the first number it has not written.
rotated_logs() {
    if [ -e "$LOG" ]; then echo "$LOG"; fi
    n=1
    while :; do
        found=
        for suffix in "" .gz .zst .xz .bz2; do
            if [ -e "$LOG.$n$suffix" ]; then
                found=$LOG.$n$suffix
                break
            fi
        done
        if [ -z "$found" ]; then return 0; fi
        echo "$found"
        n=$((n + 1))
    done
}

# What each of the logs is, to tell whether logrotate moved them meanwhile.
fingerprint() {
    rotated_logs | while IFS= read -r file; do stat -c '%i %n' -- "$file"; done
}

# A log's text, decompressed.
log_text() {
    case $1 in
        *.gz) gzip -dc -- "$1" ;;
        *.zst) zstd -dcq -- "$1" ;;
        *.xz) xz -dc -- "$1" ;;
        *.bz2) bzip2 -dc -- "$1" ;;
        *) cat -- "$1" ;;
    esac
}

# geotally's options for the layout, one a line.
layout_options() {
    printf '%s\n' "--log-format=$LOG_FORMAT"
    set -f  # a block or a file name is taken as it is, never as a pattern
    for proxy in $REAL_IP_FROM; do printf '%s\n' "--real-ip-from=$proxy"; done
    set +f
    if [ -n "$REAL_IP_HEADER" ]; then printf '%s\n' "--real-ip-header=$REAL_IP_HEADER"; fi
}
layout=$(layout_options)

# When the earliest request among a log's first lines was logged, in whole
# seconds since 1970 rounded up, as geotally reads them in the log's layout;
# nothing for a log where it counts none of them, and then the reasons it
# gave in $work/none. A geotally that fails ends the run with its message.
first_time() {
    file=$1
    set --
    while IFS= read -r option; do set -- "$@" "$option"; done <<EOF
$layout
EOF
    status=0
    summary=$(log_text "$file" 2>/dev/null | head -n 1000 |
        "$GEOTALLY" "$DATABASE" --date-from=0000-01-01T00:00:00 "$@" --log-file=/dev/stdin \
            --summary 2>&1 > "$work/first") || status=$?
    if [ "$status" -ne 0 ]; then
        head -n 1 "$work/first" >&2
        exit "$status"
    fi
    # "geotally: counted requests logged from 2026-10-10T11:55:36.25 to ..."
    first=$(printf '%s\n' "$summary" | sed -n 's/^geotally: counted requests logged from \([^ ]*\) to .*/\1/p')
    if [ -z "$first" ]; then
        printf '%s\n' "$summary" | sed -n 's/^geotally: left out //p' | paste -sd ';' | sed 's/;/; /g' \
            > "$work/none"
        return 0
    fi
    seconds=$(date -u -d "${first%%.*}" +%s)
    case $first in
        *.*) seconds=$((seconds + 1)) ;;
    esac
    echo "$seconds"
}

# The requests a report counts: the sum of its Visits.
requests() {
    grep -o '"Visits": [0-9]*' -- "$1" | awk '{ sum += $2 } END { printf "%.0f\n", sum }'
}

[ "$(date -u -d "$DAY" +%F 2>/dev/null)" = "$DAY" ] || fail "not a day such as 2026-12-01"
next=$(date -u -d "$DAY + 1 day" +%F)
start=$(date -u -d "$DAY" +%s)
end=$(date -u -d "$next" +%s)
[ "$end" -le "$(date -u +%s)" ] || fail "the day is not over yet"

# Chooses the logs that may hold requests of the day: their --log-file=
# options in `arguments`, one a line, oldest first, and their names in
# `chosen`. Fails when the day reaches back past them.
choose_logs() {
    logs=$(rotated_logs)
    [ -n "$logs" ] || fail "no log at $LOG"
    set --
    newer=  # when the next newer log starts; none for the newest
    covered=no
    oldest=
    while IFS= read -r file; do
        starts=$(first_time "$file") || exit
        if [ -z "$starts" ]; then
            # A log that holds nothing has no say; one that cannot be read or
            # has no time to go by cannot be passed over.
            log_text "$file" > /dev/null 2>&1 || fail "cannot read $file"
            if [ "$(log_text "$file" | head -c 1 | wc -c)" -ne 0 ]; then
                fail "cannot tell when $file starts: geotally counts none of its first lines" \
                    "(left out $(cat "$work/none"))"
            fi
            continue
        fi
        oldest="$file, whose first request was logged at $(date -u -d "@$starts" +%FT%T) UTC"
        if [ -n "$newer" ] && [ $((newer + late)) -le "$start" ]; then break; fi
        if [ $((starts - late)) -lt "$end" ]; then set -- --log-file="$file" "$@"; fi
        if [ "$starts" -le "$start" ]; then covered=yes; fi
        newer=$starts
    done <<EOF
$logs
EOF
    [ "$covered" = yes ] || fail "the day reaches back past the oldest log kept, ${oldest:-none with a line}"
    arguments=$(for argument in "$@"; do printf '%s\n' "$argument"; done)
    chosen=$(printf '%s\n' "$arguments" | sed 's/^--log-file=//' | paste -sd ' ')
}

mkdir -p "$REPORTS" "$TALLIES"
report="$REPORTS/$DAY.json"
tally="$TALLIES/$DAY.tally"
# Written beside where they go, so that each is renamed into place.
work=$(mktemp -d "$REPORTS/.$DAY.XXXXXX")
part="$tally.part"
trap 'rm -rf "$work"; rm -f "$part"' EXIT

# Once more if logrotate moved the logs while they were read.
for attempt in 1 2; do
    before=$(fingerprint)
    choose_logs
    set --
    while IFS= read -r argument; do set -- "$@" "$argument"; done <<EOF
$arguments
EOF
    while IFS= read -r option; do set -- "$@" "$option"; done <<EOF
$layout
EOF
    status=0
    "$GEOTALLY" "$DATABASE" --nice=19 --date-from="${DAY}T00:00:00" --date-to="${next}T00:00:00" \
        "$@" --save-tally="$part" > "$work/report" 2> "$work/errors" || status=$?
    if [ "$status" -ne 0 ]; then
        # geotally prints its one-line message where the report would go.
        head -n 1 "$work/report" >&2
        cat "$work/errors" >&2
        exit "$status"
    fi
    [ "$(fingerprint)" != "$before" ] || break
    [ "$attempt" -eq 1 ] || fail "logrotate moved the logs while they were read, twice"
done
if [ -s "$work/errors" ]; then
    cat "$work/errors" >&2
    fail "no report written: geotally warned, as above, reading $chosen"
fi

if [ -f "$report" ] && [ "$REPLACE" != yes ]; then
    old=$(requests "$report")
    new=$(requests "$work/report")
    if [ "$new" -lt "$old" ]; then
        mv "$work/report" "$report.new"
        mv "$part" "$tally.new"
        fail "the new report counts $new requests, the one in place $old: kept as it was, the new one in $report.new and $tally.new (REPLACE=yes replaces it)"
    fi
fi
mv "$part" "$tally"
mv "$work/report" "$report"
