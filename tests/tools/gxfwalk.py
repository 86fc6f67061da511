# Walks every packet of a GXF file and prints one line per packet:
#   "<offset> <type> <length>"
# then, for a media packet (type 191),
#   " mt=<media type> trk=<track byte & 63> f=<media field> info=<4 bytes hex>
#    tl=<time line field> tlv=<flags & 1>"
# and for an MPEG I picture (media types 11 12 20 22 23, info byte 0 & 3 == 1)
#   " closed=<closed_gop of the first GOP header> w=<width> h=<height>"
# taken from the first sequence and GOP headers between the essence start
# and the first picture or slice start code (-1 when missing; 1072 and 1088
# lines count as 1080); for a field locator table (type 252)
#   " E=<fields per entry> N=<entries> entries=<e0,e1,...>".
# Fails on a packet without the 00 00 00 00 01 ... E1 E2 frame or shorter
# than its header. Usage: python3 gxfwalk.py file.gxf
import struct, sys

MPEG = (11, 12, 20, 22, 23)
d = open(sys.argv[1], 'rb').read()


def probe(at):
    closed, w, h, i = -1, -1, -1, at
    while closed < 0 or w < 0:
        i = d.find(b'\x00\x00\x01', i)
        if i < 0 or i + 3 >= len(d): break
        code = d[i + 3]; i += 4
        if code in (0x00, 0x01): break
        if code == 0xB8 and closed < 0 and i + 4 <= len(d):
            closed = d[i + 3] >> 6 & 1
        if code == 0xB3 and w < 0 and i + 3 <= len(d):
            w = d[i] << 4 | d[i + 1] >> 4
            h = (d[i + 1] & 15) << 8 | d[i + 2]
            h = 1080 if h in (1072, 1088) else h
    return closed, w, h


o = 0
while o + 16 <= len(d):
    lead, lb, t, n, res, t1, t2 = struct.unpack('>IBBIIBB', d[o:o + 16])
    assert lead == 0 and lb == 1 and res == 0 and (t1, t2) == (0xE1, 0xE2) and n >= 16, o
    line = '%d %d %d' % (o, t, n)
    if t == 0xBF:
        mt, trk, f, info, tl, fl = struct.unpack('>BBI4sIB', d[o + 16:o + 31])
        line += ' mt=%d trk=%d f=%d info=%s tl=%d tlv=%d' % (mt, trk & 63, f, info.hex(), tl, fl & 1)
        if mt in MPEG and info[0] & 3 == 1:
            line += ' closed=%d w=%d h=%d' % probe(o + 32)
    if t == 0xFC:
        e, k = struct.unpack('<II', d[o + 16:o + 24])
        entries = struct.unpack('<%dI' % k, d[o + 24:o + 24 + 4 * k])
        line += ' E=%d N=%d entries=%s' % (e, k, ','.join(map(str, entries)))
    print(line)
    o += n
