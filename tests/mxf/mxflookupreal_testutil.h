// Helpers of the edit-unit lookup tests on files that ffmpeg writes: the
// fixtures (each made once per run of the test program), their copies with
// the index segments turned into fill items or cut short, the oracles
// (ffprobe's packets and picture types, the python KLV walk's elements),
// the parsed file with its indexer, a lookup under the indexer's lock, and
// the parsers that stand in for the media object's system-element parser
// and the essence lookups' picture-type parsers while a stream without an
// index is scanned.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/bridge.h"
#include "foundation/locks.h"
#include "mediarecords.h"
#include "mxf/index/container.h"
#include "mxf/gc/mxfelemnode.h"
#include "mxf/tree/mxfio.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/records/mxfsizeandoff.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxflookupreal {

using M = MxfTypes;

// Every field of a sample's placement, as one line.
inline std::string describeSample(MediaSampleDesc const& s) {
  std::string t = std::to_string(s.sampleCount) + " s" + std::to_string(s.sample) + " d" +
                  std::to_string(s.dataSample) + " c" + std::to_string(s.info.coding) + " r" +
                  std::to_string(s.info.refType) + " do" + std::to_string(s.info.displayOffset) + " to" +
                  std::to_string(s.info.temporalOffset) + " z" + std::to_string(s.info.size) + " n" +
                  std::to_string(s.numChunks) + " @" + std::to_string(s.chunks[0].offset) + "+" +
                  std::to_string(s.chunks[0].size) + " p" + std::to_string(s.prefixSize) + " g" +
                  std::to_string(s.gap) + " w" + std::to_string(s.isWrapped) + " y" +
                  std::to_string(s.synthesized) + " tc" + std::to_string(s.tcAvail);
  if (s.timecode.isValid()) t += " " + vxtest::str(s.timecode.toString());
  return t;
}

