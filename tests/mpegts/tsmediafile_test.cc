// The transport-stream media object: tracks over inner movies, media ids,
// rates, lengths, sample requests and reads, the refusing write side and
// the registration.
#include <gtest/gtest.h>

#include "mpegts/tsmediafile.h"
#include "codecs/avc/avcmediafile.h"
#include "bufferio/fsfileio.h"
#include "fileio/memfile_testutil.h"
#include "foundation/registrar.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrar.h"
#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tsmediafile_test {

using tstest::TsWriter;

using TsMovie = tstest::OpenedMovie;

AutoRefPtr<BasicFileIO> fileOf(std::string const& path) {
  return AutoRefPtr<BasicFileIO>(new FsFileIO("tsmediafile_test", path.c_str(), BasicIOTypes::ro));
}

uintptr_t idOf(MediaIdRec* id) { return reinterpret_cast<uintptr_t>(id); }

TEST(TsMediaObj, TracksOverInnerMoviesWithTheirMediaIds) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(tsfix::threeStreams()), r));
  ASSERT_NE(m.get(), nullptr);
  EXPECT_TRUE(r.success());
  ASSERT_EQ(m->getNumTracks(), 3u);
  MediaDataType const types[] = {dataTypeVideo, dataTypeAudio, dataTypeAudio};
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(m.track(i).getType(), types[i]) << i;
    EXPECT_EQ(m.track(i).indexOf(), i);
    EXPECT_EQ(idOf(m.track(i).getClip(0)->getMediaId()), i + 2) << i;
    EXPECT_NE(m.track(i).getElementaryTrack(), nullptr);
  }
  EXPECT_EQ(m->getMovieSampleRate(), 2500u);
  EXPECT_EQ(m->getType(), fileTypeTs);
  EXPECT_EQ(m->getDesc().fileType, fileTypeTs);
  EXPECT_FALSE(m->getDesc().writable);
  EXPECT_EQ(m.track(0).getWidth(), 352u);
  // 4 s (in 1/2500 s): every picture from the first.
  unsigned long long const length = m->getDesc().length;
  EXPECT_EQ(length, 4u * 2500);
  EXPECT_EQ(m.track(0).getClip(0)->getLength(), (length + 50) / 100);
  EXPECT_EQ(m.track(1).getClip(0)->getSampleRate(), 48000u);
  // A sample: the inner movie's bytes, named by the stream's media id.
  MediaSampleInMovie s;
  ASSERT_TRUE(m.track(0).getClip(0)->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), s, r));
  EXPECT_EQ(idOf(s.mediaId), 2u);
  EXPECT_EQ(s.track, 0u);
  MediaIoBuf buf;
  OpResult read = m->vsRead(s, buf);
  ASSERT_TRUE(read.success());
  ASSERT_GE(buf.size(), 4u);
  std::vector<uint8_t> start(buf.getMem(), buf.getMem() + 4);
  EXPECT_EQ(start, (std::vector<uint8_t>{0, 0, 1, 0xB3}));
  // At or beyond the length: refused with the reason, the inner movie not asked.
  OpResult beyond;
  unsigned long long const clipLength = m.track(0).getClip(0)->getLength();
  EXPECT_FALSE(m.track(0).getClip(0)->getMediaOffset(MediaPlayReq(static_cast<long long>(clipLength), 1, MediaAgent(), false), s, beyond));
  EXPECT_TRUE(vxtest::contains(vxtest::textOf(beyond), "past the end of the media")) << vxtest::textOf(beyond);
  beyond.discard();
  MediaSampleInMovie bad;
  bad.track = 7;
  EXPECT_FALSE(m->vsRead(bad, buf).success());
}

// A program of an MPEG-2 video stream that is no MPEG-2 video, MP2 audio,
// and a private stream.
std::vector<uint8_t> brokenVideoAndAudio(bool withVideo) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  std::vector<tstest::TsStream> streams;
  if (withVideo) streams.push_back({0x02, 0x100, {}});
  streams.push_back({0x03, 0x101, {}});
  streams.push_back({0x06, 0x102, {}});
  w.pmt(0x1000, 1, streams);
  for (unsigned i = 0; i < 200; ++i) {
    if (withVideo) w.pes(0x100, 0xE0, 90000 + 3600 * i, 0, std::vector<uint8_t>(500, 0x11));
    if (i % 2 == 0) w.pes(0x101, 0xC0, 90000 + 3600 * i, 0, tsfix::mp2Frame());
  }
  return w.bytes;
}

