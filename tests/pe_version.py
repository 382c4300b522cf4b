#!/usr/bin/env python3
"""Reads a Windows executable's version resource, as Explorer's Details tab
shows it, without Windows: prints "FIELD VALUE" for the fixed file and
product versions and each string named on the command line.
Usage: pe_version.py FILE.exe [ProductVersion FileVersion ...]"""
import struct
import sys


def utf16(text):
    return text.encode("utf-16-le") + b"\0\0"


def main():
    data = open(sys.argv[1], "rb").read()
    info = data.find(utf16("VS_VERSION_INFO"))
    if info < 0:
        sys.exit("no version resource in " + sys.argv[1])
    fixed = data.find(struct.pack("<I", 0xFEEF04BD), info)
    if fixed < 0:
        sys.exit("no fixed file information in " + sys.argv[1])
    _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", data, fixed)
    for name, high, low in (("FixedFileVersion", file_ms, file_ls),
                            ("FixedProductVersion", product_ms, product_ls)):
        print(name, "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF))
    for key in sys.argv[2:]:
        at = data.find(utf16(key), info)
        if at < 0:
            sys.exit("no %s in the version resource" % key)
        at += len(utf16(key))
        # The value starts on the next 32-bit boundary of the file's bytes.
        at += (4 - at % 4) % 4
        end = at
        while data[end:end + 2] != b"\0\0":
            end += 2
        print(key, data[at:end].decode("utf-16-le"))


main()
