# Walks every KLV item of an MXF file and prints "offset key size" per item.
# Fails on a key without the 06 0E 2B 34 prefix; checks that each partition
# pack's This Partition is its offset and Previous Partition the previous
# pack's, and that the random index pack's Overall Length is its size and
# ends the file. Usage: python3 klvwalk.py file.mxf
#
# Two more modes walk the same way, with the same checks:
#   python3 klvwalk.py --elements file.mxf
#     prints "eu key valueoffset valuelength" for every generic-container
#     item (system items and essence elements, not fill); the edit unit
#     counts up each time the first item key of the stream comes again, so
#     a clip-wrapped file lists one element of edit unit 0.
#   python3 klvwalk.py --strip file.mxf out.mxf
#     writes a copy in which every index table segment is a fill item of
#     the same total size (same key-and-length bytes, zero value).
import sys, struct
mode = sys.argv[1] if sys.argv[1].startswith('--') else ''
args = sys.argv[2:] if mode else sys.argv[1:]
d = open(args[0], 'rb').read(); o = d.find(b'\x06\x0e\x2b\x34'); parts = []
out = bytearray(d) if mode == '--strip' else None
index_key = bytes.fromhex('060e2b34025301010d01020101100100')
fill_key = bytes.fromhex('060e2b34010101010301021001000000')
first, eu = None, -1
while o + 17 <= len(d):
    k = d[o:o+16]; b = d[o+16]
    n, hl = (b, 17) if b < 0x80 else (int.from_bytes(d[o+17:o+17+(b & 0x7f)], 'big'), 17 + (b & 0x7f))
    if k[:4] != b'\x06\x0e\x2b\x34': sys.exit('bad key at %d' % o)
    if k[4:7] == b'\x02\x05\x01' and k[8:13] == bytes.fromhex('0d01020101') and k[13] in (2, 3, 4):
        this, prev = struct.unpack('>QQ', d[o+hl+8:o+hl+24]); parts.append(o)
        assert this == o and (len(parts) == 1 or prev == parts[-2]), o
    if k[4:7] == b'\x02\x05\x01' and k[13] == 0x11:
        assert struct.unpack('>I', d[o+hl+n-4:o+hl+n])[0] == hl + n and o + hl + n == len(d)
    if mode == '--elements':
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
