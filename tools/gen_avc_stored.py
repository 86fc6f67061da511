#!/usr/bin/env python3
"""Makes the stored AVC bytes: codecs/resources/avc/*.gz and codecs/avc/avcistored.h.

Developer tool, not part of the library build. It needs ffmpeg with libx264
and gzip on the PATH. Run it from anywhere:

    python3 tools/gen_avc_stored.py [--check]

It writes the gzip members into codecs/resources/avc/ and their declarations
into codecs/avc/avcistored.h below this script's parent folder; with --check it
only compares what it would write with the files there (exit status 1 when
they differ). The build embeds each member as the array g_<file name up to
its first dot> (codecs/CMakeLists.txt).

What it stores, each as one "gzip -n" member:

* The AVC-Intra SPS/PPS table: twelve 518-byte entries (access unit
  delimiter, the 512-byte SPS/PPS block closed by a filler NAL unit), bytes
  0-517 of one black frame that x264 encodes with -avcintra-class 50 or 100
  at each frame size and scan type.
* Twelve AVC-Intra black frames: the same frames with bytes 6-517 cut out
  and the signal type of their AVC-Intra user data (x264 always writes 0x22)
  set to the mode's own.
* Ten proxy black frames: x264 Baseline at level 3.1 with six slices, its
  SEI removed, then a 10-byte SEI (an SEI filler payload) after the PPS, the
  slices as reference pictures of nal_ref_idc 1, a filler data NAL unit up
  to the mode's frame size, all with 4-byte big-endian lengths.
"""

import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Library entries in index order: class, size, rate, pixel format, interlaced,
# frame size with the SPS/PPS block, and the stored black frame cut from it
# (name, signal type) or None.
AVCI = [
    (50, "960x720", "60000/1001", "yuv420p10le", False, 116736, ("g_black_50_720_59_94_Progressive", 8)),
    (50, "960x720", "50", "yuv420p10le", False, 140800, ("g_black_50_720_50_Progressive", 9)),
    (50, "1440x1080", "30000/1001", "yuv420p10le", True, 232960, ("g_black_50_1080_29_97_Interlaced", 1)),
    (50, "1440x1080", "30000/1001", "yuv420p10le", False, 232960, ("g_black_50_1080_29_97_Progressive", 3)),
    (50, "1440x1080", "25", "yuv420p10le", True, 281088, ("g_black_50_1080_25_Interlaced", 2)),
    (50, "1440x1080", "25", "yuv420p10le", False, 281088, ("g_black_50_1080_25_Progressive", 4)),
    (100, "1280x720", "60000/1001", "yuv422p10le", False, 236544, ("g_black_100_720_59_94_Progressive", 40)),
    (100, "1280x720", "50", "yuv422p10le", False, 284672, ("g_black_100_720_50_Progressive", 41)),
    (100, "1920x1080", "30000/1001", "yuv422p10le", True, 472576, ("g_black_100_1080_29_97_Interlaced", 33)),
    (100, "1920x1080", "30000/1001", "yuv422p10le", False, 472576, ("g_black_100_1080_29_97_Progressive", 35)),
    (100, "1920x1080", "25", "yuv422p10le", True, 568832, ("g_black_100_1080_25_Interlaced", 34)),
    (100, "1920x1080", "25", "yuv422p10le", False, 568832, ("g_black_100_1080_25_Progressive", 36)),
]

# Proxy sizes: width, height, frame size.
PROXIES = [
    (320, 240, 736), (352, 240, 636), (352, 288, 734), (432, 240, 549), (640, 360, 1103),
    (320, 256, 462), (352, 256, 494), (352, 320, 599), (432, 256, 575), (640, 392, 1161),
]

ENTRY_SIZE = 518
SPS_PPS_BLOCK = 512
# A 10-byte SEI NAL unit: header, payload type 3 (filler payload), six 0xFF
# payload bytes, the stop bit.
PROXY_SEI = bytes([0x06, 0x03, 0x06]) + b"\xff" * 6 + b"\x80"


def fail(text):
    sys.exit("gen_avc_stored: " + text)


def ffmpeg(args, out):
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-y"] + args + [out]
    r = subprocess.run(cmd, capture_output=True)
    if r.returncode != 0:
        fail("ffmpeg failed: %s\n%s" % (" ".join(cmd), r.stderr.decode(errors="replace")))
    with open(out, "rb") as f:
        return f.read()


def gzip_member(data):
    r = subprocess.run(["gzip", "-n", "-9", "-c"], input=data, capture_output=True, check=True)
    return r.stdout


def nal_units(stream):
    """(offset of the header byte, NAL unit bytes) of an Annex B stream."""
    starts = [m.end() for m in re.finditer(b"\x00\x00\x01", stream)]
    units = []
    for i, s in enumerate(starts):
        end = starts[i + 1] - 3 if i + 1 < len(starts) else len(stream)
        unit = stream[s:end]
        # Zero bytes before the next start code belong to it.
        units.append((s, unit.rstrip(b"\x00") if i + 1 < len(starts) else unit))
    return units


