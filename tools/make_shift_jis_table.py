#!/usr/bin/env python3
"""Writes tool/text/shift_jis_table.h: the double-byte characters of Shift_JIS as Windows code page
932 has them, read off glibc's iconv (the `iconv` command, from CP932 to UTF-32BE) one code at
a time.

Run once, by hand, where glibc's iconv is (Debian's libc-bin), and commit what it writes:

    python3 tools/make_shift_jis_table.py tool/text/shift_jis_table.h

Why CP932 and not glibc's SHIFT_JIS: the names on D88 disks were typed on NEC PC-88 and PC-98,
Sharp X1 and Fujitsu FM machines, and on the MS-DOS and Windows PCs whose imaging tools wrote
the D88 files. Their Shift_JIS is JIS X 0208 with NEC's special characters in row 13 (circled
numbers, Roman numerals, units such as U+3349), which SHIFT_JIS lacks and CP932 has, as it has
the IBM extensions that later tools could write. Its single bytes 00 to 7F are ASCII, as those
names are (SHIFT_JIS would make every backslash a yen sign and every tilde an overline); A1 to
DF are the half-width katakana, which the decoder maps itself (U+FF61 to U+FF9F). The
user-defined rows (lead bytes F0 to F9, which CP932 maps into the Private Use Area) are left
out: the characters a machine defined there mean nothing elsewhere, so they decode as U+FFFD.
"""

import concurrent.futures
import subprocess
import sys

FIRST_TRAIL = 0x40
LAST_TRAIL = 0xFC
SKIPPED_TRAIL = 0x7F
LEAD_BYTES = [b for b in range(0x81, 0xFD) if b <= 0x9F or b >= 0xE0]
USER_DEFINED = range(0xF0, 0xFA)
VALUES_PER_LINE = 12
NO_ROW = 0xFF


def decode(code):
    """The one code point that iconv gives for these two bytes, or 0 where it gives none."""
    result = subprocess.run(["iconv", "-f", "CP932", "-t", "UTF-32BE"], input=code,
                            capture_output=True, check=False)
    if result.returncode != 0 or len(result.stdout) != 4:
        return 0
    value = int.from_bytes(result.stdout, "big")
    if value > 0xFFFF:
        sys.exit(f"{code.hex()} decodes past the Basic Multilingual Plane: U+{value:X}")
    return value


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_shift_jis_table.py OUTPUT")
    codes = [bytes([lead, trail]) for lead in LEAD_BYTES
             for trail in range(FIRST_TRAIL, LAST_TRAIL + 1)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=16) as pool:
        values = dict(zip(codes, pool.map(decode, codes)))
    rows = []
    row_of_lead = []
    for lead in range(0x81, LAST_TRAIL + 1):
        row = [0 if trail == SKIPPED_TRAIL or lead in USER_DEFINED
               else values.get(bytes([lead, trail]), 0)
               for trail in range(FIRST_TRAIL, LAST_TRAIL + 1)]
        if any(row):
            row_of_lead.append(len(rows))
            rows.append((lead, row))
        else:
            row_of_lead.append(NO_ROW)
    mapped = sum(1 for _, row in rows for value in row if value)

    out = []
    out.append("// The double-byte characters of Shift_JIS as Windows code page 932 has them: JIS X 0208,")
    out.append("// NEC's row 13 and the IBM extensions, without the user-defined rows (F0 to F9).")
    out.append("// Written by tools/make_shift_jis_table.py from glibc's iconv (CP932 to UTF-32BE), one")
    out.append("// code at a time; do not edit. Why CP932: see there.")
    out.append("#pragma once")
    out.append("")
    out.append("#include <cstdint>")
    out.append("")
    out.append("namespace shift_jis_table {")
    out.append("")
    out.append("constexpr int32_t kFirstLead = 0x81;")
    out.append("constexpr int32_t kLastLead = 0xFC;")
    out.append("constexpr int32_t kFirstTrail = 0x40;")
    out.append("constexpr int32_t kLastTrail = 0xFC;")
    out.append("constexpr int32_t kTrailSlots = kLastTrail - kFirstTrail + 1;")
    out.append(f"constexpr int32_t kRows = {len(rows)};")
    out.append(f"constexpr int32_t kCharacters = {mapped};")
    out.append("")
    out.append(f"constexpr uint8_t kNoRow = 0x{NO_ROW:02X};")
    out.append("")
    out.append("// The row of kCodePoints that holds the characters of each lead byte from kFirstLead on, or")
    out.append("// kNoRow where a lead byte has none (A0 to DF are single bytes, and no lead byte, but have")
    out.append("// their slots here so that the index is the lead byte's distance from kFirstLead).")
    out.append("constexpr uint8_t kRowOfLead[kLastLead - kFirstLead + 1] = {")
    out.append("    " + ", ".join("kNoRow" if r == NO_ROW else str(r) for r in row_of_lead) + ",")
    out.append("};")
    out.append("")
    out.append("// kCodePoints[row][trail - kFirstTrail]: the character's code point, 0 for none (a trail byte")
    out.append("// of 7F is never one).")
    out.append("constexpr uint16_t kCodePoints[kRows][kTrailSlots] = {")
    for lead, row in rows:
        out.append(f"    // lead byte {lead:02X}")
        out.append("    {")
        for at in range(0, len(row), VALUES_PER_LINE):
            out.append("        " + ", ".join(f"0x{v:04X}" for v in row[at:at + VALUES_PER_LINE]) + ",")
        out.append("    },")
    out.append("};")
    out.append("")
    out.append("}  // namespace shift_jis_table")
    with open(sys.argv[1], "w", encoding="ascii") as output:
        output.write("\n".join(out) + "\n")
    # The project's layout, where clang-format is at hand.
    subprocess.run(["clang-format", "-i", sys.argv[1]], check=False)
    print(f"{sys.argv[1]}: {len(rows)} rows, {mapped} characters")


if __name__ == "__main__":
    main()
