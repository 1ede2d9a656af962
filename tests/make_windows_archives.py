#!/usr/bin/env python3
"""Writes into DIR the archives that the Windows build's libarchive is tested on, each holding
disk.d88 with the bytes of content.bin, made by Python's own writers: zip (stored, deflate,
bzip2, LZMA), tar (plain, gzip, xz, bzip2), a single file compressed with gzip, xz and bzip2,
and a cab (MSZIP) put together here."""

import bz2
import gzip
import io
import lzma
import struct
import sys
import tarfile
import zipfile
import zlib
from pathlib import Path

ENTRY = "disk.d88"
# Fixed times, so that the files are the same at every build.
DATE_TIME = (2024, 1, 2, 3, 4, 6)


def content() -> bytes:
    """Some 40 KB: text that compresses and bytes that don't, the ways a disk image mixes them."""
    state = 12345
    noise = bytearray()
    for _ in range(20000):
        state = (state * 1103515245 + 12345) & 0x7FFFFFFF
        noise.append(state >> 16 & 0xFF)
    return b"D88 stand-in, sector after sector\n" * 600 + bytes(noise)


def cab(data: bytes) -> bytes:
    """A one-folder, one-file cabinet whose data blocks are MSZIP ("CK" and raw deflate)."""
    blocks = []
    for start in range(0, len(data), 32768):
        piece = data[start:start + 32768]
        deflater = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = b"CK" + deflater.compress(piece) + deflater.flush()
        # A checksum of 0 says there is none.
        blocks.append(struct.pack("<IHH", 0, len(packed), len(piece)) + packed)
    name = ENTRY.encode() + b"\0"
    header_size, folder_size, file_size = 36, 8, 16 + len(name)
    files_offset = header_size + folder_size
    data_offset = files_offset + file_size
    cabinet_size = data_offset + sum(len(block) for block in blocks)
    header = struct.pack("<4sIIIIIBBHHHHH", b"MSCF", 0, cabinet_size, 0, files_offset, 0, 3,
                         1, 1, 1, 0, 0, 0)
    folder = struct.pack("<IHH", data_offset, len(blocks), 1)
    # Date 2024-01-02, time 03:04:06, attribute: archive.
    date = (2024 - 1980) << 9 | 1 << 5 | 2
    time = 3 << 11 | 4 << 5 | 3
    entry = struct.pack("<IIHHHH", len(data), 0, 0, date, time, 0x20) + name
    return header + folder + entry + b"".join(blocks)


def main() -> None:
    directory = Path(sys.argv[1])
    directory.mkdir(parents=True, exist_ok=True)
    data = content()
    (directory / "content.bin").write_bytes(data)

    for name, method in (("stored", zipfile.ZIP_STORED), ("deflate", zipfile.ZIP_DEFLATED),
                         ("bzip2", zipfile.ZIP_BZIP2), ("lzma", zipfile.ZIP_LZMA)):
        with zipfile.ZipFile(directory / f"{name}.zip", "w") as archive:
            info = zipfile.ZipInfo(ENTRY, DATE_TIME)
            info.compress_type = method
            archive.writestr(info, data)

    for suffix, mode in (("tar", "w"), ("tar.gz", "w:gz"), ("tar.xz", "w:xz"),
                         ("tar.bz2", "w:bz2")):
        with tarfile.open(directory / f"disk.{suffix}", mode, format=tarfile.USTAR_FORMAT) as tar:
            info = tarfile.TarInfo(ENTRY)
            info.size = len(data)
            info.mtime = 1704164646
            tar.addfile(info, io.BytesIO(data))

    (directory / "disk.d88.gz").write_bytes(gzip.compress(data, mtime=0))
    (directory / "disk.d88.xz").write_bytes(lzma.compress(data))
    (directory / "disk.d88.bz2").write_bytes(bz2.compress(data))
    (directory / "disk.cab").write_bytes(cab(data))


if __name__ == "__main__":
    main()
