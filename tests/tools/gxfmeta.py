# Walks the map and UMF packets of a GXF file with struct alone and prints
# what they hold, one item a line:
#   map v=<version bits> M=<M> T=<T> tail=<bytes after the tracks>
#   m <id hex> L=<L> v=<value>            material-data tag
#   t type=<media type> num=<number & 63> D=<D>
#   tt <id hex> L=<L> v=<value>           track tag
#   umf order=<order> len=<payload bytes>  one per UMF packet
#   pd <the twelve payload-description fields, comma-separated>
#   mat attr=<hex> max= min= in= out= tcin=<h:m:s:f> tcout=<h:m:s:f>
#       nA= nT= nM=
#   td <number char><type char> seg=<segments>
#   md len= trk=<number char><type char> seq= nf= in= out= name=<text>
#       type= rate= bits= spec=<the format specification by media type>
#     spec: audio "lvl=<begin>,<end> ramp=<up>,<down>"; timecode
#     "kind=<n>"; MPEG (4 7 9) "cs= gop= st= ipb=<i>/<p>/<b> mpeg=<byte 24
#     & 15> ar=<16x9 when byte 24 & 0xF0 is 0x80, else 4x3> afd=<byte 25
#     & 0x8F>"; DV (5 6 10) "ar= dv=<bit 5> afd="; AVC-Intra "ar=16x9 afd=";
#     others "-"
#   ud len=<record length> key=<key word hex>
#   rest=<bytes after the user data>
# Values: numbers decimal (signed for the rate, lines and fields tags), aux
# bytes hex, texts up to their first NUL with line feeds as "|".
# Usage: python3 gxfmeta.py file.gxf
import struct, sys

d = open(sys.argv[1], 'rb').read()
TEXT = {0x40, 0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4F, 0x56}
SIGNED = {0x50, 0x51, 0x52}


def text(b):
    return b.split(b'\0')[0].decode('latin-1').replace('\n', '|')


def tag(p, kind):
    i, L = p[0], p[1]
    v = p[2:2 + L]
    if i in TEXT: s = text(v)
    elif i == 0x4D: s = v[:8].hex()
    elif i == 0x47: s = str(struct.unpack('>Q', v[:8])[0])
    elif i in SIGNED: s = str(struct.unpack('>i', v[:4])[0])
    else: s = str(struct.unpack('>I', v[:4])[0])
    print('%s %02x L=%d v=%s' % (kind, i, L, s))
    return L + 2


def tc(w):
    b = struct.pack('<I', w)
    return '%d:%d:%d:%d' % (b[3] & 15, b[2], b[1], b[0])


def spec(mt, s):
    if mt == 2:
        a, b, u, v = struct.unpack('<ddII', s[:24])
        return 'lvl=%g,%g ramp=%d,%d' % (a, b, u, v)
    if mt == 3: return 'kind=%d' % struct.unpack('<I', s[:4])
    ar = lambda b: '16x9' if b == 0x80 else '4x3'
    if mt in (4, 7, 9):
        f = struct.unpack('<6I', s[:24])
        return 'cs=%d gop=%d st=%d ipb=%d/%d/%d mpeg=%d ar=%s afd=%d' % (f + (s[24] & 15, ar(s[24] & 0xF0), s[25] & 0x8F))
    if mt in (5, 6, 10): return 'ar=%s dv=%d afd=%d' % (ar(s[0] & 0xD0), s[0] >> 5 & 1, s[1] & 0x8F)
    if mt == 11: return 'ar=16x9 afd=%d' % (s[1] & 0x8F)
    return '-'


def umf(p):
    f = struct.unpack('<12I', p[:48])
    print('pd ' + ','.join(map(str, f)))
    m = struct.unpack('<7I', p[48:76])
    n = struct.unpack('<6H', p[92:104])
    print('mat attr=%x max=%d min=%d in=%d out=%d tcin=%s tcout=%s nA=%d nT=%d nM=%d'
          % (m[0], m[1], m[2], m[3], m[4], tc(m[5]), tc(m[6]), n[2], n[3], n[5]))
    o, segs = 104, 0
    for _ in range(f[2]):
        num, typ, seg = struct.unpack('<BBH', p[o:o + 4])
        print('td %c%c seg=%d' % (num, typ, seg))
        segs += seg
        o += 4
    for _ in range(segs):
        q = p[o:o + 160]
        ln, num, typ, seq, _, nf, _, mi, mo = struct.unpack('<HBBHHIIII', q[:24])
        mt, rate, bits = struct.unpack('<III', q[112:124])
        print('md len=%d trk=%c%c seq=%d nf=%d in=%d out=%d name=%s type=%d rate=%d bits=%d spec=%s'
              % (ln, num, typ, seq, nf, mi, mo, text(q[24:112]), mt, rate, bits, spec(mt, q[128:160])))
        o += 160
    end = o + f[9]
    while o < end:
        ln, key = struct.unpack('<I8xI', p[o:o + 16])
        print('ud len=%d key=%x' % (ln, key))
        o += ln
    print('rest=%d' % (len(p) - o))


o, joined = 0, b''
while o + 16 <= len(d):
    t, n = d[o + 5], struct.unpack('>I', d[o + 6:o + 10])[0]
    p = d[o + 16:o + n]
    if t == 0xBC:
        M = struct.unpack('>H', p[2:4])[0]
        T = struct.unpack('>H', p[4 + M:6 + M])[0]
        print('map v=%d M=%d T=%d tail=%d' % (p[0] & 31, M, T, len(p) - 6 - M - T))
        i = 4
        while i < 4 + M: i += tag(p[i:], 'm')
        i = 6 + M
        while i < 6 + M + T:
            typ, num, D = struct.unpack('>BBH', p[i:i + 4])
            print('t type=%d num=%d D=%d' % (typ & 127, num & 63, D))
            j = i + 4
            while j < i + 4 + D: j += tag(p[j:], 'tt')
            i += 4 + D
    if t == 0xFD:
        order, ln = struct.unpack('>BI', p[:5])
        print('umf order=%d len=%d' % (order, ln))
        joined += p[5:5 + ln]
        if order in (2, 3):
            umf(joined)
            joined = b''
    o += n
