#!/bin/sh
# Makes the fuzz targets' seeds (fuzz/<target>/seeds/) again: small files
# from ffmpeg and from the test fixtures, cut to a few KB, with the
# target's leading selector byte where it has one. Run from anywhere; needs
# ffmpeg and python3. The seeds are committed; this shows how they came.
#   fuzz/makeseeds.sh [FOLDER]   writes FOLDER/<target>/seeds/ (default fuzz/)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
fz=${1:-$root/fuzz}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
ff() { ffmpeg -v error -y -nostdin "$@"; }
src="-f lavfi -i testsrc=size=64x64:rate=25"
tone="-f lavfi -i sine=frequency=1000:sample_rate=48000"

ff $src -frames:v 6 -c:v mpeg2video -g 3 -bf 1 -f mpeg2video "$tmp/a.m2v"
ff $src -frames:v 4 -c:v mpeg2video -flags +ildct+ilme -top 1 -f mpeg2video "$tmp/i.m2v"
ff $src -frames:v 4 -c:v libx264 -preset ultrafast -g 2 -bsf:v h264_mp4toannexb -f h264 "$tmp/a.264"
ff $src -frames:v 3 -c:v libx264 -preset ultrafast -x264-params interlaced=1 -f h264 "$tmp/i.264"
ff $src -frames:v 2 -c:v libx264 -preset ultrafast -x264-params keyint=1:slices=2:aud=1 -f h264 "$tmp/k.264"
ff $src -frames:v 4 -c:v mpeg4 -g 2 -f m4v "$tmp/a.m4v"
ff $src -frames:v 2 -c:v libx264 -preset ultrafast -pix_fmt yuv422p -f h264 "$tmp/c422.264"
ff $src -frames:v 2 -c:v mpeg2video -pix_fmt yuv422p -f mpeg2video "$tmp/c422.m2v"
ff $src -frames:v 2 -c:v prores_ks -profile:v 0 -f rawvideo "$tmp/a.prores"
ff -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1 -c:v dnxhd -b:v 36M -pix_fmt yuv422p -f dnxhd "$tmp/a.dnxhd"
ff -f lavfi -i testsrc=size=720x576:rate=25 -frames:v 1 -c:v dvvideo -pix_fmt yuv420p -f dv "$tmp/a.dv"
ff $src $tone -frames:v 3 -t 0.12 -c:v mpeg2video -c:a mp2 -f mpegts "$tmp/a.ts"
ff $src $tone -frames:v 3 -t 0.12 -c:v mpeg2video -pix_fmt yuv422p -c:a pcm_s16le -ac 1 -f mxf "$tmp/a.mxf"
ff -f lavfi -i testsrc=size=720x576:rate=25 $tone -frames:v 2 -t 0.08 -c:v mpeg2video -c:a pcm_s16le -ar 48000 \
  -f gxf "$tmp/a.gxf"
ff -f lavfi -i testsrc=size=720x576:rate=25 $tone -frames:v 2 -t 0.08 -map 0:v -map 1:a -map 1:a -c:v mpeg2video \
  -c:a pcm_s16le -ac 1 -timecode 10:00:00:00 -f gxf "$tmp/b.gxf"
ff -f lavfi -i color=c=black:size=720x576:rate=25 $tone -frames:v 4 -t 0.16 -map 0:v -map 1:a -c:v mpeg2video -g 4 \
  -bf 1 -c:a pcm_s16le -ac 1 -timecode 10:00:00:00 -f gxf "$tmp/c.gxf"
ff $tone -t 0.05 -c:a pcm_s16le "$tmp/a.wav"
ff $tone -t 0.05 -c:a pcm_s16be "$tmp/a.aif"
ff $tone -t 0.1 -c:a aac -b:a 32k -f adts "$tmp/a.aac"
ff $src $tone -frames:v 3 -t 0.12 -c:v mpeg2video -c:a pcm_s24le -timecode 10:00:00:00 "$tmp/a.mov"
ff $src $tone -frames:v 3 -t 0.12 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k "$tmp/a.mp4"
ff $src $tone -frames:v 3 -t 0.12 -vf setsar=16/15 -c:v libx264 -preset ultrafast -c:a aac -b:a 32k "$tmp/b.mov"
ff $src $tone -frames:v 2 -t 0.08 -c:v prores_ks -profile:v 0 -c:a pcm_s24be "$tmp/c.mov"
ff -f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 1 -c:v dnxhd -b:v 36M -pix_fmt yuv422p "$tmp/d.mov"
ff $src -itsoffset 0.2 $tone -frames:v 30 -t 1.2 -c:v libx264 -preset ultrafast -bf 2 -c:a aac -b:a 32k "$tmp/e.mp4"
ff $src -frames:v 6 -c:v mpeg4 -bf 1 -g 3 "$tmp/f.mov"
ff -ss 0.5 -i "$tmp/e.mp4" -c copy "$tmp/g.mov"
ff -i "$tmp/a.mp4" -c copy -movflags frag_keyframe+empty_moov "$tmp/h.mp4"

python3 - "$root" "$tmp" "$fz" <<'PY'
import os, struct, sys
root, tmp, fz = sys.argv[1], sys.argv[2], sys.argv[3]
def rd(name, n=None):
    b = open(os.path.join(tmp, name), "rb").read()
    return b if n is None else b[:n]
def put(target, name, data):
    d = os.path.join(fz, target, "seeds")
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, name), "wb").write(data)
adata = os.path.join(root, "tests", "audio", "data")
def fixture(name, n=None):
    b = open(os.path.join(adata, name), "rb").read()
    return b if n is None else b[:n]

# Sound: the selector's top two bits pick WAV, AIFF, AAC, or the PCM search.
put("audio_detect", "wav", b"\x00" + rd("a.wav", 4096))
put("audio_detect", "aiff", b"\x40" + rd("a.aif", 4096))
put("audio_detect", "aifc", b"\x40" + fixture("sowt.aifc", 4096))
put("audio_detect", "aac", b"\x80" + rd("a.aac", 2048))
put("audio_detect", "ac3-burst-16be", b"\xC0" + fixture("ac3_448k_51_burst.raw", 4096))
put("audio_detect", "ac3-frame", b"\xC0" + fixture("ac3_448k_51.ac3", 2048))

