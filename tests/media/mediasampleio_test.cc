// Sample reads and writes through the media object's base bodies: one-chunk
// reads completing on the file layer's thread, reads that cannot start
// (hostile placements included), frame N on the caller's thread,
// synchronous reads of two chunks, descriptor and memory writes with their
// refusals, the static entry points by file identity, look-ahead, the
// cache-miss notice and the read-safe length.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "media/derivedmedia.h"
#include "media_doubles.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/mediaoffsetlookup.h"
#include "mediatrackdesc.h"
#include "probeformat.h"
#include "sampleio_testutil.h"
#include "vxtest.h"

namespace {

using sampleio::CachedMovie;
using sampleio::Movie;
using sampleio::ReadSink;
using sampleio::ScriptedFile;

// 40 samples of 100 bytes, each byte telling its sample and position.
std::string payload(unsigned samples = 40, unsigned size = 100) {
  std::string p;
  for (unsigned i = 0; i < samples * size; ++i) p.push_back(static_cast<char>('A' + (i / size) % 26 + (i % 7)));
  return p;
}

struct MediaSampleIO : ::testing::Test {
  void SetUp() override { sampleio::ensurePools(); }
  vxtest::TempDir dir;
  sampleio::SampleFormat format;
};

TEST_F(MediaSampleIO, OneChunkReadDeliversTheFileOnTheCompletionThread) {
  std::string data = payload(40000);
  CachedMovie m(dir / "one.wav", 100, data);
  ASSERT_NE(m.obj, nullptr);
  // Reads a megabyte apart, far from what the open read, each need their own
  // back-end read. The file was just written, so the system holds its bytes:
  // such a read is done on the caller's thread and delivered before vaRead
  // returns. Otherwise the delivery comes on a completion thread of the
  // local-file back end: the worker that did the read ("SimpleIOThread"), or
  // the watch thread ("SimpleWatchThread") when it took the completion
  // first; a completion that found the file still locked by the caller may
  // also be delivered by the caller's own pass at the end of the read.
  for (unsigned sample : {10007u, 20007u, 30007u, 39007u}) {
    MediaSampleInMovie s = m.place(sample);
    ASSERT_EQ(s.numChunks, 1u);
    EXPECT_EQ(s.chunks[0].offset, sampleio::kSampleBase + sample * 100ull);
    ReadSink sink;
    int tag = 0;
    ASSERT_TRUE(m.obj->vaRead(sink.request(s, &tag)));
    bool const deliveredInRead = sink.notices().size() == 1;
    ASSERT_TRUE(sink.waitFor(1));
    ReadSink::Notice got = sink.notices()[0];
    EXPECT_EQ(got.bytes, data.substr(sample * 100ull, 100));
    EXPECT_EQ(got.error, 0);
    EXPECT_EQ(got.tag, &tag);
    bool const onCompletionThread =
        got.threadName.rfind("SimpleWatch", 0) == 0 || got.threadName.rfind("SimpleIOThread", 0) == 0;
    bool const onCaller = got.thread == std::this_thread::get_id();
    EXPECT_TRUE(onCompletionThread || onCaller) << got.threadName;
    // A delivery inside vaRead is the caller's own.
    if (deliveredInRead) {
      EXPECT_TRUE(onCaller) << got.threadName;
    }
  }
}

TEST_F(MediaSampleIO, ReadsThatCannotStartCallNobody) {
  CachedMovie m(dir / "bad.wav", 100, payload());
  ASSERT_NE(m.obj, nullptr);
  MediaSampleInMovie const good = m.place(1);
  struct Case {
    char const* what;
    void (*spoil)(MediaSampleInMovie&);
    int type;
    int code;
    char const* logged;
  } const cases[] = {
      {"no offset", [](MediaSampleInMovie& s) { s.chunks[0].offset = MediaSampleDesc::kUnknownOffset; },
       OpResult::ErrorType, 1, ""},
      {"no size", [](MediaSampleInMovie& s) { s.chunks[0].size = MediaSampleDesc::kUnknownSize; }, OpResult::ErrorType,
       1, ""},
      {"no chunk", [](MediaSampleInMovie& s) { s.numChunks = 0; }, OpResult::ErrorType, 1, ""},
      {"three chunks", [](MediaSampleInMovie& s) { s.numChunks = 3; }, OpResult::WarningType, 1,
       "MediaFileList::read(100b,3chk) fails, srcfp valid"},
      {"beyond the end of the file", [](MediaSampleInMovie& s) { s.chunks[0].offset = 1u << 30; },
       OpResult::WarningType, 13, ""},
      {"past the end of the 64-bit file space",
       [](MediaSampleInMovie& s) { s.chunks[0].offset = ~0ull - 10; }, OpResult::WarningType, 1, "fails"},
      {"a media id the movie does not have",
       [](MediaSampleInMovie& s) { s.mediaId = MediaFileList::toId(9); }, OpResult::WarningType, 1,
       "srcfp null"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSampleInMovie s = good;
    c.spoil(s);
    ReadSink sink;
    vxtest::LogCapture log;
    OpResult r = m.obj->vaRead(sink.request(s));
    EXPECT_EQ(r.getType(), c.type);
    EXPECT_EQ(r.getCode(), c.code);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    EXPECT_FALSE(sink.waitFor(1, 50));
    r.discard();
  }
}

TEST(MediaSampleIOFrameN, DeliveredOnTheCallersThreadBeforeVaReadReturns) {
  sampleio::ensurePools();
  probe::Formats formats;
  tfmt::TestObj obj(MediaObj::noCacheRef, fileTypeMov);
  tfmt::TestTrack& track = obj.addTrack(dataTypeVideo, encodingDv, 25, 1, 10);
  tfmt::TestClip& clip = track.clip(0);
  clip.setMaxBitsPerSample(8);
  clip.setChannels(1);
  clip.setMinSamples(64);
  mediatest::FrameNLookup* lookup = new mediatest::FrameNLookup(clip);
  clip.setLookup(lookup);
  tfmt::FrameNClient client;
  MediaSampleInMovie s;
  OpResult r;
  {
    auto synth = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::synthFrameN);
    ASSERT_TRUE(clip.getMediaOffset(MediaPlayReq(10, 1, MediaAgent(&client), false), s, r));
  }
  ASSERT_TRUE(s.synthesized);

  ReadSink sink;
  int tag = 0;
  ASSERT_TRUE(obj.vaRead(sink.request(s, &tag)));
  ASSERT_EQ(sink.count(), 1u);   // before vaRead returned
  ReadSink::Notice got = sink.notices()[0];
  EXPECT_EQ(got.thread, std::this_thread::get_id());
  EXPECT_EQ(got.tag, &tag);
  EXPECT_EQ(got.bytes, std::string(64, static_cast<char>(probe::kBlack)));

  // Without a clip, a lookup or a frame there is nothing to deliver.
  tfmt::TestObj bare(MediaObj::noCacheRef, fileTypeMov);
  bare.addEmptyTrack(dataTypeVideo);
  bare.addTrack(dataTypeVideo, encodingDv, 25, 1, 10);
  struct Case {
    char const* what;
    unsigned track;
  } const cases[] = {{"a track without clips", 0}, {"a lookup without frame N", 1}, {"no such track", 7}};
  for (Case const& c : cases) {
    MediaSampleInMovie n = s;
    n.track = static_cast<uint16_t>(c.track);
    ReadSink none;
    OpResult fail = bare.vaRead(none.request(n));
    EXPECT_EQ(fail.getType(), OpResult::ErrorType) << c.what;
    EXPECT_EQ(fail.getCode(), 1) << c.what;
    EXPECT_EQ(none.count(), 0u) << c.what;
    fail.discard();
  }
}

TEST_F(MediaSampleIO, SynchronousReadsPlaceChunksBackToBack) {
  std::string data = payload();
  CachedMovie m(dir / "sync.wav", 100, data);
  ASSERT_NE(m.obj, nullptr);
  std::string path = (dir / "sync.wav");
  unsigned long long fileSize = sampleio::kSampleBase + data.size();
  unsigned const base = sampleio::kSampleBase;
  struct Case {
    char const* what;
    unsigned long long offset0;
    unsigned size0;
    unsigned long long offset1;
    unsigned size1;
    int code;
    std::string text;
  } const cases[] = {
      {"one chunk", base + 300, 100, 0, 0, 0, ""},
      {"two chunks", base + 300, 60, base + 1000, 40, 0, ""},
      {"the second chunk past the end", base + 300, 60, fileSize - 10, 40, 13,
       "MediaFileList::read(" + path + ",c[1]=40b@" + std::to_string(fileSize - 10) + ")-->10b, fileSz=" +
           std::to_string(fileSize)},
      {"the first chunk beyond the end", fileSize + 100, 60, 0, 0, 13, ",c[0]=60b@"},
      {"past the end of the 64-bit file space", ~0ull - 10, 60, 0, 0, 1, ""},
      {"larger than a sample buffer may grow", base, 0x800001, 0, 0, 1, ""},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MediaSampleInMovie s = m.place(0);
    s.set(1, 0, c.offset0, c.size0, 0, false);
    if (c.size1) {
      s.numChunks = 2;
      s.chunks[1].offset = c.offset1;
      s.chunks[1].size = c.size1;
    }
    MediaIoBuf buffer;
    vxtest::LogCapture log;
    OpResult r = m.obj->vsRead(s, buffer);
    EXPECT_EQ(r.getCode(), c.code);
    if (c.code) {
      EXPECT_EQ(r.getType(), OpResult::WarningType);
      char const* text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
      EXPECT_TRUE(vxtest::contains(text, c.text)) << text;
      // A short read is the caller's to report: the result says it, the log
      // stays quiet.
      EXPECT_FALSE(log.has("-->")) << log.text();
      continue;
    }
    std::string want = data.substr(c.offset0 - base, c.size0);
    if (c.size1) want += data.substr(c.offset1 - base, c.size1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.getMem()), buffer.size()), want);
  }
}

