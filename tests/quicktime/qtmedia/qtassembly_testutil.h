// Helpers of the assembly tests: movies of hand-made tracks as bytes, and
// a QuickTime object over a movie's tree whose tracks and clips are made
// from the prototypes the way a reader makes them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bufferio/fsfileio.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtheaderatoms.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtmovieproto.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtassemblytest {

using qttest::atom;
using qttest::be;

inline std::string fullAtom(char const* fourcc, std::string const& body) { return atom(fourcc, be(0, 4) + body); }

struct Edit {
  unsigned duration;    // movie ticks
  unsigned mediaTime;   // media ticks; 0xFFFFFFFF: empty
  unsigned rate = 0x10000;
};

struct ChunkRun {
  unsigned firstChunk;  // 1-based
  unsigned samplesPerChunk;
  unsigned desc;        // 1-based
};

// One track's atoms. Sample sizes: fixed when fixedSize is not 0, else
// the list.
struct Trak {
  unsigned id = 1;
  char const* handler = "vide";
  char const* handlerType = "mhlr";
  unsigned mediaScale = 2500;
  unsigned ticks = 100;
  unsigned samples = 20;
  std::string descs;           // stsd entries
  unsigned numDescs = 1;
  std::vector<ChunkRun> runs = {{1, 20, 1}};
  unsigned chunks = 1;
  unsigned fixedSize = 1000;
  std::vector<unsigned> sizes;
  std::vector<Edit> edits;     // none: no "edts"
  unsigned width = 720, height = 576;
  std::string extra;           // more atoms of the "trak"
  std::string minfExtra;       // more atoms of the "minf"
  std::string stblExtra;       // more atoms of the "stbl"
};

// The 16-byte head of a sample description and its body.
inline std::string descEntry(char const* format, std::string const& body, unsigned dataRef = 1) {
  return be(16 + body.size(), 4) + std::string(format, 4) + std::string(6, '\0') + be(dataRef, 2) + body;
}

// A timecode track of one 4-byte sample: 25 frames a second at 2500
// ticks, 100 ticks a frame.
inline Trak timecodeTrak(unsigned id) {
  Trak tc;
  tc.id = id;
  tc.handler = "tmcd";
  tc.descs = descEntry("tmcd", be(0, 4) + be(0, 4) + be(2500, 4) + be(100, 4) + be(25, 1) + std::string(3, '\0'));
  tc.samples = 1;
  tc.runs = {{1, 1, 1}};
  tc.fixedSize = 4;
  return tc;
}

// A video description of the format, picture size and vendor.
inline std::string videoDesc(char const* format, unsigned width, unsigned height, char const* vendor = "Vexm") {
  std::string name(32, '\0');
  return descEntry(format, be(0, 2) + be(0, 2) + std::string(vendor, 4) + be(0, 4) + be(512, 4) + be(width, 2) +
                               be(height, 2) + be(0x480000, 4) + be(0x480000, 4) + be(0, 4) + be(1, 2) + name +
                               be(24, 2) + be(0xFFFF, 2));
}

// A version 1 sound description.
inline std::string soundDesc(char const* format, unsigned channels, unsigned bits, unsigned rate,
                             unsigned samplesPerPacket = 1, unsigned bytesPerPacket = 2) {
  return descEntry(format, be(1, 2) + be(0, 2) + "Vexm" + be(channels, 2) + be(bits, 2) + be(0, 2) + be(0, 2) +
                               be(static_cast<unsigned long long>(rate) << 16, 4) + be(samplesPerPacket, 4) +
                               be(bytesPerPacket, 4) + be(bytesPerPacket * channels, 4) + be(2, 4));
}

