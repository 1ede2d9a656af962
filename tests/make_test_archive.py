#!/usr/bin/env python3
"""Makes the archives of the archive tests with Python's own zipfile and tarfile.

make_test_archive.py ENTRIES OUT: ENTRIES is a JSON list of entries, each an object with
  "name"       the entry's name (UTF-8; a zip marks a name that is no ASCII as UTF-8),
  "name_hex"   or its bytes, written unmarked (a zip: as CP932 names were written),
  "file"       the path of the bytes it holds ("data_hex": the bytes themselves),
  "zeros"      or that many zero bytes after them,
  "stored"     a zip entry stored, not deflated,
  "link"       a tar entry that is a symbolic link to this name.
OUT ends in .zip or .tar.
"""
import io
import json
import sys
import tarfile
import zipfile


def data_of(entry):
    data = b""
    if "file" in entry:
        with open(entry["file"], "rb") as f:
            data = f.read()
    if "data_hex" in entry:
        data = bytes.fromhex(entry["data_hex"])
    return data + bytes(entry.get("zeros", 0))


def name_bytes(entry):
    if "name_hex" in entry:
        return bytes.fromhex(entry["name_hex"])
    return entry["name"].encode("utf-8")


def make_zip(entries, out):
    buffer = io.BytesIO()
    patches = []
    with zipfile.ZipFile(buffer, "w") as archive:
        for number, entry in enumerate(entries):
            raw = name_bytes(entry)
            if "name_hex" in entry:
                # A placeholder of the same length, its bytes put in after: unmarked bytes.
                placeholder = ("%%0%dd" % len(raw)) % number
                patches.append((placeholder.encode("ascii"), raw))
                name = placeholder
            else:
                name = entry["name"]
            info = zipfile.ZipInfo(name, date_time=(2024, 1, 1, 0, 0, 0))
            info.compress_type = zipfile.ZIP_STORED if entry.get("stored") else zipfile.ZIP_DEFLATED
            archive.writestr(info, data_of(entry))
    data = buffer.getvalue()
    for placeholder, raw in patches:
        data = data.replace(placeholder, raw)
    with open(out, "wb") as f:
        f.write(data)


def make_tar(entries, out):
    with tarfile.open(out, "w", format=tarfile.GNU_FORMAT, encoding="utf-8",
                      errors="surrogateescape") as archive:
        for entry in entries:
            name = name_bytes(entry).decode("utf-8", "surrogateescape")
            info = tarfile.TarInfo(name)
            info.mtime = 1704067200
            if "link" in entry:
                info.type = tarfile.SYMTYPE
                info.linkname = entry["link"]
                archive.addfile(info)
                continue
            data = data_of(entry)
            info.size = len(data)
            archive.addfile(info, io.BytesIO(data))


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        entries = json.load(f)
    out = sys.argv[2]
    (make_zip if out.endswith(".zip") else make_tar)(entries, out)


if __name__ == "__main__":
    main()
