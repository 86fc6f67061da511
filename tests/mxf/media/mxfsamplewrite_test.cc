// Sample writes of an MXF writer built directly: each write goes to the
// lookup of the clip the sample names; a known offset is written at once
// and the lookup told, an offset not fixed yet leaves the bytes with the
// lookup; an AVC-Intra handler prepares the sample first; a failure
// releases the buffer and answers "failed write". And the recording switch,
// which closes the file off once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codecs/avc/avcibufhandler.h"
#include "foundation/formatstr.h"
#include "mxf/lookups/mxflookup.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377partpack.h"
#include "mxf/tree/smpte377root.h"
#include "mxflookupqueue_testutil.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"
#include "mxflookupbase_testutil.h"

namespace mxfsamplewrite_test {

using mxflookupqueuetest::bytesFor;
using mxflookupqueuetest::bytesOf;
using mxflookupqueuetest::CountingFile;
using mxflookupqueuetest::Reserved;

// A lookup that notes what reaches it: the samples and bytes it is asked to
// keep (it keeps them unless told to refuse) and the writes it is told of.
// It may have an AVC-Intra handler.
class SpyLookup : public mxflookupbase::SilentLookup {
public:
  explicit SpyLookup(MxfClipDesc& clip) : SilentLookup(clip) {}
  ~SpyLookup() override {
    for (vendrix_OBUF* ob : held) obufFree(ob);
  }

  bool write(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) override {
    if (refuse) return false;
    kept.push_back(sample);
    keptBytes.push_back(bytesOf(buffer));
    held.push_back(buffer);
    return true;
  }
  bool write(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) override {
    if (refuse) return false;
    kept.push_back(sample);
    keptBytes.emplace_back(reinterpret_cast<char const*>(buffer.getMem()), buffer.size());
    return true;
  }
  void notifyWrite(MediaSampleInMovie const& sample) override { told.push_back(sample); }
  AvciBufHandler* getAvciBufHandler() override { return avci.get(); }

  bool refuse = false;
  std::vector<MediaSampleInMovie> kept, told;
  std::vector<std::string> keptBytes;
  std::vector<vendrix_OBUF*> held;
  AutoPtr<AvciBufHandler> avci;
};

// A writer over a file in a folder of the test's, with tracks of one clip
// each, every clip with a spy lookup.
class WriteMovie {
public:
  WriteMovie(std::string const& path, unsigned tracks)
      : file(new CountingFile(path.c_str())), fp(file), obj(new MxfMediaObj(fp, mxfStyleGeneric, true)) {
    EXPECT_TRUE(buffers.ok());
    obj->setPath(path.c_str());
    MediaClipParam param;
    param.dataType = dataTypeVideo;
    param.videoRate = videoRate25;
    param.sampleRate = 25;
    param.ticksPerSample = 1;
    for (unsigned i = 0; i < tracks; ++i) {
      MxfTrackDesc* track = obj->addTrack(new MxfTrackDesc(*obj, param));
      MxfClipDesc* clip = track->addClip(new MxfMediaClip(*track, param));
      clip->setMediaId(obj->getMediaId(0));
      SpyLookup* lookup = new SpyLookup(*clip);
      clip->setLookup(lookup);
      spies.push_back(lookup);
    }
  }
  ~WriteMovie() {
    obj->release();
    obj->release();
    fp->flush(true);
    fp->close();
  }
  WriteMovie(WriteMovie const&) = delete;
  WriteMovie& operator=(WriteMovie const&) = delete;

  // One chunk of size bytes at offset (all ones: not fixed yet).
  MediaSampleInMovie sample(unsigned track, unsigned clip, unsigned long long n, unsigned long long offset,
                            unsigned size) const {
    MediaSampleInMovie s(MediaAgent(), obj->getMediaId(0), track, clip, obj->getPathId());
    s.set(1, n, offset, size, 0, false);
    return s;
  }