inline std::string trakBytes(Trak const& t) {
  std::string tkhd = fullAtom("tkhd", be(0, 4) + be(0, 4) + be(t.id, 4) + be(0, 4) + be(0, 4) + std::string(8, '\0') +
                                          be(0, 2) + be(0, 2) + be(0, 2) + be(0, 2) + std::string(36, '\0') +
                                          be(static_cast<unsigned long long>(t.width) << 16, 4) +
                                          be(static_cast<unsigned long long>(t.height) << 16, 4));
  std::string edts;
  if (!t.edits.empty()) {
    std::string body = be(t.edits.size(), 4);
    for (Edit const& e : t.edits) body += be(e.duration, 4) + be(e.mediaTime, 4) + be(e.rate, 4);
    edts = atom("edts", fullAtom("elst", body));
  }
  std::string mdhd = fullAtom("mdhd", be(0, 4) + be(0, 4) + be(t.mediaScale, 4) + be(t.samples * t.ticks, 4) + be(0, 4));
  std::string hdlr = fullAtom("hdlr", std::string(t.handlerType, 4) + std::string(t.handler, 4) +
                                          std::string(12, '\0') + std::string("\1n", 2));
  std::string stsc = be(t.runs.size(), 4);
  for (ChunkRun const& r : t.runs) stsc += be(r.firstChunk, 4) + be(r.samplesPerChunk, 4) + be(r.desc, 4);
  std::string stco = be(t.chunks, 4);
  for (unsigned i = 0; i < t.chunks; ++i) stco += be(4096 + 100000ull * i, 4);
  std::string stsz = be(t.fixedSize, 4) + be(t.fixedSize ? t.samples : t.sizes.size(), 4);
  if (!t.fixedSize)
    for (unsigned s : t.sizes) stsz += be(s, 4);
  std::string stbl = fullAtom("stsd", be(t.numDescs, 4) + t.descs) +
                     fullAtom("stts", be(1, 4) + be(t.samples, 4) + be(t.ticks, 4)) + fullAtom("stsc", stsc) +
                     fullAtom("stsz", stsz) + fullAtom("stco", stco) + t.stblExtra;
  std::string minf = atom("minf", t.minfExtra + atom("stbl", stbl));
  return atom("trak", tkhd + t.extra + edts + atom("mdia", mdhd + hdlr + minf));
}

inline std::string movieBytes(std::vector<Trak> const& traks, unsigned movieScale = 600, unsigned duration = 0,
                              std::string const& before = "") {
  std::string mvhd = fullAtom("mvhd", be(0, 4) + be(0, 4) + be(movieScale, 4) + be(duration, 4) + std::string(80, '\0'));
  std::string body = mvhd;
  for (Trak const& t : traks) body += trakBytes(t);
  return before + atom("moov", body);
}

// A QuickTime object over a movie's tree, standing in for the reader: a
// writer object made over the movie's file adopts the tree read from it.
class TreeObj {
public:
  explicit TreeObj(AutoRefPtr<BasicFileIO> fp, bool writable = true) : m_fp(fp) {
    m_obj = new QuicktimeMediaObj(fp, QuicktimeMediaObj::OpenAsWriter(), containmentEmbedded, false);
    m_obj->getDesc().setWritable(writable);
    QtAtomIO io(fp);
    m_obj->adoptTree(io.readTree());
  }
  static std::unique_ptr<TreeObj> ofBytes(std::string const& bytes, char const* path = "mem.mov",
                                          bool writable = true) {
    return std::make_unique<TreeObj>(qttest::memFile(bytes, path), writable);
  }
  static std::unique_ptr<TreeObj> ofFile(std::string const& path) {
    return std::make_unique<TreeObj>(AutoRefPtr<BasicFileIO>(new FsFileIO("QTMO", path.c_str(), BasicIOTypes::rw)));
  }
  ~TreeObj() {
    m_obj->setCacheId(OsPathId(0));
    m_obj->release();
    m_obj->release();
  }
  TreeObj(TreeObj const&) = delete;
  TreeObj& operator=(TreeObj const&) = delete;

  QuicktimeMediaObj& obj() { return *m_obj; }
  QtAtomRoot const* root() const { return m_obj->getRootLocked(); }
  AutoRefPtr<BasicFileIO> file() const { return m_fp; }