TEST(TsMediaObj, StreamsWhoseInnerMovieFailsAreSkipped) {
  for (bool withVideo : {true, false}) {
    vxtest::TempFile f("tsmediafile");
    std::vector<uint8_t> bytes = brokenVideoAndAudio(withVideo);
    f.write(std::string(bytes.begin(), bytes.end()));
    OpResult r;
    TsMovie m(TsMediaObj::openReader(fileOf(f.path()), r));
    r.discard();
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(m->getNumTracks(), 1u);
    EXPECT_EQ(m.track(0).getType(), dataTypeAudio);
    EXPECT_EQ(m.track(0).indexOf(), 0u);
    // The failed video keeps media id 2; the audio has 3.
    EXPECT_EQ(idOf(m.track(0).getClip(0)->getMediaId()), withVideo ? 3u : 2u);
    EXPECT_EQ(m->getMovieSampleRate(), 2997u);
    MediaSampleInMovie s;
    OpResult asked;
    if (m.track(0).getClip(0)->getLength() > 0) {
      ASSERT_TRUE(m.track(0).getClip(0)->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), s, asked));
      EXPECT_EQ(idOf(s.mediaId), withVideo ? 3u : 2u);
    }
  }
}

TEST(TsMediaObj, NotATransportStream) {
  vxtest::TempFile f("tsmediafile");
  f.write(std::string(5000, 'x'));
  OpResult r;
  EXPECT_EQ(TsMediaObj::openReader(fileOf(f.path()), r), nullptr);
  EXPECT_TRUE(r.success());
  EXPECT_EQ(TsMediaObj::openReader(fileOf(f.path() + ".none"), r), nullptr);
  EXPECT_EQ(r.getCode(), 2);
  r.discard();
}

TEST(TsMediaObj, OverAMemoryFileOpensWholeOrNotAtAll) {
  // A transport stream in a file object of memory: either a movie with its
  // tracks or no object with a result, never an object without tracks.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const bytes = vxtest::readFile(tsfix::threeStreams());
  ASSERT_FALSE(bytes.empty());
  AutoRefPtr<BasicFileIO> mem(new memfile::MemFileIO("three.ts", BasicIOTypes::ro, bytes));
  OpResult r;
  MediaObj* obj = TsMediaObj::openReader(mem, r);
  if (obj) {
    TsMovie m(obj);
    EXPECT_EQ(m->getNumTracks(), 3u);
    r.discard();
  } else {
    EXPECT_FALSE(r.success());
    ASSERT_NE(r.getNote(), nullptr);
    EXPECT_TRUE(vxtest::contains(r.getNote()->getText(), "no stream of the transport stream opens as a track"))
        << r.getNote()->getText();
    r.discard();
  }
}

TEST(TsMediaObj, EstimatesAtMostEveryTwoSeconds) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(tsfix::threeStreams()), r));
  ASSERT_NE(m.get(), nullptr);
  unsigned const before = m->getEstimateCount();
  EXPECT_GE(before, 1u);
  m->getDesc();
  m->getDesc();
  // Both requests within 2 s of the estimate at opening (or of each
  // other on a very slow machine): at most one more.
  EXPECT_LE(m->getEstimateCount(), before + 1);
}