  // Destroyed last, once the file and the lookups let go of what they hold.
  Reserved buffers;
  CountingFile* file;
  AutoRefPtr<BasicFileIO> fp;
  MxfMediaObj* obj;
  std::vector<SpyLookup*> spies;
};

constexpr unsigned long long kUnplaced = ~0ull;

enum class Kind { descriptor, heap };

// A write of the bytes as a descriptor under the movie's reservation, or
// from memory.
OpResult writeAs(WriteMovie& m, Kind kind, MediaSampleInMovie const& s, std::string const& bytes) {
  if (kind == Kind::descriptor) return m.obj->vaWrite(s, m.buffers.obuf(bytes));
  std::string copy = bytes;
  return m.obj->vsWrite(s, MediaIoBuf(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size())));
}

using vxtest::textOf;

std::string described(MediaSampleInMovie const& s) {
  AutoPtr<char> t = s.toString(MediaSampleInMovie::full);
  return t.get() ? t.get() : "";
}

// The AVC-Intra frame size with the 512-byte parameter-set block, and
// without it.
constexpr unsigned kAvciWith = 232960, kAvciWithout = 232448;

std::string avciFrame() {
  std::string f = bytesFor('v', 0, kAvciWith);
  char const aud[] = {0x00, 0x00, 0x00, 0x01, 0x09, 0x10};
  f.replace(0, 6, aud, 6);
  return f;
}

}  // namespace mxfsamplewrite_test

TEST(MxfSampleWriteTest, ASampleNamingNoClipWithALookupIsError2AndItsBufferIsReleased) {
  using namespace mxfsamplewrite_test;
  vxtest::TempDir dir;
  WriteMovie m(dir / "nolookup.mxf", 2);
  // The second track's clip has no lookup.
  m.obj->getNativeTrack(1)->getMxfClip(0)->setLookup(nullptr);
  struct Case {
    char const* name;
    unsigned track, clip;
  } const cases[] = {
      {"track index equal to the number of tracks", 2, 0},
      {"track index far beyond", 0xFFFF, 0},
      {"clip index equal to the number of clips", 0, 1},
      {"a clip without lookup", 1, 0},
  };
  for (Case const& c : cases)
    for (Kind kind : {Kind::descriptor, Kind::heap}) {
      SCOPED_TRACE(std::string(c.name) + (kind == Kind::descriptor ? ", descriptor" : ", heap"));
      EXPECT_EQ(0, m.buffers.used());
      OpResult r = writeAs(m, kind, m.sample(c.track, c.clip, 0, 4096, 100), bytesFor('u', 0, 100));
      EXPECT_EQ(OpResult::ErrorType, r.getType());
      EXPECT_EQ(MediaCoreOpSubsystem::unknownError, r.getCode());
      EXPECT_EQ(mxfOpSubsystem.getSubsystemId(), r.getSubsystem());
      EXPECT_EQ("", textOf(r));
      r.discard();
      EXPECT_EQ(0, m.buffers.used());
    }
  EXPECT_EQ(0u, m.file->writesAt(4096));
  EXPECT_TRUE(m.spies[0]->kept.empty());
  EXPECT_TRUE(m.spies[0]->told.empty());
}

TEST(MxfSampleWriteTest, ANullBufferIsAFailedWriteLoggedThroughTheLimiter) {
  using namespace mxfsamplewrite_test;
  vxtest::TempDir dir;
  WriteMovie m(dir / "null.mxf", 1);
  for (unsigned long long offset : {4096ull, kUnplaced}) {
    SCOPED_TRACE(offset);
    MediaSampleInMovie const s = m.sample(0, 0, 3, offset, 100);
    std::string const want = "failed write: " + described(s);
    vxtest::LogCapture log;
    OpResult r = m.obj->vaWrite(s, nullptr);
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::writeError, r.getCode());
    EXPECT_EQ(mxfOpSubsystem.getSubsystemId(), r.getSubsystem());
    EXPECT_EQ(want, textOf(r));
    r.discard();
    EXPECT_TRUE(log.has(want + "\n")) << log.bare();
  }
  EXPECT_TRUE(m.spies[0]->kept.empty());
  EXPECT_TRUE(m.spies[0]->told.empty());
  EXPECT_EQ(0u, m.file->writesAt(4096));
}

