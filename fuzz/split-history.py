#!/usr/bin/env python3
# Writes the inputs a fuzz_sipengine process ran (its KT_FUZZ_HISTORY file) into a folder, one
# file each in the order they ran (0000, 0001, ...), the last N only when given, so that the
# target's replay runs them again in that order.
#   fuzz/split-history.py HISTORY-FILE FOLDER [N]
import os
import struct
import sys

inputs = []
with open(sys.argv[1], 'rb') as f:
    while True:
        head = f.read(4)
        if len(head) < 4:
            break
        (length,) = struct.unpack('<I', head)
        data = f.read(length)
        if len(data) < length:
            break
        inputs.append(data)
if len(sys.argv) > 3:
    inputs = inputs[-int(sys.argv[3]):]
os.makedirs(sys.argv[2], exist_ok=True)
for i, data in enumerate(inputs):
    with open(os.path.join(sys.argv[2], '%04d' % i), 'wb') as out:
        out.write(data)
print('%d inputs' % len(inputs))