TEST(MediaSampleIOWrites, RefusalsAndPlacement) {
  sampleio::ensurePools();
  vxtest::TempDir dir;
  std::string evil = dir / "a%n%s.raw";
  AutoRefPtr<ScriptedFile> file(new ScriptedFile(std::string(64, '.'), evil));
  Movie m{AutoRefPtr<BasicFileIO>(file.get())};
  auto fiftyBytes = [&] { return m.sample(0, 50); };
  struct Case {
    char const* what;
    MediaSampleInMovie sample;
    std::string bytes;   // "" with nullBuffer: no descriptor
    bool nullBuffer;
    int code;
    std::string logged;
    std::string contents;   // of the file afterwards, when code is 0
  } const cases[] = {
      {"no chunks, no descriptor", MediaSampleInMovie(), "", true, 0, "", std::string(64, '.')},
      {"a descriptor larger than the sample", fiftyBytes(), std::string(100, 'x'), false, 1,
       "MO(" + evil + "): obuf too large, expected 50b,got 100b: write(", std::string(64, '.')},
      {"no descriptor for a sample with bytes", fiftyBytes(), "", true, 1,
       "MO(" + evil + "): no obuf: write(", std::string(64, '.')},
      {"one chunk", m.sample(4, 6), "012345", false, 0, "", "...." + std::string("012345") + std::string(54, '.')},
      {"two chunks: each part at its own offset", m.sample(2, 3, 40, 4), "abcdefg", false, 0, "",
       ".." + std::string("abc") + std::string(35, '.') + "defg" + std::string(20, '.')},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    file->setContents(std::string(64, '.'));
    unsigned before = sampleio::poolFree();
    vendrix_OBUF* ob = c.nullBuffer ? nullptr : sampleio::obufOf(c.bytes);
    vxtest::LogCapture log;
    OpResult r = m.obj.vaWrite(c.sample, ob);
    EXPECT_EQ(r.getCode(), c.code);
    EXPECT_TRUE(log.has(c.logged)) << log.text();
    EXPECT_EQ(sampleio::poolFree(), before) << "the descriptor is the callee's";
    if (!c.code) {
      EXPECT_EQ(file->contents(), c.contents);
    }
  }

  // A two-chunk descriptor with more bytes than both chunks has no place.
  MediaSampleInMovie wide = m.sample(2, 3, 40, 4);
  wide.info.setSize(20);
  vxtest::LogCapture log;
  EXPECT_EQ(m.obj.vaWrite(wide, sampleio::obufOf(std::string(10, 'w'))).getCode(), 1);
  EXPECT_TRUE(log.has("does not fit 2 chunks of 7b")) << log.text();

  // From memory: each chunk from the running position; a buffer that does
  // not hold the chunks is refused.
  file->setContents(std::string(64, '.'));
  MediaIoBuf bytes(reinterpret_cast<unsigned char*>(const_cast<char*>("ABCDEFG")), 7);
  EXPECT_TRUE(m.obj.vsWrite(m.sample(2, 3, 40, 4), bytes));
  EXPECT_EQ(file->contents(), ".." + std::string("ABC") + std::string(35, '.') + "DEFG" + std::string(20, '.'));
  MediaIoBuf shortBuffer(reinterpret_cast<unsigned char*>(const_cast<char*>("AB")), 2);
  EXPECT_EQ(m.obj.vsWrite(m.sample(2, 3, 40, 4), shortBuffer).getCode(), 1);
  // Bytes for a sample placed with no size (an empty chunk) are no
  // success: nothing would reach the file.
  {
    file->setContents(std::string(64, '.'));
    vxtest::LogCapture log;
    OpResult none = m.obj.vsWrite(m.sample(4, 0), bytes);
    EXPECT_EQ(none.getCode(), 1);
    EXPECT_TRUE(log.has("MO(" + evil + "): buffer of 7b for a sample of 0b, nothing written: write(")) << log.text();
    EXPECT_EQ(file->contents(), std::string(64, '.'));
  }
  // No chunks: nothing to write, with or without a media file.
  tfmt::TestObj empty;
  EXPECT_TRUE(empty.vsWrite(MediaSampleInMovie(), MediaIoBuf()));
  EXPECT_TRUE(empty.vaWrite(MediaSampleInMovie(), nullptr));
  // A media id without a media file.
  tfmt::TestObj lost{MediaObj::noCacheRef, fileTypeDv, 1000, true};
  MediaSampleInMovie nowhere(MediaAgent(), MediaFileList::toId(9), 0, 0, OsPathId());
  nowhere.set(1, 0, 0, 4u, 0, false);
  {
    vxtest::LogCapture nofp;
    OpResult r = lost.vsWrite(nowhere, bytes);
    EXPECT_FALSE(r);
    EXPECT_TRUE(nofp.has("MO: no fp for write(")) << nofp.text();
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "cannot write 4 bytes at 0 to ?: ")) << vxtest::textOf(r);
    r = lost.vaWrite(nowhere, sampleio::obufOf("abcd"));
    EXPECT_FALSE(r);
    EXPECT_TRUE(nofp.has("MO: no fp: write(")) << nofp.text();
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(r), "cannot write 4 bytes at 0 to ?: ")) << vxtest::textOf(r);
    r.discard();
  }
  // The open file object refuses the descriptor, or a short write: the
  // text names the file, the write and that the file refused it.
  file->refuseDescriptorWrites = true;
  OpResult refused = m.obj.vaWrite(m.sample(4, 4), sampleio::obufOf("abcd"));
  EXPECT_EQ(refused.getCode(), 12);
  EXPECT_EQ("cannot write 4 bytes at 4 to " + evil + ": the open file refused the write", vxtest::textOf(refused));
  file->refuseDescriptorWrites = false;
  file->failWritesFrom = 0;
  refused = m.obj.vsWrite(m.sample(2, 3, 40, 4), bytes);
  EXPECT_EQ(refused.getCode(), 12);
  EXPECT_EQ("cannot write 3 bytes at 2 to " + evil + ": the open file refused the write", vxtest::textOf(refused));
  refused.discard();
}