TEST(MxfSampleWriteTest, AKnownOffsetIsWrittenAtOnceAndTheLookupToldOnlyOnSuccess) {
  using namespace mxfsamplewrite_test;
  vxtest::TempDir dir;
  for (Kind kind : {Kind::descriptor, Kind::heap}) {
    SCOPED_TRACE(kind == Kind::descriptor ? "descriptor" : "heap");
    WriteMovie m(dir / (kind == Kind::descriptor ? "known1.mxf" : "known2.mxf"), 2);
    SpyLookup& spy = *m.spies[1];
    std::string const bytes = bytesFor('k', 0, 100);
    EXPECT_TRUE(writeAs(m, kind, m.sample(1, 0, 0, 4096, 100), bytes));
    EXPECT_EQ(bytes, m.file->bytesAt(4096, 100));
    ASSERT_EQ(1u, spy.told.size());
    EXPECT_EQ(4096u, spy.told[0].chunks[0].offset);
    EXPECT_TRUE(spy.kept.empty());

    // The base write fails: a descriptor the file refuses, bytes fewer
    // than the sample's size. Its failure is the answer, nobody is told,
    // and the descriptor went back with the failed write.
    m.file->failDescriptorWrites = true;
    int const held = m.buffers.used();
    OpResult r = kind == Kind::descriptor ? writeAs(m, kind, m.sample(1, 0, 1, 8192, 100), bytes)
                                          : writeAs(m, kind, m.sample(1, 0, 1, 8192, 200), bytes);
    EXPECT_TRUE(r.failure());
    ASSERT_NE(nullptr, r.getNote());
    EXPECT_STRNE("mxfsamplewrite", r.getNote()->getLocation().getFile()) << "the base write's own failure";
    r.discard();
    EXPECT_EQ(1u, spy.told.size());
    EXPECT_EQ(held, m.buffers.used());
  }
}

TEST(MxfSampleWriteTest, AnOffsetNotFixedYetLeavesTheBytesWithTheLookup) {
  using namespace mxfsamplewrite_test;
  vxtest::TempDir dir;
  for (Kind kind : {Kind::descriptor, Kind::heap}) {
    SCOPED_TRACE(kind == Kind::descriptor ? "descriptor" : "heap");
    WriteMovie m(dir / (kind == Kind::descriptor ? "later1.mxf" : "later2.mxf"), 1);
    SpyLookup& spy = *m.spies[0];
    std::string const bytes = bytesFor('l', 0, 100);
    MediaSampleInMovie const s = m.sample(0, 0, 7, kUnplaced, 100);
    EXPECT_TRUE(writeAs(m, kind, s, bytes));
    ASSERT_EQ(1u, spy.kept.size());
    EXPECT_EQ(7u, spy.kept[0].sample);
    EXPECT_EQ(bytes, spy.keptBytes[0]);
    EXPECT_TRUE(spy.told.empty());
    // A descriptor stays with the lookup.
    EXPECT_EQ(kind == Kind::descriptor, m.buffers.used() > 0);

    // A lookup that refuses: a failed write, the buffer released.
    spy.refuse = true;
    int const before = m.buffers.used();
    vxtest::LogCapture log;
    OpResult r = writeAs(m, kind, s, bytes);
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::writeError, r.getCode());
    EXPECT_EQ("failed write: " + described(s), textOf(r));
    r.discard();
    EXPECT_EQ(before, m.buffers.used());
    EXPECT_TRUE(log.has("failed write: ")) << log.bare();
    EXPECT_EQ(1u, spy.kept.size());
  }
}