  // One track per usable prototype, one clip per prototype clip with its
  // edits, each clip assembled; false when a clip could not be.
  bool assemble() {
    // Tracks and clips are shaped only while the object is morphing, as the
    // reader's own assembly does.
    m_obj->beginMorph();
    bool const ok = assembleMorphing();
    m_obj->endMorph();
    return ok;
  }

  bool assembleMorphing() {
    QtMovieProto proto(m_obj->getDesc(), root());
    unsigned k = 0;
    for (QtTrackProto const& p : proto.getTracks()) {
      if (p.m_clips.empty() || p.m_handlerType == qtFourCC("tmcd")) continue;
      auto* track = new QtMediaTrackDesc(k++, *m_obj);
      m_obj->adoptTrack(track);
      track->setTrak(p.m_tkhd->getParent());
      track->setMediaAtom(*p.m_clips[0].m_mdia);
      track->setSize(p.m_tkhd->getWidth(), p.m_tkhd->getHeight());
      track->createEmptyClips(static_cast<unsigned>(p.m_clips.size()));
      for (unsigned i = 0; i < p.m_clips.size(); ++i) {
        QtTrackProto::Clip const& c = p.m_clips[i];
        QtMediaClipDesc* clip = track->getQtClip(i);
        clip->setNumEdits(static_cast<unsigned>(c.m_edits.size()));
        for (unsigned e = 0; e < c.m_edits.size(); ++e) *clip->getEdit(e) = c.m_edits[e];
        clip->setLength(c.m_length);
        if (!m_obj->assembleClip(*clip, *c.m_mdia, c.m_descIndex)) return false;
      }
    }
    return true;
  }

  QtMediaTrackDesc* track(unsigned i) { return dynamic_cast<QtMediaTrackDesc*>(m_obj->getTrack(i)); }
  QtMediaClipDesc* clip(unsigned t, unsigned c = 0) { return track(t) ? track(t)->getQtClip(c) : nullptr; }

private:
  AutoRefPtr<BasicFileIO> m_fp;
  QuicktimeMediaObj* m_obj;
};

// The clips of a prototype as "d<desc>:<in>-<out>,<in>-<out>/len" joined
// by " | ".
inline std::string clipsOf(QtTrackProto const& p) {
  std::string s;
  for (QtTrackProto::Clip const& c : p.m_clips) {
    if (!s.empty()) s += " | ";
    s += "d" + std::to_string(c.m_descIndex) + ":";
    for (size_t i = 0; i < c.m_edits.size(); ++i)
      s += (i ? "," : "") + std::to_string(c.m_edits[i].getIn()) + "-" + std::to_string(c.m_edits[i].getOut()) +
           (c.m_edits[i].isEmpty() ? "e" : "");
    s += "/" + std::to_string(c.m_length);
  }
  return s;
}

}  // namespace qtassemblytest

namespace qtassemblytest {

// An alias record's bytes: the fixed part with the volume "NONAME", then
// fields (mark, text).
inline std::string aliasRecord(unsigned from, unsigned to, char const* file,
                               std::vector<std::pair<int, std::string>> const& fields) {
  std::string vol(32, '\0'), name(80, '\0');
  vol[0] = 6;
  memcpy(&vol[1], "NONAME", 6);
  name[0] = static_cast<char>(strlen(file));
  memcpy(&name[1], file, strlen(file));
  std::string var;
  for (auto const& f : fields) {
    var += be(static_cast<uint16_t>(f.first), 2) + be(f.second.size(), 2) + f.second;
    if (f.second.size() & 1) var += '\0';
  }
  return be(0, 2) + be(150 + var.size(), 4) + be(2, 2) + be(0, 2) + vol + be(65535, 4) + be(0, 4) + name +
         be(from, 2) + be(to, 2) + std::string(16, '\0') + var;
}

// A "dinf" whose one data reference is this alias record with these flags
// (1: the movie itself).
inline std::string dinfWithAlias(std::string const& record, unsigned flags) {
  return atom("dinf", fullAtom("dref", be(1, 4) + atom("alis", be(flags, 4) + record)));
}

}  // namespace qtassemblytest