// The numbers 0 .. n-1 in an order of the seed's: the order a test asks
// again for answers it was given.
inline std::vector<unsigned long long> shuffled(unsigned long long n, unsigned seed) {
  std::vector<unsigned long long> order(n);
  for (unsigned long long i = 0; i < n; ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

// How the essence of a fixture is coded, for the picture-type parser.
enum Coding { codingOther, codingMpeg2, codingAvc };

// One file that ffmpeg writes; every one starts at timecode 10:00:00:00.
struct Fixture {
  char const* name;
  char const* args;             // ffmpeg's arguments before the output path
  unsigned long long duration;  // in edit units
  bool cbe;                     // constant edit-unit size, else one index entry per edit unit
  bool clipWrapped;             // OP-Atom: one essence KLV
  Coding coding;
};

// Small and quick to make: 1 or 2 s at small sizes, the fixed-size codings
// (D-10, DNxHD, AVC-Intra) for a few frames. -threads 1 spares the
// encoders' thread start-up, which costs more than these few frames.
inline Fixture const kFixtures[] = {
    // D-10 (IMX 50): the CP system item, 8-channel AES3 sound; CBE.
    {"lk_d10.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf_d10",
     10, true, false, codingMpeg2},
    // Long-GOP MPEG-2 with 24-bit sound: essence in a body partition, the
    // VBE index only in the footer, with a random index pack.
    {"lk_lgop.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 5M -g 12 -bf 2 -flags +ildct+ilme -c:a pcm_s24le -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     50, false, false, codingMpeg2},
    // 21 seconds: ffmpeg starts a new body partition at the first GOP
    // after each 250 edit units, with a segment for the edit units of the
    // partition before; the footer indexes the last ones. Past the second
    // container the parse jumps to the footer, so the third body partition
    // is read only when a lookup needs it.
    {"lk_lgop21.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 21 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     525, false, false, codingMpeg2},
    {"lk_dnxhd.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     5, true, false, codingOther},
    // DV as a compound element, with 16-bit stereo sound.
    {"lk_dv.mxf",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -threads 1 -timecode 10:00:00:00 -f mxf",
     25, true, false, codingOther},
    {"lk_avci.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v libx264 -pix_fmt yuv422p10le "
     "-x264-params avcintra-class=100 -flags +ildct -threads 1 -timecode 10:00:00:00 -f mxf",
     5, true, false, codingOther},
    // Long-GOP AVC with B-frames and 16-bit sound; VBE.
    {"lk_avc.mxf",
     "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v libx264 -g 25 -bf 2 "
     "-c:a pcm_s16le -threads 1 -timecode 10:00:00:00 -f mxf",
     50, false, false, codingAvc},
    {"lk_j2k.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v jpeg2000 -pix_fmt yuv422p10le -threads 1 "
     "-timecode 10:00:00:00 -f mxf",
     25, false, false, codingOther},
    // OP-Atom: one clip-wrapped KLV with a 9-byte BER length each.
    {"lk_atomv.mxf",
     "-f lavfi -i testsrc=size=1920x1080:rate=25 -t 0.2 -c:v dnxhd -b:v 120M -pix_fmt yuv422p -threads 1 "
     "-timecode 10:00:00:00 -f mxf_opatom",
     5, true, true, codingOther},
    // One edit unit per sample.
    {"lk_atoma.mxf", "-f lavfi -i sine=sample_rate=48000 -t 2 -c:a pcm_s24le -timecode 10:00:00:00 -f mxf_opatom",
     96000, true, true, codingOther},
};

inline Fixture const& fixture(std::string const& name) {
  for (Fixture const& f : kFixtures)
    if (name == f.name) return f;
  ADD_FAILURE() << "no fixture " << name;
  return kFixtures[0];
}

inline vxtest::TempDir& fixtureDir() {
  static vxtest::TempDir dir;
  return dir;
}

// The path of the fixture, made on first use; "" when ffmpeg could not
// make it. The making time goes to stderr.
inline std::string fixtureFile(std::string const& name) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  std::string p = fixtureDir() / name;
  std::string cmd = "ffmpeg -v error -y " + std::string(fixture(name).args) + " '" + p + "' </dev/null";
  auto t0 = std::chrono::steady_clock::now();
  if (system(cmd.c_str()) == 0) path = p;
  fprintf(stderr, "[fixture %s made in %.2f s]\n", name.c_str(),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  made[name] = path;
  return path;
}

// The fixture with every index table segment turned into a fill item of
// the same size by the python walker; "" when it could not be made.
inline std::string strippedFile(std::string const& name) {
  static std::map<std::string, std::string> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string path;
  std::string from = fixtureFile(name);
  if (!from.empty()) {
    std::string p = fixtureDir() / ("stripped_" + name);
    std::string cmd = "python3 '" VX_KLVWALK "' --strip '" + from + "' '" + p + "'";
    if (system(cmd.c_str()) == 0) path = p;
  }
  made[name] = path;
  return path;
}

// ---- the oracles ----

// One packet that ffprobe lists.
struct Packet {
  unsigned stream = 0;
  unsigned long long pos = 0, size = 0;
  long long pts = 0, dts = 0;
  bool key = false;
};

// The "key=value|..." fields of one compact line.
inline std::map<std::string, std::string> fieldsOf(std::string const& line) {
  std::map<std::string, std::string> m;
  std::stringstream s(line);
  for (std::string f; std::getline(s, f, '|');) {
    size_t eq = f.find('=');
    if (eq != std::string::npos) m[f.substr(0, eq)] = f.substr(eq + 1);
  }
  return m;
}

inline long long numberOr(std::map<std::string, std::string> const& m, char const* key, long long dflt) {
  auto it = m.find(key);
  if (it == m.end() || it->second.empty() || it->second == "N/A") return dflt;
  return std::stoll(it->second);
}

// ffprobe's packets, in the order it reads them.
inline std::vector<Packet> ffprobePackets(std::string const& path) {
  std::vector<Packet> v;
  std::string raw = vxtest::run("ffprobe -v error -show_entries packet=stream_index,pos,size,flags,pts,dts "
                                "-of compact=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(raw)) {
    auto m = fieldsOf(line);
    if (!m.count("pos") || !m.count("size")) continue;
    Packet p;
    p.stream = static_cast<unsigned>(numberOr(m, "stream_index", 0));
    p.pos = static_cast<unsigned long long>(numberOr(m, "pos", 0));
    p.size = static_cast<unsigned long long>(numberOr(m, "size", 0));
    p.pts = numberOr(m, "pts", -1);
    p.dts = numberOr(m, "dts", -1);
    p.key = m["flags"].find('K') != std::string::npos;
    v.push_back(p);
  }
  return v;
}

// ffprobe's picture type ('I', 'P', 'B') of each video frame, by packet
// position.
inline std::map<unsigned long long, char> ffprobePictureTypes(std::string const& path) {
  std::map<unsigned long long, char> m;
  std::string raw = vxtest::run("ffprobe -v error -select_streams v -show_entries frame=pict_type,pkt_pos "
                                "-of compact=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(raw)) {
    auto f = fieldsOf(line);
    if (!f.count("pkt_pos") || !f.count("pict_type") || f["pict_type"].empty()) continue;
    m[static_cast<unsigned long long>(numberOr(f, "pkt_pos", 0))] = f["pict_type"][0];
  }
  return m;
}

// What ffprobe says of the video stream, in stored order.
struct Oracle {
  std::vector<Packet> video;            // by position
  std::vector<char> type;               // 'I', 'P', 'B'
  std::vector<long long> shown;         // display position of stored picture e
  std::vector<long long> storedAt;      // stored position of display position d
  std::vector<unsigned long long> anchor;   // the I or P picture decoding starts from
};

inline Oracle oracleOf(std::string const& path) {
  Oracle o;
  for (Packet const& p : ffprobePackets(path))
    if (p.stream == 0) o.video.push_back(p);
  std::sort(o.video.begin(), o.video.end(), [](Packet const& a, Packet const& b) { return a.pos < b.pos; });
  size_t const n = o.video.size();
  long long first = n ? o.video[0].pts : 0;
  for (Packet const& p : o.video) first = std::min(first, p.pts);
  std::map<unsigned long long, char> types = ffprobePictureTypes(path);
  o.shown.resize(n);
  o.storedAt.assign(n, -1);
  o.type.resize(n);
  o.anchor.resize(n);
  for (size_t e = 0; e < n; ++e) {
    o.shown[e] = o.video[e].pts - first;
    if (o.shown[e] >= 0 && o.shown[e] < static_cast<long long>(n)) o.storedAt[o.shown[e]] = static_cast<long long>(e);
    o.type[e] = types.count(o.video[e].pos) ? types[o.video[e].pos] : '?';
    o.anchor[e] = e;
    for (size_t k = e; k-- > 0;)
      if (o.type[k] == 'I' || o.type[k] == 'P') {
        o.anchor[e] = k;
        break;
      }
  }
  return o;
}

// The video frames' checksums as ffmpeg decodes them (framemd5 without its
// comment lines).
inline std::string videoFrameMd5Of(std::string const& path) {
  std::string out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - </dev/null")))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

// One generic-container item that the python walker lists.
struct Walked {
  unsigned long long eu = 0;
  std::string key;   // dotted as the walker prints it
  unsigned long long offset = 0, length = 0;   // of the value
  // The element id: the key's last four octets.
  M::ElemId id() const {
    M::ElemId e;
    std::string hex;
    for (char c : key.substr(key.size() - 8))
      if (c != '.') hex += c;
    for (unsigned i = 0; i < 4; ++i) e.octets[i] = static_cast<uint8_t>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return e;
  }
  // The item type octet (0x04 system, 0x15 picture, 0x16 sound, 0x18
  // compound, 0x05 and 0x06 the D-10 picture and sound).
  unsigned itemType() const { return static_cast<unsigned>(std::stoul(key.substr(key.size() - 8, 2), nullptr, 16)); }
};

// The walker's generic-container items, by edit unit.
inline std::vector<std::vector<Walked>> walkedElements(std::string const& path) {
  std::vector<std::vector<Walked>> v;
  std::string raw = vxtest::run("python3 '" VX_KLVWALK "' --elements '" + path + "' 2>&1");
  for (std::string const& line : vxtest::linesOf(raw)) {
    std::stringstream s(line);
    Walked w;
    if (!(s >> w.eu >> w.key >> w.offset >> w.length)) continue;
    if (w.eu >= v.size()) v.resize(w.eu + 1);
    v[w.eu].push_back(w);
  }
  return v;
}

// ---- the parsed file ----

// The file read into a tree (which cross-references its indexers) and
// the indexer of its essence.
struct Parsed {
  explicit Parsed(std::string const& p) : path(p) {
    if (path.empty()) return;
    MxfIo io(path.c_str());
    root = io.readTree(false);
    for (unsigned i = 0; root.get() && i < root->getIndexerCount(); ++i)
      if (!ix && root->getIndexer(i)->getBodySid()) ix = root->getIndexer(i);
  }
  std::string path;
  AutoPtr<MxfRootNode> root;
  MxfIndexer* ix = nullptr;
};

// One lookup as the essence lookups make it: under the indexer's lock.
inline bool find(MxfIndexer& ix, MediaAgent agent, M::ElemId const& id, unsigned long long eu, unsigned count,
                 bool readKl, SizeAndOff& out) {
  VexmarPosix::ScopeLock<MxfIndexer::Lock> hold(ix.getLok());
  SizeAndOffReq req(agent, id, eu, count, -1, 0, 0, false);
  bool ok = ix.findLokd(req, readKl);
  out = req.result;
  return ok;
}

inline char frameTypeLetter(unsigned flags) {
  switch (M::getFrameType(flags)) {
    case 0: return 'I';
    case 2: return 'P';
    default: return 'B';
  }
}

inline std::string describe(SizeAndOff const& r) {
  return vxtest::str(r.toString()) + " flags=" + std::to_string(r.flags);
}

// Whether the index lookups answer the element at pos: with constant-size
// edit units every element is placed by arithmetic; through index entries
// only the indexed elements are, which the system item's package set is
// not (the lookups never ask for system elements; the pack's timecode is
// read through getTimecode).
inline bool answeredByIndex(MxfIndexer const& ix, unsigned pos) {
  return ix.isAllCbe() || !ix.getElemInfoVec()[pos].id.isSystemElem();
}

// ---- the parsers a reading media object gives the indexer ----

// Stands in for the media object's system-element parser: the user
// timecode of the CP system item, and the edit unit it names counted from
// the fixtures' start timecode, 10:00:00:00 at 25 frames per second. With
// it a scan that lands anywhere in the essence knows which edit unit it
// reads.
class SystemTimecodeParser {
public:
  SystemTimecodeParser() : hook_(*this, &SystemTimecodeParser::parse) {}
  SystemTimecodeParser(SystemTimecodeParser const&) = delete;
  SystemTimecodeParser& operator=(SystemTimecodeParser const&) = delete;

  void attach(MxfRootNode& root) { root.setSystemElemParser(&hook_); }
  M::ParsedValues parse(M::ElemParse& p) {
    MxfContentElemNode* node = p.info->node.get();
    if (!node) return M::parsedNothing;
    p.timecode = node->readUserTimecode(*p.buf);
    if (!p.timecode.isValid()) return M::parsedNothing;
    unsigned long long const count = p.timecode.getCounter(25), start = 10ull * 3600 * 25;
    if (count < start) return M::parsedTimecode;
    p.eu = count - start;
    return M::ParsedValues(M::parsedTimecode | M::parsedEditUnit);
  }

private:
  BridgeAnchor<SystemTimecodeParser, M::ElemParse&, M::ParsedValues> hook_;
};

// Stands in for the parsers the MPEG-2 and AVC essence lookups give the
// indexer: the picture type of the element's first picture (MPEG-2 picture
// header, AVC slice header), as the index entry flags ffmpeg writes (I 0xC0,
// P 0x22, B 0x33).
class PictureTypeParser {
public:
  explicit PictureTypeParser(Coding c) : coding_(c), hook_(*this, &PictureTypeParser::parse) {}
  PictureTypeParser(PictureTypeParser const&) = delete;
  PictureTypeParser& operator=(PictureTypeParser const&) = delete;

  // Given to every picture element of the indexer (item types 0x15 and
  // 0x05), which then reads its whole value before the parser runs.
  void attach(MxfIndexer& ix) {
    M::ElemInfoXtraVec& elems = ix.getElemInfoVec();
    for (unsigned i = 0; i < elems.size(); ++i) {
      unsigned item = elems[i].id.octets[0];
      if (item != 0x15 && item != 0x05) continue;
      if (M::ElemInfoXtra* e = ix.setParser(elems[i].id, &hook_)) e->parseWholeValue = true;
    }
  }
  M::ParsedValues parse(M::ElemParse& p) {
    unsigned char const* b = p.buf->ptrBegin();
    unsigned long long n = p.bytes;
    int type = coding_ == codingMpeg2 ? mpeg2Type(b, n) : coding_ == codingAvc ? avcType(b, n) : -1;
    if (type < 0) return M::parsedNothing;
    p.flags = M::IndexEntryFlags(type == 0 ? 0xC0 : type == 2 ? 0x22 : 0x33);
    return M::parsedFlags;
  }

private:
  // 0 I, 2 P, 3 B; -1 when no picture header is found.
  static int mpeg2Type(unsigned char const* b, unsigned long long n) {
    for (unsigned long long i = 0; i + 6 <= n; ++i)
      if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && b[i + 3] == 0) {
        unsigned t = (b[i + 5] >> 3) & 7;
        return t == 1 ? 0 : t == 2 ? 2 : t == 3 ? 3 : -1;
      }
    return -1;
  }
  // Exp-Golomb reading of a slice header's first two fields.
  struct Bits {
    unsigned char const* p;
    unsigned long long n, bit = 0;
    int get() {
      if (bit / 8 >= n) return -1;
      int v = (p[bit / 8] >> (7 - bit % 8)) & 1;
      ++bit;
      return v;
    }
    long long ue() {
      unsigned zeros = 0;
      for (int b; (b = get()) == 0;)
        if (++zeros > 31) return -1;
      long long v = 1;
      for (unsigned i = 0; i < zeros; ++i) {
        int b = get();
        if (b < 0) return -1;
        v = v << 1 | b;
      }
      return v - 1;
    }
  };
  static int avcType(unsigned char const* b, unsigned long long n) {
    for (unsigned long long i = 0; i + 4 < n; ++i) {
      if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)) continue;
      unsigned nal = b[i + 3] & 0x1F;
      if (nal != 1 && nal != 5) continue;
      // The slice header without emulation prevention bytes.
      std::vector<unsigned char> rbsp;
      for (unsigned long long j = i + 4; j < n && rbsp.size() < 16; ++j) {
        if (j >= i + 6 && b[j] == 3 && b[j - 1] == 0 && b[j - 2] == 0) continue;
        rbsp.push_back(b[j]);
      }
      Bits bits{rbsp.data(), rbsp.size()};
      if (bits.ue() < 0) return -1;   // first_mb_in_slice
      long long t = bits.ue();
      switch (t < 0 ? -1 : t % 5) {
        case 0: return 2;
        case 1: return 3;
        case 2: return 0;
        default: return -1;
      }
    }
    return -1;
  }

  Coding coding_;
  BridgeAnchor<PictureTypeParser, M::ElemParse&, M::ParsedValues> hook_;
};

}  // namespace mxflookupreal