TEST(MxfSampleWriteTest, AnAvcIntraTrackWritesTheSampleItsHandlerPrepared) {
  using namespace mxfsamplewrite_test;
  obuftest::ensurePools();
  vxtest::TempDir dir;
  std::string const frame = avciFrame();
  // Embedded essence carries no parameter-set block: it is cut out.
  std::string const stripped = frame.substr(0, 6) + frame.substr(6 + 512);
  unsigned run = 0;
  for (Kind kind : {Kind::descriptor, Kind::heap})
    for (unsigned long long offset : {kUnplaced, 1ull << 20}) {
      SCOPED_TRACE(std::string(kind == Kind::descriptor ? "descriptor" : "heap") +
                   (offset == kUnplaced ? ", queued" : ", at once"));
      WriteMovie m(dir / ("avci" + std::to_string(++run) + ".mxf"), 1);
      SpyLookup& spy = *m.spies[0];
      spy.avci = AutoPtr<AvciBufHandler>(new AvciBufHandler(AvciBufHandler::StyleEmbedded, scanProgressive));
      EXPECT_TRUE(writeAs(m, kind, m.sample(0, 0, 3, offset, kAvciWith), frame));
      std::vector<MediaSampleInMovie> const& seen = offset == kUnplaced ? spy.kept : spy.told;
      ASSERT_EQ(1u, seen.size());
      EXPECT_EQ(kAvciWithout, seen[0].info.getSize());
      EXPECT_EQ(kAvciWithout, seen[0].chunks[0].size);
      if (offset == kUnplaced) {
        EXPECT_EQ(stripped, spy.keptBytes[0]);
      } else {
        EXPECT_EQ(stripped, m.file->bytesAt(offset, kAvciWithout));
      }
    }
}

TEST(MxfSampleWriteTest, AFailedAvcIntraPreparationIsAFailedWrite) {
  using namespace mxfsamplewrite_test;
  obuftest::ensurePools();
  vxtest::TempDir dir;
  // The first frame of a raw file must carry the block, and none is to be
  // had for an unknown scan.
  std::string const frame = bytesFor('w', 0, kAvciWithout);
  for (Kind kind : {Kind::descriptor, Kind::heap}) {
    SCOPED_TRACE(kind == Kind::descriptor ? "descriptor" : "heap");
    WriteMovie m(dir / (kind == Kind::descriptor ? "avcifail1.mxf" : "avcifail2.mxf"), 1);
    SpyLookup& spy = *m.spies[0];
    spy.avci = AutoPtr<AvciBufHandler>(new AvciBufHandler(AvciBufHandler::StyleRawFile, scanUnknown));
    vxtest::LogCapture log;
    OpResult r = writeAs(m, kind, m.sample(0, 0, 0, kUnplaced, kAvciWithout), frame);
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(MediaCoreOpSubsystem::writeError, r.getCode());
    EXPECT_EQ(0u, textOf(r).find("failed write: ")) << textOf(r);
    r.discard();
    EXPECT_TRUE(spy.kept.empty());
    EXPECT_TRUE(spy.told.empty());
    EXPECT_EQ(0, m.buffers.used());
  }
}

