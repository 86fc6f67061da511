// The filter media object's base: reads routed by the locator's track,
// refused writes, lengths, closing, its description and media file, the
// clip's in and out points, and the failing factories of its file type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "copier/derived/filtermedia.h"
#include "fileio/basicfileio.h"
#include "media/mediacoreerror.h"
#include "vxtest.h"
#include "media/mediafilelist.h"
#include "mediaagent.h"
#include "mediarecords.h"

namespace {

// Stub clips, tracks and an object fill in the abstract methods of the filter classes, so that the
// tests can run the base classes' own code without real media. The object passes reads and closes
// on to its tracks; each stub track counts the call and answers with the code it was made with, so
// the counters tell a test which tracks were reached. Tracks enter the object, and clips a track,
// through the stubs' add methods, numbered in the order they come. FilterHolder gives the object
// back when a test ends, and failed results are discarded once they have been checked.
class StubFilterClip : public FilterMediaClipDesc {
public:
  StubFilterClip(MediaTrackDesc& track, unsigned index) : FilterMediaClipDesc(nullptr, index), track_(track) {}
  void setNumEdits(unsigned) override {}
  unsigned getNumEdits() const override { return 0; }
  MediaEditDesc* getEdit(unsigned) override { return nullptr; }
  MediaEditDesc const* getEdit(unsigned) const override { return nullptr; }
  MediaTrackDesc* getTrack() override { return &track_; }
  MediaTrackDesc const* getTrack() const override { return &track_; }
  using FilterMediaClipDesc::setInPoint;

private:
  // Held by reference, so the track must outlive the clip. The tests' stack clips are declared
  // after the holder of the track's object, and so are destroyed before it.
  MediaTrackDesc& track_;
};

// A filter track that answers with a result of its own code (0: success)
// and reports whether it was asked.
class StubFilterTrack : public FilterMediaTrackDesc {
public:
  StubFilterTrack(MediaObj& obj, unsigned index, int code) : FilterMediaTrackDesc(index), obj_(obj), code_(code) {}
  MediaObj* getObj() override { return &obj_; }
  MediaObj const* getObj() const override { return &obj_; }
  // Knows one clip, the one in slaveOf, and answers with this track's first clip; a different clip
  // gives null.
  MediaClipDesc* findSlave(MediaClipDesc* c) override { return c == slaveOf ? getClip(0) : nullptr; }
  OpResult vaRead(MediaReadReq const&) const override { return answer(); }
  OpResult vsRead(MediaSampleInMovie const&, MediaIoBuf&) const override { return answer(); }
  OpResult vaWrite(MediaSampleInMovie const&, vendrix_OBUF*) override { return answer(); }
  OpResult vsWrite(MediaSampleInMovie const&, MediaIoBuf const&) override { return answer(); }
  // Adds 10 when forced or when grow is set, and returns whether the length changed. The length
  // field is just the running total: the base learns of it through setLength.
  bool updateLength(bool force) override {
    if (!force && !grow) return false;
    setLength(length += 10);
    return true;
  }
  bool copyMetaData(MediaTrackDesc const&, unsigned, unsigned) override { return false; }
  OpResult close(MediaIdRec*, MediaAgent) const override { return answer(); }
  // The index is read before addClip runs, so the first clip gets 0. The cast relies on addClip
  // returning the clip it was given.
  StubFilterClip* add() { return static_cast<StubFilterClip*>(addClip(new StubFilterClip(*this, getNumClips()))); }

