// Helpers of the write-request queue tests: a new MXF file recorded through
// a real media object, its stream indexer and container writer, with two
// clips whose lookups place their samples through the queue. The stream
// holds a picture element and a sound element after it, both of variable
// size, so that a sound sample added before the picture of its edit unit
// gets a provisional place, and its offset event comes with the picture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/autoptr.h"
#include "foundation/autorefptr.h"
#include "foundation/bridge.h"
#include "mediaclipparam.h"
#include "mxf/index/container.h"
#include "mxf/index/mxfgcwriter.h"
#include "mxf/index/mxfindexer.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377esdata.h"
#include "mxf/tree/smpte377filler.h"
#include "mxf/tree/smpte377index.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxf/sets/smpte377struct.h"
#include "obuftest.h"
#include "streams/obuf.h"
#include "vxtest.h"

namespace mxflookupqueuetest {

using M = MxfTypes;
using obuftest::bytesOf;
using obuftest::obufOf;

inline M::ElemId const kPicture(M::gcPictureItem, 1, M::EssenceElemType(0x05), 1);
inline M::ElemId const kSound(M::gcSoundItem, 1, M::EssenceElemType(0x03), 1);

// Descriptors charged to a reservation of their own, so that a test can
// tell how many bytes of its own descriptors are still held, whatever else
// the pool serves meanwhile.
class Reserved {
public:
  Reserved() {
    obuftest::ensurePools();
    id_ = obufReserveMemoryWithDesc(0, 64 << 20, "queue test");
  }
  ~Reserved() { obufCancelReservation(id_); }
  Reserved(Reserved const&) = delete;
  Reserved& operator=(Reserved const&) = delete;

  bool ok() const { return id_ != 0; }
  // A descriptor holding the bytes.
  vendrix_OBUF* obuf(std::string const& bytes) const {
    vendrix_OBUF* ob = obufAllocate(id_, static_cast<int>(bytes.size()));
    int const runs = ob ? obufSegmentCount(ob) : 0;
    std::vector<vendrix_obufPair_t> pairs(static_cast<size_t>(runs > 0 ? runs : 1));
    int const got = runs > 0 ? obufNTranslateHost(ob, pairs.data(), runs) : 0;
    size_t done = 0;
    for (int i = 0; i < got; ++i) {
      std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(pairs[i].addr)), bytes.data() + done,
                  pairs[i].length);
      done += pairs[i].length;
    }
    return ob;
  }
  // Bytes of blocks still allocated under the reservation.
  int used() const {
    int inUse = 0, left = 0;
    obPoolManagerReservationUse(id_, &inUse, &left);
    return inUse;
  }

private:
  vendrix_obAllocationId_t id_ = 0;
};

// The media file: counts the writes that start at each offset, with the
// thread that made the last one and how many were made while that thread
// held the stream indexer's lock. It can be made to fail descriptor
// writes: a failing write frees the descriptor it was given (as every file
// does) and then takes a new one, which the pool hands out from the record
// just freed; the test keeps it to see whether anybody frees that record a
// second time.
class CountingFile : public FsFileIO {
public:
  struct Seen {
    unsigned count = 0;
    unsigned underIndexer = 0;
    std::thread::id thread;
  };

  explicit CountingFile(char const* path) : FsFileIO("queue", path, BasicIOTypes::cr) {}
  ~CountingFile() override { obufFree(kept); }

  bool write(unsigned long long offset, vendrix_OBUF* ob) override {
    note(offset);
    if (failDescriptorWrites) {
      obufFree(ob);
      obufFree(kept);
      kept = obufOf("kept by the file");
      return false;
    }
    return FsFileIO::write(offset, ob);
  }
  int write(unsigned long long offset, void const* buf, int n) override {
    note(offset);
    return FsFileIO::write(offset, buf, n);
  }
  using FsFileIO::write;

  Seen seenAt(unsigned long long offset) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = seen_.find(offset);
    return it == seen_.end() ? Seen() : it->second;
  }
  unsigned writesAt(unsigned long long offset) { return seenAt(offset).count; }
  std::string bytesAt(unsigned long long offset, unsigned n) {
    std::string out(n, '\0');
    int got = read(offset, out.data(), static_cast<int>(n));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return out;
  }

  bool failDescriptorWrites = false;
  vendrix_OBUF* kept = nullptr;
  // The indexer whose lock the writes are checked against.
  MxfIndexer* indexer = nullptr;

