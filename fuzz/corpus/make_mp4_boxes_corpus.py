#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_mp4_boxes from the MP4 test fixtures.

Each seed is one selector byte and its input: 0 and a moov box, 1 and a moof
box, 2 and a whole file whose mdat boxes are cut to 8 payload bytes, 3 and an
ftyp box, 4 and a whole file as it is (for the MP4 module).
"""
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))
fixtures = os.path.join(here, '..', '..', 'tests', 'fixtures')
out = os.path.join(here, 'fuzz_mp4_boxes')


def boxes(data):
    offset = 0
    while offset + 8 <= len(data):
        size, kind = struct.unpack('>I4s', data[offset:offset + 8])
        if size == 0:
            size = len(data) - offset
        yield kind.decode('latin1'), data[offset:offset + size]
        offset += size


os.makedirs(out, exist_ok=True)
for name in sorted(os.listdir(fixtures)):
    if not name.startswith('mp4_') or name.endswith('.sh'):
        continue
    data = open(os.path.join(fixtures, name), 'rb').read()
    stem = name.split('.')[0]
    moofs = 0
    for kind, box in boxes(data):
        if kind == 'moov':
            open(os.path.join(out, stem + '_moov'), 'wb').write(b'\x00' + box)
        elif kind == 'moof' and moofs < 2:
            open(os.path.join(out, '%s_moof%d' % (stem, moofs)), 'wb').write(b'\x01' + box)
            moofs += 1
        elif kind == 'ftyp':
            open(os.path.join(out, stem + '_ftyp'), 'wb').write(b'\x03' + box)
    open(os.path.join(out, stem + '_module'), 'wb').write(b'\x04' + data)
    if name.endswith('.3gp') or 'frag' in name:
        cut = b''.join(box if kind != 'mdat' else struct.pack('>I', 16) + b'mdat' + box[8:16]
                       for kind, box in boxes(data))
        open(os.path.join(out, stem + '_file'), 'wb').write(b'\x02' + cut)
