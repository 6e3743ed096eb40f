#!/usr/bin/env bash
# Both ways of registering vurir-thumbnails.dll with regsvr32 under Wine, the
# keys read back with reg (HKCR shows the merged view Explorer reads), then
# unregistered: exactly what each way wrote is gone, nothing else.
# Usage: registration.sh WINE_RUN DLL REG_VIEW   (REG_VIEW: /reg:32 or /reg:64)
set -euo pipefail
run=$1 dll=$2 view=$3
clsid='{6b4ddcc0-6a6e-46fc-bf6d-841c43b48a66}'
shellex='{e357fccd-a995-4576-b01f-234630154e96}'
path=$("$run" winepath -w "$dll" | tr -d '\r')
failures=0

fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
regsvr() { "$run" regsvr32 /s "$@" "$path" || fail "regsvr32 $* exited with $?"; }
query() { "$run" reg query "$@" "$view" 2>/dev/null | tr -d '\r'; }
# has KEY NAME VALUE: the value (NAME "" for the default one) reads VALUE.
has() {
  local out
  if [ -z "$2" ]; then out=$(query "$1" /ve) || true; else out=$(query "$1" /v "$2") || true; fi
  grep -qiF -- "$3" <<<"$out" || fail "$1 ${2:-(Default)} is not $3: ${out:-missing}"
}
absent() { if query "$1" >/dev/null; then fail "$1 is still there"; fi; }
no_value() { if query "$1" /v "$2" >/dev/null; then fail "$1 has $2"; fi; }

# ROOT (HKLM or HKCU) for the real keys, then HKCR's merged view: Wine
# merges only HKLM's classes into it, Windows the user's too.
check_keys() {
  local bases=("$1\\Software\\Classes")
  [ "$1" = HKLM ] && bases+=(HKCR)
  for base in "${bases[@]}"; do
    has "$base\\CLSID\\$clsid\\InprocServer32" "" "$path"
    has "$base\\CLSID\\$clsid\\InprocServer32" ThreadingModel Apartment
    has "$base\\.vurir\\ShellEx\\$shellex" "" "$clsid"
  done
}
check_gone() {
  for base in "HKLM\\Software\\Classes" "HKCU\\Software\\Classes" HKCR; do
    absent "$base\\CLSID\\$clsid"
    absent "$base\\.vurir"
  done
}

# From a clean state, whatever an earlier run left.
"$run" regsvr32 /s /u "$path" || true
"$run" regsvr32 /s /u /n /i:user "$path" || true
check_gone

echo "all users: regsvr32 vurir-thumbnails.dll"
regsvr
check_keys HKLM
no_value "HKLM\\Software\\Classes\\CLSID\\$clsid" DisableProcessIsolation
absent "HKCU\\Software\\Classes\\CLSID\\$clsid"
regsvr /u
check_gone

echo "one user: regsvr32 /n /i:user vurir-thumbnails.dll"
regsvr /n /i:user
check_keys HKCU
has "HKCU\\Software\\Classes\\CLSID\\$clsid" DisableProcessIsolation 0x1
absent "HKLM\\Software\\Classes\\CLSID\\$clsid"
regsvr /u /n /i:user
check_gone

echo "both, then one removed: the other stays whole"
regsvr
regsvr /n /i:user
regsvr /u /n /i:user
absent "HKCU\\Software\\Classes\\CLSID\\$clsid"
check_keys HKLM
regsvr /u
check_gone

echo "a .vurir key of someone else's keeps what it held"
"$run" reg add 'HKCU\Software\Classes\.vurir' /ve /d VurirEngine.Asset /f "$view" >/dev/null
regsvr /n /i:user
regsvr /u /n /i:user
has 'HKCU\Software\Classes\.vurir' "" VurirEngine.Asset
absent "HKCU\\Software\\Classes\\.vurir\\ShellEx"
"$run" reg delete 'HKCU\Software\Classes\.vurir' /f "$view" >/dev/null
check_gone

if [ "$failures" -ne 0 ]; then
  echo "registration: $failures failures"
  exit 1
fi
echo "registration: both ways register and unregister cleanly"
