// The transport-stream demultiplexer: packet sizes, tables, the
// synchronisation of each program's streams and hostile input.
#include <gtest/gtest.h>

#include <random>

#include "foundation/messages.h"
#include "ts_fixtures.h"

namespace tsdemux_test {

using tsfix::openBytes;
using tsfix::openPath;
using tstest::TsWriter;

// One program: MPEG-2 video on 0x100 (an I picture with every PES) and
// nothing else; count PES packets 40 ms apart.
std::vector<uint8_t> videoOnly(unsigned packetSize, unsigned count = 4) {
  TsWriter w(packetSize);
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}});
  for (unsigned i = 0; i < count; ++i) w.pes(0x100, 0xE0, 90000 + 3600 * i, 0, tsfix::m2vPicture(true));
  return w.bytes;
}

TEST(TsDemuxPackets, SizesOfFfmpegAndSyntheticStreams) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Case {
    std::string path;
    unsigned size;
    unsigned offset;
  };
  Case const cases[] = {{tsfix::fourStreams(), 188, 0}, {tsfix::fourStreamsCopies().m2ts, 192, 4}};
  for (Case const& c : cases) {
    auto o = openPath(c.path);
    ASSERT_TRUE(o->ok) << c.path;
    EXPECT_EQ(o->impl().packetSize, c.size);
    EXPECT_EQ(o->impl().syncOffset, c.offset);
  }
  for (unsigned size : {188u, 204u, 208u}) {
    auto o = openBytes(videoOnly(size));
    ASSERT_TRUE(o->ok) << size;
    EXPECT_EQ(o->impl().packetSize, size);
    EXPECT_EQ(o->demux->getStreamCount(0), 1);
  }
}

TEST(TsDemuxPackets, DetectionFailures) {
  // A sync byte at 0 and none a packet later (any file may hold a 0x47
  // early on: every x264 stream does), or no 0x47 at all: refused, and
  // nothing is written unless the parse trace is on.
  std::vector<uint8_t> lone(1000, 0x00);
  lone[0] = 0x47;
  std::vector<uint8_t> none(1000, 0x11);
  for (auto const& bytes : {lone, none}) {
    vxtest::LogCapture log;
    auto o = openBytes(bytes);
    EXPECT_FALSE(o->ok);
    EXPECT_FALSE(o->demux->isOpen());
    EXPECT_EQ(log.bare(), "");
  }
  {
    vxtest::DebugValue parse(tsDebug, 1);
    vxtest::LogCapture log;
    auto o = openBytes(lone);
    EXPECT_FALSE(o->ok);
    EXPECT_TRUE(log.has("no packet size: a sync byte at 0 and none a packet later")) << log.bare();
  }
  auto empty = openBytes({});
  EXPECT_FALSE(empty->ok);
}

TEST(TsDemuxPackets, ALateSyncByteIsRealigned) {
  std::vector<uint8_t> ts = videoOnly(188, 6);
  // Three stray bytes before packet 3: it and every packet after it start
  // 3 bytes late.
  ts.insert(ts.begin() + 3 * 188, {0x01, 0x02, 0x03});
  auto o = openBytes(ts);
  ASSERT_TRUE(o->ok);
  TsDemuxImpl& d = o->impl();
  d.rewind();
  unsigned char packet[TsDemuxImpl::kMaxPacket];
  std::vector<uint64_t> steps;
  for (int i = 0; i < 5; ++i) {
    uint64_t before = d.readOffset;
    ASSERT_TRUE(d.getNextPacket(packet));
    EXPECT_EQ(packet[0], 0x47);
    steps.push_back(d.readOffset - before);
  }
  EXPECT_EQ(steps, (std::vector<uint64_t>{188, 188, 188, 191, 188}));
}