TEST(TsMediaObj, TheWriteSideRefuses) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(tsfix::threeStreams()), r));
  ASSERT_NE(m.get(), nullptr);
  MediaClipParam p;
  OpResult created;
  EXPECT_EQ(m->createTrack(p, created), nullptr);
  EXPECT_EQ(created.getCode(), 1);
  ASSERT_NE(created.getNote(), nullptr);
  EXPECT_STREQ(created.getNote()->getText(), "can't create tracks of this type");
  EXPECT_EQ(created.getSubsystem(), static_cast<OpSubsystem>(tsOpSubsystem));
  created.discard();
  OpResult w;
  // The writers are not supported (no internal error).
  EXPECT_EQ(TsMediaObj::openFileWriter("/tmp/x.ts", w, containmentEmbedded, fileTypeTs, true, BasicIOTypes::lgStripe, nullptr), nullptr);
  EXPECT_EQ(w.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  ASSERT_NE(w.getNote(), nullptr);
  EXPECT_STREQ(w.getNote()->getText(), "transport streams are not written");
  w.discard();
  EXPECT_EQ(TsMediaObj::openMemWriter(fileTypeTs, w), nullptr);
  EXPECT_EQ(w.getCode(), MediaCoreOpSubsystem::operationUnsupported);
  w.discard();
  EXPECT_EQ(m.track(0).createClip(p, w), nullptr);
  EXPECT_EQ(w.getCode(), 1);
  w.discard();
  TsMediaLookup* lookup = m.track(0).getTsClip().getNativeLookup();
  ASSERT_NE(lookup, nullptr);
  w = lookup->update(MediaOffsetSummary());
  EXPECT_EQ(w.getCode(), 1);
  w.discard();
  // setParam: error 3 of "TS", "functionality not implemented".
  OpResult set = m.track(0).getClip(0)->setParam(p);
  EXPECT_EQ(set.getCode(), 3);
  EXPECT_EQ(set.getType(), OpResult::ErrorType);
  EXPECT_EQ(set.getSubsystem(), static_cast<OpSubsystem>(tsOpSubsystem));
  set.discard();
  // Recording: OK, false, nothing added.
  unsigned long long const samples = lookup->getSummary().numSamples;
  MediaRecordReq req;
  MediaSampleDesc sd;
  unsigned long long count = 0;
  // Each starts from a failure, which the call replaces (and the dropped
  // note is printed: captured here).
  vxtest::captured([&] {
    OpResult add(OpResult::ErrorType, 1, tsOpSubsystem);
    EXPECT_FALSE(lookup->addSamples(req, sd, count, add));
    EXPECT_TRUE(add.success());
    OpResult again(OpResult::ErrorType, 1, tsOpSubsystem);
    EXPECT_FALSE(m.track(0).addSamples(req, sd, again));
    EXPECT_TRUE(again.success());
  });
  EXPECT_EQ(lookup->getSummary().numSamples, samples);
  EXPECT_FALSE(TsMediaClipDesc::initVideo(p, encodingMpeg, videoRate25));
  EXPECT_FALSE(TsMediaClipDesc::initAudio(p, encodingPcm, videoRate25, 48000, 16, 2));
  std::vector<MediaFileType> types;
  m->getAllowedFileTypes(dataTypeVideo, types);
  EXPECT_EQ(types, (std::vector<MediaFileType>{fileTypeM2v, fileTypeAvc}));
  m->getAllowedFileTypes(dataTypeUnknown, types);
  EXPECT_EQ(types.size(), 6u);
  m->getAllowedFileTypes(dataTypeAudio, types);
  EXPECT_EQ(types.size(), 4u);
}

TEST(TsMediaObj, LookupsStartFromTheInnerSummaryAndOwnNothing) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(tsfix::threeStreams()), r));
  ASSERT_NE(m.get(), nullptr);
  for (unsigned t = 0; t < m->getNumTracks(); ++t) {
    TsMediaClipDesc& clip = m.track(t).getTsClip();
    MediaOffsetLookup& inner = *clip.getInnerClip().getLookup();
    TsMediaLookup* fresh = new TsMediaLookup(clip, inner);
    MediaOffsetSummary const a = inner.getSummary(), b = fresh->getSummary();
    EXPECT_EQ(a.sampleSize, b.sampleSize) << t;
    EXPECT_EQ(a.baseOffset, b.baseOffset) << t;
    EXPECT_EQ(a.numSamples, b.numSamples) << t;
    EXPECT_EQ(a.endOffset, b.endOffset) << t;
    EXPECT_EQ(fresh->getClip(), &clip);
    fresh->release();
    // The inner lookup lives on.
    EXPECT_EQ(inner.getSummary().numSamples, a.numSamples);
  }
}