// Only an object opened for writing writes samples: through a reader opened
// read-only every write is refused and the file keeps its bytes.
TEST_F(MediaSampleIO, WritesGoOnlyThroughAnObjectOpenedForWriting) {
  std::string data = payload();
  std::string path = dir / "ro.wav";
  CachedMovie m(path, 100, data);
  ASSERT_NE(m.obj, nullptr);
  std::string before = vxtest::readFile(path);
  MediaSampleInMovie s = m.place(3);
  std::string w(100, 'W');
  MediaIoBuf bytes(reinterpret_cast<unsigned char*>(w.data()), 100);
  unsigned free = sampleio::poolFree();
  struct Case {
    char const* what;
    std::function<OpResult()> write;
  } const cases[] = {
      {"vsWrite", [&] { return m.obj->vsWrite(s, bytes); }},
      {"vaWrite", [&] { return m.obj->vaWrite(s, sampleio::obufOf(std::string(100, 'W'))); }},
      {"saWrite", [&] { return MediaObj::saWrite(s, sampleio::obufOf(std::string(100, 'W'))); }},
  };
  for (Case const& c : cases) {
    OpResult r = c.write();
    EXPECT_EQ(r.getCode(), 5) << c.what;
    char const* text = r.getNote() ? r.getNote()->getText() : "";
    EXPECT_TRUE(vxtest::contains(text, "MO(" + path + "): not opened for writing: write(")) << c.what << ": " << text;
    r.discard();
  }
  EXPECT_EQ(sampleio::poolFree(), free) << "refused descriptors are freed";
  m.obj->flush(s.mediaId);
  EXPECT_EQ(vxtest::readFile(path), before);
  // Nothing to write is no write.
  EXPECT_TRUE(m.obj->vsWrite(MediaSampleInMovie(), MediaIoBuf()));
  EXPECT_TRUE(m.obj->vaWrite(MediaSampleInMovie(), nullptr));

  // A file opened read-write takes the write.
  CachedMovie rw(dir / "rw.wav", 100, data, MediaObj::readWriteMode);
  ASSERT_NE(rw.obj, nullptr);
  EXPECT_TRUE(rw.obj->vsWrite(rw.place(3), bytes));
  rw.obj->release(MediaAgent(), true);   // the writer leaves: its files close
  rw.obj = nullptr;
  EXPECT_EQ(vxtest::readFile(dir / "rw.wav").substr(sampleio::kSampleBase + 300, 100), w);
}