TEST(TsDemuxPackets, HeaderFieldsAndAudioHeaders) {
  TsDemuxImpl d;
  d.packetSize = 188;
  uint8_t p[188] = {0x47, 0x41, 0x00, 0x30, 200, 0x10, 0, 0, 0, 0, 0x80, 0};
  TsDemuxImpl::TsPacket rec;
  ASSERT_TRUE(d.parsePacket(p, rec));
  EXPECT_EQ(rec.payloadLength, 0u);   // an adaptation field of 200 counts as 183
  EXPECT_EQ(rec.pcr, 300u);
  EXPECT_EQ(rec.pid, 0x100);
  TsDemuxImpl::chn_t c(d);
  uint8_t const mp2[4] = {0xFF, 0xFD, 0x64, 0x44};
  ASSERT_TRUE(TsDemuxImpl::parseMp2Essence(mp2, 4, &c));
  EXPECT_EQ(c.bitRate, 96000u);
  EXPECT_EQ(c.frameSize, 288u);
  uint8_t const ac3[5] = {0x0B, 0x77, 0, 0, 0x1C};
  ASSERT_TRUE(TsDemuxImpl::parseAc3Essence(ac3, 5, &c));
  EXPECT_EQ(c.bitRate, 384000u);
  EXPECT_EQ(c.frameSize, 1536u);
  uint8_t const aes[4] = {0, 0, 0x40, 0x20};
  ASSERT_TRUE(TsDemuxImpl::parseAes3Essence(aes, 4, &c));
  EXPECT_EQ(c.channels, 4u);
  EXPECT_EQ(c.bitsPerSample, 24u);
  EXPECT_EQ(c.bitRate, 4608000u);
  EXPECT_FALSE(TsDemuxImpl::parseMp2Essence(mp2, 3, &c));   // too short to hold a header
}

TEST(TsDemuxTables, FfmpegStreamsAndTheirDeliveredTypes) {
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (bool decode : {true, false}) {
    auto o = openPath(tsfix::fourStreams(), decode);
    ASSERT_TRUE(o->ok);
    ASSERT_EQ(o->demux->getProgramCount(), 1);
    ASSERT_EQ(o->demux->getStreamCount(0), 4);
    std::vector<MediaFileType> types, delivered;
    for (int i = 0; i < 4; ++i) {
      types.push_back(o->channel(i)->fileType);
      delivered.push_back(o->demux->getStreamType(0, i));
    }
    EXPECT_EQ(types, (std::vector<MediaFileType>{fileTypeM2v, fileTypeMp2, fileTypeAc3, fileTypeAes}));
    MediaFileType const mp2 = decode ? fileTypeWav : fileTypeMp2;
    EXPECT_EQ(delivered, (std::vector<MediaFileType>{fileTypeM2v, mp2, fileTypeWav, fileTypeWav}));
  }
}

TEST(TsDemuxTables, EntriesWithoutChannelsAndProgramsWithoutPmt) {
  TsWriter w;
  // Program 1 has no PMT; program 2 lists AVC, a 0x0F stream, AC-3, 302M
  // and a 0x06 stream registered as something else.
  w.pat({{1, 0x1000}, {2, 0x1010}});
  w.pmt(0x1010, 2,
        {{0x1B, 0x100, {}},
         {0x0F, 0x101, {}},
         {0x81, 0x102, {}},
         {0x06, 0x103, tstest::bssd()},
         {0x06, 0x104, {0x05, 0x04, 'A', 'B', 'C', 'D'}}});
  w.pes(0x100, 0xE0, 90000, 0, {0, 0, 0, 1, 9, 0x10});
  vxtest::DebugValue parse(tsDebug, 1);
  vxtest::LogCapture log;
  auto o = openBytes(w.bytes);
  ASSERT_TRUE(o->ok);
  ASSERT_EQ(o->demux->getProgramCount(), 1);
  EXPECT_EQ(o->demux->getProgramPid(0), 0x1010u);
  ASSERT_EQ(o->demux->getStreamCount(0), 3);
  EXPECT_EQ(o->channel(0)->fileType, fileTypeAvc);
  EXPECT_EQ(o->channel(1)->fileType, fileTypeAc3);
  EXPECT_EQ(o->channel(2)->fileType, fileTypeAes);
  EXPECT_EQ(o->demux->getStreamPid(0, 1), 0x102u);
  EXPECT_TRUE(log.has(": no PMT found for program 1 (pid 4096), the program will be ignored\n")) << log.bare();
  EXPECT_TRUE(log.has("found stream type 0x0f on pid 257 with media file type")) << log.bare();
}