namespace qtassemblytest {

// A QuickTime object made by the reader constructor, released when the
// handle goes.
struct ReleaseReader {
  void operator()(QuicktimeMediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};
using ReaderHandle = std::unique_ptr<QuicktimeMediaObj, ReleaseReader>;

// The reader constructor over the tree read from the file, as the opener
// calls it.
inline ReaderHandle readerOver(AutoRefPtr<BasicFileIO> file) {
  QtAtomRoot* root = QtAtomIO(file).readTree();
  if (!root) return ReaderHandle();
  return ReaderHandle(new QuicktimeMediaObj(file, root, 0, QuicktimeMediaObj::OpenAsReader()));
}

// The movie on disk opened through the registered entry point; none when
// refused.
inline ReaderHandle openedReader(std::string const& path) {
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  r.discard();
  return ReaderHandle(static_cast<QuicktimeMediaObj*>(obj));
}

// A movie header of time scale 600 with its duration and selection.
inline std::string mvhdWith(unsigned duration, unsigned selectTime, unsigned selectDuration) {
  return fullAtom("mvhd", be(0, 4) + be(0, 4) + be(600, 4) + be(duration, 4) + std::string(64, '\0') +
                              be(selectTime, 4) + be(selectDuration, 4) + std::string(8, '\0'));
}

// An MPEG track of 100 frames at 25 frames a second laid out as old
// QuickTime MPEG movies were: a zero-based sync table and one edit from
// media time 0.
inline Trak oldStyleMpeg() {
  Trak t;
  t.descs = videoDesc("xd5c", 720, 576);
  t.samples = 100;
  t.runs = {{1, 100, 1}};
  t.edits = {{2400, 0}};
  t.stblExtra = fullAtom("stss", be(9, 4) + be(0, 4) + be(12, 4) + be(24, 4) + be(36, 4) + be(48, 4) + be(60, 4) +
                                     be(72, 4) + be(84, 4) + be(96, 4));
  return t;
}

// A 48 kHz stereo 16-bit sound track of the format: `samples` samples of 4
// bytes in these chunk runs and chunks, with these edits.
inline Trak soundTrak(char const* format, unsigned samples, std::vector<ChunkRun> runs, unsigned chunks,
                      std::vector<Edit> edits) {
  Trak t;
  t.handler = "soun";
  t.mediaScale = 48000;
  t.ticks = 1;
  t.samples = samples;
  t.descs = soundDesc(format, 2, 16, 48000);
  t.fixedSize = 4;
  t.runs = std::move(runs);
  t.chunks = chunks;
  t.edits = std::move(edits);
  return t;
}

// The movie's bytes with these values stored in its movie user data by the
// library's own set (the values of other keys in "Vxud") and the tree
// written back.
inline std::string withMovieUserData(std::string const& movie, std::vector<UserDataValue*> const& values) {
  qttest::FlushingMemFile* file = nullptr;
  std::unique_ptr<QtAtomRoot> root = qttest::readBytes(movie, &file);
  EXPECT_TRUE(root);
  if (!root) return "";
  QtLocalProxy proxy(root->findAtom("moov"));
  QtUserDataSet set(proxy, true);
  for (UserDataValue* v : values) {
    OpResult r;
    EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(v), r));
    r.discard();
  }
  QtAtomVexmar const* vx = set.getVexmarLocked(true);
  vx->setSizeToMinimum();
  vx->resetSize();
  root->recalcOffset(QtTreeSize(true, 0, 0));
  EXPECT_TRUE(QtAtomIO(root->getFp()).writeTree(root.get()));
  return file->contents();
}

}  // namespace qtassemblytest