TEST_F(MediaSampleIO, EntryPointsByFileIdentity) {
  std::string data = payload();
  CachedMovie m(dir / "sa.wav", 100, data);
  ASSERT_NE(m.obj, nullptr);
  ReadSink sink;
  MediaSampleInMovie s = m.place(3);
  ASSERT_TRUE(MediaObj::saRead(sink.request(s)));
  ASSERT_TRUE(sink.waitFor(1));
  EXPECT_EQ(sink.notices()[0].bytes, data.substr(300, 100));

  MediaSampleInMovie nobody = s;
  nobody.pathId = OsPathId(0x0123456789ull);
  ReadSink none;
  vxtest::LogCapture log;
  OpResult r = MediaObj::saRead(none.request(nobody));
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_TRUE(log.has("MO::saRead: no object for tag=")) << log.text();
  unsigned before = sampleio::poolFree();
  EXPECT_EQ(MediaObj::saWrite(nobody, sampleio::obufOf("abc")).getCode(), 1);
  EXPECT_EQ(sampleio::poolFree(), before);
  EXPECT_FALSE(none.waitFor(1, 50));
}

// A reader moving along a track with close-other keeps only the movie's
// first file and the file it reads now.
TEST_F(MediaSampleIO, CloseOtherKeepsTheFirstFileAndTheOneRead) {
  for (bool closeOther : {false, true}) {
    SCOPED_TRACE(closeOther ? "close other" : "keep");
    tfmt::TestObj obj;
    std::string names[3] = {dir / "movie.mov", dir / "b.raw", dir / "c.raw"};
    for (std::string const& n : names) vxtest::writeFile(n, std::string(1000, 'm'));
    obj.allocMediaId(names[0].c_str());
    tfmt::TestTrack& track = obj.addTrack(dataTypeVideo, encodingRec601, 25, 1, 5, 100);
    track.clip(0).setMediaId(obj.allocMediaId(names[1].c_str()));
    track.addClip(tfmt::clipParam(dataTypeVideo, encodingRec601, 25, 1), 5).setMediaId(
        obj.allocMediaId(names[2].c_str()));
    tfmt::Agent agent(&obj);
    MediaIoBuf buffer;
    MediaSampleInMovie first(agent.get(), track.clip(0).getMediaId(), 0, 0, obj.getPathId());
    first.set(1, 0, 0, 100u, 0, false);
    ASSERT_TRUE(obj.vsRead(first, buffer));
    MediaSampleInMovie next(agent.get(), track.clip(1).getMediaId(), 0, 1, obj.getPathId());
    next.set(1, 0, 100, 100u, 0, false);
    next.closeOther = closeOther;
    ReadSink sink;
    ASSERT_TRUE(obj.vaRead(sink.request(next)));
    ASSERT_TRUE(sink.waitFor(1));
    EXPECT_EQ(obj.allFilesOpen(agent.get(), false), !closeOther);
    EXPECT_EQ(obj.getNumOpenFiles(agent.get()), closeOther ? 2u : 3u);
    obj.close(nullptr, agent.get()).discard();
  }
}