TEST(TsDemuxTables, APrivateStreamIsReadAsTheAudioItsFirstPesCarries) {
  // Stream type 0x06 without the 302M registration says nothing of its
  // coding (ffmpeg's 192-byte mode writes MPEG audio so): its first PES
  // after the PMT does. MPEG audio in an audio PES, AC-3 in private
  // stream 1 (registered or not) become channels; E-AC-3 and data that is
  // no audio, or a stream without a PES, are named as left out.
  for (unsigned size : {188u, 192u}) {
    SCOPED_TRACE(size);
    TsWriter w(size);
    w.pat({{1, 0x1000}});
    w.pmt(0x1000, 1,
          {{0x02, 0x100, {}},
           {0x06, 0x101, {}},
           {0x06, 0x102, {0x05, 0x04, 'A', 'C', '-', '3'}},
           {0x06, 0x103, {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00}},
           {0x06, 0x104, {}},
           {0x06, 0x105, {}}});
    for (unsigned i = 0; i < 4; ++i) {
      uint64_t const t = 90000 + 3600ull * i;
      w.pes(0x100, 0xE0, t, 0, tsfix::m2vPicture(i == 0));
      w.pes(0x101, 0xC0, t, 0, tsfix::mp2Frame());
      w.pes(0x102, 0xBD, t, 0, {0x0B, 0x77, 0, 0, 0x1C, 0x40, 0});
      w.pes(0x103, 0xBD, t, 0, {0x10, 0x02, 0x2C, 0x00});
      w.pes(0x104, 0xBD, t, 0, {0x0B, 0x77, 0, 0, 0x1C, 0x80, 0});   // bsid 16
    }
    auto o = openBytes(w.bytes);
    ASSERT_TRUE(o->ok);
    ASSERT_EQ(o->demux->getStreamCount(0), 3);
    EXPECT_EQ(o->channel(1)->fileType, fileTypeMp2);
    EXPECT_EQ(o->channel(1)->kind, TsDemuxImpl::kindAudio);
    EXPECT_EQ(o->channel(1)->frameSize, 288u);
    EXPECT_EQ(o->channel(2)->fileType, fileTypeAc3);
    EXPECT_EQ(o->demux->getStreamType(0, 1), fileTypeWav);
    std::vector<std::pair<uint32_t, std::string>> left;
    for (TsDemuxImpl::Unsupported const& u : o->impl().unsupported) left.push_back({u.pid, u.kind});
    std::vector<std::pair<uint32_t, std::string>> const want = {{0x103, "private data (stream type 0x06)"},
                                                                {0x104, "E-AC-3 audio"},
                                                                {0x105, "private data (stream type 0x06)"}};
    EXPECT_EQ(want, left);
    // The first PES of each stream is still found by the scans after the
    // probe.
    EXPECT_NE(o->channel(1)->firstPts, TsDemuxImpl::kNone);
    std::vector<uint8_t> const wav = tsfix::readAll(*o->demux, 1);
    EXPECT_GT(wav.size(), 44u);
  }
}

