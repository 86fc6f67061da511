# Walks every KLV item of an MXF file and prints "offset key size" per item.
# Fails on a key without the 06 0E 2B 34 prefix; checks that each partition
# pack's This Partition is its offset and Previous Partition the previous
# pack's, and that the random index pack's Overall Length is its size and
# ends the file. Usage: python3 klvwalk.py file.mxf
import sys, struct
d = open(sys.argv[1], 'rb').read(); o = d.find(b'\x06\x0e\x2b\x34'); parts = []
while o + 17 <= len(d):
    k = d[o:o+16]; b = d[o+16]
    n, hl = (b, 17) if b < 0x80 else (int.from_bytes(d[o+17:o+17+(b & 0x7f)], 'big'), 17 + (b & 0x7f))
    if k[:4] != b'\x06\x0e\x2b\x34': sys.exit('bad key at %d' % o)
    if k[4:7] == b'\x02\x05\x01' and k[8:13] == bytes.fromhex('0d01020101') and k[13] in (2, 3, 4):
        this, prev = struct.unpack('>QQ', d[o+hl+8:o+hl+24]); parts.append(o)
        assert this == o and (len(parts) == 1 or prev == parts[-2]), o
    if k[4:7] == b'\x02\x05\x01' and k[13] == 0x11:
        assert struct.unpack('>I', d[o+hl+n-4:o+hl+n])[0] == hl + n and o + hl + n == len(d)
    print('%08x %s %d' % (o, k.hex('.', 4), hl + n)); o += hl + n
