// Clips made by ffmpeg for the frame-data tests, once per test program in
// a folder that lives until it exits:
//  - plain: MPEG-2 in QuickTime at 29.97 Hz with a GOP timecode, long GOP;
//  - cc: the same picture with A/53 captions (a GA94 block put before each
//    picture's first slice, then re-encoded by ffmpeg with -a53cc);
//  - s328: the plain stream with a SMPTE 328 block before each picture's
//    first slice: one ANC data element on line 21 and zero stuffing, so
//    that insertions have room;
//  - rate24: MPEG-2 at 24 Hz; avc: AVC at 25 Hz;
//  - avcCc: the captioned pictures, numbered, in AVC at 29.97 Hz (ffmpeg's
//    A/53 SEI) with a timecode track, long GOP with two B pictures between
//    references, so that coded and display order differ; avc24: AVC at
//    24 Hz.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "codecs/mpeg2/mpeges.h"
#include "vxtest.h"

namespace clipdatatest {

struct DataClips {
  bool ok = false;
  std::string dir;
  std::string plain, plainEs, cc, ccEs, s328, s328Es, rate24, avc, avcCc, avc24;
};

// Puts block before the first slice start code of every picture of an
// MPEG-2 elementary stream.
template <class Block>
inline std::string addBeforeSlicesOf(std::string const& es, Block const& blockOf) {
  std::string out;
  out.reserve(es.size() + es.size() / 8);
  bool inPicture = false;
  size_t copied = 0;
  unsigned pictures = 0;
  for (size_t i = 0; i + 3 < es.size(); ++i) {
    if (es[i] != 0 || es[i + 1] != 0 || es[i + 2] != 1) continue;
    unsigned char const code = static_cast<unsigned char>(es[i + 3]);
    if (code == 0x00) {
      inPicture = true;
    } else if (inPicture && code >= 0x01 && code <= 0xAF) {
      out.append(es, copied, i - copied);
      out += blockOf(pictures++);
      copied = i;
      inPicture = false;
    }
  }
  out.append(es, copied, std::string::npos);
  return out;
}

inline std::string addBeforeSlices(std::string const& es, std::string const& block) {
  return addBeforeSlicesOf(es, [&](unsigned) { return block; });
}

// A GA94 block whose field-1 pair counts the pictures in coded order, so
// that a stream read out of display order shows.
inline std::string numberedGa94(unsigned n) {
  std::string b("\x00\x00\x01\xB2GA94\x03\x42\xFF\xFC\x41\x00\xFD\x80\x80\xFF", 19);
  b[13] = static_cast<char>(0x30 + n % 64);
  return b;
}

// A SMPTE 328 block: the user-data start code, the value 1, one ANC data
// element per packet (DID, SDID, DC, data; the checksum is added) on the
// line, then fill zero bytes.
inline std::string smpte328Block(std::vector<std::vector<unsigned char>> const& packets, unsigned line,
                                 unsigned fill) {
  std::vector<unsigned char> buf(4096, 0);
  MpegEs w(buf.data(), static_cast<unsigned>(buf.size()));
  w.Write328Header();
  for (std::vector<unsigned char> p : packets) {
    unsigned sum = 0;
    for (unsigned char c : p) sum += c;
    p.push_back(static_cast<unsigned char>(sum));
    unsigned written = 0;
    w.Write328AncData(line, p.data(), static_cast<unsigned>(p.size()), 0, &written);
  }
  w.FlushWrite();
  unsigned n = w.GetOffset(nullptr);
  std::string block(reinterpret_cast<char const*>(buf.data()), n);
  // Zero stuffing after the elements: room an insertion may use.
  block += std::string(fill, '\0');
  return block;
}

inline std::vector<unsigned char> cdpLikePacket() { return {0x61, 0x01, 0x04, 0x96, 0x69, 0x10, 0x20}; }

inline DataClips const& dataClips() {
  static std::unique_ptr<vxtest::TempDir> dir;
  static DataClips const clips = [] {
    DataClips c;
    if (!vxtest::haveFfmpeg()) return c;
    dir = std::make_unique<vxtest::TempDir>();
    c.dir = dir->path();
    // ffmpeg makes the clips in two runs, each output from one input of
    // its own: a start of ffmpeg costs more than these few small frames,
    // and a run's outputs are the bytes separate runs would make.
    auto make = [](std::string const& args) {
      std::vector<std::string> const said =
          vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v error -y " + args + " 2>&1; echo $?"));
      return !said.empty() && said.back() == "0";
    };
    c.plainEs = *dir / "plain.m2v";
    c.plain = *dir / "plain.mov";
    c.ccEs = *dir / "cc.m2v";
    c.cc = *dir / "cc.mov";
    c.s328Es = *dir / "s328.m2v";
    c.s328 = *dir / "s328.mov";
    c.rate24 = *dir / "rate24.mov";
    c.avc = *dir / "avc.mov";
    c.avcCc = *dir / "avccc.mov";
    c.avc24 = *dir / "avc24.mov";
    // The generated pictures.
    bool ok = make("-f lavfi -i testsrc=size=720x480:rate=30000/1001 -f lavfi -i testsrc=size=176x144:rate=24 "
                   "-f lavfi -i testsrc=size=176x144:rate=25 -f lavfi -i testsrc=size=176x144:rate=24 "
                   "-map 0 -t 0.5 -c:v mpeg2video -g 6 -bf 2 -b:v 2M -timecode 01:00:00:00 -f mpeg2video " + c.plainEs +
                   " -map 1 -t 0.5 -c:v mpeg2video -f mov " + c.rate24 + " -map 2 -t 0.4 -c:v libx264 -f mov " + c.avc +
                   " -map 3 -t 0.25 -c:v libx264 -f mov " + c.avc24);
    // The plain stream's pictures with user data added, and the movies of
    // them.
    std::string const plain = vxtest::readFile(c.plainEs);
    std::string const ga94("\x00\x00\x01\xB2GA94\x03\x42\xFF\xFC\x94\x2C\xFD\x80\x80\xFF", 19);
    vxtest::writeFile(*dir / "cc_in.m2v", addBeforeSlices(plain, ga94));
    vxtest::writeFile(c.s328Es, addBeforeSlices(plain, smpte328Block({cdpLikePacket()}, 21, 120)));
    vxtest::writeFile(*dir / "ccn_in.m2v", addBeforeSlicesOf(plain, numberedGa94));
    // The captioned MPEG-2 movie is encoded again rather than copied, so
    // that it keeps the pictures' display order.
    ok = ok && make("-f mpegvideo -i " + c.plainEs + " -f mpegvideo -i " + *dir / "cc_in.m2v" + " -f mpegvideo -i " +
                    c.s328Es + " -f mpegvideo -i " + *dir / "ccn_in.m2v" + " -map 0 -c copy -f mov " + c.plain +
                    " -map 1 -c:v mpeg2video -g 6 -bf 2 -a53cc 1 -b:v 2M -f mpeg2video " + c.ccEs +
                    " -map 1 -c:v mpeg2video -g 6 -bf 2 -a53cc 1 -b:v 2M -f mov " + c.cc + " -map 2 -c copy -f mov " +
                    c.s328 + " -map 3 -vf scale=176:120 -c:v libx264 -bf 2 -x264-params b-adapt=0 -a53cc 1 "
                    "-timecode 02:00:00:00 -f mov " + c.avcCc);
    c.ok = ok;
    return c;
  }();
  return clips;
}

// A copy of a clip file that a test may change.
inline std::string copyOf(std::string const& path, std::string const& name) {
  std::string const to = dataClips().dir + "/" + name;
  vxtest::writeFile(to, vxtest::readFile(path));
  return to;
}

// ffmpeg's caption triples of a stream, in display order.
inline std::string subccDump(std::string const& path) {
  std::string const out = dataClips().dir + "/subcc.bin";
  std::string cmd = "ffmpeg -nostdin -v error -y -f lavfi -i \"movie=" + path + "[out0+subcc]\" -map 0:1 -c copy -f data " + out;
  if (system(cmd.c_str()) != 0) return "";
  return vxtest::readFile(out);
}

inline std::string framemd5(std::string const& path) {
  std::string s = vxtest::run("ffmpeg -nostdin -v error -i " + path + " -map 0:v -f framemd5 - 2>&1");
  // Keep the frame lines only.
  std::string out;
  for (size_t pos = 0; pos < s.size();) {
    size_t nl = s.find('\n', pos);
    if (nl == std::string::npos) nl = s.size();
    if (s[pos] != '#') out += s.substr(pos, nl - pos + 1);
    pos = nl + 1;
  }
  return out;
}

}  // namespace clipdatatest