TEST(TsDemuxTables, SectionsWithMoreThanSixteenEntriesKeepThemAll) {
  TsWriter w;
  std::vector<std::pair<uint16_t, uint16_t>> programs;
  for (uint16_t i = 0; i < 30; ++i) programs.push_back({static_cast<uint16_t>(i + 1), static_cast<uint16_t>(0x1000 + i)});
  w.pat(programs);
  std::vector<tstest::TsStream> streams;
  for (uint16_t i = 0; i < 25; ++i) streams.push_back({0x03, static_cast<uint16_t>(0x200 + i), {}});
  w.pmt(0x1000, 1, streams);
  for (uint16_t i = 0; i < 25; ++i) w.pes(static_cast<uint16_t>(0x200 + i), 0xC0, 90000, 0, tsfix::mp2Frame());
  auto o = openBytes(w.bytes);
  ASSERT_TRUE(o->ok);
  ASSERT_EQ(o->demux->getProgramCount(), 1);   // the 29 others have no PMT
  EXPECT_EQ(o->demux->getStreamCount(0), 25);
  EXPECT_EQ(o->demux->getStreamPid(0, 24), 0x218u);
}

// ---- Synchronisation ----

struct SyncCase {
  char const* name;
  std::vector<uint64_t> audioTimes;   // PES times of the MP2 stream
  uint64_t firstVideo;                // a P picture before the I picture at 3 s, 0 for none
  uint8_t rateByte;                   // the MP2 header's byte 2 (48 or 44.1 kHz)
  uint64_t audioSync;                 // expected sync time of the audio
  uint32_t skipFrames;
};

std::vector<uint8_t> syncStream(SyncCase const& c) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  std::vector<std::pair<uint64_t, int>> events;   // time, 0 audio / 1 P / 2 I
  for (uint64_t t : c.audioTimes) events.push_back({t, 0});
  if (c.firstVideo) events.push_back({c.firstVideo, 1});
  for (uint64_t t = 270000; t < 270000 + 10 * 3600; t += 3600) events.push_back({t, t == 270000 ? 2 : 1});
  std::stable_sort(events.begin(), events.end());
  for (auto const& [t, kind] : events) {
    if (kind == 0)
      w.pes(0x101, 0xC0, t, 0, tsfix::mp2Frame(0x55, 288, c.rateByte));
    else
      w.pes(0x100, 0xE0, t, 0, tsfix::m2vPicture(kind == 2));
  }
  return w.bytes;
}

TEST(TsDemuxSync, AudioStartsAtItsLastPesBeforeTheProgram) {
  std::vector<uint64_t> early;
  for (uint64_t t = 90000; t < 400000; t += 27000) early.push_back(t);   // 1 s on, every 0.3 s
  SyncCase const cases[] = {
      // Video's first (P) picture at 0.5 s, audio from 1 s, the I picture
      // at 3 s: the audio's last PES before it is at 2.8 s (252000); MPEG
      // audio starts one PES earlier, at 2.5 s (225000), so that the frame
      // before its first delivered one primes the decoder: 45000 ticks,
      // 20 whole frames, skipped.
      {"two seconds early", early, 45000, 0x64, 225000, 20},
      // 9000 ticks early at 48 kHz: 4 frames.
      {"9000 ticks", {261000, 300000}, 45000, 0x64, 261000, 4},
      // One second early at 44.1 kHz: 38 frames of 1152 samples (41 at 48 kHz).
      {"44.1 kHz", {180000, 400000}, 45000, 0x60, 180000, 38},
      // Everything begins with the video's first PES or earlier: together,
      // at the video's first PES; 30000 ticks of audio are skipped.
      {"early start", {240000, 300000}, 0, 0x64, 240000, 13},
  };
  for (SyncCase const& c : cases) {
    auto o = openBytes(syncStream(c));
    ASSERT_TRUE(o->ok) << c.name;
    TsDemuxImpl::chn_t* audio = o->channel(1);
    ASSERT_NE(audio, nullptr);
    EXPECT_TRUE(audio->synced) << c.name;
    EXPECT_EQ(audio->syncPts, c.audioSync) << c.name;
    EXPECT_EQ(audio->skipFrames, c.skipFrames) << c.name;
    EXPECT_EQ(audio->skipBytes, audio->skipFrames * audio->frameSize) << c.name;
  }
}