# Ancillary: the selector picks the decoder (selector % 7).
anc = bytes([0x00, 0x03, 0xFF, 0x03, 0xFF, 0x02, 0x61, 0x01, 0x05, 1, 2, 3, 4, 5, 0x2A])
cc = bytes([0xC2, 0xFF, 0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80])
cdp = bytes([0x96, 0x69, 0x1F, 0x4F, 0x43, 0x00, 0x01, 0x72, 0xE2,
             0xFC, 0x94, 0x2C, 0xFD, 0x80, 0x80] + [0xFA, 0x00, 0x00] * 2 + [0x74, 0x00, 0x01, 0x00])
put("anc_captions", "anc", b"\x00" + anc)
put("anc_captions", "vanc", b"\x01" + bytes([0x00, 0x06, 0x61, 0x01, 0x02, 0x10, 0x20]))
put("anc_captions", "difanc", b"\x02" + bytes([0x11, 0x22, 0x33, 0x44]))
put("anc_captions", "xadp", b"\x03" + bytes([0x00, 0x02, 0x00, 0x09, 0x00, 0x0A]))
put("anc_captions", "ccdata", b"\x04" + cc)
put("anc_captions", "cdp334", b"\x05" + cdp)
put("anc_captions", "cdpvanc", b"\x06" + cdp)

# User data: the simple stream's header and two records.
def rec(body): return struct.pack(">I", len(body) + 4) + body
hdr = b"UdvMark\x00" + struct.pack(">I", 0)
rA = rec(b"KnownKy\x00" + bytes([13]) + struct.pack(">HH", 0x24, 2) + bytes.fromhex("0400000001"))
rB = rec(b"StrngKy\x00" + struct.pack(">HH", 14, 0x41) + b"t\x00" + bytes.fromhex("000000036F6B00"))
put("userdata_stream", "two-records", hdr + rA + rB)
put("userdata_stream", "one-record", hdr + rA)

# Paths and URLs: the first zero separates the text to join.
for i, t in enumerate([b"/media/clips/take1.mxf\x00../take2.mov",
                       b"ftp://user:pa@ss@host.example:21/dir/file.ts\x00sub/x",
                       b"c:/dir//file.name.ext\x00.suffix",
                       b"nfs://host/export/a/b/c/\x00//d"]):
    put("path_url", "p%d" % i, t)

# Settings files.
put("settings", "debug-lines", b"# settings\ndebug mediaZombieTime 1\ndebug mediaObjDbg cacheActivity\n\ndebug nosuch 3\n")
put("settings", "odd-lines", b"  debug\t\tbufferIoMinThrashSz   6291456  # comment\r\nunknown line\n#only comment\n")

# Watch-folder configuration messages: a query, a full set command, and a
# set whose folder is rejected (the target points every folder at its own
# scratch folder).
put("watch_config", "get", b'<watchSvc version="1"><get/><result>1</result></watchSvc>')
put("watch_config", "set", b'''<?xml version="1.0"?>
<watchSvc version="1"><set><watchfolders><watchfolder>
 <folder>/in</folder><maxworkers>3 x</maxworkers>
 <rules><rule>
  <conditions><condition><variable>file.extension</variable><op>!=</op>
   <values><value>mxf</value><value>mov</value></values></condition></conditions>
  <actions><action><name>rewrap</name><arguments>
   <argument><name>output</name><value>/out</value></argument>
   <argument><name>format</name><value>.mov</value></argument></arguments></action></actions>
  <failactions><action><name>move</name><arguments>
   <argument><name>output</name><value>/failed</value></argument></arguments></action></failactions>
 </rule></rules>
</watchfolder></watchfolders></set></watchSvc>
''')
put("watch_config", "rejected", b'''<watchSvc><set><watchfolders>
<watchfolder><maxworkers>-2</maxworkers><folder>/a</folder><rules><rule><actions><action><name>delete</name></action></actions></rule></rules></watchfolder>
<watchfolder><folder>/b</folder><rules><rule><conditions><condition><variable>system.serialNumber</variable><op>=</op><values/></condition></conditions>
<actions><action><name>copy</name><arguments><argument><name>x</name></argument></arguments></action></actions></rule></rules></watchfolder>
</watchfolders></set></watchSvc>''')

# Video elementary streams.
put("mpeg2_headers", "progressive", rd("a.m2v", 4096))
put("mpeg2_headers", "interlaced", rd("i.m2v", 4096))
put("mpeg2_media", "progressive.m2v", rd("a.m2v", 8192))
put("mpeg2_media", "interlaced.m2v", rd("i.m2v", 8192))
put("avc_es", "annexb", b"\x00" + rd("a.264", 4096))
put("avc_es", "annexb-cut", b"\x40" + rd("i.264", 4096))
def lengths(annexb):
    out, i, starts = b"", 0, []
    while True:
        j = annexb.find(b"\x00\x00\x01", i)
        if j < 0: break
        starts.append(j + 3); i = j + 3
    for k, s in enumerate(starts):
        e = starts[k + 1] - 3 if k + 1 < len(starts) else len(annexb)
        nal = annexb[s:e].rstrip(b"\x00") if k + 1 < len(starts) else annexb[s:e]
        out += struct.pack(">I", len(nal)) + nal
    return out
put("avc_es", "length-prefixed", b"\x10" + lengths(rd("a.264"))[:4096])
put("avc_media", "progressive.264", rd("a.264", 8192))
put("avc_media", "interlaced.264", rd("i.264", 8192))
put("mpeg4_media", "a.m4v", rd("a.m4v", 8192))
put("prores_dnxhd", "prores", b"\x00" + rd("a.prores", 8192))
put("prores_dnxhd", "dnxhd-head", b"\x01" + rd("a.dnxhd", 4096))

# DV: the first DIF sequence of a 625-line frame, as a file and as a frame.
dv = rd("a.dv")
put("dv", "file-seq0", b"\x01" + dv[:12000])
put("dv", "frame-seq0", b"\x00" + dv[:12000])

put("ts_media", "mpeg2-mp2.ts", rd("a.ts", 188 * 40))
put("mxf_media", "op1a-mpeg2-pcm.mxf", rd("a.mxf"))
put("klv", "mxf-head", rd("a.mxf", 4096))