TEST(TsMediaObj, Registration) {
  MediaReaderDesc reader;
  ASSERT_TRUE(MediaObjImpl::getReaderReg().lookup("ts", reader));
  EXPECT_EQ(reader.type, fileTypeTs);
  EXPECT_EQ(reader.open, TsMediaObj::openReader);
  MediaWriterDesc writer;
  ASSERT_TRUE(MediaObjImpl::lookup(fileTypeTs, writer, nullptr).success());
  EXPECT_EQ(writer.createFile, TsMediaObj::openFileWriter);
  EXPECT_EQ(writer.createMemory, TsMediaObj::openMemWriter);
  EXPECT_EQ(writer.initVideo, TsMediaClipDesc::initVideo);
  EXPECT_EQ(writer.initAudio, TsMediaClipDesc::initAudio);
  EXPECT_EQ(writer.styleCount, 0);
  // Before the raw essence formats (priority 10) among the readers, and
  // among the writers' first (priority 0).
  auto indexOf = [](auto& reg, MediaFileType type) {
    for (int i = 0; i < reg.countElem(); ++i)
      if (reg.getElem(static_cast<unsigned>(i))->type == type) return i;
    return -1;
  };
  Registrar<MediaReaderDesc>& readers = MediaObjImpl::getReaderReg();
  Registrar<MediaWriterDesc>& writers = MediaObjImpl::getWriterReg();
  ASSERT_GE(indexOf(readers, fileTypeTs), 0);
  EXPECT_LT(indexOf(readers, fileTypeTs), indexOf(readers, fileTypeM2v));
  EXPECT_LT(indexOf(writers, fileTypeTs), indexOf(writers, fileTypeM2v));
}

TEST(TsMediaObj, OpensThroughTheFramework) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  OpResult r;
  MediaObj* obj = MediaObj::openReader(tsfix::threeStreams().c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(obj, nullptr) << r.getCode();
  EXPECT_EQ(obj->getDesc().fileType, fileTypeTs);
  EXPECT_EQ(obj->getNumTracks(), 3u);
  obj->release();
  MediaObj::flushAll(nullptr);
}

// The NAL units of an Annex B byte string, each without its start code
// (and without the zero bytes in front of it).
std::vector<std::vector<uint8_t>> nalUnits(uint8_t const* p, size_t n) {
  std::vector<std::vector<uint8_t>> units;
  size_t i = 0, start = n;
  while (i + 2 < n) {
    if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
      if (start < n) {
        size_t end = i;
        while (end > start && p[end - 1] == 0) --end;
        units.emplace_back(p + start, p + end);
      }
      i += 3;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < n) units.emplace_back(p + start, p + n);
  return units;
}

TEST(TsMediaObj, AvcVideoOpensThroughTheAvcMovie) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string ts = codectest::fixture(
      "h264.ts", "-f lavfi -i testsrc=size=352x288:rate=25:duration=4 -f lavfi -i sine=frequency=440:sample_rate=48000:duration=4 "
                 "-map 0 -map 1 -c:v libx264 -pix_fmt yuv420p -g 12 -bf 0 -c:a mp2 -f mpegts");
  if (ts.empty()) GTEST_SKIP() << "no libx264";
  std::string es = codectest::fixture("h264.h264", "-i '" + ts + "' -map 0:v -c copy -f h264");
  ASSERT_FALSE(es.empty());
  std::string const text = vxtest::readFile(es);
  std::vector<std::vector<uint8_t>> const theirs =
      nalUnits(reinterpret_cast<uint8_t const*>(text.data()), text.size());
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(ts), r));
  ASSERT_NE(m.get(), nullptr);
  r.discard();
  ASSERT_EQ(m->getNumTracks(), 2u);
  EXPECT_EQ(m.track(0).getType(), dataTypeVideo);
  EXPECT_EQ(m.track(0).getWidth(), 352u);
  MediaClipDesc* clip = m.track(0).getClip(0);
  // The movie takes the AVC movie's rate (which the AVC reader decides).
  EXPECT_EQ(m->getVideoRate(), m.track(0).getInner()->getVideoRate());
  EXPECT_EQ(clip->getSampleRate(), m.track(0).getElementaryTrack()->getClip(0)->getSampleRate());
  // About 4 s of pictures (at the rate the AVC movie reports), less what
  // the streams skip and 0.1 s.
  double const seconds = static_cast<double>(clip->getLength()) * clip->getTicksPerSample() / clip->getSampleRate();
  EXPECT_GT(seconds, 3.0);
  EXPECT_LE(seconds, 4.0);
  // Each of the first pictures holds ffmpeg's NAL units, in order.
  size_t at = 0;
  for (long long n = 0; n < 3; ++n) {
    MediaSampleInMovie s;
    OpResult asked;
    ASSERT_TRUE(clip->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), s, asked)) << n;
    MediaIoBuf buf;
    ASSERT_TRUE(m->vsRead(s, buf).success()) << n;
    std::vector<std::vector<uint8_t>> const ours = nalUnits(buf.getMem(), buf.size());
    ASSERT_FALSE(ours.empty()) << n;
    std::vector<uint8_t> const* slice = nullptr;
    for (auto const& u : ours)
      if (!u.empty() && ((u[0] & 0x1F) == 1 || (u[0] & 0x1F) == 5)) slice = &u;
    ASSERT_NE(slice, nullptr) << n;
    auto found = std::find(theirs.begin() + static_cast<long>(at), theirs.end(), *slice);
    ASSERT_NE(found, theirs.end()) << n;
    at = static_cast<size_t>(found - theirs.begin()) + 1;
  }
}