TEST(TsDemuxSync, AudioOnlyProgramsStartAtTheirFirstPes) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x03, 0x101, {}}, {0x81, 0x102, {}}});
  for (uint64_t t = 90000; t < 200000; t += 2160) {
    w.pes(0x101, 0xC0, t + 500, 0, tsfix::mp2Frame());
    w.pes(0x102, 0xBD, t, 0, {0x0B, 0x77, 0, 0, 0x1C, 0, 0});
  }
  auto o = openBytes(w.bytes);
  ASSERT_TRUE(o->ok);
  for (int i = 0; i < 2; ++i) {
    TsDemuxImpl::chn_t* c = o->channel(i);
    EXPECT_TRUE(c->synced);
    EXPECT_EQ(c->syncPts, c->firstPts);
    EXPECT_EQ(c->syncFileOffset, c->firstFileOffset);
    EXPECT_EQ(c->skipFrames, 0u);
  }
  EXPECT_EQ(o->channel(0)->firstPts, 90500u);
}

TEST(TsDemuxSync, TheFirstIFrameSynchronisesWhenAudioBeginsAfterIt) {
  // ffmpeg's order: the first (I) picture, then the first audio, 0.1 s
  // later in time; the next I picture a GOP on. Every picture is kept; the
  // audio starts at its first PES.
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}, {0x03, 0x101, {}}});
  for (unsigned i = 0; i < 30; ++i) {
    uint64_t const t = 90000 + 3600ull * i;
    w.pes(0x100, 0xE0, t, 0, tsfix::m2vPicture(i % 12 == 0));
    if (i % 2 == 1) w.pes(0x101, 0xC0, t + 5400, 0, tsfix::mp2Frame());
  }
  auto o = openBytes(w.bytes);
  ASSERT_TRUE(o->ok);
  TsDemuxImpl::chn_t* video = o->channel(0);
  TsDemuxImpl::chn_t* audio = o->channel(1);
  EXPECT_EQ(video->syncPts, 90000u);
  EXPECT_EQ(video->syncFileOffset, video->firstFileOffset);
  EXPECT_EQ(audio->syncPts, audio->firstPts);
  EXPECT_EQ(audio->syncPts, 90000u + 3600 + 5400);
  EXPECT_EQ(audio->skipFrames, 0u);
  // All 30 pictures are delivered.
  EXPECT_EQ(tsfix::readAll(*o->demux, 0).size(), 30 * tsfix::m2vPicture(true).size());
}

TEST(TsDemuxSync, AvcIntraPicturesByDelimiterOrSliceHeader) {
  using Answer = TsDemuxImpl::IntraAnswer;
  std::vector<uint8_t> longSei = {0, 0, 1, 9, 0xF0, 0, 0, 1, 6, 5};
  longSei.resize(longSei.size() + 600, 0x5A);
  std::vector<uint8_t> seiThenIdr = longSei;
  seiThenIdr.insert(seiThenIdr.end(), {0, 0, 1, 0x65, 0x88, 0x80});
  struct Case {
    char const* name;
    std::vector<uint8_t> data;
    Answer want;
  };
  // Slice headers: first_mb_in_slice 0 ("1"), then slice_type: 7 (I)
  // "0001000", 5 (P) "00110", 2 (I) "011".
  Case const cases[] = {
      {"delimiter of I pictures", {0, 0, 1, 9, 0x10}, TsDemuxImpl::intraYes},
      {"delimiter of type 7, IDR", {0, 0, 1, 9, 0xF0, 0, 0, 1, 0x65, 0x88, 0x80}, TsDemuxImpl::intraYes},
      {"delimiter of type 7, I slice", {0, 0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41, 0x88, 0x80}, TsDemuxImpl::intraYes},
      {"delimiter of type 7, I slice (2)", {0, 0, 1, 9, 0xF0, 0, 0, 1, 0x21, 0xB0}, TsDemuxImpl::intraYes},
      {"delimiter of type 7, P slice", {0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41, 0x98}, TsDemuxImpl::intraNo},
      {"delimiter of P pictures", {0, 0, 1, 9, 0x30, 0, 0, 1, 0x41, 0x98}, TsDemuxImpl::intraNo},
      {"slice header cut short", {0, 0, 1, 9, 0xF0, 0, 0, 1, 0x41, 0x00}, TsDemuxImpl::intraUnknown},
      {"a long SEI first", longSei, TsDemuxImpl::intraUnknown},
      {"a long SEI, then the IDR", seiThenIdr, TsDemuxImpl::intraYes},
  };
  for (Case const& c : cases)
    EXPECT_EQ(TsDemuxImpl::intraPicture(c.data.data(), static_cast<unsigned>(c.data.size()), fileTypeAvc), c.want)
        << c.name;
}

