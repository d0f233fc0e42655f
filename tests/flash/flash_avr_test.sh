#!/usr/bin/env bash
# One case of scripts/flash-avr's tests, named by the first argument.
#   flash_avr_test.sh CASE SCRIPT HEX ELF OBJCOPY
set -uo pipefail
case_name="$1" script="$2" hex="$3" elf="$4" objcopy="$5"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

expect_output() {
    local expected="$1"; shift
    local got
    got="$("$@" 2>&1)" || fail "exit status $? from: $*"$'\n'"$got"
    [ "$got" = "$expected" ] || fail "expected: $expected"$'\n'"got:      $got"
}

case "$case_name" in
    DefaultCommand)
        expect_output "avrdude -c arduino -b 115200 -p m328p -P /dev/ttyACM0 -U flash:w:$hex:i" \
            "$script" --dry-run --hex "$hex" /dev/ttyACM0 ;;
    IspCommand)
        expect_output "avrdude -c usbasp -p m328p -P usb -U flash:w:/x/node.hex:i -B 10" \
            "$script" --dry-run --programmer usbasp --hex /x/node.hex usb -- -B 10 ;;
    CheckCommand)
        expect_output "avrdude -c arduino -b 57600 -p m328p -P /dev/ttyUSB0 -n" \
            "$script" --dry-run --check --baud 57600 /dev/ttyUSB0 ;;
    HexMatchesTheElf)
        # The HEX must hold exactly the program and its initial data, as a
        # board would receive them.
        head -c 1 "$hex" | grep -q ':' || fail "not Intel HEX: $hex"
        [ "$(tail -n 1 "$hex" | tr -d '\r')" = ":00000001FF" ] || fail "no end record in $hex"
        "$objcopy" -I ihex -O binary "$hex" "$work/from-hex.bin"
        "$objcopy" -O binary -R .eeprom "$elf" "$work/from-elf.bin"
        cmp "$work/from-hex.bin" "$work/from-elf.bin" || fail "the HEX differs from the ELF's flash image"
        [ "$(stat -c %s "$work/from-hex.bin")" -gt 1000 ] || fail "suspiciously small program" ;;
    MissingHex)
        got="$("$script" --hex "$work/none.hex" /dev/ttyACM0 2>&1)"
        [ $? -eq 1 ] || fail "expected status 1"
        [[ "$got" == *"no firmware at $work/none.hex; build it first"* ]] || fail "unclear message: $got" ;;
    MissingDevice)
        # avrdude -n against a port that is not there.
        got="$("$script" --check "$work/ttyNONE" 2>&1)"
        [ $? -eq 1 ] || fail "expected status 1"
        [[ "$got" == *"could not reach the board on $work/ttyNONE with programmer arduino"* ]] ||
            fail "unclear message: $got" ;;
    NoDevice)
        got="$("$script" --dry-run 2>&1)"
        [ $? -eq 2 ] || fail "expected status 2"
        [[ "$got" == *"Usage: flash-avr "* ]] || fail "no usage: $got" ;;
    *) fail "unknown case $case_name" ;;
esac