private:
  void note(unsigned long long offset) {
    bool const held = indexer && indexer->getLok().isLockedTask();
    std::lock_guard<std::mutex> l(mu_);
    Seen& s = seen_[offset];
    ++s.count;
    if (held) ++s.underIndexer;
    s.thread = std::this_thread::get_id();
  }
  std::mutex mu_;
  std::map<unsigned long long, Seen> seen_;
};

// The media object. Its flush stands in for the one that writes the header
// metadata out: here the tree is only laid out again, which is what the
// container needs before essence goes on.
class QueueObj : public MxfMediaObj {
public:
  explicit QueueObj(AutoRefPtr<BasicFileIO> file) : MxfMediaObj(file, mxfStyleGeneric, true) {}
  void flush(MediaTrackDesc const* track, bool media) override {
    MxfMediaObj::flush(track, media);
    if (MxfRootNode* root = getRoot())
      if (root->recalcOffset(MxfTreeSize(true, 0, 0)).bad) ++relayoutFailures;
  }
  unsigned relayoutFailures = 0;
};

// A writing lookup of one element whose own slots do nothing: it adds
// through the queue's addSamples and writes through its write operations.
// Its element's offset events pass a spy that notes each value offset.
class QueueLookup : public MxfMediaLookup {
public:
  QueueLookup(MxfClipDesc& clip, bool prewrapped) : MxfMediaLookup(clip), prewrapped_(prewrapped) {}

  bool isPrewrapped() const override { return prewrapped_; }
  bool getMediaOffset(MediaPlayReq const&, MediaSampleDesc&, bool, OpResult&) const override { return false; }
  OpResult init() override { return OpResult(); }
  bool assemblyDone() override { return true; }
  OpResult createKlv(MxfClipDesc&, MxfTrackSet&) override { return OpResult(); }
  OpResult createComplete() override { return OpResult(); }
  using MxfMediaLookup::addSamples;
  using MxfMediaLookup::write;

  bool registerElem(MxfIndexer& ix, M::ElemId const& id, M::KnownLabel label, unsigned size) {
    M::ElemInfoInit init(id, spy);
    init.label = label;
    init.affinity = M::alwaysVbe;
    init.size = size;
    init.prewrapped = prewrapped_;
    return ix.addElem(init, false);
  }
  // The value offset of each edit unit's event; 0 while none came.
  unsigned long long valueOffset(unsigned long long eu) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = events_.find(eu);
    return it == events_.end() ? 0 : it->second;
  }
  unsigned eventCount() {
    std::lock_guard<std::mutex> l(mu_);
    return static_cast<unsigned>(events_.size());
  }
  // Events arrive with the stream indexer's lock held by this thread.
  bool eventsUnderIndexerLock() const { return !eventOutsideLock_; }
  MxfIndexer* indexer = nullptr;

private:
  bool onEvent(M::GcOffsetEvent const& ev) {
    if (indexer && !indexer->getLok().isLockedTask()) eventOutsideLock_ = true;
    {
      std::lock_guard<std::mutex> l(mu_);
      events_[ev.getEditUnit()] = ev.getValueFileOffset();
    }
    return offsetCb(ev);
  }

  bool prewrapped_;
  bool eventOutsideLock_ = false;
  std::mutex mu_;
  std::map<unsigned long long, unsigned long long> events_;
  BridgeAnchor<QueueLookup, M::GcOffsetEvent const&, bool> spy{*this, &QueueLookup::onEvent};
};

