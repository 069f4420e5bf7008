#!/usr/bin/env python3
"""Writes the archive fixtures that no tool of Debian's main section makes:
LHA (.LZH), RAR, RAR5 and CAB, each laid out here byte by byte from the
formats' published descriptions, with stored (uncompressed) members. The
files are committed; run this again only to change them:

    python3 tests/data/archives/make_archives.py tests/data/archives

Each archive holds a README.TXT and then a FILE_ID.DIZ with DIZ_TEXT below,
except DESC.RAR, which holds a DESC.SDI with the same text.
"""

import struct
import sys
import zlib
from pathlib import Path

DIZ_TEXT = b"Packed Tool 1.0 - a description\r\npacked inside the archive\r\n"
README = b"Read me first.\r\n"
DOS_TIME = (12 << 11) | (0 << 5)             # 12:00:00
DOS_DATE = ((1994 - 1980) << 9) | (3 << 5) | 5  # 1994-03-05


def crc16_arc(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def lha_member(name, data):
    """A level-0 header with method -lh0- (stored), then the data."""
    body = (b"-lh0-" + struct.pack("<IIHHBBB", len(data), len(data), DOS_TIME, DOS_DATE, 0x20, 0,
                                   len(name))
            + name + struct.pack("<H", crc16_arc(data)))
    return struct.pack("<BB", len(body), sum(body) & 0xFF) + body + data


def lha(members):
    return b"".join(lha_member(n, d) for n, d in members) + b"\x00"


def rar4_block(head_type, flags, fields):
    """A block: CRC-32 (low 16 bits) of the header from its type on."""
    rest = struct.pack("<BHH", head_type, flags, 7 + len(fields)) + fields
    return struct.pack("<H", zlib.crc32(rest) & 0xFFFF) + rest


def rar4(members):
    out = b"Rar!\x1a\x07\x00" + rar4_block(0x73, 0, struct.pack("<HI", 0, 0))
    for name, data in members:
        fields = struct.pack("<IIBIIBBHI", len(data), len(data), 0, zlib.crc32(data),
                             DOS_DATE << 16 | DOS_TIME, 29, 0x30, len(name), 0x20) + name
        out += rar4_block(0x74, 0x8000, fields) + data
    return out + rar4_block(0x7B, 0x4000, b"")


def vint(value):
    out = bytearray()
    while True:
        byte = value & 0x7F
        value >>= 7
        out.append(byte | (0x80 if value else 0))
        if not value:
            return bytes(out)


def rar5_block(body):
    """A header: CRC-32 of its size and body, the size as a vint, the body."""
    sized = vint(len(body)) + body
    return struct.pack("<I", zlib.crc32(sized)) + sized


def rar5(members):
    out = b"Rar!\x1a\x07\x01\x00" + rar5_block(vint(1) + vint(0) + vint(0))
    for name, data in members:
        # type 2, flags: data area; file flags: CRC-32 present; size;
        # attributes; CRC; method 0 (stored), version 0; host Windows; name.
        body = (vint(2) + vint(0x0002) + vint(len(data)) + vint(0x0004) + vint(len(data))
                + vint(0x20) + struct.pack("<I", zlib.crc32(data)) + vint(0) + vint(0)
                + vint(len(name)) + name)
        out += rar5_block(body) + data
    return out + rar5_block(vint(5) + vint(0) + vint(0))


def cab(members):
    """One folder without compression, one data block for all the files."""
    files = b""
    offset = 0
    for name, data in members:
        files += struct.pack("<IIHHHH", len(data), offset, 0, DOS_DATE, DOS_TIME, 0x20) + name + b"\0"
        offset += len(data)
    data = b"".join(d for _, d in members)
    header_size, folder_size = 36, 8
    data_start = header_size + folder_size + len(files)
    block = struct.pack("<IHH", 0, len(data), len(data)) + data
    total = data_start + len(block)
    header = (b"MSCF" + struct.pack("<IIIIIBBHHHHH", 0, total, 0, header_size + folder_size, 0, 3,
                                    1, 1, len(members), 0, 0, 0))
    folder = struct.pack("<IHH", data_start, 1, 0)
    return header + folder + files + block


def main():
    where = Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    diz = [(b"README.TXT", README), (b"FILE_ID.DIZ", DIZ_TEXT)]
    (where / "DIZ.LZH").write_bytes(lha(diz))
    (where / "DIZ.RAR").write_bytes(rar4(diz))
    (where / "DIZ5.RAR").write_bytes(rar5(diz))
    (where / "DIZ.CAB").write_bytes(cab(diz))
    (where / "DESC.RAR").write_bytes(rar4([(b"README.TXT", README), (b"DESC.SDI", DIZ_TEXT)]))


main()