  MediaClipDesc* slaveOf = nullptr;
  bool grow = false;
  unsigned long long length = 0;
  // Reads, writes and closes share this counter, so a write that reached the track would show as
  // well. It is mutable because the read and close methods are const.
  mutable int asked = 0;

private:
  // Code 0 gives a default result, which is a success; another code gives a warning of the media
  // core that carries it, so a test can tell which track's answer came back.
  OpResult answer() const {
    ++asked;
    return code_ ? OpResult(OpResult::WarningType, code_, MediaCoreOpSubsystem::getId()) : OpResult();
  }
  MediaObj& obj_;
  int code_;
};

class StubFilterObj : public FilterMediaObj {
public:
  StubFilterObj() : FilterMediaObj(asWriter) {}
  // Tracks come in through add, so this makes none. The override would hide the base's other
  // createTrack forms, which the using line below brings back.
  MediaTrackDesc* createTrack(MediaClipParam const&, OpResult&) override { return nullptr; }
  using MediaObj::createTrack;
  void getAllowedFileTypes(MediaDataType, std::vector<MediaFileType>&) const override {}
  MediaFileType getType() const override { return fileTypeFilter; }
  StubFilterTrack* add(int code) {
    return static_cast<StubFilterTrack*>(addTrack(new StubFilterTrack(*this, getNumTracks(), code)));
  }
  using FilterMediaObj::getFilterDesc;
};

// Holds a filter object and gives both of its first references back.
struct FilterHolder {
  FilterHolder() : obj(new StubFilterObj) {}
  // Being a destructor, this also runs when a failed ASSERT leaves the test early.
  ~FilterHolder() {
    obj->release();
    obj->release();
  }
  StubFilterObj* obj;
};

// Only the track number matters here: the stub tracks never look at the locator, so the rest stays
// empty or zero.
MediaSampleInMovie onTrack(unsigned track) { return MediaSampleInMovie(MediaAgent(), nullptr, track, 0, OsPathId()); }

// Expects the base's own refusal, code 1 of the media core. Stub answers come from the same
// subsystem, so a stub track used beside this check needs a code other than 1 to be told apart
// from it.
void expectCoreInternal(OpResult r, char const* what) {
  EXPECT_EQ(r.getType(), OpResult::WarningType) << what;
  EXPECT_EQ(r.getCode(), 1) << what;
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaCore")) << what;
  r.discard();
}

TEST(FilterMediaObjTest, NewObjectDescribesItselfAndHasTheVirtualFile) {
  FilterHolder h;
  MediaMovieDesc const& d = h.obj->getDesc();
  EXPECT_EQ(d.fileType, fileTypeNull);
  EXPECT_EQ(d.timeScale, 2997u);
  EXPECT_TRUE(d.writable);
  ASSERT_EQ(h.obj->getMediaCount(), 1u);
  // The movie's own file (media file 0) is the virtual one.
  EXPECT_EQ(h.obj->getMediaFileList().getIndex("<virtual>"), 0u);
  EXPECT_TRUE(h.obj->mediaInHeader());
  ASSERT_NE(h.obj->getUserDataMovie(true), nullptr);
}

TEST(FilterMediaObjTest, WithoutTracksReadsFailAndCloseSucceeds) {
  FilterHolder h;
  MediaIoBuf buf;
  expectCoreInternal(h.obj->vsRead(onTrack(0), buf), "vsRead");
  MediaReadReq::Hook const hook;
  MediaReadReq req(hook, 0, nullptr, false, false, onTrack(0));
  expectCoreInternal(h.obj->vaRead(req), "vaRead");
  // With no track to ask there is no failure to report, so closing succeeds where the reads above
  // fail.
  EXPECT_TRUE(h.obj->close(nullptr, MediaAgent()));
  EXPECT_FALSE(h.obj->updateLength(true));
  EXPECT_EQ(h.obj->findSlave(nullptr), nullptr);
}

TEST(FilterMediaObjTest, ReadsGoToTheLocatorsTrackAndWritesAreRefused) {
  FilterHolder h;
  StubFilterTrack* t0 = h.obj->add(0);
  StubFilterTrack* t1 = h.obj->add(0);
  MediaIoBuf buf;
  EXPECT_TRUE(h.obj->vsRead(onTrack(1), buf));
  MediaReadReq::Hook const hook;
  MediaReadReq req(hook, 0, nullptr, false, false, onTrack(0));
  EXPECT_TRUE(h.obj->vaRead(req));
  // One read named each track, so each counter stands at 1.
  EXPECT_EQ(t0->asked, 1);
  EXPECT_EQ(t1->asked, 1);
  // A locator past the tracks is refused, not followed.
  expectCoreInternal(h.obj->vsRead(onTrack(2), buf), "vsRead past the tracks");
  req.sample = onTrack(0xFFFF);
  expectCoreInternal(h.obj->vaRead(req), "vaRead of an unset track");
  expectCoreInternal(h.obj->vsWrite(onTrack(0), buf), "vsWrite");
  expectCoreInternal(h.obj->vaWrite(onTrack(0), nullptr), "vaWrite");
  // The sum is still 2 from the two good reads: neither the refused locators nor the writes raised
  // a counter.
  EXPECT_EQ(t0->asked + t1->asked, 2) << "a write reached a track";
  EXPECT_EQ(h.obj->getTrack(2), nullptr);
}

TEST(FilterMediaObjTest, CloseAsksEveryTrackAndKeepsTheLastFailure) {
  struct Row {
    char const* what;
    std::vector<int> codes;
    int expect;
  } const rows[] = {
      {"all succeed", {0, 0}, 0},
      {"one fails", {0, 13, 0}, 13},
      {"two fail", {12, 13}, 13},
  };
  for (Row const& r : rows) {
    FilterHolder h;
    std::vector<StubFilterTrack*> tracks;
    for (int c : r.codes) tracks.push_back(h.obj->add(c));
    // A later success does not clear an earlier failure: codes 0, 13, 0 give 13. A later failure
    // replaces it: 12, 13 give 13. The counters below show that a failure does not stop the
    // remaining tracks from being asked.
    OpResult res = h.obj->close(nullptr, MediaAgent());
    EXPECT_EQ(res.getCode(), r.expect) << r.what;
    res.discard();
    for (StubFilterTrack* t : tracks) EXPECT_EQ(t->asked, 1) << r.what;
  }
}

TEST(FilterMediaObjTest, LengthsAndSlavesComeFromTheTracks) {
  FilterHolder h;
  StubFilterTrack* still = h.obj->add(0);
  StubFilterTrack* growing = h.obj->add(0);
  // Taken from the object and not assumed, since the next check is only that an update without
  // growth leaves it alone.
  uint64_t const before = h.obj->getFilterDesc().getMaxLength();
  EXPECT_FALSE(h.obj->updateLength(false));
  EXPECT_EQ(h.obj->getFilterDesc().getMaxLength(), before) << "no change, no new length";
  growing->grow = true;
  EXPECT_TRUE(h.obj->updateLength(false));
  growing->grow = false;
  EXPECT_EQ(growing->getLength(), 10u);
  // The object takes the longest of its tracks: 0 and 10 give 10.
  EXPECT_EQ(h.obj->getDesc().getMaxLength(), 10u);
  EXPECT_EQ(still->getLength(), 0u);

  StubFilterClip* clip = growing->add();
  // This clip is in no track's list; it serves only as an address for findSlave to compare.
  StubFilterClip other(*still, 0);
  growing->slaveOf = &other;
  // The first track has a null slaveOf and does not match, so the object has to go on to the
  // second.
  EXPECT_EQ(h.obj->findSlave(&other), clip);
  EXPECT_EQ(h.obj->findSlave(clip), nullptr);
}

TEST(FilterMediaObjTest, TrackAndClipRefusalsAndInOut) {
  FilterHolder h;
  StubFilterTrack* track = h.obj->add(0);
  OpResult r;
  EXPECT_EQ(track->createClip(MediaClipParam(), r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaFilter"));
  r.discard();
  MediaSampleInMovie where;
  // Starts as a failure with code 9, so that finding fileNotWritable afterwards proves addSamples
  // stored its own result.
  OpResult rec(OpResult::WarningType, 9, MediaCoreOpSubsystem::getId());
  rec.discard();
  // A filter records nothing, and says so: a refusal is never a success.
  EXPECT_FALSE(track->addSamples(MediaRecordReq(), where, rec));
  EXPECT_TRUE(rec.failure());
  EXPECT_EQ(rec.getCode(), MediaCoreOpSubsystem::fileNotWritable);
  EXPECT_NE(vxtest::textOf(rec).find("records none"), std::string::npos) << vxtest::textOf(rec);
  rec.discard();
  EXPECT_NEAR(track->getMaxLength().doubleValue(), 2146946.0 / 24, 0.001);

  struct Row {
    unsigned in;
    unsigned long long length;
    unsigned expectOut;
  } const rows[] = {{5, 10, 15}, {0, 0xFFFFFFFFull, 0xFFFFFFFFu}, {7, 0xFFFFFFFFull, 0xFFFFFFFFu}};
  // The out point is in plus length, held at the largest 32-bit value. 5 + 10 gives 15, and 0 +
  // 0xFFFFFFFF just fits. 7 + 0xFFFFFFFF is 0x100000006, which would wrap to 6 if it were cut to
  // 32 bits.
  for (Row const& row : rows) {
    StubFilterClip clip(*track, 0);
    clip.setInPoint(row.in);
    clip.setLength(row.length);
    // No row expects 1, so a value that getInOut left unset would fail the checks.
    unsigned in = 1, out = 1;
    EXPECT_TRUE(clip.getInOut(in, out));
    EXPECT_EQ(in, row.in);
    EXPECT_EQ(out, row.expectOut) << "length " << row.length;
  }
  MediaClipParam p;
  EXPECT_FALSE(FilterMediaClipDesc::initVideo(p, encodingMpeg, videoRate25));
  EXPECT_FALSE(FilterMediaClipDesc::initAudio(p, encodingPcm, videoRate25, 48000, 16, 2));
}

TEST(FilterMediaObjTest, FilterFileTypeFactoriesFail) {
  OpResult r;
  EXPECT_EQ(FilterMediaObj::openReader(AutoRefPtr<BasicFileIO>(), r), nullptr);
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaCore"));
  r.discard();
  // The writer's refusal is code 2 of the filter's own subsystem, while the reader's above is code
  // 1 of the media core, so the two checks are not interchangeable.
  EXPECT_EQ(FilterMediaObj::openFileWriter("/nonexistent/x.filter", r, containmentEmbedded, fileTypeFilter, true,
                                           BasicIOTypes::SizeAdvice(), nullptr),
            nullptr);
  EXPECT_EQ(r.getCode(), 2);
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MediaFilter"));
  r.discard();
  // Registered without a memory writer: none can be made in memory.
  EXPECT_EQ(MediaObj::openObj(fileTypeFilter, r), nullptr);
  EXPECT_FALSE(r);
  r.discard();
}

}  // namespace