# GXF: ffmpeg's packets, each cut to 1 KB with its length mended, and
# hand-built timecode, field locator table and end-of-stream packets.
def gxf_packets(b):
    o, out = 0, []
    while o + 16 <= len(b):
        n = struct.unpack(">I", b[o + 6:o + 10])[0]
        if n < 16: break
        out.append(b[o:o + n]); o += n
    return out
def gxf_cut(p, n):
    p = p[:n]
    return p[:6] + struct.pack(">I", len(p)) + p[10:]
def gxf_packet(kind, payload):
    return struct.pack(">IBBII", 0, 1, kind, 16 + len(payload), 0) + b"\xE1\xE2" + payload
pk = gxf_packets(rd("a.gxf"))
put("gxf_packets", "ffmpeg-cut", b"".join(gxf_cut(p, 1024) for p in pk[:-1][:8]) + pk[-1])
tc = bytearray(4096)
for i in range(0, 4032, 8): tc[i:i + 8] = bytes([i // 16 % 10, 5, 0, 0, 0, 0, 0, 1])
tc[4032:4095] = b"\x5A" * 63
media = struct.pack(">BBI4sIBB", 8, 3, 1000, b"\x00\x00\x01\xF8", 1000, 1, 0)
flt = struct.pack("<II", 2, 5) + struct.pack("<5I", 68, 0, 94, 120, 121)
put("gxf_packets", "timecode-flt-eos", gxf_packet(0xBF, media + bytes(tc)) + gxf_packet(0xFC, flt) + gxf_packet(0xFB, b""))

# The GXF reader: a whole small ffmpeg file, and the same cut short.
put("gxf_reader", "ffmpeg-black.gxf", rd("c.gxf"))
put("gxf_reader", "ffmpeg-black-cut.gxf", rd("c.gxf", len(rd("c.gxf")) * 2 // 3))

# GXF metadata (selector 0: packets; 1: a UMF payload; 2: a map payload;
# 3: an XML region): ffmpeg's map and UMF packets, the UMF also cut over
# two packets, and a UMF payload given user data, an index and a UTF-16
# description.
pk = gxf_packets(rd("b.gxf"))
gmap = [p for p in pk if p[5] == 0xBC][0]
gumf = [p for p in pk if p[5] == 0xFD][0]
put("gxf_metadata", "map-umf-eos", b"\x00" + gmap + gumf + pk[-1])
def umf_packet(order, part):
    n = 21 + len(part)
    pad = (4 - n % 4) % 4
    return gxf_packet(0xFD, struct.pack(">BI", order, len(part)) + part + bytes(pad))
upay = gumf[21:21 + struct.unpack(">I", gumf[17:21])[0]]
put("gxf_metadata", "umf-two-packets", b"\x00" + umf_packet(1, upay[:300]) + umf_packet(2, upay[300:]))
put("gxf_metadata", "umf-payload", b"\x01" + upay)
put("gxf_metadata", "map-payload", b"\x02" + gmap[16:])
def record(key, payload, trk=b"0A"):
    return struct.pack("<II", 16 + len(payload), 0xFFFFFFFF) + trk + struct.pack("<HI", 0, key) + payload
def field(t, w): return t + bytes(w - len(t))
keyp = bytes(16) + struct.pack("<I", 0xFFFFFFFF) + field(b"Vexmar Media Subsystem", 32) + field(b"userdata", 32) + \
    field(b"Uint32", 80) + field(b"Reel", 80) + field(b"1", 32) + struct.pack("<I", 4) + bytes(2)
ud = record(0x80000, b"\x01\x02\x03\x04\x00\x00") + record(0x70000, keyp)
xml = ('<?xml version="1.0" encoding="UTF-16"?>\r\n<Root><Data><Movie><Track trackType="AudioTrack" '
       'trackNumber="1" trackLabel="Left"><Segment><MediaSegment><MpegSegment AspectRatio="9x16"/>'
       '</MediaSegment></Segment></Track></Movie></Data></Root>\r\n').encode("utf-16-le") + bytes(2)
u = bytearray(upay)
struct.pack_into("<I", u, 36, len(ud))
struct.pack_into("<II", u, 40, len(upay) + len(ud), 16)
index = struct.pack("<8H", 0, 0, len(upay) + len(ud) + 16, 0, len(xml), 0, 0, 0)
u += ud + index + xml + b"\x5C" * 8
struct.pack_into("<I", u, 0, len(u))
put("gxf_metadata", "umf-userdata-xml", b"\x01" + bytes(u))
put("gxf_metadata", "xml-region", b"\x03" + b"\x00\x01" + xml[:-2] + b"\x00\x00\x00\x00")

# 436M: frame elements (selector even) and a 436 data file (odd).
def line(number, coding, payload):
    return (struct.pack(">HBBH", number, 1, coding, len(payload)) +
            struct.pack(">II", len(payload), 1) + payload)
anc436 = bytes([0x00, 0x00, 0x03, 0xFF, 0x03, 0xFF, 0x61, 0x01, 0x03, 0xAA, 0xBB, 0xCC, 0x11, 0, 0, 0])
frame = struct.pack(">H", 2) + line(9, 4, anc436) + line(10, 4, anc436)
put("s436m", "frame-element", b"\x00" + frame)
h = bytearray(146)
h[0:10] = b"Vexmar 436"
h[10:20] = b"fuzz seed\x00"
struct.pack_into(">HBB", h, 128, 146, 1, 0)
h[132:136] = b"436A"
struct.pack_into(">HHHH", h, 136, 25, 1, 256, 0)
slot = frame + bytes(256 - len(frame))
put("s436m", "file", b"\x01" + bytes(h) + slot * 3)

# Any bytes: the selector picks the suffix (0 wav, 3 m2v, 9 ts, 10 mxf, 11 436).
put("open_any", "wav", b"\x00" + rd("a.wav", 4096))
put("open_any", "m2v", b"\x03" + rd("a.m2v", 4096))
put("open_any", "ts-as-bin", b"\x0D" + rd("a.ts", 188 * 20))
put("open_any", "mxf", b"\x0A" + rd("a.mxf"))
put("open_any", "436", b"\x0B" + bytes(h) + slot * 2)
# (open_any's "mov" seed is the hand-made long-GOP MPEG movie of qt_media
# below with the selector 0x0E in front; this script leaves it as it is.)

# QuickTime: the movies with the bodies of their media data atoms cut to 16
# bytes (the atoms the reader interprets stay as they were).
def small_media(b):
    out, o = b"", 0
    while o + 8 <= len(b):
        n, t = struct.unpack(">I4s", b[o:o + 8])
        if n < 8 or o + n > len(b):
            out += b[o:]
            break
        out += struct.pack(">I4s", 24, t) + b[o + 8:o + 24] if t == b"mdat" and n > 24 else b[o:o + n]
        o += n
    return out
put("qt_atoms", "mpeg2-pcm.mov", small_media(rd("a.mov")))
put("qt_atoms", "avc-aac.mp4", small_media(rd("a.mp4")))
put("qt_atoms", "avc-aac.mov", small_media(rd("b.mov")))
put("qt_atoms", "prores-in24.mov", small_media(rd("c.mov")))
put("qt_atoms", "dnxhd.mov", small_media(rd("d.mov")))
put("qt_atoms", "avc-edits-paged.mp4", small_media(rd("e.mp4")))
# QuickTime lookups: two bits per track pick the clip's kind (0 AVC, 1 KLV
# MPEG-2, 2 AAC, 3 DV audio); the top bit lets samples past the cut media
# count as there.
put("qt_lookup", "avc-aac.mov", b"\x88" + small_media(rd("b.mov")))
put("qt_lookup", "mpeg2-pcm-klv-dv.mov", b"\x8D" + small_media(rd("a.mov")))
# QuickTime movies opened by the reader: the same movies, ISO ones, MPEG-4
# visual, a movie trimmed inside a GOP and a fragmented one, beside
# hand-made ones that the assembly tests' helpers
# (tests/quicktime/qtmedia/qtassembly_testutil.h) wrote once: DV by
# reference with paired audio and a timecode track, two descriptions under
# empty and fast edits, AAC with old-style MPEG and ProRes, long-GOP MPEG
# with keys, partial keys and composition offsets, and time scales of 0.
# This script leaves those as they are.
for name, src in (("mpeg2-pcm.mov", "a.mov"), ("avc-aac.mov", "b.mov"), ("prores-in24.mov", "c.mov"),
                  ("dnxhd.mov", "d.mov"), ("avc-aac.mp4", "a.mp4"), ("avc-late-aac.mp4", "e.mp4"),
                  ("mp4v-bframes.mov", "f.mov"), ("avc-trimmed.mov", "g.mov"), ("fragmented.mp4", "h.mp4")):
    put("qt_media", name, small_media(rd(src)))

# Annex B samples fitted into their place: a byte each for the lengths of
# the stored SPS and PPS, those sets, then the sample: x264's first intra
# access unit (delimiter, SPS, PPS, SEI, two slices) against its own sets
# and against none.
def annexb_units(b):
    starts, o = [], b.find(b"\x00\x00\x01")
    while o >= 0:
        starts.append(o)
        o = b.find(b"\x00\x00\x01", o + 3)
    units = []
    for i, s in enumerate(starts):
        end = starts[i + 1] if i + 1 < len(starts) else len(b)
        units.append((s, b[s + 3:end].rstrip(b"\x00")))
    return units
k_units = annexb_units(rd("k.264"))
k_sps = next(u for _, u in k_units if u[0] & 0x1F == 7)
k_pps = next(u for _, u in k_units if u[0] & 0x1F == 8)
k_second = [s for s, u in k_units if u[0] & 0x1F == 9][1]
k_first = rd("k.264")[:k_second - 1 if rd("k.264")[k_second - 1] == 0 else k_second]
put("qt_avc_fit", "x264-intra-own-sets", bytes([len(k_sps), len(k_pps)]) + k_sps + k_pps + k_first)
put("qt_avc_fit", "x264-intra-no-sets", b"\x00\x00" + k_first)
# The same access unit in NAL-length framing (as QuickTime and MP4 store
# it), to be given start codes; and cut one byte short.
k_framed = b"".join(struct.pack(">I", len(u)) + u for _, u in annexb_units(k_first))
put("avc_startcodes", "x264-intra-framed", k_framed)
put("avc_startcodes", "x264-intra-framed-cut", k_framed[:-1])

# Stream headers stating their chroma sampling (a selector byte: bit 7 an
# MPEG-2 sequence header, else AVC NAL units behind lengths of 1 + (bits
# 0-1) bytes): x264's 4:2:2 SPS, PPS and SEI behind 4-byte and 2-byte
# lengths, and an MPEG-2 4:2:2 stream's head.
c_units = [u for _, u in annexb_units(rd("c422.264"))][:3]
put("qt_stream_chroma", "avc-lengths4-422", b"\x03" + b"".join(struct.pack(">I", len(u)) + u for u in c_units))
put("qt_stream_chroma", "avc-lengths2", b"\x01" + b"".join(struct.pack(">H", len(u)) + u for u in c_units[:2]))
put("qt_stream_chroma", "mpeg2-422", b"\x80" + rd("c422.m2v")[:4096])

# GXF ancillary payloads (selector bit 0 clear: field chunks of video
# format selector >> 1, 1 = 525i and 6 = 720p50; set: VBI user data).
def anc_words(did, sdid, data):
    def w(v):
        p = bin(v).count("1") & 1
        return v | p << 8 | (p ^ 1) << 9
    words = [w(did), w(sdid), w(len(data))] + [w(d) for d in data]
    s = sum(words) & 0x1FF
    return struct.pack("<%dH" % (len(words) + 1), *(words + [s | ((s >> 8) & 1 ^ 1) << 9]))
def anc_chunk(size, fld, recs):
    b = b"finf" + struct.pack("<II", 4, fld) + b"LIST" + struct.pack("<I", size - 20) + b"anc "
    for line, kind, payload in recs:
        b += b"pos " + struct.pack("<IIII", 12, line - 1, 0, 1) + kind + struct.pack("<I", len(payload)) + payload
    b += b"pad " + struct.pack("<I", size - len(b) - 8)
    return b + bytes(size - len(b))
vline = bytes((16 + i) % 256 for i in range(720))
put("gxf_anc", "sd-chunks", b"\x02" + anc_chunk(4676, 1, [(21, b"pyld", anc_words(0x61, 0x01, [0x96, 0x69, 0x52])),
                                                          (14, b"vbi ", vline)]) +
    anc_chunk(4676, 2, [(21, b"pyld", anc_words(0x61, 0x01, [0x96, 0x69]))]))
put("gxf_anc", "hd-progressive", b"\x0C" + anc_chunk(6340, 1, [(9, b"pyld", anc_words(0x41, 0x05, [0x0B]))]))
ud = b"\x00\x00\x01\xB2\x73\x52"
put("gxf_anc", "vbi-userdata", b"\x01" + ud + b"\x21\x07" + bytes([0x84, 0x89, 0x8C, 0x82, 0x80, 0x88, 0x80, 0x88]) +
    ud + b"\x21\x06\x85\x53\x00\x15\x05" + vline[:64] + ud + b"\x21\x06\x85\x53\x00\x20\x06" + vline[:32])
# Clip summary records: a 44-byte header (record version, times, the packed
# word of format version 13, rate, file type and track counts, first and
# last frame, default in and out, timecode, dictionary count), 8-byte track
# descriptors, then one dictionary index byte per track.
def clip_record(packed, dictionary, index, count=None):
    head = struct.pack("<IIII", 7, 1000, 2000, packed) + struct.pack("<IIII", 10, 910, 20, 900)
    head += bytes(7) + b"\x01" + struct.pack("<I", len(dictionary) if count is None else count)
    return head + b"".join(bytes.fromhex(d) for d in dictionary) + bytes(index)
def clip_packed(ud, rate, ftype, audio, video, contained):
    return ud | rate << 8 | ftype << 11 | audio << 17 | video << 27 | contained << 30
video, stereo = "0108af2f9319f0d2", "02803202c115e00d"
four = clip_packed(13, 3, 2, 3, 1, 2)
two = clip_packed(13, 3, 3, 1, 1, 2)
valid = clip_record(four, [video, stereo], [0, 1, 1, 1])
put("clip_summary", "one-video-three-stereo", valid)
put("clip_summary", "video-and-stereo", clip_record(two, [video, stereo], [0, 1]))
put("clip_summary", "vbi-and-unknown-code", clip_record(two, ["07000000f0ff0f00", "3200000000000000"], [0, 1]))
put("clip_summary", "empty", b"")
put("clip_summary", "truncated-header", valid[:43])
put("clip_summary", "one-byte-short", valid[:-1])
put("clip_summary", "version-12", clip_record(clip_packed(12, 3, 2, 3, 1, 2), [video, stereo], [0, 1, 1, 1]))
put("clip_summary", "dictionary-27", clip_record(four, [video, stereo], [0, 1, 1, 1], count=27))
put("clip_summary", "index-past-dictionary", clip_record(four, [video, stereo], [0, 1, 1, 2]))
put("clip_summary", "tracks-128", clip_record(clip_packed(13, 3, 2, 127, 1, 2), [video, stereo], [0, 1, 1, 1]))
# Clip frame data: MPEG-2 pictures with picture user data (SMPTE 328 ANC
# elements packed 22 bits to a marker, A/53 captions), and the caller's
# buffers that insertion reads.
def first_picture(es):
    seen_slice, i = False, 0
    while i + 3 < len(es):
        if es[i] == 0 and es[i + 1] == 0 and es[i + 2] == 1:
            c = es[i + 3]
            if 1 <= c <= 0xAF: seen_slice = True
            elif seen_slice and c in (0x00, 0xB3, 0xB8): return es[:i]
        i += 1
    return es
def before_slice(pic, block):
    i = pic.find(b"\x00\x00\x01\x00")
    while i >= 0:
        i = pic.find(b"\x00\x00\x01", i + 3)
        if i < 0: return pic
        if 1 <= pic[i + 3] <= 0xAF: return pic[:i] + block + pic[i:]
    return pic
def anc_element(line, packets, field=0):
    payload = b"".join(b"\x00\xff\xff" + p + bytes([sum(p) & 0xFF]) for p in packets)
    bits, groups = "", 0
    for u in range(0, len(payload), 22):
        unit = payload[u:u + 22]
        g = 8 if len(unit) == 22 and u + 22 < len(payload) else -(-len(unit) * 8 // 22)
        ub = "".join(format(b, "08b") for b in unit + b"\xff" * (22 - len(unit)))
        for k in range(g): bits += "1" + ub[22 * k:22 * k + 22]
        groups += g
    bits += "1"
    bits += "0" * (-len(bits) % 8)
    body = bytes(int(bits[k:k + 8], 2) for k in range(0, len(bits), 8))
    return bytes([7, field << 6 | line >> 8, line & 0xFF]) + struct.pack(">H", groups) + body
smpte = b"\x00\x00\x01\xb2\x00\x01"
cdp = bytes([0x61, 0x01, 0x04, 0x96, 0x69, 0x10, 0x20])
ga94 = b"\x00\x00\x01\xb2GA94\x03\x42\xff\xfc\x94\x2c\xfd\x80\x80\xff"
pic = first_picture(rd("a.m2v"))
p328 = before_slice(pic, smpte + anc_element(21, [cdp]) + bytes(64))
p328two = before_slice(pic, smpte + anc_element(21, [cdp, bytes([0x41, 0x05, 0x01, 0x08])]) + bytes(8))
pa53 = before_slice(pic, ga94 + smpte + anc_element(284, [cdp], 1))
put("clipdata_userdata", "smpte328-anc", b"\x40" + p328)
put("clipdata_userdata", "smpte328-two-packets", b"\x40" + p328two)
put("clipdata_userdata", "a53-and-smpte328", b"\x40" + pa53)
put("clipdata_userdata", "plain-picture", b"\x02" + pic)
def neutral(packets):
    body = b"".join(struct.pack(">HH", line << 4 | 1, len(p) + 4) + p for line, p in packets)
    return struct.pack(">BBHH", 0x26, 0x04, 6 + len(body), 0) + body
def road(n, frame, user): return bytes([n]) + struct.pack(">H", len(frame)) + frame + user
put("clipdata_insert", "vanc-into-smpte328", road(0, p328, neutral([(21, cdp), (284, bytes([0x41, 0x05, 0x00]))])))
put("clipdata_insert", "vanc-empty", road(0, p328, neutral([])))
put("clipdata_insert", "a53", road(4, before_slice(pic, ga94), bytes([2, 0xFC, 0x41, 0x42, 0xFD, 0x80, 0x80])))
put("clipdata_insert", "captions-field2", road(1, before_slice(pic, ga94), bytes([0x15, 0x26])))
vbi = bytes([9, 1, 2, 3, 0x00, 0x1C, 0x00, 0x81, 0xFF]) + bytes(range(256)) * 17
put("clipdata_insert", "vbi-file", road(6, vbi[:9 + 3 * 1440], struct.pack("<III", 12, 12 + 1440, 0x100) + b"\x77" * 1440))
put("clipdata_insert", "rec601-timecode", road(7, bytes(128), bytes(range(8))))
# Ancillary translations (selector bits 0-1 the routine, 2-4 the video
# track, 5-7 the destination size): GXF frames, a raw VBI frame of line 12
# and its 436M VBI element.
sd_anc = anc_chunk(4676, 1, [(21, b"pyld", anc_words(0x61, 0x01, [0x96, 0x69, 0x52])), (14, b"vbi ", vline)]) + \
    anc_chunk(4676, 2, [(21, b"pyld", anc_words(0x61, 0x01, [0x96, 0x69])), (14, b"vbi ", vline)])
put("anc_translations", "gxf-to-anc", b"\xE4" + sd_anc)
put("anc_translations", "gxf-to-vbi", b"\xE5" + sd_anc)
put("anc_translations", "vbi-to-436m", b"\xE6" + bytes([9, 1, 2, 0xFF, 0x00, 0x10, 0x00, 0x81, 0xFF]) + vline * 2)
put("anc_translations", "436m-to-vbi", b"\xE7" + struct.pack(">H", 2) +
    b"".join(struct.pack(">HBBHII", 12, w, 4, 720, 720, 1) + vline for w in (2, 3)))
# MPEG-2 picture user data to 436M ANC (selector: the destination size / 4):
# the first picture given ancillary data items before its first slice.
def ud_item(field, line, did, sdid, words):
    pk = bytes([0, 0xFF, 0xFF, did, sdid, len(words)]) + bytes(words) + b"\x5a"
    groups = (8 * len(pk) + 21) // 22
    bits = [int(c) for c in format(7, "08b") + format(field, "02b") + format(line, "014b") + format(groups, "016b")]
    for g in range(groups):
        bits.append(1)
        bits += [(pk[b // 8] >> (7 - b % 8)) & 1 if b // 8 < len(pk) else 1 for b in range(g * 22, g * 22 + 22)]
    bits.append(1)
    bits += [0] * (-len(bits) % 8)
    return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))
pic = rd("a.m2v", 4096)
cut = pic.find(b"\x00\x00\x01\x01")
ud = b"\x00\x00\x01\xb2\x00\x01" + ud_item(0, 9, 0x61, 0x01, [0x96, 0x69, 0x49]) + ud_item(1, 21, 0x41, 0x05, range(10)) + \
    ud_item(0, 40, 0x60, 0x60, [1, 2])
put("mpegv_436m", "two-packets", b"\x20" + pic[:cut] + ud + pic[cut:])
put("mpegv_436m", "no-room", b"\x05" + pic[:cut] + ud + pic[cut:])
au = rd("a.264", 4096)
put("clipdata_avc", "vanc-from-x264", bytes([0x40]) + au)
put("clipdata_avc", "a53-from-x264", bytes([0x41]) + au)
put("clipdata_avc", "timecode-from-x264", bytes([0x03]) + au)
put("clipdata_avc", "ipv-from-x264", bytes([0xFD]) + au)
put("clipdata_avc", "vanc-into-avc-intra", bytes([6]) + neutral([(9, bytes([0x61, 0x02, 0x03, 0x80, 0x94, 0x2C])), (12, bytes([0x41, 0x05, 0x01, 0x48]))]))
put("clipdata_avc", "timecode-into-avc-intra", bytes([7, 0x12, 0x20, 0x30, 0x10, 0x78, 0x56, 0x34, 0x12]))
def xadp(packets):
    area = b"".join(bytes([0xFF, 0x80 | line & 0x7F, (0x10 if hanc else 0) | line >> 7]) + p + bytes([sum(p) & 0xFF]) for hanc, line, p in packets)
    return bytes([0x81 if area else 1, len(area)]) + bytes(259 - len(area)) + area
dnx = rd("a.dnxhd")
dnx_area = dnx[:95] + xadp([(False, 9, bytes([0x61, 0x01, 2, 7, 8])), (True, 20, bytes([0x45, 0x01, 1, 9]))]) + dnx[356:640]
put("clipdata_dnxhd", "vanc-and-hanc", road(0, dnx_area, bytes(512)))
put("clipdata_dnxhd", "insert-vanc", road(1, dnx_area, neutral([(300, bytes([0x41, 0x05, 1, 0x48]))])))
put("clipdata_dnxhd", "ffmpeg-header", road(0, dnx[:640], bytes(64)))
put("clipdata_dnxhd", "timecode", road(3, dnx[:640], bytes([0x12, 0x20, 0x30, 0x10, 0x78, 0x56, 0x34, 0x12])))
k436 = bytes([0x06, 0x0E, 0x2B, 0x34, 0x01, 0x02, 0x01, 0x01, 0x0D, 0x01, 0x03, 0x01, 0x17, 0x01, 0x02, 0x01])
fill = bytes([0x06, 0x0E, 0x2B, 0x34, 0x01, 0x01, 0x01, 0x02, 0x03, 0x01, 0x02, 0x10, 0x01, 0x00, 0x00, 0x00])
anc436 = struct.pack(">H", 1) + struct.pack(">HBBB", 9, 1, 4, 0) + struct.pack(">II", 3, 1) + bytes([0x61, 0x01, 0x01, 0])
put("clipdata_klv", "element-and-fill", bytes([24]) + k436 + bytes([0x83, 0, 0, len(anc436)]) + anc436 + fill + bytes([0x83, 0, 0, 8]) + bytes(8))
put("clipdata_klv", "long-length", bytes([20]) + k436 + bytes([0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF]))
put("clipdata_klv", "short-form", bytes([40]) + k436 + bytes([0x05, 1, 2, 3, 4, 5]) + bytes(30))
el436 = struct.pack(">H", 2) + struct.pack(">HBBHII", 9, 1, 4, 7, 7, 1) + cdp + struct.pack(">HBBHII", 10, 1, 4, 3, 4, 1) + bytes([0x41, 0x05, 0x00, 0])
fr436 = k436 + bytes([0x83, 0, 0, len(el436)]) + el436 + fill + bytes([0x83, 0, 0, 40]) + bytes(40)
put("clipdata_s436m", "extract", road(0, fr436, b""))
put("clipdata_s436m", "insert-with-fill", road(1, fr436, neutral([(21, cdp), (300, bytes([0x41, 0x05, 0x01, 0x08]))])))
put("clipdata_s436m", "insert-no-fill", road(1, k436 + bytes([len(el436)]) + el436, neutral([(9, cdp), (10, bytes([0x41, 0x05, 0x00]))])))
def dif_anc(line, p): return bytes([0x80 | line & 0x7F, 0xF0 | line >> 7, 0xFF]) + p + bytes([sum(p) & 0xFF])
def vaux_block(seq, block, packs): return bytes([0x5F, seq << 4 | 7, block]) + (packs + b"\xFF" * 75)[:75]
dv1 = dif_anc(21, cdp)
dv_type1 = bytes([0xE1, 0xFF]) + dv1[:3] + b"".join(bytes([0xE2]) + (dv1[i:i + 4] + b"\xFF" * 4)[:4] for i in range(3, len(dv1), 4))
put("clipdata_dv", "type1", bytes([0]) + vaux_block(0, 0, dv_type1) + vaux_block(0, 1, b""))
dv_type3 = bytes([0xE3, 0xFF, 0xFF]) + dif_anc(9, cdp) + dif_anc(10, bytes([0x41, 0x05, 0]))
put("clipdata_dv", "type3", bytes([0]) + vaux_block(0, 0, dv_type3) + vaux_block(1, 0, bytes([0x60, 0xFF, 0xFF, 0xF4, 0xFF])))
put("clipdata_dv", "insert", bytes([1]) + neutral([(21, cdp), (1125, bytes([0x41, 0x05, 0x00]))]))
def gxf_chunk(size, field, recs):
    b = b"finf" + struct.pack("<II", 4, field) + b"LIST" + struct.pack("<I", size - 20) + b"anc "
    for line, kind, payload, channel, space in recs:
        b += b"pos " + struct.pack("<IIII", 12, line - 1, channel, space) + kind + struct.pack("<I", len(payload)) + payload
    if len(b) + 8 <= size:
        b += b"pad " + struct.pack("<I", size - len(b) - 4)
    return b + bytes(size - len(b))
def parity(v):
    o = bin(v).count("1") % 2
    return v | o << 8 | (1 - o) << 9
def gxf_anc(did, sdid, words):
    ws = [parity(did), parity(sdid), parity(len(words))] + [parity(w) for w in words]
    c = sum(ws) & 0x1FF
    return b"".join(struct.pack("<H", w) for w in ws) + struct.pack("<H", c | ((c >> 8) & 1 ^ 1) << 9)
recs1 = [(12, b"vbi ", bytes(range(256)) * 2 + bytes(208), 0, 1), (21, b"pyld", gxf_anc(0x61, 0x01, [0x96, 0x69, 0x52]), 0, 1),
         (10, b"pyld", gxf_anc(0x45, 0x01, [1, 2]), 0, 0), (11, b"pyld", gxf_anc(0x46, 0x02, [3]), 1, 1)]
sd_chunks = gxf_chunk(4676, 1, recs1) + gxf_chunk(4676, 2, recs1[:2])
put("clipdata_gxf", "sd-anc", bytes([0x04]) + sd_chunks)
put("clipdata_gxf", "sd-vbi", bytes([0x05]) + sd_chunks)
put("clipdata_gxf", "hd-anc", bytes([0x00]) + gxf_chunk(6340, 1, recs1[1:]))
put("clipdata_gxf", "embedded-vbi-mpeg2", bytes([0x06]) + pic)
PY
# rpc_xdr: a selector byte (procedure index times 2, plus 1 for a result),
# then the record's XDR bytes.
python3 - "$fz" <<'PY'
import os, struct, sys
def put(name, tag, data):
    d = os.path.join(sys.argv[1], name, "seeds")
    os.makedirs(d, exist_ok=True)
    open(os.path.join(d, tag), "wb").write(data)
def w(*v): return b"".join(struct.pack(">i", x) if x < 0 else struct.pack(">I", x) for x in v)
def s(t): return w(len(t)) + t + bytes(-len(t) % 4)
def sel(proc, result=0): return bytes([((proc - 1 if proc <= 28 else proc - 100 + 28) << 1) | result])
put("rpc_xdr", "open-null-style", sel(109) + w(1, 7) + s(b"a.mov") + w(2, 1, 3, 1))
put("rpc_xdr", "open-empty-style", sel(109) + w(1, 7) + s(b"a.mov") + w(2, 1, 3, 0) + s(b""))
put("rpc_xdr", "write-frame", sel(166) + w(1, 7, 0, 3, 1, 4, 1, 2, 3, -128, 5, 6, 7, 5, 2, 1, 0x23456789, 4, 0, 16, 4, -2, 0)
    + w(4, 1, 2, 3, 4))
put("rpc_xdr", "set-property", sel(154) + w(1, 7) + s(b"title") + w(3, 0x61, 0x62, 0x63, 0))
put("rpc_xdr", "path-result", sel(127, 1) + w(0) + s(b"/media/a.mxf"))
put("rpc_xdr", "path-too-small", sel(127, 1) + w(5, 13))
put("rpc_xdr", "frame-data-result", sel(149, 1) + w(0) + s(bytes(range(10))))
put("rpc_xdr", "summary1-result", sel(20, 1) + w(1) + w(*([1] + [0] * 36 + [0x2D, 2])))
put("rpc_xdr", "dst-info-result", sel(18, 1) + w(1) + w(*range(36)) + s(b"dst.mov"))
put("rpc_xdr", "name-of-2g", sel(155) + w(1, 7, 0x80000000))
put("ftp_replies", "mlst", b'250-Listing "/a.txt":\r\n modify=20261217021423;perm=radfwMT;size=12;type=file;'
    b'unique=fe00gaa0785;unix.mode=0o644; /a.txt\r\n250 End MLST.\r\n')
put("ftp_replies", "mlst-dir", b"250-x\r\n type=dir;unix.mode=0755;size=0x10; /d\r\n250 End.\r\n")
put("ftp_replies", "feat", b"211-Features supported:\r\n EPRT\r\n MLST type*;perm*;size*;\r\n UTF8\r\n211 End FEAT.\r\n")
put("ftp_replies", "pwd", b'257 "/home/a ""b""" is the current directory.\r\n')
put("ftp_replies", "spaces", b"  250 ok\r\n")
put("ftp_replies", "garbled", b"2x0 what\r\n")
put("remote_names", "backslashes", b"\\\\srv\\media\\clip.mxf")
put("remote_names", "slashes", b"//srv/media/a\\b.mov")
put("remote_names", "mounted", b"/mnt/x/y.mxf")
put("remote_names", "climbing", b"//srv/../etc/passwd")
put("remote_names", "mixed", b"\\\\srv\\media/x")
put("ftp_replies", "size", b"213 000123456\r\n")
put("ftp_replies", "mdtm-fraction", b"213 20261217021423.125\r\n")
# filter_args: the first byte picks the filter (0 fade, 1 vfade, 2 xfade,
# 3 resample, 4 none; +8 on a video track), the rest is the argument text.
put("filter_args", "xfade-offsets", b"\x02start=-12,end=+30,mute=fadeIn")
put("filter_args", "fade-unknown-key", b"\x00fadeIn=1,other=x,")
put("filter_args", "resample", b"\x03nbits=24,endian=little,rate=48000")
put("filter_args", "resample-unknown", b"\x03speed=2")
put("filter_args", "resample-on-video", b"\x0bendian=big")
put("filter_args", "item-without-equals", b"\x01start=-1,,end=2")
put("filter_args", "long-item", b"\x03rate=" + b"9" * 130)
# copier_props: the clip properties, then after a zero byte the style a
# host names.
put("copier_props", "qt7-words", b"qt7,qt7mpeg")
put("copier_props", "style-then-words", b"rdd9,qt7")
put("copier_props", "unknown-word", b"qt6,nosuch,pre-qt7mpeg")
put("copier_props", "named-style", b"qt7\x00generic")
put("copier_props", "empty-words", b",,qt7,")
# copier_requests: requests of a byte (procedure number - 1, +0x80 for the
# newest copier's handle), a two-byte length and the XDR record.
def req(proc, record, newest=True):
    return bytes([(proc - 1) | (0x80 if newest else 0)]) + struct.pack(">H", len(record)) + record
create = req(3, w(1), False)
def copy_to(dst, src=b"//h/s/src.wav", props=None, kind=1):
    out = create + req(6, w(1, 0) + s(src))
    if props is not None: out += req(27, w(1, 0) + s(props))
    out += req(9, w(1, 0) + s(dst) + w(1)) + req(10, w(1, 0, kind)) + req(22, w(1, 0))
    return out + req(26, w(1, 0)) + req(18, w(1, 0)) + req(19, w(1, 0, 0)) + req(23, w(1, 0)) + req(4, w(1, 0))
put("copier_requests", "copy-wav", copy_to(b"//h/s/copy.wav"))
put("copier_requests", "copy-into-mov-qt7", copy_to(b"//h/s/sub/copy.mov", props=b"qt7"))
put("copier_requests", "copy-through-link", copy_to(b"//h/s/out/copy.wav"))
put("copier_requests", "copy-climbing", copy_to(b"//h/s/../../../copy.wav"))
put("copier_requests", "copy-absolute", copy_to(b"/tmp/copy.wav", src=b"//h/s/out/kept.wav"))
put("copier_requests", "append-and-ranges", create + req(7, w(1, 0, 0, 0) + s(b"//h/s/src.wav") + w(0, 5))
    + req(8, w(1, 0, 0) + s(b"\\\\h\\s\\src.wav") + w(0, 3)) + req(11, w(1, 0, 0, 2)) + req(12, w(1, 0, 0, 0, 1))
    + req(13, w(1, 0, 1)) + req(14, w(1, 0, 3)) + req(15, w(1, 0, 2) + s(b".mxf")) + req(16, w(1, 0, 2))
    + req(17, w(1) + s(b"x.mov")) + req(21, w(1, 0, 5)) + req(9, w(1, 0) + s(b"//h/s/src.wav") + w(1))
    + req(22, w(1, 0)) + req(24, w(1, 0)) + req(25, w(1, 0)) + req(28, b""))
PY
# rpc_records: the bytes a peer sends on a connection, record marks and
# all: whole calls, a call split across records, a record cut short, a
# wrong program and version, and a frame count far beyond its record.
python3 - "$fz" <<'PY'
import os, sys
d = os.path.join(sys.argv[1], "rpc_records", "seeds")
os.makedirs(d, exist_ok=True)
open(os.path.join(d, "half-record"), "wb").write(bytes.fromhex(
    "8000002800000006"
))
open(os.path.join(d, "null-and-ping"), "wb").write(bytes.fromhex(
    "80000028000000010000000000000002000031d100000001000000000000000000000000000000000000000080000028"
    "000000020000000000000002000031d1000000010000006700000000000000000000000000000000"
))
open(os.path.join(d, "split-create"), "wb").write(bytes.fromhex(
    "00000014000000030000000000000002000031d100000001800000180000006b00000000000000000000000000000000"
    "00000000"
))
open(os.path.join(d, "write-frame-huge-count"), "wb").write(bytes.fromhex(
    "8000008c000000070000000000000002000031d100000001000000a60000000000000000000000000000000000000001"
    "0000000700000000000000030000000100000004000000010000000200000003ffffff80000000050000000600000007"
    "0000000500000002000000012345678900000004000000000000001000000004fffffffe000000000400000000000001"
))
open(os.path.join(d, "wrong-program-and-version"), "wb").write(bytes.fromhex(
    "80000028000000040000000000000002000031d200000001000000670000000000000000000000000000000080000028"
    "000000050000000000000002000031d1000000020000006700000000000000000000000000000000"
))
PY
for t in "$fz"/*/seeds; do printf '%s: ' "$(basename "$(dirname "$t")")"; ls "$t" | wc -l; done
