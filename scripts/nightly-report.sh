#!/bin/sh
# Yesterday's traffic report, for cron: the requests logged from 00:00 UTC
# yesterday up to 00:00 UTC today, written to REPORTS/YYYY-MM-DD.json only
# when the run succeeds. A failed run leaves any earlier report of that day
# as it was, copies geotally's message to standard error, which cron mails,
# and exits with geotally's status.
#
#   10 0 * * *  /usr/local/sbin/geotally-report
#
# Each setting below may also be given in the environment; DAY=2026-12-01
# reports that day instead of yesterday.
set -eu

GEOTALLY=${GEOTALLY:-geotally}
DATABASE=${DATABASE:-/var/lib/geotally/country.bin}
LOG=${LOG:-/var/log/nginx/access.log}
REPORTS=${REPORTS:-/srv/reports}
DAY=${DAY:-$(date -u -d yesterday +%F)}

next=$(date -u -d "$DAY + 1 day" +%F)
part="$REPORTS/$DAY.json.part"

# logrotate's compress and delaycompress: yesterday is in access.log.1 and
# access.log, and in access.log.2.gz too when rotation ran after midnight.
set -- --log-file="$LOG.1" --log-file="$LOG"
if [ -e "$LOG.2.gz" ]; then set -- --log-file="$LOG.2.gz" "$@"; fi

status=0
"$GEOTALLY" "$DATABASE" --nice=19 --date-from="${DAY}T00:00:00" --date-to="${next}T00:00:00" \
    "$@" > "$part" || status=$?
if [ "$status" -ne 0 ]; then
    # geotally prints its one-line message where the report would go.
    if [ -f "$part" ]; then head -n 1 "$part" >&2; fi
    rm -f "$part"
    exit "$status"
fi
mv "$part" "$REPORTS/$DAY.json"