TEST(MediaSampleIOSettings, LookAheadOriginCacheMissAndSafeLength) {
  sampleio::ensurePools();
  AutoRefPtr<ScriptedFile> first(new ScriptedFile(std::string(400, 'a'), "first.raw"));
  AutoRefPtr<ScriptedFile> second(new ScriptedFile(std::string(400, 'b'), "second.raw"));
  Movie m{AutoRefPtr<BasicFileIO>(first.get())};
  m.obj.allocMediaId(AutoRefPtr<BasicFileIO>(second.get()));
  m.obj.setLookAhead(MediaAgent(), 12);
  EXPECT_EQ(first->lookAhead.load(), 12u);
  EXPECT_EQ(second->lookAhead.load(), 12u);
  EXPECT_GE(first->opens.load(), 1);

  ReadSink sink;
  MediaReadReq request = sink.request(m.sample(0, 10));
  EXPECT_TRUE(request.isExternalReq());
  MediaObj::setReadReqOrigin(request, MediaReadReq::originRedirected);
  EXPECT_TRUE(request.isRedirectedReq());

  // An internal left-to-right read of bytes the file does not hold.
  MediaObj::setReadReqOrigin(request, MediaReadReq::originInternal);
  request.cacheL2R = true;
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(m.obj.vaRead(request));
    EXPECT_TRUE(log.has("first.raw: media read cache miss: tag=")) << log.text();
  }
  {
    // A fragment read is quiet unless the "media cache" bit asks.
    request.fragmentary = true;
    vxtest::LogCapture log;
    EXPECT_TRUE(m.obj.vaRead(request));
    EXPECT_FALSE(log.has("media read cache miss")) << log.text();
  }
  first->clearPending();

  EXPECT_EQ(m.obj.getImpl().getLengthWatch(), nullptr);
  EXPECT_EQ(m.obj.getReadSafeFrameLength(), m.obj.getFrameLength());
  LengthWatch* watch = m.obj.getImpl().getLengthWatch();
  EXPECT_NE(watch, nullptr);
  m.obj.getReadSafeFrameLength();
  EXPECT_EQ(m.obj.getImpl().getLengthWatch(), watch);
}

}  // namespace
