#!/usr/bin/env python3
"""Independent reader of counter files: 1464 bytes, 366 little-endian
unsigned 32-bit counts. Prints the file size, then the count of each slot
asked for, on one line."""
import struct
import sys

path = sys.argv[1]
with open(path, "rb") as f:
    data = f.read()
out = [str(len(data))]
if len(data) == 1464:
    counts = struct.unpack("<366I", data)
    out += [str(counts[int(slot)]) for slot in sys.argv[2:]]
    out.append(str(sum(counts)))
print(" ".join(out))
