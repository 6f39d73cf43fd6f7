#!/usr/bin/env python3
"""Writes the recoders' samples: a code table from CP773 to Windows-1257 made
with iconv, and a small dBASE table and Word-for-DOS document holding
Lithuanian text in CP773. Run from anywhere; the files land beside it."""

import os
import struct
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
LETTERS = "ĄČĘĖĮŠŲŪŽąčęėįšųūž"


def iconv(text, to):
    return subprocess.run(["iconv", "-f", "UTF-8", "-t", to], input=text.encode(),
                          capture_output=True, check=True).stdout


def code_table():
    lines = []
    for i, letter in enumerate(LETTERS):
        src, dst = iconv(letter, "CP773")[0], iconv(letter, "CP1257")[0]
        comment = "  " + letter.encode("unicode_escape").decode()
        if i == 0:
            comment += "  made by: for each Lithuanian letter, iconv -t CP773 and iconv -t CP1257"
        lines.append(f"${src:02X} ${dst:02X}{comment}")
    # Exactly one line end after the last pair: an empty last line would be one
    # more entry, mapping byte 0 to 0.
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def dbf(records):
    fields = [(b"VARDAS", b"C", 16), (b"MIESTAS", b"C", 12), (b"AMZIUS", b"N", 3)]
    record_length = 1 + sum(length for _, _, length in fields)
    header_length = 32 + 32 * len(fields) + 1
    out = bytearray(struct.pack("<B3BIHH20x", 0x03, 126, 12, 23, len(records),
                                header_length, record_length))
    for name, kind, length in fields:
        out += name.ljust(11, b"\0") + kind + b"\0\0\0\0" + bytes([length, 0]) + bytes(14)
    out += b"\r"
    for values in records:
        out += b" "
        for (_, kind, length), value in zip(fields, values):
            raw = iconv(value, "CP773")
            out += raw.rjust(length) if kind == b"N" else raw.ljust(length)
    out += b"\x1a"
    return bytes(out)


def word_document(text):
    body = iconv(text, "CP773").replace(b"\n", b"\r\n")
    end_of_text = 128 + len(body)
    header = bytearray(128)
    header[0:2] = b"\x31\xbe"
    header[14:18] = struct.pack("<i", end_of_text)
    # A stand-in for the formatting data that follows the text.
    formatting = bytes(range(128, 256))
    return bytes(header) + body + formatting


def main():
    files = {
        "CP773_1257.COD": code_table(),
        "ZMONES.DBF": dbf([("Žydrūnas", "Šiauliai", "42"), ("Ąžuolas", "Kaunas", "7"),
                           ("Gintarė", "Klaipėda", "35")]),
        "LAISKAS.DOC": word_document("Labas, Ąžuole!\nČia šviesūs ūkiai ir gėlės.\n"),
    }
    for name, data in files.items():
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