// A new file with one frame-wrapped stream of a picture and a sound
// element, each the element of its own track's clip and lookup, ready for
// its first edit unit. The sound lookup is prewrapped when asked.
struct QueueRecording {
  // indexSeconds: how much the index segment of the first body partition
  // holds (0: the root's default).
  explicit QueueRecording(std::string const& p, bool prewrappedSound = false, unsigned indexSeconds = 0)
      : path(p), file(new CountingFile(p.c_str())), fp(file), obj(new QueueObj(fp)) {
    EXPECT_TRUE(buffers.ok());
    obj->setPath(p.c_str());
    MxfRootNode* r = new MxfRootNode(fp, nullptr, true);
    obj->setRoot(AutoPtr<MxfRootNode>(r), false);
    root = r;
    if (indexSeconds) root->setIndexSize(indexSeconds);
    header = root->createSmd(512);
    MxfSourcePkgNode* src = header->createSourcePkg();
    ix = root->addLockedEncodeIndexer(true);
    file->indexer = ix;
    MxfEsContainerInfoNode* ecd = header->addContainerInfo(src, M::UmidPicture, *ix);
    src->setPackageUmid(ecd->getLinkedPackage());
    MxfFileDescNode* desc = new MxfFileDescNode(src, M::CDCIEssenceDescriptor);
    desc->setSampleRate(M::Rational(25, 1));
    picture = makeClip(dataTypeVideo, encodingDnxhd, false);
    sound = makeClip(dataTypeAudio, encodingPcm, prewrappedSound);
    EXPECT_TRUE(lookupOf(picture).registerElem(*ix, kPicture, M::picEsElem, 1000));
    EXPECT_TRUE(lookupOf(sound).registerElem(*ix, kSound, M::auEsElem, 100));
    ix->setWrapType(M::frameWrap);
    MxfPartPackNode* body = new MxfBodyPartNode(header);
    new MxfIndexTableNode(*body, *ix);
    MxfGcWriterNode* gc = new MxfGcWriterNode(*body, *ix, nullptr);
    new MxfDynFillerNode(body, 0);
    started = ix->initInternalIndex();
    root->createComplete();
    started = started && gc->createComplete(ix->getGcSizeIncrement()) &&
              !root->recalcOffset(MxfTreeSize(true, 0, 0)).bad;
    // The recording threads take the stream's lock themselves.
    ix->getLok().unlock();
  }
  // The file is flushed and closed: the blocks of the descriptors it was
  // given go back to their pool.
  // The object starts with the creator's reference and the one meant for
  // the cache of open objects, which an object built here never joins.
  ~QueueRecording() {
    obj->release();
    obj->release();
    fp->flush(true);
    fp->close();
  }
  QueueRecording(QueueRecording const&) = delete;
  QueueRecording& operator=(QueueRecording const&) = delete;

  static QueueLookup& lookupOf(MxfClipDesc* clip) { return *static_cast<QueueLookup*>(clip->getMxfLookup()); }
  QueueLookup& pic() { return lookupOf(picture); }
  QueueLookup& snd() { return lookupOf(sound); }

  // Edit unit eu of a clip's element through its lookup: the request's
  // answer, the lookup's answer in ok and its result in result.
  SizeAndOff add(MxfClipDesc* clip, unsigned long long eu, unsigned size, bool* ok = nullptr,
                 OpResult* result = nullptr) {
    M::ElemId const id = clip == picture ? kPicture : kSound;
    SizeAndOffReq req(MediaAgent(), id, eu, 1, static_cast<int>(size), 0, 0xC0, false);
    OpResult res;
    bool const added = lookupOf(clip).addSamples(req, res);
    if (ok) *ok = added;
    if (result) *result = res;
    else res.discard();
    return req.result;
  }
  // The sample of a clip the media object writes: one chunk of size bytes
  // at the answer's offset.
  MediaSampleInMovie sample(MxfClipDesc* clip, SizeAndOff const& where, unsigned size) const {
    MediaSampleInMovie s(MediaAgent(), obj->getMediaId(0), clip->getNativeTrack().indexOf(), 0, obj->getPathId());
    s.set(1, where.eu, where.offset, size, 0, false);
    return s;
  }

  // Destroyed last, once the file let go of what it was given.
  Reserved buffers;
  std::string path;
  CountingFile* file;
  AutoRefPtr<BasicFileIO> fp;
  QueueObj* obj;
  MxfRootNode* root = nullptr;
  MxfPartPackNode* header = nullptr;
  MxfIndexer* ix = nullptr;
  MxfClipDesc* picture = nullptr;
  MxfClipDesc* sound = nullptr;
  bool started = false;

private:
  MxfClipDesc* makeClip(MediaDataType type, MediaEncodingType encoding, bool prewrapped) {
    MediaClipParam param(encoding, type, videoRate25, type == dataTypeVideo ? 720 : 0,
                         type == dataTypeVideo ? 576 : 0, AspectRatio());
    MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
    MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
    clip->setMediaId(obj->getMediaId(0));
    QueueLookup* lookup = new QueueLookup(*clip, prewrapped);
    lookup->indexer = ix;
    clip->setLookup(lookup);
    clip->setIndex(ix);
    return clip;
  }
};

// Distinct bytes for sample n of a clip.
inline std::string bytesFor(char tag, unsigned long long n, unsigned size) {
  std::string s(size, '\0');
  for (unsigned i = 0; i < size; ++i) s[i] = static_cast<char>(tag + n * 7 + i * 13);
  if (size >= 12) std::snprintf(&s[0], 12, "%c%010llu", tag, n);
  return s;
}

}  // namespace mxflookupqueuetest
