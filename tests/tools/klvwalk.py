# Walks every KLV item of an MXF file and prints "offset key size" per item.
# Fails on a key without the 06 0E 2B 34 prefix; checks that each partition
# pack's This Partition is its offset and Previous Partition the previous
# pack's, and that the random index pack's Overall Length is its size and
# ends the file. Usage: python3 klvwalk.py file.mxf
#
# More modes walk the same way, with the same checks:
#   python3 klvwalk.py --elements file.mxf
#     prints "eu key valueoffset valuelength" for every generic-container
#     item (system items and essence elements, not fill); the edit unit
#     counts up each time the first item key of the stream comes again, so
#     a clip-wrapped file lists one element of edit unit 0.
#   python3 klvwalk.py --strip file.mxf out.mxf
#     writes a copy in which every index table segment is a fill item of
#     the same total size (same key-and-length bytes, zero value).
#   python3 klvwalk.py --index file.mxf
#     prints, per index table segment, "segment offset indexsid bodysid
#     start duration bytecount", then per index entry "entry eu
#     streamoffset fileposition temporaloffset keyframeoffset flags" and,
#     for a constant byte count, per edit unit "unit eu streamoffset
#     fileposition" (a duration of 0: as many whole edit units as the
#     stream's containers hold). A stream offset maps to the file through
#     the partition of the same body SID with the last Body Offset not
#     above it, whose container starts at its first generic-container item
#     and ends after the last item or fill that follows; -1 when none
#     holds it. Segments are read as local sets of 2-byte tags and lengths,
#     every value within its set.
import sys, struct
mode = sys.argv[1] if sys.argv[1].startswith('--') else ''
args = sys.argv[2:] if mode else sys.argv[1:]
d = open(args[0], 'rb').read(); o = d.find(b'\x06\x0e\x2b\x34'); parts = []
out = bytearray(d) if mode == '--strip' else None
index_key = bytes.fromhex('060e2b34025301010d01020101100100')
fill_key = bytes.fromhex('060e2b34010101010301021001000000')
first, eu = None, -1
segments, containers = [], []   # (offset, value) of index segments; [bodysid, bodyoffset, start, end]


def local_items(v, at):
    # The 2-byte tags and lengths of a local set, each value within v.
    i = 0
    while i < len(v):
        if i + 4 > len(v): sys.exit('truncated local item at %d' % (at + i))
        t, l = struct.unpack_from('>HH', v, i)
        if i + 4 + l > len(v): sys.exit('local item 0x%04x at %d overruns its set' % (t, at + i))
        yield t, v[i+4:i+4+l]
        i += 4 + l

def batch(v, tag, least):
    # A batch's count, item size and items, the items within v.
    if len(v) < 8: sys.exit('short batch 0x%04x' % tag)
    n, size = struct.unpack_from('>II', v)
    if size < least or 8 + n * size > len(v): sys.exit('batch 0x%04x of %d x %d overruns %d bytes' % (tag, n, size, len(v)))
    return [v[8+i*size:8+(i+1)*size] for i in range(n)]

def file_position(body, so):
    held = [c for c in containers if c[0] == body and c[2] is not None and c[1] <= so]
    if not held: return -1
    c = max(held, key=lambda c: c[1])
    return c[2] + so - c[1] if so - c[1] < c[3] - c[2] else -1

def print_segment(at, v):
    f = {t: x for t, x in local_items(v, at)}
    num = lambda tag, fmt: struct.unpack('>' + fmt, f[tag])[0] if len(f.get(tag, b'')) == struct.calcsize(fmt) else 0
    start, duration, bc, body = num(0x3f0c, 'q'), num(0x3f0d, 'q'), num(0x3f05, 'I'), num(0x3f07, 'I')
    print('segment %d %d %d %d %d %d' % (at, num(0x3f06, 'I'), body, start, duration, bc))
    for i, e in enumerate(batch(f[0x3f0a], 0x3f0a, 11) if 0x3f0a in f else []):
        temporal, key, flags, so = struct.unpack_from('>bbBQ', e)
        print('entry %d %d %d %d %d %d' % (start + i, so, file_position(body, so), temporal, key, flags))
    if bc:
        total = max([c[1] + c[3] - c[2] for c in containers if c[0] == body and c[2] is not None] + [0])
        for u in range(start, start + duration if duration else total // bc):
            print('unit %d %d %d' % (u, u * bc, file_position(body, u * bc)))

while o + 17 <= len(d):
    k = d[o:o+16]; b = d[o+16]
    n, hl = (b, 17) if b < 0x80 else (int.from_bytes(d[o+17:o+17+(b & 0x7f)], 'big'), 17 + (b & 0x7f))
    if k[:4] != b'\x06\x0e\x2b\x34': sys.exit('bad key at %d' % o)
    if k[4:7] == b'\x02\x05\x01' and k[8:13] == bytes.fromhex('0d01020101') and k[13] in (2, 3, 4):
        this, prev = struct.unpack('>QQ', d[o+hl+8:o+hl+24]); parts.append(o)
        assert this == o and (len(parts) == 1 or prev == parts[-2]), o
        if n >= 64 and o + hl + 64 <= len(d): containers.append([struct.unpack('>I', d[o+hl+60:o+hl+64])[0], struct.unpack('>Q', d[o+hl+52:o+hl+60])[0], None, None])
    if k[4:7] == b'\x02\x05\x01' and k[13] == 0x11:
        assert struct.unpack('>I', d[o+hl+n-4:o+hl+n])[0] == hl + n and o + hl + n == len(d)
    is_fill = k[:7] == fill_key[:7] and k[8:] == fill_key[8:]   # any version octet
    if containers and (k[8:12] == bytes.fromhex('0d010301') or is_fill and containers[-1][2] is not None):
        if containers[-1][2] is None: containers[-1][2] = o
        containers[-1][3] = o + hl + n
    if mode == '--index':
        if k[:5] == index_key[:5] and k[6:] == index_key[6:]:
            if k[5] != 0x53 or o + hl + n > len(d): sys.exit('index segment at %d: not a 2-byte local set or past the end' % o)
            segments.append((o, d[o+hl:o+hl+n]))
    elif mode == '--elements':
        if k[8:12] == bytes.fromhex('0d010301'):
            if first is None: first = k
            if k == first: eu += 1
            print('%d %s %d %d' % (eu, k.hex('.', 4), o + hl, n))
    elif mode == '--strip':
        if k[:5] == index_key[:5] and k[6:] == index_key[6:]:
            out[o:o+16] = fill_key; out[o+hl:o+hl+n] = bytes(n)
    else:
        print('%08x %s %d' % (o, k.hex('.', 4), hl + n))
    o += hl + n
if mode == '--strip':
    open(args[1], 'wb').write(out)
for at, v in segments: print_segment(at, v)