// AVC as ffmpeg writes it: delimiters of type 7, and before each IDR a
// 600-byte SEI, so that its slice header is in the PES's second packet;
// pictures P when not IDR, the first IDR at picture idrAt. Audio begins
// after the first picture (so the stream does not simply start with it).
std::vector<uint8_t> avcStream(unsigned pictures, unsigned idrAt) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x1B, 0x100, {}}, {0x03, 0x101, {}}});
  for (unsigned i = 0; i < pictures; ++i) {
    std::vector<uint8_t> au = {0, 0, 0, 1, 9, 0xF0};
    if (i == idrAt) {
      au.insert(au.end(), {0, 0, 1, 6, 5});
      au.resize(au.size() + 600, 0x5A);
      au.insert(au.end(), {0, 0, 1, 0x65, 0x88, 0x80});
    } else {
      au.insert(au.end(), {0, 0, 1, 0x41, 0x98});
    }
    au.resize(au.size() + 2000, 0x33);
    w.pes(0x100, 0xE0, 90000 + 3600ull * i, 0, au);
    if (i % 2 == 1) w.pes(0x101, 0xC0, 90000 + 3600ull * i, 0, tsfix::mp2Frame());
  }
  return w.bytes;
}

TEST(TsDemuxSync, AvcSynchronisesAtTheFirstIdrAndOpeningLooksABoundedWay) {
  {
    auto o = openBytes(avcStream(20, 5));
    ASSERT_TRUE(o->ok);
    EXPECT_EQ(o->channel(0)->syncPts, 90000u + 5 * 3600);
    EXPECT_EQ(o->channel(1)->syncPts, 90000u + 3 * 3600)
        << "the audio PES before the last one not after the IDR (which primes the decoder)";
    EXPECT_LT(o->impl().openBytesRead, 8 * 3000u) << "a few pictures past the IDR";
  }
  // No IDR in the first 64 KiB: opening stops looking there and starts at
  // the first picture.
  vxtest::DebugValue limit(tsOpenScanKiB, 64);
  auto o = openBytes(avcStream(200, 150));
  ASSERT_TRUE(o->ok);
  EXPECT_EQ(o->channel(0)->syncPts, 90000u);
  EXPECT_LE(o->impl().openBytesRead, (64u << 10) + 188);
  EXPECT_EQ(o->demux->getEstimatedDuration(), 200 * 3600u);
}