TEST(TsMediaObj, OpeningReadsTheHeadOfTheFileOnceForEveryStream) {
  // The streams' readers open on what the demultiplexer's opening scan
  // read: no sound stream walks the file for its header.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = tsfix::fourStreams();
  ASSERT_FALSE(ts.empty());
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(ts), r));
  ASSERT_NE(m.get(), nullptr);
  ASSERT_EQ(m->getNumTracks(), 4u);
  TsDemuxImpl& impl = m->getDemux().impl();
  for (int s = 0; s < 4; ++s) {
    TsDemuxImpl::chn_t const* c = impl.channelAt(0, s);
    ASSERT_NE(c, nullptr);
    if (c->kind != TsDemuxImpl::kindVideo) {
      EXPECT_EQ(c->packetsRead, 0u) << "stream " << s << " walks nothing of its own";
      EXPECT_EQ(c->fills, 0u) << s;
    }
  }
  // What the video track tells of its pictures is learnt when asked.
  MediaPropertyList const* props = m.track(0).getProperties();
  ASSERT_NE(props, nullptr);
  EXPECT_GT(props->getPropertyCount(), 0u);
}

// 12 s of noisy H.264 at 4 Mbit/s with B pictures and sound; empty
// without libx264.
std::string noisyAvc() {
  return codectest::fixture("noisyavc12.ts",
                            "-f lavfi -i testsrc=size=352x288:rate=25:duration=12 "
                            "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 -map 0 -map 1 "
                            "-vf noise=alls=30:allf=t -c:v libx264 -pix_fmt yuv420p -b:v 4M -minrate 4M -maxrate 4M "
                            "-bufsize 2M -g 12 -bf 2 -c:a mp2 -b:a 128k -f mpegts");
}

// Opening a movie reads the head of the file once: the streams' readers
// take what the opening scan read from the file object's blocks, and the
// video's walk at open reads on from there, a bounded stretch whatever the
// file's length (a 2 MB file is read whole, once; of 6 MB of MPEG-2 at
// 4 Mbit/s, well under a third). The end scan's look at the last packets
// is not counted.
TEST(TsMediaObj, OpeningReadsEachByteOnceAndABoundedHead) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    std::string path;
    double share;   // of the file, at most
  };
  Row const rows[] = {
      {"four streams, 2 MB", tsfix::fourStreams(), 1.0},
      {"MPEG-2 at 4 Mbit/s, 12 s",
       codectest::fixture("noisy12.ts", "-f lavfi -i testsrc=size=352x288:rate=25:duration=12 "
                                        "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=12 -map 0 -map 1 "
                                        "-vf noise=alls=30:allf=t -c:v mpeg2video -b:v 4M -minrate 4M -maxrate 4M "
                                        "-bufsize 2M -g 12 -c:a mp2 -b:a 128k -f mpegts"),
       0.3},
      {"H.264 at 4 Mbit/s, 12 s", noisyAvc(), 0.3},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_FALSE(row.path.empty());
    OpResult r;
    TsMovie m(TsMediaObj::openReader(fileOf(row.path), r));
    ASSERT_NE(m.get(), nullptr);
    r.discard();
    TsDemuxImpl& impl = m->getDemux().impl();
    uint64_t const size = impl.getFileSize();
    uint64_t const block = impl.file->getCacheBlockSize();
    ASSERT_GT(block, 0u);
    uint64_t const scanned = std::min(size, (impl.openBytesRead + block - 1) / block * block);
    // One packet more: the check that the file's own descriptor reads the
    // file the scan read.
    EXPECT_LE(scanned + impl.bytesRead,
              static_cast<uint64_t>(static_cast<double>(size) * row.share) + TsDemuxImpl::kTsPacket);
    TsDemuxImpl::chn_t const* video = impl.channelAt(0, 0);
    ASSERT_NE(video, nullptr);
    EXPECT_LE(video->packetsRead * TsDemuxImpl::kTsPacket, size) << "a packet passed twice";
  }
}

