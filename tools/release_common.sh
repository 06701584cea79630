# What both release archives share, sourced by tools/release.sh and
# tools/pack-win32.sh, so that each archive is the same bytes for the same
# commit on the same tools, with or without git. Expects $root and fail().

# The version: $GAUGES_VERSION, else the text of the VERSION file.
release_version() {
  local version=${GAUGES_VERSION:-}
  [ -n "$version" ] || version=$(tr -d ' \r\n' <"$root/VERSION" 2>/dev/null) || true
  [ -n "$version" ] || fail "no version: the VERSION file is missing or empty"
  case $version in *[!A-Za-z0-9.+~-]*) fail "the version '$version' has characters a file name should not" ;; esac
  echo "$version"
}

# Every file's date: the day in bench/release/RELEASE_DATE, as touch -t takes it.
release_stamp() {
  local date
  date=$(tr -d ' \r\n' <"$root/bench/release/RELEASE_DATE" 2>/dev/null) || true
  [[ $date =~ ^([0-9]{4})-([0-9]{2})-([0-9]{2})$ ]] ||
    fail "bench/release/RELEASE_DATE must hold one date, YYYY-MM-DD"
  echo "${BASH_REMATCH[1]}${BASH_REMATCH[2]}${BASH_REMATCH[3]}0000.00"
}

# crlf IN OUT: a text file with Windows line ends, so Notepad shows its lines.
crlf() { sed 's/\r*$/\r/' "$1" >"$2"; }

# pack STAGE ARCHIVE: zips every file of STAGE with fixed dates, permissions
# and order and no extra attributes, so the archive depends on nothing but
# the files. ARCHIVE is an absolute path.
pack() {
  local stage=$1 archive=$2 stamp
  stamp=$(release_stamp)
  chmod 644 "$stage"/*
  TZ=UTC touch -t "$stamp" "$stage"/*
  rm -f "$archive"
  (cd "$stage" && TZ=UTC LC_ALL=C zip -q -X -D "$archive" $(LC_ALL=C ls)) || fail "could not pack ${archive#$root/}"
}