TEST(TsDemuxSync, BadIndexesGiveZero) {
  auto o = openBytes(videoOnly(188));
  ASSERT_TRUE(o->ok);
  TsDemux& d = *o->demux;
  unsigned char buf[16];
  int const programs[] = {-1, 1, 0, 0};
  int const streams[] = {0, 0, -1, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.readStream(programs[i], streams[i], buf, 0, sizeof buf), 0u) << i;
    EXPECT_EQ(d.getStreamType(programs[i], streams[i]), fileTypeUnknown) << i;
    EXPECT_EQ(d.getStreamPid(programs[i], streams[i]), 0u) << i;
  }
  EXPECT_EQ(d.getStreamCount(-1), 0);
  EXPECT_EQ(d.getProgramPid(3), 0u);
  TsDemux fresh;
  EXPECT_TRUE(fresh.isValid());
  EXPECT_FALSE(fresh.isOpen());
  EXPECT_EQ(fresh.getProgramCount(), 0);
  EXPECT_EQ(fresh.getFileSize(), 0u);
  EXPECT_EQ(fresh.getEstimatedDuration(), 0u);
}

// ---- Hostile input ----

// What reading every stream of a demultiplexer whole found.
struct ReadOutcome {
  std::string fault;                 // "" when every read was bounded
  unsigned long long videoBytes = 0;   // of the streams not delivered as WAV
};

// Every stream read whole in reads of 64 KiB, each into a buffer with
// guard bytes behind it: a read never answers more than it was asked nor
// writes past its buffer, and every stream ends within what the file's
// packets can carry (a video stream within their payload bytes, audio
// delivered as WAV within 16 times that, the most MP2 decoding makes of a
// frame, and its header).
ReadOutcome readEverything(TsDemux& d, size_t fileSize) {
  unsigned const kRead = 65536, kGuard = 64;
  unsigned long long const payload = fileSize / 188 * 184;
  ReadOutcome out;
  for (int p = 0; p < d.getProgramCount(); ++p)
    for (int s = 0; s < d.getStreamCount(p); ++s) {
      bool const wav = d.getStreamType(p, s) == fileTypeWav;
      unsigned long long const bound = wav ? 16 * payload + 4096 : payload;
      std::string const name = "stream " + std::to_string(p) + "/" + std::to_string(s);
      std::vector<uint8_t> buf(kRead + kGuard);
      unsigned long long at = 0;
      for (;;) {
        std::fill(buf.begin() + kRead, buf.end(), 0xEE);
        unsigned n = d.readStream(p, s, buf.data(), at, kRead);
        if (n > kRead) out.fault = name + ": a read of " + std::to_string(n) + " bytes, " + std::to_string(kRead) + " asked";
        for (unsigned g = kRead; g < buf.size() && out.fault.empty(); ++g)
          if (buf[g] != 0xEE) out.fault = name + ": written past the buffer";
        if (!out.fault.empty()) return out;
        at += n;
        if (at > bound) {
          out.fault = name + ": " + std::to_string(at) + " bytes from a file of " + std::to_string(fileSize);
          return out;
        }
        if (n < kRead) break;
      }
      if (!wav) out.videoBytes += at;
    }
  d.getEstimatedDuration();
  return out;
}