TEST(MxfSampleWriteTest, AnUnplacedSampleIsQueuedAndWrittenOncePlaced) {
  using namespace mxfsamplewrite_test;
  using mxflookupqueuetest::QueueRecording;
  vxtest::TempDir dir;
  for (Kind kind : {Kind::descriptor, Kind::heap}) {
    SCOPED_TRACE(kind == Kind::descriptor ? "descriptor" : "heap");
    QueueRecording rec(dir / (kind == Kind::descriptor ? "queued1.mxf" : "queued2.mxf"));
    ASSERT_TRUE(rec.started);
    std::string const snd = bytesFor('s', 0, 100);
    SizeAndOff const s = rec.add(rec.sound, 0, 100);
    ASSERT_LT(static_cast<long long>(s.offset), 0);
    MediaSampleInMovie const sample = rec.sample(rec.sound, s, 100);
    OpResult r;
    if (kind == Kind::descriptor) {
      r = rec.obj->vaWrite(sample, rec.buffers.obuf(snd));
    } else {
      std::string copy = snd;
      r = rec.obj->vsWrite(sample, MediaIoBuf(reinterpret_cast<unsigned char*>(&copy[0]), 100));
    }
    EXPECT_TRUE(r);
    EXPECT_EQ(1u, rec.snd().getPendingWriteCount());
    // The picture places the sound: its bytes go out, the descriptor back.
    rec.add(rec.picture, 0, 1000);
    EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
    unsigned long long const at = rec.snd().valueOffset(0);
    EXPECT_EQ(snd, rec.file->bytesAt(at, 100));
    EXPECT_EQ(1u, rec.file->writesAt(at));
  }
}

// ---- the recording switch ----

namespace mxfsamplewrite_test {

// A writer with a header partition, recording.
struct RecordingWriter {
  RecordingWriter() : obj(new MxfMediaObj(mxfnodetest::memFile("", "rec.mxf"), mxfStyleGeneric, true)) {
    obj->setPath("/nowhere/rec.mxf");
    obj->setRoot(newRoot(), false);
    EXPECT_TRUE(obj->setRecording(true));
  }
  ~RecordingWriter() {
    while (obj->release() > 0) {
    }
  }
  static AutoPtr<MxfRootNode> newRoot() {
    AutoPtr<MxfRootNode> root(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, true));
    root->createSmd(512);
    return root;
  }
  MxfMediaObj* obj;
};

}  // namespace mxfsamplewrite_test

TEST(MxfSampleWriteTest, StoppingTheRecordingClosesTheFileOffOnce) {
  using namespace mxfsamplewrite_test;
  RecordingWriter w;
  EXPECT_TRUE(w.obj->isRecording());
  EXPECT_FALSE(w.obj->getRoot()->isCauterized());
  EXPECT_TRUE(w.obj->setRecording(false));
  EXPECT_FALSE(w.obj->isRecording());
  EXPECT_TRUE(w.obj->getRoot()->isCauterized());
  // A second stop finds nothing to close: a new tree stays open.
  w.obj->setRoot(RecordingWriter::newRoot(), false);
  EXPECT_TRUE(w.obj->setRecording(false));
  EXPECT_FALSE(w.obj->getRoot()->isCauterized());
  // Nor does starting again close anything.
  EXPECT_TRUE(w.obj->setRecording(true));
  EXPECT_FALSE(w.obj->getRoot()->isCauterized());
}

TEST(MxfSampleWriteTest, AWriterWhoseUpdatesWereCancelledStopsRecordingWithoutTouchingItsTree) {
  using namespace mxfsamplewrite_test;
  RecordingWriter w;
  // As a failed header write leaves it.
  w.obj->getDesc().setWritable(false);
  EXPECT_FALSE(w.obj->mediaIoAllowed());
  OpResult r = w.obj->setRecording(false);
  // The framework still says the file may not be written.
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, r.getCode());
  r.discard();
  EXPECT_FALSE(w.obj->isRecording());
  EXPECT_FALSE(w.obj->getRoot()->isCauterized());
  // It is not started again.
  r = w.obj->setRecording(true);
  EXPECT_EQ(MediaCoreOpSubsystem::fileNotWritable, r.getCode());
  r.discard();
  EXPECT_FALSE(w.obj->isRecording());
}

TEST(MxfSampleWriteTest, StoppingAWriterWithoutTreeOnlyChangesTheFlag) {
  using namespace mxfsamplewrite_test;
  RecordingWriter w;
  w.obj->setRoot(AutoPtr<MxfRootNode>(), false);
  EXPECT_TRUE(w.obj->setRecording(false));
  EXPECT_FALSE(w.obj->isRecording());
}
