// The media object core: counts, release rules, validity, serial numbers,
// the "MediaCore" error subsystem, the framework's statics and the order of
// the virtual interfaces.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "copier/formatlinks.h"
#include "copier/formatanchors.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "mxf/media/mxfbundlecalls.h"
#include "mxf/media/mxfuserdatacalls.h"
#include "testformat.h"
#include "vxtest.h"

namespace {

using tfmt::TestObj;

// The vtable slot of a virtual member function (Itanium ABI: the pointer
// holds 1 + the byte offset in the table); -1 for a non-virtual one.
template <class F>
long slotOf(F f) {
  // A pointer to member function takes two words under that ABI: the function's address or its
  // encoded slot, and the adjustment applied to this. The struct mirrors the layout so that the
  // first word can be read as a number.
  struct Rep {
    uintptr_t ptr;
    ptrdiff_t adj;
  } rep;
  // Stops the build on a platform whose member pointers have another size, where the copy below
  // would read the wrong bytes.
  static_assert(sizeof(f) == sizeof(rep));
  // Copying the bytes avoids reading the member pointer through an unrelated type, which the
  // language leaves undefined.
  memcpy(&rep, &f, sizeof rep);
  // The low bit tells the two kinds apart, so it is tested before anything is divided. With 8-byte
  // pointers, slot 2 lies at byte offset 16 and is held as 17: 17 is odd, and (17 - 1) / 8 gives
  // 2.
  return (rep.ptr & 1) ? static_cast<long>((rep.ptr - 1) / sizeof(void*)) : -1;
}

// One row of the interface tables below: the expected slot, the slot found by slotOf, and the
// source text that a failed comparison prints.
struct Slot {
  long want;
  long got;
  char const* name;
};
// Turns the function expression into text as well as a slot. An overloaded name needs a
// static_cast in the argument, or the template could not deduce which function is meant. The
// commas in those casts stand inside parameter lists, so the preprocessor does not split the
// argument at them.
#define SLOT(n, fn) Slot{n, slotOf(fn), #fn}

// The constructor's argument decides how many references exist from the start: one for the creator
// alone, or two when a cache reference is counted too.
TEST(MediaObjLifecycle, InitialCountFollowsCacheRefValue) {
  // Lives on the stack, so nothing here releases it; dropping its count to 0 without a cache
  // identity would delete storage that new did not provide.
  TestObj timeline(MediaObj::noCacheRef);
  EXPECT_EQ(timeline.getReferenceCount(), 1);
  // Must come from new, because the last release below deletes it. The count runs from 2 through 1
  // to 0, and the pointer is dead after that.
  TestObj* format = new TestObj(MediaObj::cacheRef);
  EXPECT_EQ(format->getReferenceCount(), 2);
  EXPECT_TRUE(format->isValid());
  EXPECT_EQ(format->release(), 1);
  EXPECT_EQ(format->release(), 0);   // no cache identity: deleted
}

// Records whether its destructor ran.
class CountedObj : public TestObj {
public:
  // The flag is borrowed through a pointer, so it must outlive the object. Each test object writes
  // it from its destructor, which is how the test can learn of a deletion without touching freed
  // memory.
  CountedObj(CacheRefValue ref, bool* gone) : TestObj(ref), gone_(gone) {}
  ~CountedObj() override { *gone_ = true; }

private:
  bool* gone_;
};

// Runs the same class through both endings: without a cache identity the release that reaches 0
// deletes the object, with one the object survives at 0 and has to be deleted explicitly.
TEST(MediaObjLifecycle, ReleaseRulesWithAndWithoutCacheIdentity) {
  bool gone = false;
  // Held as a base pointer, so the flag is set only if the deletion goes through the virtual
  // destructor.
  MediaObj* plain = new CountedObj(MediaObj::noCacheRef, &gone);
  EXPECT_EQ(plain->release(), 0);
  EXPECT_TRUE(gone);

  // The first object left the flag true; without this reset the later check that the cached object
  // is still alive would fail.
  gone = false;
  MediaObj* cached = new CountedObj(MediaObj::cacheRef, &gone);
  // From here on the object has a cache identity. That, and not the initial cache reference, is
  // what keeps the last release from deleting it: the object in the previous test also began with
  // cacheRef and was deleted.
  cached->setCacheId(OsPathId(0x1234));
  // The count began at 2, so one more reference makes 3. The releases that follow go down through
  // 2, 1 and 0, with a different expectation at each stage.
  EXPECT_EQ(cached->preserve(), 3);
  EXPECT_EQ(cached->release(), 2);
  EXPECT_EQ(cached->getImpl().getLastReleaseTime(), 0u);   // 2 left: no stamp
  EXPECT_EQ(cached->release(), 1);
  // Read after the release that left 1, the point at which the time of release is recorded. The
  // value is a time, so the test can ask no more than that it is no longer 0.
  unsigned long long stamped = cached->getImpl().getLastReleaseTime();
  EXPECT_NE(stamped, 0u);
  // Starts capturing just before the count reaches 0, so the texts looked for below come from the
  // steps at the bottom of the count.
  vxtest::LogCapture log;
  EXPECT_EQ(cached->release(), 0);
  EXPECT_FALSE(gone);   // the cache owns its destruction
  EXPECT_TRUE(log.has("::release-->0,")) << log.text();
  EXPECT_EQ(cached->preserve(), 1);   // from 0: logged whatever the bits
  EXPECT_TRUE(log.has("::preserve-->1,")) << log.text();
  // Takes back the reference just added, so that the object is deleted with a count of 0.
  EXPECT_EQ(cached->release(), 0);
  // With a cache identity no release destroys the object, so the test stands in for the cache and
  // deletes it.
  delete cached;
  EXPECT_TRUE(gone);
}

// Drives the count below 0 and then destroys the object on a second thread. Destruction has to
// mark the object invalid first, then block until the count is no longer negative, and this thread
// supplies the missing reference.
TEST(MediaObjLifecycle, InvalidOnceDestructionBeganAndWaitsWhileOverReleased) {
  TestObj* obj = new TestObj(MediaObj::noCacheRef);
  obj->setCacheId(OsPathId(0x99));   // release never deletes it
  vxtest::LogCapture log;
  // The count starts at 1, so the first release gives 0 and the second goes one too far, to -1.
  // Without the cache identity set above, the first would already have deleted the object.
  EXPECT_EQ(obj->release(), 0);
  EXPECT_EQ(obj->release(), -1);
  // The deletion needs its own thread: it blocks until the count is raised, and on this thread the
  // line that raises it would never be reached.
  std::thread destroyer([obj] { delete obj; });
  // The destructor clears the word first, then waits while the count is
  // negative.
  for (int i = 0; i < 5000 && obj->isValid(); ++i) usleep(1000);
  // Reading the object here works because its destructor is still blocked by the count of -1, so
  // the storage has not been freed. The polling loop before this gives up after 5000 steps of
  // about a millisecond, which turns a missing change into a failed check instead of an endless
  // wait.
  EXPECT_FALSE(obj->isValid());
  // Only once it reports that it waits: a count restored before the
  // destructor looked at it would let it go on without waiting.
  for (int i = 0; i < 5000 && !log.has(",process blocked"); ++i) usleep(1000);
  // Goes to the count directly, not through the object's own preserve, and moves it from -1 to 0.
  // After this line the other thread may free the object at any moment, so obj must not be used
  // again.
  obj->getRefCount().preserve();   // back to 0: destruction goes on
  // The join waits for the deletion to end before the test leaves; a std::thread destroyed while
  // still joinable would terminate the program.
  destroyer.join();
  EXPECT_TRUE(log.has(",process blocked")) << log.text();
}

// Serial numbers run on through the whole process, so the exact values 1 and 2 hold only where no
// object was made before. The test therefore starts itself again as a child and checks the exact
// numbers there.
TEST(MediaObjLifecycle, FirstObjectOfAProcessHasSerialOne) {
  if (vxtest::childRole()) {
    TestObj first;
    TestObj second;
    EXPECT_EQ(first.getSerialNum(), 1u);
    EXPECT_EQ(second.getSerialNum(), 2u);
    return;
  }
  // The string repeats this test's suite and name, so it has to be changed when either is renamed.
  // A result of 0 means that the child's checks passed.
  EXPECT_EQ(vxtest::runSelf("MediaObjLifecycle.FirstObjectOfAProcessHasSerialOne", "serial"), 0);
  // In the parent other tests may already have made objects, so only the order can be checked: the
  // later object has the greater number.
  TestObj a, b;
  EXPECT_GT(b.getSerialNum(), a.getSerialNum());
}

// The message appears once per process, so the count of it is meaningful only in a child where no
// earlier test has used it up.
TEST(MediaObjLifecycle, MorphLeftAtDestructionIsLoggedOncePerProcess) {
  if (!vxtest::childRole()) {
    EXPECT_EQ(vxtest::runSelf("MediaObjLifecycle.MorphLeftAtDestructionIsLoggedOncePerProcess", "morph"), 0);
    return;
  }
  // Declared before the loop, since the message is written when each object goes out of scope at
  // the end of its pass.
  vxtest::LogCapture log;
  // Both passes leave one morph open at destruction, but the text may appear once. The (1) in it
  // is the morph count left by the single beginMorph.
  for (int i = 0; i < 2; ++i) {
    TestObj obj;
    obj.beginMorph();
  }
  EXPECT_EQ(vxtest::countOf(log.text(), "MO::dtor: non-zero morph count for (nil) (1)\n"), 1u) << log.text();
}

// Compares two movies on the same file: the read-only one keeps the version it was given, the
// writable one answers with the version of its file list.
TEST(MediaObjLifecycle, VersionOfAWritableMovieComesFromItsFiles) {
  vxtest::TempDir dir;
  std::string path = dir.file("movie.dv", std::string(1000, 'x'));
  TestObj readOnly(MediaObj::noCacheRef);
  readOnly.setVersion(5, true);
  readOnly.allocMediaId(path.c_str());
  EXPECT_EQ(readOnly.getVersion(), 5u);

  // The last argument makes the movie writable. That is the difference that matters here, because
  // both movies are given version 5 and the same path.
  TestObj writer(MediaObj::noCacheRef, fileTypeDv, 1000, true);
  writer.setVersion(5, false);
  writer.allocMediaId(path.c_str());
  EXPECT_EQ(writer.getVersion(), writer.getMediaFileList().getVersion());
  // Rules out that the file list merely happens to report the stored 5, in which case the
  // comparison above would prove nothing.
  EXPECT_NE(writer.getVersion(), 5u);
  EXPECT_TRUE(writer.getMediaLayerVersion().isNotValid());
  SwVersion own = MediaObj::getThisSwVersion();
  // Packs the four parts into one number so that a single comparison covers them: 7, 3, 0 and 0
  // give 7000 + 300 + 0 + 0 = 7300.
  EXPECT_EQ(own.getMajor() * 1000 + own.getMinor() * 100 + own.getService() * 10 + own.getHotfix(), 7300u);
}

// Shutting down acts on state shared by the whole process, so it happens in a child where no other
// test depends on it. The order also shows that init works after a shutdown.
TEST(MediaObjLifecycle, InitAndShutdownRunTheRegistry) {
  if (!vxtest::childRole()) {
    EXPECT_EQ(vxtest::runSelf("MediaObjLifecycle.InitAndShutdownRunTheRegistry", "registry"), 0);
    return;
  }
  EXPECT_TRUE(MediaObj::shutdown());
  EXPECT_TRUE(MediaObj::init());
}

// ---- The error subsystem ----

TEST(MediaCoreOpSubsystem, CodesTextsAndNamedBranches) {
  // The table includes codes without a text of their own, 10, 14, 16 and 99, for which the name is
  // built from the number, as in "error#10".
  struct Case {
    int code;
    char const* text;
  } const cases[] = {
      {1, "internal error"},      {2, "unknown error"},      {3, "functionality not implemented"},
      {4, "file not readable"},   {5, "file not writable"},  {6, "file non-existant"},
      {7, "file exists"},         {8, "unsupported media type"}, {9, "invalid style"},
      {10, "error#10"},           {11, "out of range"},      {12, "write error"},
      {13, "read error"},         {14, "error#14"},          {15, "media parser error"},
      {16, "error#16"},           {17, "operation unsupported"}, {99, "error#99"},
  };
  // A second subsystem object with its own display name and id. It must still answer with the same
  // texts and count as part of "MediaCore".
  MediaCoreOpSubsystem named("MediaCoreTestBranch");
  for (Case const& c : cases) {
    // The text is asked for in three ways: from the class itself, through the global subsystem and
    // through the named branch. A branch that lost the link to the shared texts would fail in the
    // third.
    EXPECT_STREQ(MediaCoreOpSubsystem::getErrorName(c.code), c.text) << c.code;
    EXPECT_STREQ(OpSubsystemDecl::getCodeName(mediaCoreOpSubsystem, c.code), c.text) << c.code;
    EXPECT_STREQ(OpSubsystemDecl::getCodeName(named, c.code), c.text) << c.code;
  }
  EXPECT_EQ(MediaCoreOpSubsystem::getId(), mediaCoreOpSubsystem.getSubsystemId());
  EXPECT_STREQ(OpSubsystemDecl::getDisplayName(mediaCoreOpSubsystem), "MediaCore");
  EXPECT_STREQ(OpSubsystemDecl::getDisplayName(named), "MediaCoreTestBranch");
  EXPECT_TRUE(OpSubsystemDecl::belongsTo(named, "MediaCore"));
  EXPECT_NE(named.getSubsystemId(), mediaCoreOpSubsystem.getSubsystemId());
}

// ---- Statics ----

TEST(MediaObjStatics, DebugVariablesAndLinkAnchors) {
  // The bits field counts only for variables that are sets of bits; for numeric ones it is 0 and
  // is not compared.
  struct Var {
    char const* name;
    unsigned bits;
    bool numeric;
    unsigned value;
  } const vars[] = {
      {"mediaObjDbg", 26, false, 0},          {"mediaValidate", 6, false, 0},
      {"mediaCacheDuration", 0, true, 65536}, {"mediaZombieTime", 0, true, 1},
      {"validatePcmPowerLimit", 0, true, 16},
  };
  for (Var const& v : vars) {
    DebuggerOn* d = DebuggerOn::find(v.name);
    // An assertion that ends the test, because the lines after it dereference the pointer.
    ASSERT_NE(d, nullptr) << v.name;
    EXPECT_EQ(d->isNumeric(), v.numeric) << v.name;
    if (!v.numeric) {
      EXPECT_EQ(d->getBitCount(), v.bits) << v.name;
    }
    // These are the values at start, so a test in the same process that sets a bit must clear it
    // again.
    EXPECT_EQ(d->get(), v.value) << v.name;
  }
  // Samples names at both ends of the tables, where an inserted or dropped name shows up: with 26
  // bits the last is bit 25, and with 6 it is bit 5.
  EXPECT_STREQ(mediaObjDbg.getBitName(0), "list object (reactive)");
  EXPECT_STREQ(mediaObjDbg.getBitName(17), "synth frame n");
  EXPECT_STREQ(mediaObjDbg.getBitName(25), "essence stats");
  EXPECT_STREQ(mediaValidate.getBitName(3), "pcm");
  EXPECT_STREQ(mediaValidate.getBitName(5), "s436");
  // The variable is registered under a name that differs from its C++ name, so the lookup has to
  // lead to this very object.
  EXPECT_EQ(&validatePcmThresh, DebuggerOn::find("validatePcmPowerLimit"));

  // The order is part of what is tested, so a new format's anchor has to be added here at the
  // position it takes in the anchor table.
  void (*const order[])() = {
      forceLinkGxfMediaObj,   forceLinkMxfMediaObj,   forceLinkAesMediaObj,      forceLinkQtMediaObj,
      forceLinkDvMediaObj,    forceLinkAifMediaObj,   forceLinkWavMediaObj,      forceLinkMpegMediaObj,
      forceLinkMpeg4MediaObj, forceLinkAvcMediaObj,   forceLinkDnxhdMediaObj,    forceLinkVbiMediaObj,
      forceLink436mMediaObj,  forceLinkNullMediaObj,  forceLinkStreamedMediaObj, forceLinkAacMediaObj,
      forceLinkTsMediaObj,    forceLinkProresMediaObj, forceLinkJpeg2000MediaObj,
  };
  // The bound is written out and has to grow with the list above; an anchor beyond it would not be
  // compared.
  for (unsigned i = 0; i < 19; ++i) EXPECT_EQ(kFormatLinkAnchors[i], order[i]) << i;
  forceMediaUtilLink();
}

// This program names nothing on the MXF bundle floor, as a host does not:
// the host's anchor keeps that floor's answers to the MXF movie's calls, so
// that AS-02 bundles are written, removed and renamed here as in a host.
TEST(MediaObjLinks, TheHostAnchorKeepsTheMxfBundleAnswers) {
  forceMediaUtilLink();
  // Installing a table returns the one that was there before, so the test reads the current table
  // by swapping in null for a moment.
  mxfbundlecalls::Calls const* const installed = mxfbundlecalls::install(nullptr);
  // Puts the table back at once, before anything is checked, so that later code in this process
  // finds the calls in place.
  mxfbundlecalls::install(installed);
  EXPECT_NE(installed, nullptr);
}

// The same for the MXF user-data floor: the MXF movie's and its tracks'
// user data reach the header metadata here as in a host.
TEST(MediaObjLinks, TheHostAnchorKeepsTheMxfUserDataAnswers) {
  forceMediaUtilLink();
  // The same swap and restore as for the bundle calls, done on the separate table for user data.
  mxfuserdatacalls::Calls const* const installed = mxfuserdatacalls::install(nullptr);
  mxfuserdatacalls::install(installed);
  EXPECT_NE(installed, nullptr);
}

// ---- The native templates ----

TEST(MediaObjTemplates, BackReferencesAndLookupOwnership) {
  // Declared outside the block because the lookup has to be examined after the movie, its track
  // and its clip are gone.
  tfmt::TestLookup* kept = nullptr;
  {
    TestObj obj;
    tfmt::TestTrack& track = obj.addTrack(dataTypeVideo, encodingDv);
    tfmt::TestClip& clip = track.clip(0);
    // The native getters return references of the concrete test types, the interface getters
    // return pointers. Both have to lead to the same objects, from the clip up to its track and
    // movie.
    EXPECT_EQ(track.getObj(), &obj);
    EXPECT_EQ(&track.getNativeObj(), &obj);
    EXPECT_EQ(&clip.getNativeObj(), &obj);
    EXPECT_EQ(&clip.getNativeTrack(), &track);
    EXPECT_EQ(clip.getObj(), &obj);
    // The getter returns a less specific type, so the cast restores the test type, whose reference
    // count is read below.
    kept = static_cast<tfmt::TestLookup*>(clip.getNativeLookup());
    EXPECT_EQ(kept->getClip(), &clip);
    kept->preserve();   // a second holder
    // One reference belongs to the clip and one was just added here. Without the second, the
    // lookup would go away with the clip at the end of the block.
    EXPECT_EQ(kept->getRefCount(), 2);
  }
  // The clip released only its own reference.
  EXPECT_EQ(kept->getRefCount(), 1);
  // The lookup no longer has a living clip behind it, yet its summary must still be readable.
  EXPECT_EQ(kept->getSummary().sampleSize, 100u);
  // Gives up the last reference, so kept must not be used after this.
  EXPECT_EQ(kept->release(), 0);
}

// ---- The order of the virtual interfaces ----

TEST(MediaObjSlots, MovieInterfaceHas100EntriesInOrder) {
  // A virtual call uses the slot number fixed when the caller was compiled. Inserting, removing or
  // moving a virtual function shifts those behind it, and callers built earlier would then reach
  // the wrong function, so the numbers here are not to be adjusted lightly.
  typedef MediaObj M;
  Slot const slots[] = {
      SLOT(2, static_cast<int (M::*)()>(&M::preserve)),
      SLOT(3, static_cast<int (M::*)()>(&M::release)),
      SLOT(4, &M::getFileId),
      SLOT(5, static_cast<OsPathId (M::*)() const>(&M::getPathId)),
      SLOT(6, static_cast<OsPathId (M::*)(MediaIdRec*) const>(&M::getPathId)),
      SLOT(7, &M::getVersion), SLOT(8, &M::setVersion), SLOT(9, &M::getState), SLOT(10, &M::getMediaLayerVersion),
      SLOT(11, &M::isVexmarMovie), SLOT(12, &M::createTranslationTrack), SLOT(13, &M::acceptSideBandFiles),
      SLOT(14, &M::getSideBandFiles), SLOT(15, &M::canHaveSideBandFiles),
      SLOT(16, static_cast<MediaMovieDesc& (M::*)()>(&M::getDesc)),
      SLOT(17, static_cast<MediaMovieDesc const& (M::*)() const>(&M::getDesc)),
      SLOT(18, &M::getNumTracks),
      SLOT(19, static_cast<MediaTrackDesc const* (M::*)(unsigned) const>(&M::getTrack)),
      SLOT(20, static_cast<MediaTrackDesc* (M::*)(unsigned)>(&M::getTrack)),
      SLOT(21, static_cast<MediaTrackDesc* (M::*)(MediaClipParam const&, OpResult&)>(&M::createTrack)),
      SLOT(22, static_cast<MediaTrackDesc* (M::*)(MediaTrackDesc const&, OpResult&)>(&M::createTrack)),
      SLOT(23, static_cast<void (M::*)(MediaTrackDesc const*, bool)>(&M::flush)),
      SLOT(24, &M::purge), SLOT(25, &M::mediaInHeader), SLOT(26, &M::tracksMustBeAligned),
      SLOT(27, &M::supportsEmptyEdits), SLOT(28, &M::isStream), SLOT(29, &M::canHaveRefMedia),
      SLOT(30, &M::open), SLOT(31, &M::close), SLOT(32, &M::reread), SLOT(33, &M::vaRead), SLOT(34, &M::vsRead),
      SLOT(35, &M::vaWrite), SLOT(36, &M::vsWrite), SLOT(37, &M::copyClips), SLOT(38, &M::createClip),
      SLOT(39, &M::rename), SLOT(40, &M::renameMediaId), SLOT(41, &M::reviewMediaName), SLOT(42, &M::canReceive),
      SLOT(43, &M::getAllowedFileTypes), SLOT(44, &M::getPlayoutIopExtra), SLOT(45, &M::adviseCapacity),
      SLOT(46, &M::commonId), SLOT(47, &M::remove), SLOT(48, &M::setRecording), SLOT(49, &M::isRecording),
      SLOT(50, &M::inheritVideoRate), SLOT(51, &M::setDefaultVideoRate),
      SLOT(52, static_cast<OpResult (M::*)(MediaTimecode const&)>(&M::setTimecode)),
      SLOT(53, &M::getTimecode),
      SLOT(54, static_cast<OpResult (M::*)(MediaAgent, unsigned long long, MediaTimecode const&)>(&M::setTimecode)),
      SLOT(55, &M::getPath), SLOT(56, &M::getMediaSize), SLOT(57, &M::getMediaId), SLOT(58, &M::getMediaIndex),
      SLOT(59, &M::getMediaCount),
      SLOT(60, static_cast<AutoRefPtr<BasicFileIO> (M::*)(OpResult&, MediaIdRec*, MediaAgent) const>(&M::getFp)),
      SLOT(61, static_cast<AutoRefPtr<BasicFileIO> (M::*)(OpResult&, MediaIdRec*, bool, MediaAgent) const>(&M::getFp)),
      SLOT(62, &M::getMaxLength), SLOT(63, &M::getFrameLength), SLOT(64, &M::getReadSafeFrameLength),
      SLOT(65, &M::getFinalFrameLength), SLOT(66, &M::getProperties),
      SLOT(67, static_cast<bool (M::*)() const>(&M::canPrecharge)),
      SLOT(68, static_cast<bool (M::*)(unsigned&) const>(&M::canPrecharge)),
      SLOT(69, static_cast<UserDataSet const* (M::*)() const>(&M::getUserDataMovie)),
      SLOT(70, static_cast<UserDataSet* (M::*)(bool)>(&M::getUserDataMovie)),
      SLOT(71, static_cast<UserDataSet const* (M::*)(unsigned) const>(&M::getUserDataTrack)),
      SLOT(72, static_cast<UserDataSet* (M::*)(unsigned, bool)>(&M::getUserDataTrack)),
      SLOT(73, &M::requestStyle), SLOT(74, &M::getStyle), SLOT(75, &M::getStyles), SLOT(76, &M::getUmid),
      SLOT(77, &M::generateUmid), SLOT(78, &M::setProxyUmid), SLOT(79, &M::getSourceUmid),
      SLOT(80, &M::beginMorph), SLOT(81, &M::endMorph), SLOT(82, &M::getParseRoot),
      SLOT(83, &M::getClipProperties), SLOT(84, &M::requestClipProperties), SLOT(85, &M::getRedZone),
      SLOT(86, &M::toString), SLOT(87, &M::getExternalRefMediaObj), SLOT(88, &M::setReadOnly),
      SLOT(89, &M::computeSyncAdjustments), SLOT(90, &M::notifyLength), SLOT(91, &M::acceptReplacement),
      SLOT(92, &M::isClipSupported), SLOT(93, &M::addClipProperty), SLOT(94, &M::resetClipProperties),
      SLOT(95, &M::setClipProperties), SLOT(96, &M::addWriter), SLOT(97, &M::dropWriter),
      SLOT(98, &M::setUnfinishedDiscarded), SLOT(99, &M::sizesSamplesOnWrite),
  };
  // The rows cover slots 2 to 99, which makes 98; with the two destructor entries that gives the
  // 100 in the test's name.
  EXPECT_EQ(sizeof slots / sizeof slots[0], 98u);   // slots 0 and 1 are the destructor
  for (Slot const& s : slots) EXPECT_EQ(s.got, s.want) << s.name;
}

TEST(MediaObjSlots, TrackClipAndLookupInterfacesInOrder) {
  typedef MediaTrackDesc T;
  typedef MediaClipDesc C;
  typedef MediaOffsetLookup L;
  typedef FixedPoint<16u> F;
  // Three interfaces share one table, and the expected numbers start again at 2 for each, after
  // its two destructor entries. Overloads with and without const are not always neighbours: the
  // clip's getTrack is at 13 and 15, with getLookup between them at 14.
  Slot const slots[] = {
      // Tracks: 44 slots.
      SLOT(2, &T::close),
      SLOT(3, static_cast<MediaClipDesc* (T::*)(MediaClipParam const&, OpResult&)>(&T::createClip)),
      SLOT(4, static_cast<MediaClipDesc* (T::*)(MediaClipDesc const&, MediaContainment, OpResult&)>(&T::createClip)),
      SLOT(5, static_cast<MediaObj* (T::*)()>(&T::getObj)),
      SLOT(6, static_cast<MediaObj const* (T::*)() const>(&T::getObj)),
      SLOT(7, static_cast<OpResult (T::*)(MediaTrackDesc const&)>(&T::setParam)),
      SLOT(8, static_cast<OpResult (T::*)(MediaClipParam const&)>(&T::setParam)),
      SLOT(9, &T::getNumClips), SLOT(10, static_cast<MediaClipDesc* (T::*)(unsigned)>(&T::getClip)),
      SLOT(11, static_cast<MediaClipDesc const* (T::*)(unsigned) const>(&T::getClip)), SLOT(12, &T::indexOf),
      SLOT(13, &T::copyClip), SLOT(14, &T::getContainment),
      SLOT(15, static_cast<UserDataSet const* (T::*)() const>(&T::getUserData)),
      SLOT(16, static_cast<UserDataSet* (T::*)(bool)>(&T::getUserData)), SLOT(17, &T::getProperties),
      SLOT(18, &T::getPropertiesForUpd), SLOT(19, &T::setProperty), SLOT(20, &T::setPrecharge),
      SLOT(21, &T::setTargetRollout), SLOT(22, &T::beginRollout), SLOT(23, &T::addSamples),
      SLOT(24, &T::addEmptyEdit), SLOT(25, &T::getEncoding), SLOT(26, &T::getMediaRate),
      SLOT(27, &T::inheritVideoRate), SLOT(28, &T::setDefaultVideoRate), SLOT(29, &T::commonId),
      SLOT(30, static_cast<MediaClipDesc const* (T::*)(F, F&) const>(&T::clipAt)),
      SLOT(31, static_cast<MediaClipDesc* (T::*)(F, F&)>(&T::clipAt)), SLOT(32, &T::isSlave),
      SLOT(33, &T::getSlaveTrack), SLOT(34, &T::getMaxLength), SLOT(35, &T::adviseCapacity),
      SLOT(36, &T::getFrameLength), SLOT(37, &T::getDuration),
      SLOT(38, static_cast<MediaAspectRatio (T::*)() const>(&T::getAspectRatio)),
      SLOT(39, static_cast<MediaAspectRatio (T::*)(T::GuessUnknownAspect) const>(&T::getAspectRatio)),
      SLOT(40, static_cast<bool (T::*)(MediaAspectRatio)>(&T::setAspectRatio)),
      SLOT(41, static_cast<bool (T::*)(MediaAspectRatio, AspectRatio::ViaAFD)>(&T::setAspectRatio)),
      SLOT(42, &T::addSlaveSamples), SLOT(43, &T::updateDecodedLength),
      // Clips: 47 slots, then the two of the index counts appended.
      SLOT(2, &C::getParamId), SLOT(3, &C::getLength), SLOT(4, &C::getExtraParam), SLOT(5, &C::setLength),
      SLOT(6, &C::close), SLOT(7, &C::setParam), SLOT(8, &C::setNumEdits), SLOT(9, &C::getNumEdits),
      SLOT(10, static_cast<MediaEditDesc* (C::*)(unsigned)>(&C::getEdit)),
      SLOT(11, static_cast<MediaEditDesc const* (C::*)(unsigned) const>(&C::getEdit)), SLOT(12, &C::indexOf),
      SLOT(13, static_cast<MediaTrackDesc* (C::*)()>(&C::getTrack)),
      SLOT(14, static_cast<MediaOffsetLookup* (C::*)()>(&C::getLookup)),
      SLOT(15, static_cast<MediaTrackDesc const* (C::*)() const>(&C::getTrack)),
      SLOT(16, static_cast<MediaOffsetLookup const* (C::*)() const>(&C::getLookup)),
      SLOT(17, static_cast<MediaClipDesc* (C::*)()>(&C::getRealClip)),
      SLOT(18, static_cast<MediaClipDesc const* (C::*)() const>(&C::getRealClip)), SLOT(19, &C::setRealClip),
      SLOT(20, &C::fill), SLOT(21, &C::fillBlack), SLOT(22, &C::fillFwdRepeat), SLOT(23, &C::fillBakRepeat),
      SLOT(24, static_cast<AutoPtr<char> (C::*)(vendrix_OBUF*) const>(&C::validate)),
      SLOT(25, static_cast<AutoPtr<char> (C::*)(MediaIoBuf const&) const>(&C::validate)),
      SLOT(26, &C::getMediaOffset), SLOT(27, &C::getFrameInfo), SLOT(28, &C::adviseLookAhead),
      SLOT(29, &C::canReceive), SLOT(30, &C::adviseCapacity), SLOT(31, &C::getSequenceCoding),
      SLOT(32, &C::isSlave), SLOT(33, static_cast<MediaClipDesc const* (C::*)() const>(&C::getSlaveClip)),
      SLOT(34, static_cast<MediaClipDesc* (C::*)()>(&C::getSlaveClip)), SLOT(35, &C::inheritVideoRate),
      SLOT(36, &C::addSamples), SLOT(37, &C::addEmptyEdit), SLOT(38, &C::updateDecodedLength),
      SLOT(39, &C::appendLookupChain), SLOT(40, &C::setDefaultVideoRate), SLOT(41, &C::getSampleAndCount),
      SLOT(42, &C::trim), SLOT(43, &C::getInOut), SLOT(44, &C::beginRollout), SLOT(45, &C::setRollout),
      SLOT(46, &C::setTargetRollout), SLOT(47, &C::getIndexCounts), SLOT(48, &C::adviseIndexCounts),
      // Lookups: 24 entries, and the fixed lookup's 25th.
      SLOT(2, &L::close), SLOT(3, &L::needToBeChained), SLOT(4, &L::detach), SLOT(5, &L::preserve),
      SLOT(6, &L::release), SLOT(7, static_cast<MediaClipDesc* (L::*)()>(&L::getClip)),
      SLOT(8, static_cast<MediaClipDesc const* (L::*)() const>(&L::getClip)), SLOT(9, &L::setParams),
      SLOT(10, &L::getBaseOffset), SLOT(11, &L::getFixedSize), SLOT(12, &L::getSampleAndCount),
      SLOT(13, &L::getMaxSampleAndCount), SLOT(14, &L::getMediaOffset), SLOT(15, &L::getFrameInfo),
      SLOT(16, &L::adviseLookAhead), SLOT(17, &L::addSamples), SLOT(18, &L::addEmptyEdit),
      SLOT(19, &L::appendChainedLookup), SLOT(20, &L::update), SLOT(21, &L::updateNumSamples),
      SLOT(22, &L::getSummary), SLOT(23, &L::getAncillarySummary), SLOT(24, &FixedMediaLookup::getNumSamples),
  };
  // A failure prints the function with its cast, which tells overloads of one name apart.
  for (Slot const& s : slots) EXPECT_EQ(s.got, s.want) << s.name;
}

}  // namespace