// The H.264 stream's reader opens on the first pictures alone; what it
// measures on the pictures a stream's own file indexes at open (GOP shape,
// decode delay, display order) is measured when first asked for, and is
// what a reader of ffmpeg's copy of the stream in a file of its own says.
TEST(TsMediaObj, AnAvcStreamIsMeasuredWhenAskedAsItsOwnFileIs) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = noisyAvc();
  if (ts.empty()) GTEST_SKIP() << "no libx264";
  std::string const es = codectest::fixture("noisyavc12.h264", "-i '" + ts + "' -map 0:v -c copy -f h264");
  ASSERT_FALSE(es.empty());
  OpResult r;
  TsMovie m(TsMediaObj::openReader(fileOf(ts), r));
  ASSERT_NE(m.get(), nullptr);
  r.discard();
  ASSERT_GE(m->getNumTracks(), 1u);
  ASSERT_EQ(m.track(0).getType(), dataTypeVideo);
  auto lookupOf = [](MediaTrackDesc* track) -> AvcMediaLookup const* {
    MediaClipDesc* clip = track ? track->getClip(0) : nullptr;
    return clip ? dynamic_cast<AvcMediaLookup const*>(clip->getLookup()) : nullptr;
  };
  AvcMediaLookup const* ours = lookupOf(m.track(0).getElementaryTrack());
  ASSERT_NE(ours, nullptr);
  EXPECT_TRUE(ours->openIndexPending());
  EXPECT_LT(ours->getNumEntries(), static_cast<unsigned long long>(AvcMediaLookup::kSamplesAtOpen));

  OpResult er;
  codectest::OpenedMovie<AvcMediaObj> own(AvcMediaObj::openReader(codectest::openReadOnly(es), er));
  ASSERT_NE(own.get(), nullptr);
  er.discard();
  AvcMediaLookup const* theirs = own->getAvcTrack()->getAvcLookup();
  ASSERT_NE(theirs, nullptr);
  EXPECT_FALSE(theirs->openIndexPending());
  // Asked for, the statistics are those of the stream's own file.
  EXPECT_EQ(ours->getNP(), theirs->getNP());
  EXPECT_EQ(ours->getNB(), theirs->getNB());
  EXPECT_GT(theirs->getNP() + theirs->getNB(), 0u) << "a GOP shape to measure";
  EXPECT_EQ(ours->getDecodeDelay(), theirs->getDecodeDelay());
  EXPECT_EQ(ours->getMinDisplayOrder(), theirs->getMinDisplayOrder());
  EXPECT_FALSE(ours->openIndexPending());
  EXPECT_GE(ours->getNumEntries(), static_cast<unsigned long long>(AvcMediaLookup::kSamplesAtOpen));
  // And so are the pictures' kinds and display order.
  for (unsigned n = 0; n < 2 * AvcMediaLookup::kSamplesAtOpen; ++n) {
    MediaSampleDesc a, b;
    OpResult ra, rb;
    ASSERT_TRUE(ours->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), a, ra)) << n;
    ASSERT_TRUE(theirs->getMediaOffset(MediaPlayReq(n, 1, MediaAgent(), false), b, rb)) << n;
    EXPECT_EQ(a.info.coding, b.info.coding) << n;
    EXPECT_EQ(a.info.refType, b.info.refType) << n;
    EXPECT_EQ(a.dataSample, b.dataSample) << n;
    EXPECT_EQ(a.info.getSize(), b.info.getSize()) << n;
    EXPECT_EQ(ours->getTemporalOffset(n), theirs->getTemporalOffset(n)) << n;
  }
}

}  // namespace tsmediafile_test
