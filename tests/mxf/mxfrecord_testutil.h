// Helpers of the recording tests: essence made by ffmpeg as raw streams
// (one element per edit unit), and a new file recorded from it through the
// write path as the essence lookups drive it: a stream's indexer with its
// elements, the first body partition with its index segment and container
// writer, room made before each edit unit, each element added under the
// indexer's lock, and the essence itself written at the final offset each
// offset event names.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/sets/smpte377picture.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377sound.h"
#include "mxf/sets/smpte377struct.h"
#include "mxflookupreal_testutil.h"
#include "vxtest.h"

namespace mxfrecordtest {

using M = MxfTypes;
typedef VexmarPosix::JMultiLock<VexmarPosix::JMutex> ObjLock;

// Edit units a second.
constexpr unsigned kRate = 25;

inline M::ElemId const kVideo(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
inline M::ElemId const kAudio(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);

// The raw essence of one stream, cut into edit units.
struct Essence {
  std::vector<std::string> units;
  // The index flags of each unit (none: 0).
  std::vector<unsigned> flags;
  unsigned flagsOf(size_t i) const { return i < flags.size() ? flags[i] : 0; }
  size_t size() const { return units.size(); }
};

// Runs ffmpeg with args writing to out (in a folder shared by the test
// program's run); the file's path, "" on failure.
inline std::string ffmpegRaw(char const* name, std::string const& args) {
  static vxtest::TempDir dir;
  std::string const p = dir / name;
  std::string const cmd = "ffmpeg -v error -y " + args + " '" + p + "' </dev/null";
  return system(cmd.c_str()) == 0 ? p : std::string();
}

// Cuts the file into n units of equal size.
inline Essence cutEqual(std::string const& path, unsigned n) {
  Essence e;
  std::string const all = vxtest::readFile(path);
  if (n == 0 || all.size() % n != 0) return e;
  size_t const each = all.size() / n;
  for (unsigned i = 0; i < n; ++i) e.units.push_back(all.substr(i * each, each));
  return e;
}

// One edit unit as the python walker reads it from the index table
// segments: an index entry ("entry"), or an edit unit placed by a constant
// byte count ("unit"), with its stream offset and the file position the
// walker maps it to (-1: in no container).
struct Indexed {
  std::string kind;
  unsigned long long eu = 0, streamOffset = 0;
  long long position = -1;
  int temporalOffset = 0, keyFrameOffset = 0;
  unsigned flags = 0;
};

// The walker's index entries and constant-size edit units, in file order.
inline std::vector<Indexed> walkedIndex(std::string const& path) {
  std::vector<Indexed> v;
  std::string const raw = vxtest::run("python3 '" VX_KLVWALK "' --index '" + path + "' 2>&1");
  for (std::string const& line : vxtest::linesOf(raw)) {
    std::stringstream s(line);
    Indexed x;
    if (!(s >> x.kind >> x.eu >> x.streamOffset >> x.position) || (x.kind != "entry" && x.kind != "unit")) continue;
    if (x.kind == "entry" && !(s >> x.temporalOffset >> x.keyFrameOffset >> x.flags)) continue;
    v.push_back(x);
  }
  EXPECT_FALSE(v.empty()) << raw;
  return v;
}

// The size of the key and length of a frame-wrapped element as the
// recording writes it: a 16-byte key and a 4-byte BER length.
constexpr unsigned long long kElementKl = 20;

// One element of a recording: its id, node label, affinity, essence and
// whether its frames are stored out of display order.
struct Track {
  M::ElemId id;
  M::KnownLabel label;
  M::CbeAffinity affinity;
  Essence const* essence;
  bool reordered = false;
  // The stored picture size.
  unsigned width = 640, height = 480;
  // The essence container mapping (frame wrapped): DNxHD for pictures and
  // wave PCM for sound unless named.
  M::KnownLabel mapping = M::keyUnknown;
};

// Writes each element's essence where the offset event says its value
// lies; counts the events and notes a failed write or an event out of
// edit-unit order.
struct EssenceWriter {
  EssenceWriter(BasicFileIO& f, Essence const& e) : file(f), essence(e) {}
  bool on(M::GcOffsetEvent const& ev) {
    unsigned long long const eu = ev.getEditUnit();
    if (eu != next || eu >= essence.size()) {
      ++faults;
      return false;
    }
    ++next;
    std::string const& v = essence.units[eu];
    if (ev.getValueSize() != v.size() ||
        file.write(ev.getValueFileOffset(), v.data(), static_cast<int>(v.size())) != static_cast<int>(v.size())) {
      ++faults;
      return false;
    }
    offsets.push_back(ev.getValueFileOffset());
    return true;
  }
  BasicFileIO& file;
  Essence const& essence;
  unsigned long long next = 0;
  unsigned faults = 0;
  std::vector<unsigned long long> offsets;
  BridgeAnchor<EssenceWriter, M::GcOffsetEvent const&, bool> anchor{*this, &EssenceWriter::on};
};

// The frames ffmpeg decodes from a file's video, one line each (the
// header comments dropped).
inline std::string videoFrameMd5(std::string const& path) {
  std::string out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffmpeg -v error -i '" + path + "' -map 0:v -f framemd5 - </dev/null")))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

// ffprobe lists every edit unit of a recorded file as one packet per
// element with the essence's size, and ffmpeg decodes its pictures as it
// decodes the source's.
inline void expectPlayable(std::string const& path, std::vector<Essence const*> const& streams,
                           std::string const& source) {
  std::vector<mxflookupreal::Packet> const packets = mxflookupreal::ffprobePackets(path);
  std::vector<std::vector<unsigned long long>> sizes(streams.size());
  for (mxflookupreal::Packet const& p : packets)
    if (p.stream < sizes.size()) sizes[p.stream].push_back(p.size);
  for (unsigned i = 0; i < streams.size(); ++i) {
    std::vector<unsigned long long> want;
    for (std::string const& u : streams[i]->units) want.push_back(u.size());
    EXPECT_EQ(want, sizes[i]) << "stream " << i << ": " << vxtest::run("ffprobe -v debug '" + path + "' 2>&1 | tail -20");
  }
  // A source is decoded once per run of the test program.
  static std::map<std::string, std::string> decoded;
  if (!decoded.count(source)) decoded[source] = videoFrameMd5(source);
  std::string const& want = decoded[source];
  EXPECT_FALSE(want.empty());
  EXPECT_EQ(want, videoFrameMd5(path));
}

// A new file at path recording the tracks as one frame-wrapped stream.
struct Recorder {
  // With knownBitrate false the elements are registered without a bit
  // rate (a lookup that cannot tell it). With buildHeader the caller
  // describes the tracks and registers their elements (as the essence
  // lookups do) instead of describe() and the registration below; it runs
  // once the source package, the indexer and the essence writers exist.
  // A file written left to right has no growable filler behind its
  // container.
  Recorder(std::string const& p, std::vector<Track> const& t, unsigned indexSize = 0, unsigned kag = 512,
           bool knownBitrate = true, std::function<void(Recorder&)> const& buildHeader = nullptr,
           bool leftToRight = false)
      : path(p), fp(new FsFileIO("record", p.c_str(), BasicIOTypes::cr)), root(new MxfRootNode(fp, nullptr, true)),
        io(fp, MediaAgent()), tracks(t) {
    if (indexSize) root->setIndexSize(indexSize);
    root->setLeftToRight(leftToRight);
    header = root->createSmd(kag);
    src = header->createSourcePkg();
    ix = root->addLockedEncodeIndexer(true);
    ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    src->setPackageUmid(ecd->getLinkedPackage());
    for (Track const& tr : tracks) writers.emplace_back(new EssenceWriter(*fp, *tr.essence));
    if (buildHeader) buildHeader(*this);
    else describe();
    for (unsigned i = 0; i < tracks.size() && !buildHeader; ++i) {
      Track const& tr = tracks[i];
      M::ElemInfoInit init(tr.id, writers[i]->anchor);
      init.label = tr.label;
      init.affinity = tr.affinity;
      init.reordered = tr.reordered;
      init.size = tr.essence->size() ? static_cast<unsigned>(tr.essence->units[0].size()) : 0;
      // As the lookups give it: the element's bits per second.
      init.bitrate = knownBitrate ? init.size * 8 * kRate : 0;
      EXPECT_TRUE(ix->addElem(init, false));
    }
    ix->setWrapType(M::frameWrap);
    body = new MxfBodyPartNode(header);
    segment = new MxfIndexTableNode(*body, *ix);
    gc = new MxfGcWriterNode(*body, *ix, nullptr);
    if (!leftToRight) new MxfDynFillerNode(body, 0);
  }
  ~Recorder() {
    if (ix->getLok().isLockedTask()) ix->getLok().unlock();
  }

  // The frame-wrapped container label of a track.
  static M::ULPair containerOf(Track const& tr) {
    bool const pic = tr.id.getItemType() == M::gcPictureItem;
    M::KnownLabel const l = tr.mapping != M::keyUnknown ? tr.mapping : pic ? M::DnxHDMap : M::aesBwfMap;
    M::ULPair ul(l);
    if (l == M::mpegEsMap) {
      ul.setOctet(14, 0x60);
      ul.setOctet(15, 0x01);
    } else {
      ul.setOctet(14, 0x01);
    }
    return ul;
  }

  // What a reader needs besides the essence: the operational pattern, a
  // file package with a timeline track per element and its descriptor
  // (within a multiple descriptor for several), and a material package
  // whose tracks play the file package's.
  void describe() {
    header->setOp(M::op1a, static_cast<M::OpFlags>(0x09));
    MxfMaterialPkgNode* mat = header->getMaterialPkg();
    M::UmidPair const matUmid(header->getIdRegistry(), M::UmidMultiPicture);
    mat->setPackageUmid(&matUmid);
    MxfFileDescNode* multi = nullptr;
    if (tracks.size() > 1) {
      multi = new MxfMultiDescNode(src);
      multi->setSampleRate(M::Rational(kRate, 1));
      M::ULPair generic(M::genericMap);
      multi->setEsContainer(generic);
    }
    for (unsigned i = 0; i < tracks.size(); ++i) {
      Track const& tr = tracks[i];
      bool const pic = tr.id.getItemType() == M::gcPictureItem;
      unsigned const id = i + 1;
      long long const n = static_cast<long long>(tr.essence->size());
      MxfFileDescNode* d;
      if (pic) {
        auto* yc = new MxfYcDescNode(multi ? static_cast<MxfSmdNode*>(multi) : src);
        yc->setStoredWidth(tr.width);
        yc->setStoredHeight(tr.height);
        yc->setFrameLayout(0);
        yc->setAspectRatio(M::Rational(4, 3));
        d = yc;
      } else {
        auto* w = new MxfWaveDescNode(multi ? static_cast<MxfSmdNode*>(multi) : src, M::waveEssence);
        unsigned const samples = 48000 / kRate;
        unsigned const bytes = n ? static_cast<unsigned>(tr.essence->units[0].size()) / samples : 2;
        w->setAudioRate(M::Rational(48000, 1));
        w->setChannelCount(1);
        w->setQuantBits(bytes * 8);
        w->setBlockAlign(static_cast<short>(bytes));
        w->setAvgBytesPerSec(static_cast<int>(bytes * 48000));
        w->setLocked(true);
        d = w;
      }
      d->setSampleRate(M::Rational(kRate, 1));
      d->setLinkedTrackId(id);
      d->setEsContainer(containerOf(tr));
      if (!desc) desc = d;
      M::KnownLabel const def = pic ? M::pictEssenceTrack : M::audioEssenceTrack;
      for (int side = 0; side < 2; ++side) {
        MxfGenericPkgNode* pkg = side == 0 ? static_cast<MxfGenericPkgNode*>(src) : mat;
        MxfTimeTrackNode* t = pkg->createTrack(static_cast<int>(id));
        t->setTrackNum(side == 0 ? static_cast<unsigned>(tr.id.getTrackNumber()) : 0u);
        t->setEditRate(M::Rational(kRate, 1));
        t->setOrigin(0);
        MxfSequenceNode* seq = t->createSequence();
        seq->setDataDef(def);
        seq->setDuration(n);
        MxfSourceClipNode* clip = seq->createClip();
        clip->setDataDef(def);
        clip->setDuration(n);
        clip->setStartPos(0);
        if (side == 0) {
          clip->setPackageUmidZero();
          clip->setTrackId(0);
        } else {
          clip->setPackageUmid(src->getPackageUmid());
          clip->setTrackId(id);
        }
      }
    }
  }

  // The index set-up and the first capacity; false when one failed.
  bool start() {
    if (!ix->initInternalIndex()) return false;
    root->createComplete();
    if (!gc->createComplete(ix->getGcSizeIncrement())) return false;
    return !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
  }

  // Edit unit eu of every track, as a lookup adds it: room first, then
  // each element.
  bool add(unsigned long long eu) {
    if (!ix->addCapacityLokd(eu, obj)) return false;
    if (ix->actionNeeded()) {
      ix->clearStateLokd();
      if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
    }
    for (Track const& tr : tracks) {
      std::string const& v = tr.essence->units[eu];
      SizeAndOffReq req(MediaAgent(), tr.id, eu, 1, static_cast<int>(v.size()), 0,
                        tr.essence->flagsOf(eu), false);
      if (!ix->addSamplesLokd(req)) return false;
    }
    return true;
  }

  // Closes the recording and writes the tree.
  bool finish() {
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
    if (!io.writeTree(root.get())) return false;
    root->cauterize();
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
    if (!io.writeTree(root.get())) return false;
    ix->getLok().unlock();
    root->close(MediaAgent());
    if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) return false;
    if (!io.writeTree(root.get())) return false;
    fp->flush(true);
    fp->close();
    return true;
  }

  std::string path;
  AutoRefPtr<BasicFileIO> fp;
  AutoPtr<MxfRootNode> root;
  MxfIo io;
  std::vector<Track> tracks;
  std::vector<AutoPtr<EssenceWriter>> writers;
  ObjLock obj;
  MxfPartPackNode* header = nullptr;
  MxfSourcePkgNode* src = nullptr;
  MxfIndexer* ix = nullptr;
  MxfEsContainerInfoNode* ecd = nullptr;
  MxfFileDescNode* desc = nullptr;
  MxfPartPackNode* body = nullptr;
  MxfIndexTableNode* segment = nullptr;
  MxfGcWriterNode* gc = nullptr;
};

// For a header a writing lookup built (its createKlv filled set): closes
// the file package track at n edit units, plays it from a track of the
// material package, and has the recorder write the lookup's element id for
// its track (index trackIndex) where the offset events say.
inline ::testing::AssertionResult playFromMaterial(Recorder& r, MxfTrackSet& set, MxfTypes::KnownLabel dataDef,
                                                   long long n, MxfTypes::ElemId const& id, unsigned trackIndex = 0) {
  if (!set.sequence || set.clips.size() == 0 || !set.track) return ::testing::AssertionFailure() << "no track built";
  set.sequence->setDuration(n);
  set.clips[0]->setDuration(n);
  MxfMaterialPkgNode* mat = r.header->getMaterialPkg();
  if (!mat->getPackageUmid()) {
    MxfTypes::UmidPair const matUmid(r.header->getIdRegistry(), MxfTypes::UmidMultiPicture);
    mat->setPackageUmid(&matUmid);
  }
  MxfTimeTrackNode* t = mat->createTrack(static_cast<int>(set.track->getTrackId()));
  t->setEditRate(set.track->getEditRate());
  t->setOrigin(0);
  MxfSequenceNode* seq = t->createSequence();
  seq->setDataDef(dataDef);
  seq->setDuration(n);
  MxfSourceClipNode* play = seq->createClip();
  play->setDataDef(dataDef);
  play->setDuration(n);
  play->setStartPos(0);
  play->setPackageUmid(r.src->getPackageUmid());
  play->setTrackId(set.track->getTrackId());
  r.tracks[trackIndex].id = id;
  MxfTypes::ElemInfoXtra* info = r.ix->getElemInfo(id);
  if (!info) return ::testing::AssertionFailure() << "the element is not registered";
  info->offsetCb = &r.writers[trackIndex]->anchor;
  return ::testing::AssertionSuccess();
}

}  // namespace mxfrecordtest
