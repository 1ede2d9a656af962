#!/usr/bin/env python3
"""Checks the records of d88unpack --json against the member files that unpacking wrote.

Usage: check_json_report.py RECORDS MEMBER_DIR

Parses every line of RECORDS with Python's JSON parser. For each member record, the file of its
name in MEMBER_DIR must hold "size" bytes whose CRC-32 (zlib's) is "crc32" and whose SHA-1, as
sha1sum gives it, is "sha1"; each member's file must be named once. Every record must name its
file, and each image record's members must follow it. Prints the count of members checked, and
exits with 1 at the first fault, saying where.
"""

import json
import os
import subprocess
import sys
import zlib


def fail(line_number, why):
    print(f"line {line_number}: {why}")
    sys.exit(1)


def sha1sum(path):
    said = subprocess.run(["sha1sum", path], check=True, capture_output=True).stdout
    return said.split()[0].decode("ascii")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        sys.exit(2)
    records_path, member_dir = sys.argv[1], sys.argv[2]
    checked = set()
    image = None
    members_due = 0
    with open(records_path, "rb") as records:
        for line_number, raw in enumerate(records, 1):
            record = json.loads(raw.decode("utf-8"))
            kind = record["record"]
            if not isinstance(record.get("file"), str):
                fail(line_number, "no file named")
            if kind == "image":
                if members_due:
                    fail(line_number, f"{members_due} members of image {image} missing")
                image = record["image"]
                members_due = record["members"] if record["archive_sha1"] is not None else 0
                continue
            if kind == "file":
                if members_due:
                    fail(line_number, f"{members_due} members of image {image} missing")
                image = None
                continue
            if kind != "member":
                fail(line_number, f"a record of kind {kind}")
            if record["image"] != image or members_due == 0:
                fail(line_number, "a member outside its image's records")
            members_due -= 1
            name = record["name"]
            if name in checked:
                fail(line_number, f"{name} given twice")
            checked.add(name)
            path = os.path.join(member_dir, name)
            with open(path, "rb") as member:
                data = member.read()
            if len(data) != record["size"]:
                fail(line_number, f"{name}: {len(data)} bytes, the record says {record['size']}")
            crc = f"{zlib.crc32(data) & 0xFFFFFFFF:08x}"
            if crc != record["crc32"]:
                fail(line_number, f"{name}: CRC-32 {crc}, the record says {record['crc32']}")
            digest = sha1sum(path)
            if digest != record["sha1"]:
                fail(line_number, f"{name}: SHA-1 {digest}, the record says {record['sha1']}")
    if members_due:
        fail("end", f"{members_due} members of image {image} missing")
    print(f"{len(checked)} members checked")


main()
