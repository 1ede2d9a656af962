#!/usr/bin/env python3
"""Checks a file of JSON Lines records as the tool writes them, with Python's own parser.

Usage: check_json_lines.py [--crlf] FILE   (--crlf: each line ends in CR LF, as on Windows)

Every line must be strict UTF-8 (no surrogate, no overlong form), hold no control character,
DEL, C1 control, U+2028 or U+2029 unescaped, and parse as one JSON object with no duplicate
key and no NaN or Infinity, whose first two fields are "format": 1 and "record": a string, and
whose strings encode back to UTF-8 (no lone surrogate escaped). Where a record holds the arrays
"strings" and "hex", each string must be what Python's UTF-8 decoder makes of those bytes with
errors replaced, U+FFFD for each maximal subpart; where it holds "integers" and "decimals",
each integer must be the number its decimal text says. Prints the count of records, and exits
with 1 at the first fault, saying where.
"""

import json
import sys

FORMAT_VERSION = 1
FORBIDDEN = {chr(c) for c in range(0x20)} | {chr(0x7F)} | {chr(c) for c in range(0x80, 0xA0)}
FORBIDDEN |= {"\u2028", "\u2029"}


def fail(line_number, why):
    print(f"line {line_number}: {why}")
    sys.exit(1)


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        raise ValueError(f"duplicate key in {keys}")
    return dict(pairs)


def reject_constant(name):
    raise ValueError(f"not JSON: {name}")


def strings_in(value):
    if isinstance(value, str):
        yield value
    elif isinstance(value, list):
        for element in value:
            yield from strings_in(element)
    elif isinstance(value, dict):
        for key, element in value.items():
            yield key
            yield from strings_in(element)


def check_record(line_number, raw):
    try:
        text = raw.decode("utf-8", errors="strict")
    except UnicodeDecodeError as error:
        fail(line_number, f"not UTF-8: {error}")
    for character in text:
        if character in FORBIDDEN:
            fail(line_number, f"unescaped U+{ord(character):04X}")
    try:
        record = json.loads(text, object_pairs_hook=no_duplicates,
                            parse_constant=reject_constant)
    except ValueError as error:
        fail(line_number, f"not JSON: {error}")
    if not isinstance(record, dict):
        fail(line_number, "not an object")
    keys = list(record)
    if keys[:2] != ["format", "record"]:
        fail(line_number, f"opens with {keys[:2]}")
    if record["format"] != FORMAT_VERSION or isinstance(record["format"], bool):
        fail(line_number, f"format {record['format']!r}")
    if not isinstance(record["record"], str) or not record["record"]:
        fail(line_number, f"record {record['record']!r}")
    for string in strings_in(record):
        try:
            string.encode("utf-8", errors="strict")
        except UnicodeEncodeError as error:
            fail(line_number, f"a string that is no UTF-8: {error}")
    if "strings" in record or "hex" in record:
        strings, hexes = record["strings"], record["hex"]
        if len(strings) != len(hexes):
            fail(line_number, "strings and hex differ in length")
        for at, (string, hex_text) in enumerate(zip(strings, hexes)):
            expected = bytes.fromhex(hex_text).decode("utf-8", errors="replace")
            if string != expected:
                fail(line_number, f"string {at}: {string!r} for {hex_text}, not {expected!r}")
    if "integers" in record or "decimals" in record:
        for integer, decimal in zip(record["integers"], record["decimals"], strict=True):
            if isinstance(integer, bool) or integer != int(decimal):
                fail(line_number, f"{integer!r} for {decimal}")
    return record


def main():
    # --crlf: every line ends in CR LF, as the tool's text lines do on Windows.
    crlf = len(sys.argv) == 3 and sys.argv[1] == "--crlf"
    if len(sys.argv) != 2 + crlf:
        sys.exit("usage: check_json_lines.py [--crlf] FILE")
    with open(sys.argv[-1], "rb") as records:
        data = records.read()
    if not data.endswith(b"\n"):
        fail(data.count(b"\n") + 1, "the last line has no end")
    lines = data[:-1].split(b"\n")
    for line_number, raw in enumerate(lines, start=1):
        if raw.endswith(b"\r") != crlf:
            fail(line_number, "a carriage return before the line's end" if not crlf
                 else "no carriage return before the line's end")
        check_record(line_number, raw[:-1] if crlf else raw)
    print(f"{len(lines)} records")


if __name__ == "__main__":
    main()
