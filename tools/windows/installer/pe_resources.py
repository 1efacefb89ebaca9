#!/usr/bin/env python3
"""Reads back what a Windows program says of itself: its version information
(VERSIONINFO) and its application manifest, from the PE file's resources.

usage: pe_resources.py PROGRAM.exe
Prints "fixed.file=A.B.C.D", "fixed.product=A.B.C.D", one "version.KEY=VALUE"
per string of the version information, and "manifest=" with the manifest on
one line. Status 1 when the file has no resources.
"""
import struct
import sys

RT_VERSION, RT_MANIFEST = 16, 24


def resources(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise SystemExit("not a PE file")
    sections, optional_size = struct.unpack_from("<2xH12xH", data, pe + 4)
    optional = pe + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, _ = struct.unpack_from("<II", data, directories + 2 * 8)
    table = optional + optional_size
    spans = []
    for i in range(sections):
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        spans.append((vaddr, max(vsize, rawsize), rawptr))

    def offset(rva):
        for vaddr, size, rawptr in spans:
            if vaddr <= rva < vaddr + size:
                return rawptr + rva - vaddr
        raise SystemExit(f"address {rva:#x} in no section")

    if resource_rva == 0:
        return {}
    base = offset(resource_rva)
    found = {}

    def walk(at, path):
        named, ids = struct.unpack_from("<12xHH", data, base + at)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", data, base + at + 16 + 8 * i)
            key = name if not name & 0x80000000 else ("named", name & 0x7FFFFFFF)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, path + [key])
            else:
                rva, size = struct.unpack_from("<II", data, base + target)
                found.setdefault(path[0], []).append(data[offset(rva):offset(rva) + size])

    walk(0, [])
    return found


def version_strings(blob):
    out = {}

    def node(at):
        length, value_length, kind = struct.unpack_from("<HHH", blob, at)
        end = blob.find(b"\0\0", at + 6)
        while (end - at - 6) % 2:
            end = blob.find(b"\0\0", end + 1)
        key = blob[at + 6:end].decode("utf-16-le")
        pos = (end + 2 + 3) & ~3
        if kind == 1:
            value = blob[pos:pos + 2 * value_length].decode("utf-16-le").rstrip("\0")
            pos += 2 * value_length
        else:
            value = blob[pos:pos + value_length]
            pos += value_length
        pos = (pos + 3) & ~3
        children = []
        while pos < at + length:
            child, pos = node(pos)
            children.append(child)
        return (key, value, children), (at + length + 3) & ~3

    (key, fixed, children), _ = node(0)
    if len(fixed) >= 52:
        fv = struct.unpack_from("<13I", fixed)
        out["fixed.file"] = f"{fv[2] >> 16}.{fv[2] & 0xFFFF}.{fv[3] >> 16}.{fv[3] & 0xFFFF}"
        out["fixed.product"] = f"{fv[4] >> 16}.{fv[4] & 0xFFFF}.{fv[5] >> 16}.{fv[5] & 0xFFFF}"
    for name, _, tables in children:
        if name == "StringFileInfo":
            for _, _, strings in tables:
                for string_key, text, _ in strings:
                    out["version." + string_key] = text
    return out


def main():
    data = open(sys.argv[1], "rb").read()
    found = resources(data)
    if not found:
        sys.exit(1)
    for blob in found.get(RT_VERSION, [])[:1]:
        for key, value in version_strings(blob).items():
            print(f"{key}={value}")
    for blob in found.get(RT_MANIFEST, [])[:1]:
        print("manifest=" + " ".join(blob.decode("utf-8", "replace").split()))


if __name__ == "__main__":
    main()