def avci_frame(tmp, cls, size, rate, pix, interlaced, frame_size):
    args = ["-f", "lavfi", "-i", "color=black:s=%s:r=%s" % (size, rate), "-frames:v", "1", "-threads", "1",
            "-pix_fmt", pix, "-c:v", "libx264", "-avcintra-class", str(cls)]
    if interlaced:
        args += ["-flags", "+ildct"]
    frame = ffmpeg(args + ["-f", "h264"], os.path.join(tmp, "avci.h264"))
    if len(frame) != frame_size:
        fail("class %d %s at %s: %d bytes, not %d" % (cls, size, rate, len(frame), frame_size))
    non_vcl = 9728 if size.endswith("1080") else 5632
    layout = [(0, 9), (6, 7), (256, 8), (512, 12), (518, 6), (1024, 6), (non_vcl, 5)]
    found = {off - 4: unit[0] & 0x1F for off, unit in nal_units(frame) if frame[off - 4:off] == b"\x00\x00\x00\x01"}
    for off, nal_type in layout:
        if found.get(off) != nal_type:
            fail("class %d %s at %s: no NAL unit of type %d at byte %d" % (cls, size, rate, nal_type, off))
    return frame


def set_signal_type(frame, stype):
    """The source pack (id 0x60) of the AVC-Intra "UMID" user data carries
    the signal type in its byte 5."""
    umid = frame.index(b"UMID", 518, 1024)
    packs = [m.start() for m in re.finditer(b"\x60\xff\xff\xff\xff", frame[umid:1024])]
    if len(packs) != 1:
        fail("%d source packs" % len(packs))
    at = umid + packs[0] + 5
    return frame[:at] + bytes([stype]) + frame[at + 1:]


def proxy_frame(tmp, width, height, frame_size):
    args = ["-f", "lavfi", "-i", "color=black:s=%dx%d:r=25" % (width, height), "-frames:v", "1", "-threads", "1",
            "-c:v", "libx264", "-profile:v", "baseline", "-level", "3.1", "-x264-params", "slices=6",
            "-bsf:v", "filter_units=remove_types=6", "-f", "h264"]
    stream = ffmpeg(args, os.path.join(tmp, "proxy.h264"))
    units = [u for _, u in nal_units(stream)]
    types = [u[0] & 0x1F for u in units]
    if types[:2] != [7, 8] or not 6 <= types.count(5) <= 7 or len(types) != 2 + types.count(5):
        fail("proxy %dx%d: NAL units %s" % (width, height, types))
    slices = [bytes([(u[0] & 0x9F) | 0x20]) + u[1:] for u in units[2:]]   # nal_ref_idc 1
    out = units[:2] + [PROXY_SEI] + slices
    used = sum(4 + len(u) for u in out)
    filler = frame_size - used - 4
    if filler < 2:
        fail("proxy %dx%d: %d bytes leave no room for filler in %d" % (width, height, used, frame_size))
    out.append(b"\x0c" + b"\xff" * (filler - 2) + b"\x80")
    frame = b"".join(len(u).to_bytes(4, "big") + u for u in out)
    assert len(frame) == frame_size
    return frame


def main():
    check = "--check" in sys.argv[1:]
    members = []   # (name, member, inflated size, comment)
    with tempfile.TemporaryDirectory() as tmp:
        table = b""
        blacks = []
        for cls, size, rate, pix, interlaced, frame_size, black in AVCI:
            frame = avci_frame(tmp, cls, size, rate, pix, interlaced, frame_size)
            table += frame[:ENTRY_SIZE]
            name, stype = black
            frame = set_signal_type(frame, stype)
            cut = frame[:6] + frame[6 + SPS_PPS_BLOCK:]
            blacks.append((name, gzip_member(cut), len(cut),
                           "AVC-Intra %d %s at %s %s, signal type %d" %
                           (cls, size, rate, "interlaced" if interlaced else "progressive", stype)))
        members.append(("g_avciSpsPpsTable", gzip_member(table), len(table),
                        "AVC-Intra SPS/PPS table: 12 entries of %d bytes" % ENTRY_SIZE))
        members += blacks
        for width, height, frame_size in PROXIES:
            frame = proxy_frame(tmp, width, height, frame_size)
            members.append(("g_black_%d_%d" % (width, height), gzip_member(frame), len(frame),
                            "proxy %dx%d, 4-byte lengths" % (width, height)))

    header = ("// Generated by tools/gen_avc_stored.py from x264 output; do not edit.\n"
              "// Each array is one gzip member (gzip -n), embedded at build time from\n"
              "// codecs/resources/avc/<name without g_>.*.gz; the comment gives what it\n"
              "// holds and its size once inflated.\n#pragma once\n\n")
    outputs = {}
    for name, member, inflated, comment in members:
        header += "// %s: %d bytes.\nextern const unsigned char %s[%d];\n" % (comment, inflated, name, len(member))
        ext = ".bin.gz" if name == "g_avciSpsPpsTable" else ".h264.gz"
        outputs[os.path.join(ROOT, "codecs", "resources", "avc", name[2:] + ext)] = member
    outputs[os.path.join(ROOT, "codecs", "avcistored.h")] = header.encode()
    differ = False
    for path, text in outputs.items():
        old = open(path, "rb").read() if os.path.exists(path) else None
        if old != text:
            differ = True
            if not check:
                with open(path, "wb") as f:
                    f.write(text)
        print("%s %s" % ("differs" if old != text else "same", os.path.relpath(path, ROOT)))
    return 1 if check and differ else 0


if __name__ == "__main__":
    sys.exit(main())