// A stream of video, MP2, AC-3 and 302M to mutate: ten units of each (two
// of the pictures intra).
std::vector<uint8_t> mixed() {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}, {0x03, 0x101, {}}, {0x81, 0x102, {}}, {0x06, 0x103, tstest::bssd()}});
  for (unsigned i = 0; i < 10; ++i) {
    uint64_t t = 90000 + 3600 * i;
    w.pes(0x100, 0xE0, t, t - 3600, tsfix::m2vPicture(i % 5 == 0, 700));
    w.pes(0x101, 0xC0, t, 0, tsfix::mp2Frame());
    std::vector<uint8_t> ac3(1536, 0);
    ac3[0] = 0x0B, ac3[1] = 0x77, ac3[4] = 0x1C;
    w.pes(0x102, 0xBD, t, 0, ac3);
    w.pes(0x103, 0xBD, t, 0, {0x03, 0xC0, 0x00, 0x20, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  }
  return w.bytes;
}

// Packets mutated one at a time (an adaptation field longer than the
// packet, a PES header running past the payload, a section longer than
// the payload, a PES header data length of 255, a file cut in a packet),
// then random bytes after a valid start and throughout: every file either
// fails to open or reads bounded (see readEverything); a packet whose
// adaptation field fills it gives its stream no bytes, so the video never
// grows; and the whole file still opens after one mutated packet that is
// not the PAT.
TEST(TsDemuxHostile, MutatedPacketsNeverReadOutsideThePacket) {
  std::vector<uint8_t> const base = mixed();
  size_t const packets = base.size() / 188;
  unsigned long long baseVideo = 0;
  {
    auto o = openBytes(base);
    ASSERT_TRUE(o->ok);
    ReadOutcome r = readEverything(*o->demux, base.size());
    ASSERT_EQ(r.fault, "");
    baseVideo = r.videoBytes;
    ASSERT_GT(baseVideo, 0u);
  }
  struct Mutation {
    char const* name;
    void (*apply)(std::vector<uint8_t>&, size_t packet);
    bool growsNothing;   // the video stream never gets longer
  };
  Mutation const mutations[] = {
      {"adaptation 200", [](std::vector<uint8_t>& b, size_t p) { b[p * 188 + 3] |= 0x20, b[p * 188 + 4] = 200; },
       true},
      {"PES header beyond the payload",
       [](std::vector<uint8_t>& b, size_t p) {
         uint8_t* q = &b[p * 188];
         q[1] |= 0x40, q[3] = 0x30, q[4] = 177;   // 6 payload bytes: 00 00 01 E0 00 00
         q[182] = 0, q[183] = 0, q[184] = 1, q[185] = 0xE0, q[186] = 0x80, q[187] = 0xC0;
       },
       false},
      {"section length beyond the payload", [](std::vector<uint8_t>& b, size_t p) { b[p * 188 + 6] = 0xBF, b[p * 188 + 7] = 0xFF; },
       false},
      {"PES header data length 255", [](std::vector<uint8_t>& b, size_t p) { b[p * 188 + 12] = 0xFF; }, false},
      {"cut", [](std::vector<uint8_t>& b, size_t p) { b.resize(p * 188 + 100); }, true},
  };
  std::mt19937 random(33);
  unsigned opened = 0;
  for (Mutation const& m : mutations) {
    for (size_t p = 0; p < packets; p += 1 + random() % 40) {
      SCOPED_TRACE(std::string(m.name) + " at packet " + std::to_string(p));
      std::vector<uint8_t> bytes = base;
      m.apply(bytes, p);
      auto o = openBytes(bytes);
      if (p > 0 && !(std::string(m.name) == "cut" && p < 3)) {
        EXPECT_TRUE(o->ok) << "refused for one packet";
      }
      if (!o->ok) continue;
      ++opened;
      ReadOutcome r = readEverything(*o->demux, bytes.size());
      EXPECT_EQ(r.fault, "");
      if (m.growsNothing) {
        EXPECT_LE(r.videoBytes, baseVideo);
      }
    }
  }
  EXPECT_GT(opened, 20u);
  // Random bytes after a valid start, and random bytes throughout.
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("random round " + std::to_string(round));
    std::vector<uint8_t> bytes = base;
    for (size_t i = 188 * (round % 3); i < bytes.size(); i += 1 + random() % 50)
      bytes[i] = static_cast<uint8_t>(random());
    auto o = openBytes(bytes);
    if (o->ok) {
      EXPECT_EQ(readEverything(*o->demux, bytes.size()).fault, "");
    }
    std::vector<uint8_t> noise(20000);
    for (auto& b : noise) b = static_cast<uint8_t>(random());
    for (size_t i = 0; i < noise.size(); i += 188) noise[i] = 0x47;
    auto n = openBytes(noise);
    if (n->ok) {
      EXPECT_EQ(readEverything(*n->demux, noise.size()).fault, "");
    }
  }
}

}  // namespace tsdemux_test
