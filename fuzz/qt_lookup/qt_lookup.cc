// QuickTime sample lookups over hostile tables: the bytes after the first
// are a movie file read into a tree; each of its first three tracks gets a
// clip whose kind the first byte picks (per track, two bits each: 0
// long-GOP AVC video, 1 MPEG-2 video wrapped in KLV, 2 AAC audio, 3 DV
// audio), and its samples are looked up the way players ask for them: one
// by one forwards, in runs, backwards, and for frame facts only. With the
// top bit set, samples past the end of the file count as there (the seeds'
// media are cut short), so the lookups go all the way. The bytes of every
// place a lookup gives are read through the movie's file and compared with
// the input; a place must lie inside the file unless samples past its end
// count as there, and a lookup places no more samples than it was asked for.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "bufferio/fsfileio.h"
#include "fuzzmedia.h"
#include "quicktime/qtatoms/qtatomio.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtatoms/qtatomtypes.h"
#include "quicktime/qtframes/qtsampletable.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qtmedia/qtreadcache.h"
#include "quicktime/qttables/qteditlist.h"

namespace {

class TypedTrack : public QtMediaTrackDesc {
public:
  TypedTrack(QuicktimeMediaObj& obj, MediaDataType type) : QtMediaTrackDesc(0, obj) {
    takeParams(type, 0, 0, AspectRatio(), videoRateUnknown, nullptr, "fuzz").discard();
  }
};

using vxfuzz::fault;

// The movie's file and the bytes it holds.
struct Placed {
  BasicFileIO& file;
  uint8_t const* data;
  size_t size;
  bool missingAllowed;
};

// Reads the bytes of the places a successful lookup gave, as far as they
// lie in the file, and compares them with the input.
void readPlaced(Placed const& in, MediaSampleDesc const& d, unsigned asked) {
  if (d.numChunks > 2) fault("more chunks than a place holds");
  if (d.sampleCount > asked) fault("more samples placed than asked for");
  static unsigned char got[1 << 16];
  for (unsigned k = 0; k < d.numChunks; ++k) {
    unsigned long long const offset = d.chunks[k].offset;
    unsigned long long const size = d.chunks[k].size;
    if (offset == MediaSampleDesc::kUnknownOffset || size == MediaSampleDesc::kUnknownSize) continue;
    bool const inside = offset <= in.size && size <= in.size - offset;
    if (!inside && !in.missingAllowed) fault("a place past the end of the file");
    if (offset >= in.size) continue;
    unsigned long long n = in.size - offset < size ? in.size - offset : size;
    if (n > sizeof got) n = sizeof got;
    if (in.file.read(offset, got, static_cast<int>(n)) != static_cast<int>(n)) fault("a place the file cannot read");
    if (memcmp(got, in.data + offset, n) != 0) fault("a place whose bytes are not the input's");
  }
}

void lookups(QtAtomRoot const& root, unsigned index, unsigned kind, char const* path, Placed const& in) {
  BaseQtAtom const* trak = QtAtomIO::findTrackAtom(root, index);
  BaseQtAtom const* mdia = trak ? QtAtomIO::findMedia(*trak) : nullptr;
  if (!mdia) return;
  QtSampleTable table(dynamic_cast<QtAtomHeader const*>(mdia));
  if (!table.valid()) return;
  if (QtAtomEditList const* elst = table.getElst()) elst->calcMedia(true);
  OpResult r;
  QuicktimeMediaObj* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openMemWriter(fileTypeMov, r));
  bool const video = kind < 2;
  TypedTrack* track = new TypedTrack(*obj, video ? dataTypeVideo : dataTypeAudio);
  obj->adoptTrack(track);
  track->createEmptyClips(1);
  QtMediaClipDesc* clip = track->getQtClip(0);
  clip->setMediaId(obj->allocMediaId(path));
  static MediaEncodingType const encodings[4] = {encodingAvc, encodingMpeg, encodingAac, encodingDv};
  clip->setEncoding(encodings[kind]);
  clip->setSequenceCoding(sequenceLongGop);
  clip->setSampleRate(48000);
  clip->setKlvPacked(kind == 1);
  {
    QtReadCache cache;
    cache.init(*clip);
    MediaSampleDesc d;
    for (long long s = 0; s < 300; ++s)
      if (cache.lookup(table, MediaPlayReq(s, 1, MediaAgent(), false), d, true)) readPlaced(in, d, 1);
    for (long long s = 0; s < 300; s += 7)
      if (cache.lookup(table, MediaPlayReq(s, 9, MediaAgent(), false), d, true)) readPlaced(in, d, 9);
    for (long long s = 40; s >= 0; --s)
      if (cache.lookup(table, MediaPlayReq(s, 2, MediaAgent(), true, true), d, s % 2) && s % 2) readPlaced(in, d, 2);
    if (cache.lookup(table, MediaPlayReq(1ll << 33, 3, MediaAgent(), false), d, true)) readPlaced(in, d, 3);
  }
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  vxfuzz::InputScope scope;
  unsigned const kinds = data[0];
  vxfuzz::MemoryFile input(data + 1, size - 1, "mov");
  AutoRefPtr<BasicFileIO> fp(new FsFileIO("fuzz", input.path().c_str(), BasicIOTypes::ro));
  QtAtomIO io(fp);
  std::unique_ptr<QtAtomRoot> root(io.readTree());
  if (!root) return 0;
  if (kinds & 0x80) quicktimeDbg.setBit(qtDbgAllowMissingSamples);
  Placed const in{*fp.get(), data + 1, size - 1, (kinds & 0x80) != 0};
  for (unsigned t = 0; t < 3; ++t) lookups(*root, t, (kinds >> (2 * t)) & 3, input.path().c_str(), in);
  quicktimeDbg.clearBit(qtDbgAllowMissingSamples);
  return 0;
}
