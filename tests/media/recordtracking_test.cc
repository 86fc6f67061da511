// Record tracking: which recently added ranges of a recorded track are
// written (the tracker's scenarios and its self-test), the record log's
// ring, its gap and overlap reports with the track's write history, the
// movie's tracker made once, and the record-train interface.
#include <gtest/gtest.h>

#include <thread>

#include "media/essencetracker.h"
#include "media/mediaobjimpl.h"
#include "media/mediarecordtracker.h"
#include "sampleio_testutil.h"
#include "vxtest.h"

namespace {

// Drives EssenceTracker and MediaRecordTracker with small hand-made adds and writes, then compares
// their answers, text dumps and captured log lines with exact expectations. The helpers build the
// inputs: the essence tracker is told of adds and of written ranges, while the record tracker logs
// samples with a track, an offset and a size, and compares each with its predecessor. The later
// tests reach the record tracker through movies, first on one thread and then on several. The bits
// of mediaObjDbg are shared by the whole process, so each test that sets one clears it again.
MediaRecordReq add(unsigned long long in, unsigned n = 1) { return MediaRecordReq(in, n, SampleInfo()); }

MediaSampleDesc range(unsigned long long in, unsigned n = 1) {
  // The helpers take the start first and the count second, but set() takes the count before the
  // start.
  MediaSampleDesc d;
  d.set(n, in, 0, 1u, 0, false);
  return d;
}

bool available(EssenceTracker const& t, unsigned long long in, unsigned n = 1) {
  return t.isAvailable(EssenceTracker::Sample(in, n));
}

std::string text(EssenceTracker const& t) {
  // The text is copied into the returned string before the AutoPtr lets go of its buffer.
  AutoPtr<char> s = t.toString();
  return s.get();
}

TEST(EssenceTracker, NewTrackers) {
  EssenceTracker recording(3, true);
  // The dump is compared before the first query, because each failed query below adds to the drop
  // count.
  EXPECT_EQ(text(recording), "trk 3: drop=0,hiw=0,list[0]={}, free[8]");
  EXPECT_FALSE(available(recording, 0));
  EXPECT_FALSE(available(recording, 100));
  EXPECT_EQ(recording.getDropCount(), 2u);

  // With false as the second argument the tracker keeps no list: the add and the write leave its
  // text unchanged, and sample 1000, which was never added, counts as available.
  EssenceTracker playing(1, false);
  playing.notifyAdd(add(0));
  playing.notifyWrite(range(0));
  EXPECT_TRUE(available(playing, 0));
  EXPECT_TRUE(available(playing, 1000));
  EXPECT_EQ(text(playing), "trk 1: drop=0,hiw=0,list[0]={}, free[8]");
}

TEST(EssenceTracker, Scenarios) {
  struct Step {
    char op;   // 'a' add, 'o' add with a file offset, 'w' write
    unsigned long long in;
    unsigned n;
  };
  // A sample before the first tracked range counts as available, and one after the last does not.
  // With 5 and 10 tracked, 4 is available; with 9 as the newest, 10 is not.
  struct Probe {
    unsigned long long in;
    bool available;
  };
  struct Case {
    char const* what;
    std::vector<Step> steps;
    std::vector<Probe> probes;
    // The expected part of the dump. Each entry is a count, the start sample and a written mark,
    // so 3s@5!w is three samples from 5 not yet written.
    char const* list;
  } const cases[] = {
      {"0 to 9, each written after it is added",
       {{'a', 0, 1}, {'w', 0, 1}, {'a', 1, 1}, {'w', 1, 1}, {'a', 2, 1}, {'w', 2, 1}, {'a', 3, 1}, {'w', 3, 1},
        {'a', 4, 1}, {'w', 4, 1}, {'a', 5, 1}, {'w', 5, 1}, {'a', 6, 1}, {'w', 6, 1}, {'a', 7, 1}, {'w', 7, 1},
        {'a', 8, 1}, {'w', 8, 1}, {'a', 9, 1}, {'w', 9, 1}},
       {{0, true}, {5, true}, {9, true}, {10, false}},
       "list[1]={1s@9w}"},
      {"0, 1 and 2 added, only 1 written",
       {{'a', 0, 1}, {'a', 1, 1}, {'a', 2, 1}, {'w', 1, 1}},
       {{0, false}, {1, true}, {2, false}},
       "list[3]={1s@0!w,1s@1w,1s@2!w}"},
      {"a range that starts where a tracked one does replaces it",
       {{'a', 5, 2}, {'w', 5, 1}, {'a', 5, 3}},
       {{5, false}},
       "list[1]={3s@5!w}"},
      {"a range before every tracked one goes to the head",
       {{'a', 10, 1}, {'a', 5, 1}},
       {{4, true}, {5, false}},
       "list[2]={1s@5!w,1s@10!w}"},
      {"the ninth range drops the head, unwritten or not",
       {{'a', 0, 1}, {'a', 1, 1}, {'a', 2, 1}, {'a', 3, 1}, {'a', 4, 1}, {'a', 5, 1}, {'a', 6, 1}, {'a', 7, 1},
        {'a', 8, 1}},
       {{0, true}, {1, false}},
       "list[8]={1s@1!w,1s@2!w,1s@3!w,1s@4!w,1s@5!w,1s@6!w,1s@7!w,1s@8!w}"},
      {"an add that carries its file offset is written",
       {{'a', 0, 1}, {'o', 1, 1}},
       {{0, false}, {1, true}},
       "list[2]={1s@0!w,1s@1w}"},
      {"a write of part of a range marks all of it",
       {{'a', 0, 4}, {'w', 2, 1}},
       {{0, true}, {3, true}, {0, true}},
       "list[1]={4s@0w}"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a new tracker, so no range or count carries over from the case before.
    EssenceTracker t(0, true);
    for (Step const& s : c.steps) {
      if (s.op == 'a') t.notifyAdd(add(s.in, s.n));
      // The fourth argument is the file offset; its presence alone makes the range written, with
      // no notifyWrite call.
      if (s.op == 'o') t.notifyAdd(MediaRecordReq(s.in, s.n, SampleInfo(), 4096));
      if (s.op == 'w') t.notifyWrite(range(s.in, s.n));
    }
    for (Probe const& p : c.probes) EXPECT_EQ(available(t, p.in), p.available) << "sample " << p.in;
    // Only the list part is compared, since the failed probes above have already changed the drop
    // count in the full text.
    EXPECT_TRUE(vxtest::contains(text(t), c.list)) << text(t);
    // A ninth range pushes out the head rather than lengthening the list, so the high water stops
    // at 8.
    EXPECT_LE(t.getHighWater(), 8u);
    // Ranges move between the list and the free items: one in the list leaves seven free, and the
    // sum stays at 8 or more.
    EXPECT_GE(t.getListLength() + t.getFreeLength(), 8u) << "built-in items are never lost";
  }
}

TEST(EssenceTracker, SelfTestAndItsDiagnostics) {
  {
    // With the debug bit clear, the self-test logs nothing when its answers are as expected.
    vxtest::LogCapture log;
    testEssenceTrack();
    EXPECT_EQ(log.text(), "");
  }
  {
    // Missing media ignored: the recording phase's expected failures turn
    // into wrong answers, one per probed sample at or after the newest.
    mediaObjDbg.setBit(mediaObjBits::ignoreMissingMedia);
    vxtest::LogCapture log;
    testEssenceTrack();
    // Cleared before the checks, so that the bit is off for the rest of the test, where an
    // unwritten sample must be refused again.
    mediaObjDbg.clearBit(mediaObjBits::ignoreMissingMedia);
    std::string out = log.text();
    // One line per wrong answer, 256 times 32, which is 8192 in all.
    EXPECT_EQ(vxtest::countOf(out, "=true: wrong\n"), 256u * 32u);
    EXPECT_TRUE(vxtest::contains(out, "pwr(j)=0=true: wrong\n"));
    // The bit can only turn a refusal into a yes, so no answer may be wrong in the other
    // direction.
    EXPECT_FALSE(vxtest::contains(out, "=false: wrong")) << out.substr(0, 400);
  }
  EssenceTracker t(4, true);
  t.notifyAdd(add(7));
  mediaObjDbg.setBit(mediaObjBits::essenceStats);
  vxtest::LogCapture log;
  EXPECT_FALSE(available(t, 7));
  mediaObjDbg.clearBit(mediaObjBits::essenceStats);
  // The failure is logged before it is counted: the line still shows drop=0, while the count read
  // afterwards is 1.
  EXPECT_TRUE(log.has("get(1s@7) fail: trk 4: drop=0,hiw=1,list[1]={1s@7!w}, free[7]\n")) << log.text();
  EXPECT_EQ(t.getDropCount(), 1u);
}

// ---- The record log ----

MediaSampleInMovie written(unsigned track, unsigned long long sample, unsigned long long offset, unsigned bytes) {
  // The third and fourth arguments are the track and the clip, which entries print as t and c; the
  // clip is 0 throughout, hence c0 in the expected texts.
  MediaSampleInMovie s(MediaAgent(), nullptr, track, 0, OsPathId());
  s.set(1, sample, offset, bytes, 0, false);
  return s;
}

TEST(MediaRecordTracker, RingOfEntries) {
  MediaRecordTracker tracker;
  MediaRecordTracker::Logger& ring = tracker.getLogger();
  // addEntry returns the slot it filled, so the first 4096 calls give 0 to 4095 and the next one
  // starts again at 0.
  for (unsigned i = 0; i < 4096; ++i) EXPECT_EQ(ring.addEntry(written(1, i, 0, 10)), i);
  EXPECT_EQ(ring.getEntry(0)->getSampleNum(), 0u);
  EXPECT_EQ(ring.addEntry(written(2, 4096, 0, 10)), 0u);   // entry 4097
  EXPECT_EQ(ring.getEntry(0)->getSampleNum(), 4096u);
  EXPECT_EQ(ring.getEntry(0)->getTrackIndex(), 2u);
  // An index past the ring gives slot 0 and does not wrap: 5000 modulo 4096 would be slot 904,
  // which holds another entry.
  EXPECT_EQ(ring.getEntry(5000), ring.getEntry(0));
  EXPECT_EQ(ring.getEntry(1, 1, RecordLogEntry::opWrite), ring.getEntry(1));
  // With a track and an operation given, the lookup returns an entry only if both match. Callers
  // can thus tell that a remembered slot has since been reused.
  EXPECT_EQ(ring.getEntry(1, 2, RecordLogEntry::opWrite), nullptr);
  EXPECT_EQ(ring.getEntry(1, 1, RecordLogEntry::opAddSamples), nullptr);
  // Here an index past the ring gives null, unlike the plain lookup above.
  EXPECT_EQ(ring.getEntry(4096, 1, RecordLogEntry::opWrite), nullptr);
  // The count is of all entries ever added, not of those still held, so it passes the ring's size.
  EXPECT_EQ(ring.getCount(), 4097u);
  AutoPtr<char> t = ring.getEntry(1)->toString();
  EXPECT_STREQ(t.get(), "wr,t1,c0,I,1s@1,10b@0,");
  EXPECT_STREQ(RecordLogEntry::getName(RecordLogEntry::opWtc), "wtc");
  EXPECT_STREQ(RecordLogEntry::getName(static_cast<RecordLogEntry::OpType>(9)), "?");
  EXPECT_STREQ(RecordLogEntry::getName(codingB), "B");
}

TEST(MediaRecordTracker, GapsAndOverlapsWithTheTracksHistory) {
  struct Case {
    char const* what;
    std::vector<MediaSampleInMovie> writes;
    // A gap prints the expected sample, then the one that came: after sample 1 the next is 2, so a
    // second 1 gives 2-1. An overlap prints the previous write's end, then the new offset: 100 +
    // 50 = 150 against 120. Either report is followed by the track's writes, the new one included.
    std::string logged;   // "" for nothing
  } const cases[] = {
      {"in order", {written(1, 0, 100, 50), written(1, 1, 150, 50), written(1, 2, 200, 50)}, ""},
      {"a repeated sample",
       {written(1, 0, 100, 50), written(1, 1, 150, 50), written(1, 1, 200, 50)},
       "write,sgap 2-1\n  wr,t1,c0,I,1s@0,50b@100,\n  wr,t1,c0,I,1s@1,50b@150,\n  wr,t1,c0,I,1s@1,50b@200,\n"},
      {"bytes over the previous write's",
       {written(1, 0, 100, 50), written(1, 1, 120, 50)},
       "write,boverlap? 150 - 120\n  wr,t1,c0,I,1s@0,50b@100,\n  wr,t1,c0,I,1s@1,50b@120,\n"},
      {"a previous write at offset 0 is not compared", {written(1, 0, 0, 50), written(1, 1, 10, 50)}, ""},
      {"other tracks do not count", {written(1, 0, 100, 50), written(2, 7, 100, 50), written(1, 1, 150, 50)}, ""},
      {"tracks from 64 on are not compared", {written(64, 0, 100, 50), written(64, 0, 100, 50)}, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    // A new tracker per case, or the last write of one case would be compared with the first of
    // the next.
    MediaRecordTracker tracker;
    vxtest::LogCapture log;
    for (MediaSampleInMovie const& s : c.writes) tracker.log(s);
    std::string out = log.text();
    if (c.logged.empty()) {
      // Reports begin with the word write, while a plain entry begins with wr, so this finds
      // reports alone.
      EXPECT_FALSE(vxtest::contains(out, "write")) << out;
      continue;
    }
    // The log file prefixes each line; compare the texts after the prefixes.
    std::string bare;
    for (size_t at = 0; at < out.size();) {
      size_t end = out.find('\n', at);
      // For a last line without a newline, end is npos and substr takes the rest of the text; the
      // loop then stops at out.size().
      std::string line = out.substr(at, end - at);
      size_t mark = line.find(" D ");
      bare += (mark == std::string::npos ? line : line.substr(mark + 3)) + "\n";
      at = end == std::string::npos ? out.size() : end + 1;
    }
    EXPECT_EQ(bare, c.logged);
  }
}

TEST(MediaRecordTracker, AddsAndOverwrittenPredecessors) {
  tfmt::TestObj obj;
  tfmt::TestClip& clip = obj.addTrack(dataTypeVideo, encodingRec601, 25, 1, 5, 100).clip(0);
  MediaRecordTracker tracker;
  {
    vxtest::LogCapture log;
    tracker.log(written(0, 0, 100, 10));
    // Adds are compared with earlier adds, not with writes: against the write of sample 0 this add
    // would be a gap, 1-0.
    tracker.log(clip, add(0));
    tracker.log(clip, add(1));
    EXPECT_FALSE(log.has("write")) << log.text();
    // After the add of 1 the next expected is 2, so 5 is reported as 2-5.
    tracker.log(clip, add(5));
    // The gap of the adds, then the track's writes (not its adds).
    EXPECT_TRUE(log.has("write,sgap 2-5\n")) << log.text();
    EXPECT_TRUE(log.has("  wr,t0,c0,I,1s@0,10b@100,\n")) << log.text();
    EXPECT_FALSE(log.has("  as,")) << log.text();
  }
  // The previous write's slot now holds another track's entry: no compare.
  for (unsigned i = 0; i < 4096; ++i) tracker.getLogger().addEntry(written(9, i, 0, 1));
  vxtest::LogCapture log;
  // Against the write of sample 0 at 100 this would be both a gap (1-50) and an overlap (110 over
  // 100). Silence shows that the remembered slot's track is checked before comparing.
  tracker.log(written(0, 50, 100, 10));
  EXPECT_FALSE(log.has("write")) << log.text();
}

TEST(MediaRecordTracker, MoviesLogUnderTheRecordBitsWithOneTrackerEach) {
  sampleio::ensurePools();
  AutoRefPtr<sampleio::ScriptedFile> file(new sampleio::ScriptedFile(std::string(64, '.')));
  sampleio::Movie movie{AutoRefPtr<BasicFileIO>(file.get())};
  EXPECT_TRUE(movie.obj.vaWrite(movie.sample(0, 4), sampleio::obufOf("abcd")));
  // Without a record bit a write goes through but makes no tracker, so the count checked below
  // leaves this write out.
  EXPECT_EQ(movie.obj.getImpl().getRecordTracker(), nullptr);
  mediaObjDbg.setBit(mediaObjBits::record2);
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(movie.obj.vaWrite(movie.sample(0, 4), sampleio::obufOf("abcd")));
    MediaIoBuf bytes(reinterpret_cast<unsigned char*>(const_cast<char*>("wxyz")), 4);
    EXPECT_TRUE(movie.obj.vsWrite(movie.sample(0, 4), bytes));
    // Both kinds of write log the same entry. The history lines under the gap report are indented
    // after the prefix, so this text does not match them.
    EXPECT_EQ(vxtest::countOf(log.text(), " D wr,t0,c0,I,1s@0,4b@0,\n"), 2u) << log.text();
    EXPECT_TRUE(log.has("write,sgap 1-0\n")) << log.text();
  }
  mediaObjDbg.clearBit(mediaObjBits::record2);
  // The tracker outlives the bit that caused it to be made.
  ASSERT_NE(movie.obj.getImpl().getRecordTracker(), nullptr);
  EXPECT_EQ(movie.obj.getImpl().getRecordTracker()->getLogger().getCount(), 2u);

  // Several first callers at once make one tracker between them.
  for (int round = 0; round < 20; ++round) {
    // A new movie each round, so that the making of its tracker is contested afresh.
    tfmt::TestObj obj;
    std::vector<std::thread> threads;
    // Called directly, log() makes the tracker even with the record bits clear. Each thread has
    // its own track, so no entry is compared with another's.
    for (unsigned i = 0; i < 4; ++i) threads.emplace_back([&obj, i] { obj.log(written(i, 0, 0, 1)); });
    for (std::thread& t : threads) t.join();
    ASSERT_NE(obj.getImpl().getRecordTracker(), nullptr);
    // A second tracker would have taken some of the four entries, leaving fewer here.
    EXPECT_EQ(obj.getImpl().getRecordTracker()->getLogger().getCount(), 4u);
  }
}

// A movie with a record train: its class holds MediaObj's own IBase and the
// interface's virtual one, and answers both with the movie's count.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winaccessible-base"
class TrainObj : public tfmt::TestObj, public IRecordTrain {
public:
  // Both overrides forward to the movie, so a hold taken through IRecordTrain moves the same count
  // that getReferenceCount() reads.
  int preserve() override { return TestObj::preserve(); }
  int release() override { return TestObj::release(); }
};
#pragma GCC diagnostic pop

TEST(MediaRecordTracker, RecordTrainInterface) {
  tfmt::TestObj plain;
  // A movie without the interface answers null and takes no reference.
  EXPECT_EQ(plain.getRecordTrainInterface().get(), nullptr);
  EXPECT_EQ(plain.getReferenceCount(), 1);
  TrainObj train;
  {
    // The interface comes with a reference already taken, which the AutoReleasePtr gives back at
    // the end of the block: the count goes from 1 to 2 and back to 1.
    AutoReleasePtr<IRecordTrain> held = train.getRecordTrainInterface();
    EXPECT_EQ(held.get(), static_cast<IRecordTrain*>(&train));
    EXPECT_EQ(train.getReferenceCount(), 2);
  }
  EXPECT_EQ(train.getReferenceCount(), 1);
}

}  // namespace
