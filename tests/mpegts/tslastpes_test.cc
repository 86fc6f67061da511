// The last picture of a transport stream read just after it was written.
// A recording still being written may end inside its last PES, so the
// last PES of a stream counts at once only when the file shows that it is
// whole: it states its length and every byte of it is there, or its last
// packet is padded by stuffing in its adaptation field (a muxer pads only
// the packet in which a PES ends), or another stream's PES starts after it
// in a file whose muxer is seen to write each PES in one run. Otherwise it
// waits until the next PES start of its stream shows its end or the file
// has been left alone (tsSettledSeconds).
#include <gtest/gtest.h>

#include <sstream>

#include "ts_fixtures.h"
#include "tsmovie_testutil.h"

namespace tslastpes_test {

using tstest::TsWriter;

// Longer than any test runs: a file opened under it was just written.
constexpr unsigned kJustWritten = 100000;

// ---------------------------------------------------------------------------
// Small streams whose last packet is made to order.

// What the last PES's last packet is made into.
enum LastPacket {
  asWritten,      // as TsWriter pads it
  fieldFlagsRai,  // its 2-byte adaptation field flags random access
  fieldClock,     // its 8-byte adaptation field carries a PCR, no stuffing
  droppedLast,    // the last packet is cut off the file
  lengthOneMore,  // its stated length is one byte more than it holds
};

struct StreamRow {
  char const* name;
  unsigned lastPayload;  // bytes of the PES in its last packet
  bool statedLength;
  LastPacket how;
  bool wholeAtOnce;  // the last picture counts before the file settles
};

void PrintTo(StreamRow const& row, std::ostream* out) { *out << row.name; }

constexpr unsigned kPictures = 50;
// The PES header TsWriter writes with a PTS and a DTS.
constexpr unsigned kPesHeader = 19;

// 25 Hz MPEG-2 video only, its last PES filling two packets and
// lastPayload bytes of a third, at the very end of the file.
std::vector<uint8_t> stream(StreamRow const& row) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  w.pmt(0x1000, 1, {{0x02, 0x100, {}}});
  size_t lastStart = 0;
  for (unsigned i = 0; i < kPictures; ++i) {
    uint64_t const dts = 90000 + 3600ull * i;
    bool const last = i + 1 == kPictures;
    if (last) lastStart = w.bytes.size();
    size_t const size = last ? 2 * 184 + row.lastPayload - kPesHeader : 400;
    w.pes(0x100, 0xE0, dts + 7200, dts, tsfix::m2vPicture(i % 12 == 0, size), true, row.statedLength);
  }
  uint8_t* p = w.bytes.data() + w.bytes.size() - 188;
  switch (row.how) {
    case asWritten:
      break;
    case fieldFlagsRai:
      p[5] = 0x40;
      break;
    case fieldClock:
      // A PCR in place of the six stuffing bytes: the field is all clock.
      p[5] = 0x10;
      p[6] = 0x00, p[7] = 0x00, p[8] = 0x12, p[9] = 0x34, p[10] = 0x7E, p[11] = 0x00;
      break;
    case droppedLast:
      w.bytes.resize(w.bytes.size() - 188);
      break;
    case lengthOneMore: {
      uint8_t* length = w.bytes.data() + lastStart + 4 + 4;
      unsigned const stated = ((length[0] << 8) | length[1]) + 1;
      length[0] = static_cast<uint8_t>(stated >> 8);
      length[1] = static_cast<uint8_t>(stated);
      break;
    }
  }
  return w.bytes;
}

std::vector<StreamRow> streamRows() {
  return {
      {"one_stuffing_byte", 183, false, asWritten, true},
      {"an_empty_adaptation_field", 182, false, asWritten, true},
      {"stuffing_after_the_flags", 176, false, asWritten, true},
      {"stated_length_all_there_full_packet", 184, true, asWritten, true},
      {"stated_length_all_there_stuffed", 100, true, asWritten, true},
      {"no_length_full_packet", 184, false, asWritten, false},
      {"a_field_that_only_flags_random_access", 182, false, fieldFlagsRai, false},
      {"a_field_that_only_carries_its_clock", 176, false, fieldClock, false},
      {"stated_length_cut_at_a_packet", 184, true, droppedLast, false},
      {"no_length_cut_at_a_packet", 100, false, droppedLast, false},
      {"stuffed_short_of_its_stated_length", 100, true, lengthOneMore, false},
  };
}

class TsLastPesStream : public ::testing::TestWithParam<StreamRow> {};

TEST_P(TsLastPesStream, TheLastPictureCountsAtOnceOnlyWhenItsPesIsSeenWhole) {
  StreamRow const& row = GetParam();
  std::vector<uint8_t> const bytes = stream(row);
  // The cut rows hold the start of the last PES and not its end.
  unsigned long long const whole = 3600ull * kPictures;
  for (unsigned const settleSeconds : {kJustWritten, 0u}) {
    vxtest::DebugValue settled(tsSettledSeconds, settleSeconds);
    auto o = tsfix::openBytes(bytes);
    ASSERT_TRUE(o->ok) << row.name;
    bool const isSettled = settleSeconds == 0;
    unsigned long long const want = row.wholeAtOnce || isSettled ? whole : whole - 3600;
    EXPECT_EQ(o->demux->getEstimatedDuration(), want) << row.name << ", settled " << isSettled;
    EXPECT_EQ(o->impl().settled, isSettled) << row.name;
    EXPECT_EQ(o->channel(0)->tailOpen, !row.wholeAtOnce) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TsLastPesStream, ::testing::ValuesIn(streamRows()),
                         [](::testing::TestParamInfo<StreamRow> const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Video and sound muxed: a muxer seen to write each PES in one run of
// packets has ended the video's last PES when another stream's PES starts
// after its last packet.

// What follows the video's last packet, which fills its packet.
enum After {
  afterSound,           // the sound's last PES
  afterUnreadStream,    // a PES of a stream the tables list but that is not read
  afterSoundAlsoInside, // a sound PES inside the video's last PES, and one after it
  afterNothing,         // the file ends there (the sound's last PES before it)
  afterTables,          // PAT and PMT again
  afterNoPayload,       // a clock-only packet of the video and a null packet
  afterStrangerPes,     // a PES on a PID no table lists
};

struct MuxRow {
  char const* name;
  unsigned pictures;
  unsigned pictureSize;  // of each picture but the last (400: three packets)
  After after;
  int spreadAt;          // the picture whose PES a sound PES splits (-1: none)
  unsigned window;       // tsEndScanPackets (0: as it is)
  bool atOnce;           // the last picture counts before the file settles
};

void PrintTo(MuxRow const& row, std::ostream* out) { *out << row.name; }

constexpr uint16_t kVideoPid = 0x100;
constexpr uint16_t kSoundPid = 0x101;
constexpr uint16_t kUnreadPid = 0x102;

// The packets one PES took, cut from the writer's bytes.
std::vector<std::vector<uint8_t>> packetsOf(TsWriter& w, size_t from) {
  std::vector<std::vector<uint8_t>> out;
  for (size_t at = from; at + 188 <= w.bytes.size(); at += 188)
    out.emplace_back(w.bytes.begin() + static_cast<long>(at), w.bytes.begin() + static_cast<long>(at + 188));
  w.bytes.resize(from);
  return out;
}

// 25 Hz MPEG-2 video with MP2 sound, one sound PES of two packets after
// each picture's PES; the last picture's PES fills three packets, states
// no length and has no stuffing. Each stream's packets keep their order,
// so their continuity counters run on.
std::vector<uint8_t> muxed(MuxRow const& row) {
  TsWriter w;
  w.pat({{1, 0x1000}});
  std::vector<tstest::TsStream> tables = {{0x02, kVideoPid, {}}, {0x03, kSoundPid, {}}};
  if (row.after == afterUnreadStream) tables.push_back({0x0F, kUnreadPid, {}});
  w.pmt(0x1000, 1, tables);
  auto emit = [&w](std::vector<std::vector<uint8_t>> const& ps, size_t from, size_t to) {
    for (size_t k = from; k < to && k < ps.size(); ++k) w.bytes.insert(w.bytes.end(), ps[k].begin(), ps[k].end());
  };
  auto sound = [&w](unsigned i) {
    size_t const from = w.bytes.size();
    w.pes(kSoundPid, 0xC0, 90000 + 3600ull * i, 0, tsfix::mp2Frame(static_cast<uint8_t>(i)), true, true);
    return packetsOf(w, from);
  };
  for (unsigned i = 0; i < row.pictures; ++i) {
    uint64_t const dts = 90000 + 3600ull * i;
    bool const last = i + 1 == row.pictures;
    size_t const size = last ? 3 * 184 - kPesHeader : row.pictureSize;
    size_t const from = w.bytes.size();
    w.pes(kVideoPid, 0xE0, dts + 7200, dts, tsfix::m2vPicture(i % 12 == 0, size));
    std::vector<std::vector<uint8_t>> const video = packetsOf(w, from);
    std::vector<std::vector<uint8_t>> const audio = sound(i);
    size_t const all = video.size();
    if (!last) {
      size_t const split = static_cast<int>(i) == row.spreadAt ? 1 : all;
      emit(video, 0, split);
      emit(audio, 0, audio.size());
      emit(video, split, all);
      continue;
    }
    switch (row.after) {
      case afterSound:
        emit(video, 0, all);
        emit(audio, 0, audio.size());
        break;
      case afterSoundAlsoInside:
        emit(video, 0, 1);
        emit(audio, 0, audio.size());
        emit(video, 1, all);
        emit(sound(i + 1), 0, 2);
        break;
      case afterUnreadStream:
        emit(audio, 0, audio.size());
        emit(video, 0, all);
        w.pes(kUnreadPid, 0xC1, dts, 0, std::vector<uint8_t>(100, 0x11), true, true);
        break;
      case afterStrangerPes:
        emit(audio, 0, audio.size());
        emit(video, 0, all);
        w.pes(0x1FF, 0xC1, dts, 0, std::vector<uint8_t>(100, 0x11), true, true);
        break;
      case afterNothing:
        emit(audio, 0, audio.size());
        emit(video, 0, all);
        break;
      case afterTables:
        emit(audio, 0, audio.size());
        emit(video, 0, all);
        w.pat({{1, 0x1000}});
        w.pmt(0x1000, 1, tables);
        break;
      case afterNoPayload: {
        emit(audio, 0, audio.size());
        emit(video, 0, all);
        uint8_t p[188];
        std::fill(p, p + 188, 0xFF);
        // Adaptation only, all of it a PCR: the video's continuity counter
        // does not move.
        p[0] = 0x47, p[1] = kVideoPid >> 8, p[2] = kVideoPid & 0xFF;
        p[3] = static_cast<uint8_t>(0x20 | (video.back()[3] & 0x0F));
        p[4] = 183, p[5] = 0x10;
        p[6] = 0x00, p[7] = 0x00, p[8] = 0x12, p[9] = 0x34, p[10] = 0x7E, p[11] = 0x00;
        w.raw(p);
        std::fill(p, p + 188, 0xFF);
        p[0] = 0x47, p[1] = 0x1F, p[2] = 0xFF, p[3] = 0x10;
        w.raw(p);
        break;
      }
    }
  }
  return w.bytes;
}

std::vector<MuxRow> muxRows() {
  return {
      {"sound_after_the_last_packet", 50, 400, afterSound, -1, 0, true},
      {"an_unread_stream_after_the_last_packet", 50, 400, afterUnreadStream, -1, 0, true},
      {"three_earlier_pes_are_enough", 4, 400, afterSound, -1, 0, true},
      {"a_pes_spread_before_the_window", 50, 400, afterSound, 10, 60, true},
      {"a_pes_spread_earlier_in_the_window", 50, 400, afterSound, 40, 0, false},
      {"a_pes_spread_at_the_first_picture", 50, 400, afterSound, 0, 0, false},
      {"the_last_pes_spread", 50, 400, afterSoundAlsoInside, -1, 0, false},
      {"two_earlier_pes_are_too_few", 3, 400, afterSound, -1, 0, false},
      {"earlier_pes_of_one_packet_tell_nothing", 50, 100, afterSound, -1, 0, false},
      {"a_window_of_two_earlier_pes", 50, 400, afterSound, -1, 16, false},
      {"nothing_after_the_last_packet", 50, 400, afterNothing, -1, 0, false},
      {"tables_after_the_last_packet", 50, 400, afterTables, -1, 0, false},
      {"no_payload_after_the_last_packet", 50, 400, afterNoPayload, -1, 0, false},
      {"a_pes_on_a_pid_no_table_lists", 50, 400, afterStrangerPes, -1, 0, false},
  };
}

class TsLastPesMux : public ::testing::TestWithParam<MuxRow> {};

TEST_P(TsLastPesMux, AnotherStreamsPesStartEndsTheLastPictureOnlyWhenEachPesIsWrittenInOneRun) {
  MuxRow const& row = GetParam();
  std::vector<uint8_t> const bytes = muxed(row);
  unsigned long long const whole = 3600ull * row.pictures;
  vxtest::DebugValue window(tsEndScanPackets, row.window ? row.window : tsEndScanPackets.get());
  for (unsigned const settleSeconds : {kJustWritten, 0u}) {
    vxtest::DebugValue settled(tsSettledSeconds, settleSeconds);
    auto o = tsfix::openBytes(bytes);
    ASSERT_TRUE(o->ok) << row.name;
    ASSERT_EQ(o->channel(0)->pid, kVideoPid) << row.name;
    bool const isSettled = settleSeconds == 0;
    unsigned long long const want = row.atOnce || isSettled ? whole : whole - 3600;
    EXPECT_EQ(o->demux->getEstimatedDuration(), want) << row.name << ", settled " << isSettled;
    EXPECT_EQ(o->channel(0)->tailOpen, !row.atOnce) << row.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TsLastPesMux, ::testing::ValuesIn(muxRows()),
                         [](::testing::TestParamInfo<MuxRow> const& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// ffmpeg's files, read as soon as they are written.

using Movie = tstest::OpenedMovie;


// The sample frames of the first sound stream as ffmpeg decodes it.
unsigned long long ffmpegSamples(std::string const& ts, unsigned channels) {
  std::string const pcm = ts + ".s16";
  vxtest::run("ffmpeg -v error -y -i '" + ts + "' -map 0:a:0 -f s16le -c:a pcm_s16le '" + pcm + "'");
  return vxtest::readFile(pcm).size() / 2 / channels;
}

// The adaptation field of the video's last packet: -1 without one, else
// its length.
int lastVideoField(std::string const& bytes, unsigned packetSize) {
  unsigned const skip = packetSize - 188;
  for (size_t at = bytes.size() / packetSize * packetSize; at >= packetSize;) {
    at -= packetSize;
    unsigned char const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + at + skip;
    if (p[0] != 0x47 || (((p[1] & 0x1F) << 8) | p[2]) != 0x100) continue;
    return (p[3] & 0x20) ? p[4] : -1;
  }
  return -2;
}

struct FileRow {
  char const* name;
  std::string make;    // ffmpeg's arguments after the inputs, before -f mpegts
  std::string inputs;  // "" for 1 s of 160x120 testsrc at 25 Hz with a 48 kHz tone
  unsigned channels = 0;    // of the sound; 0: none
  unsigned frame = 0;       // the sound's samples per frame
  int lastField = -3;       // the video's last packet's adaptation field length (-3: any)
  unsigned packetSize = 188;
  bool waits = false;       // the last picture waits for the file to settle
};

void PrintTo(FileRow const& row, std::ostream* out) { *out << row.name; }

std::string const kTone = "-f lavfi -i sine=frequency=440:sample_rate=48000:duration=1 ";
std::string at(char const* rate) {
  return std::string("-f lavfi -i testsrc=size=160x120:rate=") + rate + ":duration=1 ";
}
std::string const kMpeg2 = "-c:v mpeg2video -b:v 800k ";
std::string const kX264 = "-c:v libx264 -preset veryfast ";
std::string const kMp2 = "-c:a mp2 -b:a 192k ";
std::string const kAc3 = "-c:a ac3 -b:a 192k ";

std::vector<FileRow> fileRows() {
  return {
      {"mpeg2_gop1_25", kMpeg2 + "-g 1 ", at("25")},
      {"mpeg2_gop12_29_97_mp2", kMpeg2 + "-g 12 " + kMp2 + "-ac 2 ", at("30000/1001") + kTone, 2, 1152},
      {"mpeg2_default_50_ac3", kMpeg2 + kAc3 + "-ac 2 ", at("50") + kTone, 2, 1536},
      {"mpeg2_gop12_25_ac3_mono", kMpeg2 + "-g 12 " + kAc3 + "-ac 1 ", at("25") + kTone, 1, 1536},
      {"x264_gop1_50_mp2", kX264 + "-g 1 " + kMp2 + "-ac 2 ", at("50") + kTone, 2, 1152},
      {"x264_gop12_25_ac3", kX264 + "-g 12 -bf 2 " + kAc3 + "-ac 2 ", at("25") + kTone, 2, 1536},
      {"x264_default_29_97", kX264, at("30000/1001")},
      {"x264_gop12_29_97_mp2_mono", kX264 + "-g 12 " + kMp2 + "-ac 1 ", at("30000/1001") + kTone, 1, 1152},
      // The video's last packet padded by one stuffing byte (a field of
      // length 0), and by an adaptation field with nothing in it.
      {"mpeg2_one_stuffing_byte", "-frames:v 74 -c:v mpeg2video -g 12 ",
       "-f lavfi -i testsrc=size=160x120:rate=25 ", 0, 0, 0},
      {"mpeg2_an_empty_adaptation_field", "-frames:v 116 -c:v mpeg2video -g 12 ",
       "-f lavfi -i testsrc=size=160x120:rate=25 ", 0, 0, 1},
      {"x264_one_stuffing_byte", "-frames:v 26 -c:v libx264 -preset veryfast ",
       "-f lavfi -i testsrc=size=160x120:rate=25 ", 0, 0, 0},
      // 192-byte packets: the MP2 sound is kept.
      {"m2ts_mpeg2_mp2", kMpeg2 + "-g 12 " + kMp2 + "-ac 2 -mpegts_m2ts_mode 1 ", at("25") + kTone, 2, 1152, -3, 192},
      {"m2ts_x264_mp2_mono", kX264 + "-g 12 " + kMp2 + "-ac 1 -mpegts_m2ts_mode 1 ", at("50") + kTone, 1, 1152, -3,
       192},
      // One picture alone: its period comes from the stream's rate.
      {"mpeg2_one_picture", "-t 0.04 -c:v mpeg2video ", "-f lavfi -i testsrc=size=160x120:rate=25 "},
      {"x264_one_picture", "-t 0.04 -c:v libx264 -preset veryfast ", "-f lavfi -i testsrc=size=160x120:rate=25 "},
      // The video's last PES ends exactly at the end of a full packet, as a
      // recording still being written may; ffmpeg writes each PES in one
      // run, and the sound's last PES starts after it: it has ended. One
      // thread, so that the encoder makes the same bytes everywhere.
      {"x264_high10_mp2_full_last_packet",
       "-map 0:v -map 1:a -c:v libx264 -threads 1 -profile:v high10 -pix_fmt yuv420p10le -g 60 -bf 3 -preset medium "
       "-ac 1 -c:a mp2 -b:a 192k ",
       "-f lavfi -i testsrc2=size=176x144:rate=30000/1001:duration=1.32 "
       "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=1.32 ",
       1, 1152, -1},
      {"x264_422_ac3_full_last_packet",
       "-map 0:v -map 1:a -c:v libx264 -threads 1 -crf 28 -profile:v high422 -pix_fmt yuv422p -g 1 -bf 0 "
       "-preset ultrafast -ac 2 -c:a ac3 -b:a 96k ",
       "-f lavfi -i testsrc2=size=160x120:rate=50:duration=0.26 "
       "-f lavfi -i sine=frequency=300:sample_rate=48000:duration=0.26 ",
       2, 1536, -1},
      // Video alone: nothing follows its last packet to show that its PES
      // ended, which waits for the file to settle.
      {"x264_alone_full_last_packet", "-c:v libx264 -threads 1 -crf 24 -preset veryfast -g 12 ",
       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=1.44 ", 0, 0, -1, 188, true},
      {"mpeg2_alone_full_last_packet", "-c:v mpeg2video -q:v 17 -g 12 ",
       "-f lavfi -i testsrc2=size=160x120:rate=25:duration=0.4 ", 0, 0, -1, 188, true},
  };
}

std::string made(FileRow const& row) {
  return codectest::fixture(std::string("lastpes_") + row.name + ".ts", row.inputs + row.make + "-f mpegts");
}

// The fixture written anew, as a file ffmpeg has just finished.
std::string justWritten(vxtest::TempDir const& dir, std::string const& bytes) {
  std::string const path = dir / "fresh.ts";
  vxtest::writeFile(path, bytes);
  return path;
}

class TsLastPesFile : public ::testing::TestWithParam<FileRow> {};

TEST_P(TsLastPesFile, EveryPictureFfprobeCountsIsThereAsSoonAsTheFileIsWritten) {
  // Read just after writing, then again as a file long left alone: every
  // picture ffprobe counts, each one's bytes ffmpeg's, the last one's too,
  // and nothing after it; the sound kept, within one frame of ffmpeg's
  // decode.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  FileRow const& row = GetParam();
  std::string const ts = made(row);
  if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make " << row.name;
  std::vector<std::string> const pictures = tstest::ffmpegAccessUnits(ts);
  ASSERT_FALSE(pictures.empty()) << row.name;
  std::string const bytes = vxtest::readFile(ts);
  if (row.lastField != -3) {
    ASSERT_EQ(lastVideoField(bytes, row.packetSize), row.lastField) << row.name;
  }
  unsigned long long const samples = row.channels ? ffmpegSamples(ts, row.channels) : 0;
  vxtest::TempDir dir;
  std::string const fresh = justWritten(dir, bytes);
  for (unsigned const settleSeconds : {kJustWritten, 0u}) {
    vxtest::DebugValue settled(tsSettledSeconds, settleSeconds);
    std::string const when = settleSeconds ? ", just written" : ", left alone";
    Movie m(fresh);
    ASSERT_NE(m.get(), nullptr) << row.name;
    EXPECT_EQ(m->getDemux().impl().settled, settleSeconds == 0) << row.name;
    ASSERT_EQ(m->getNumTracks(), row.channels ? 2u : 1u) << row.name << when << ": " << m.note();
    size_t const counted = row.waits && settleSeconds ? pictures.size() - 1 : pictures.size();
    ASSERT_EQ(m.length(0), counted) << row.name << when;
    for (unsigned n = 0; n < counted; ++n) {
      tstest::Block const b = tstest::readBlock(m, 0, n, 1);
      ASSERT_TRUE(b.ok) << row.name << when << " picture " << n << ": " << b.note;
      ASSERT_TRUE(b.bytes == pictures[n]) << row.name << when << " picture " << n << ": " << b.bytes.size()
                                          << " bytes for " << pictures[n].size();
    }
    EXPECT_FALSE(tstest::readBlock(m, 0, static_cast<long long>(counted), 1).ok) << row.name << when;
    if (row.channels) {
      unsigned long long const length = m.length(1);
      EXPECT_LE(length, samples + row.frame) << row.name << when;
      EXPECT_GE(length + row.frame, samples) << row.name << when;
      tstest::Block const last = tstest::readBlock(m, 1, static_cast<long long>(length) - 1, 1);
      EXPECT_TRUE(last.ok) << row.name << when << ": " << last.note;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, TsLastPesFile, ::testing::ValuesIn(fileRows()),
                         [](::testing::TestParamInfo<FileRow> const& info) { return std::string(info.param.name); });

TEST(TsLastPesCut, AFileCutInsideItsLastPictureHoldsItBackUntilItSettles) {
  // ffmpeg's file cut at a packet boundary inside the last picture's PES,
  // so that the file ends in a full video packet: that picture does not
  // count while the file may still be being written, every picture before
  // it does; once the file is left alone the part there counts.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  for (FileRow const& row : fileRows()) {
    if (std::string(row.name) != "mpeg2_gop12_29_97_mp2" && std::string(row.name) != "x264_gop12_25_ac3") continue;
    std::string const ts = made(row);
    if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make " << row.name;
    std::vector<std::string> const pictures = tstest::ffmpegAccessUnits(ts);
    ASSERT_GT(pictures.size(), 2u) << row.name;
    std::string const bytes = vxtest::readFile(ts);
    // The last video PES's start, and the last full video packet after it
    // that is not the PES's last.
    auto videoAt = [&bytes](size_t i) {
      unsigned char const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + i * 188;
      return (((p[1] & 0x1F) << 8) | p[2]) == 0x100 ? p : nullptr;
    };
    size_t const count = bytes.size() / 188;
    size_t start = 0, end = 0;
    for (size_t i = 0; i < count; ++i) {
      unsigned char const* p = videoAt(i);
      if (!p) continue;
      end = i;
      if (p[1] & 0x40) start = i;
    }
    size_t cut = 0;
    for (size_t i = start + 1; i < end; ++i) {
      unsigned char const* p = videoAt(i);
      if (p && (p[3] & 0x30) == 0x10) cut = i + 1;
    }
    ASSERT_GT(cut, start + 1) << row.name << ": the last picture fills more than two packets";
    vxtest::TempDir dir;
    std::string const path = dir / "cut.ts";
    vxtest::writeFile(path, bytes.substr(0, cut * 188));
    for (unsigned const settleSeconds : {kJustWritten, 0u}) {
      vxtest::DebugValue settled(tsSettledSeconds, settleSeconds);
      Movie m(path);
      ASSERT_NE(m.get(), nullptr) << row.name;
      if (settleSeconds) {
        ASSERT_EQ(m.length(0), pictures.size() - 1) << row.name;
        for (unsigned n = 0; n + 1 < pictures.size(); ++n) {
          tstest::Block const b = tstest::readBlock(m, 0, n, 1);
          ASSERT_TRUE(b.ok && b.bytes == pictures[n]) << row.name << " picture " << n << ": " << b.note;
        }
        EXPECT_FALSE(tstest::readBlock(m, 0, static_cast<long long>(pictures.size() - 1), 1).ok) << row.name;
      } else {
        EXPECT_EQ(m.length(0), pictures.size()) << row.name << ", left alone";
      }
    }
  }
}

// Whether a PES of another stream than the video starts after the video's
// last packet.
bool pesStartsAfterVideo(std::string const& bytes) {
  size_t const count = bytes.size() / 188;
  bool after = false;
  for (size_t i = count; i-- > 0;) {
    unsigned char const* p = reinterpret_cast<unsigned char const*>(bytes.data()) + i * 188;
    unsigned const pid = ((p[1] & 0x1F) << 8) | p[2];
    if (pid == 0x100) return after;
    if ((p[1] & 0x40) && pid >= 0x100 && pid != 0x1FFF) after = true;
  }
  return false;
}

TEST(TsLastPesCut, AFinishedFileWhoseLastPictureEndsOnAFullPacketCountsAtOnceWhenTheSoundFollows) {
  // ffmpeg states no length for video PES; this file's last one ends
  // exactly at the end of a full packet, which a recording still being
  // written looks like too. ffmpeg writes each PES in one run and the
  // sound's last PES starts after it, so the picture counts at once, with
  // ffmpeg's bytes, as it does once the file is left alone.
  if (!codectest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const ts = codectest::fixture(
      "lastpes_x264_full_last_packet.ts",
      "-f lavfi -i testsrc2=size=352x288:rate=25:duration=1 -f lavfi -i sine=frequency=300:sample_rate=48000:duration=1 "
      "-map 0:v -map 1:a -c:v libx264 -threads 1 -profile:v baseline -pix_fmt yuv420p -g 25 -bf 0 -preset medium "
      "-x264-params slices=8 -ac 1 -c:a mp2 -b:a 192k -f mpegts");
  if (ts.empty()) GTEST_SKIP() << "ffmpeg could not make the file";
  std::vector<std::string> const pictures = tstest::ffmpegAccessUnits(ts);
  ASSERT_EQ(pictures.size(), 25u);
  std::string const bytes = vxtest::readFile(ts);
  ASSERT_EQ(lastVideoField(bytes, 188), -1) << "the last video packet is payload only";
  ASSERT_TRUE(pesStartsAfterVideo(bytes)) << "the sound's last PES follows the video's last packet";
  unsigned long long const samples = ffmpegSamples(ts, 1);
  vxtest::TempDir dir;
  std::string const fresh = justWritten(dir, bytes);
  for (unsigned const settleSeconds : {kJustWritten, 0u}) {
    vxtest::DebugValue settled(tsSettledSeconds, settleSeconds);
    Movie m(fresh);
    ASSERT_NE(m.get(), nullptr);
    ASSERT_EQ(m.length(0), pictures.size()) << "settled " << (settleSeconds == 0);
    tstest::Block const last = tstest::readBlock(m, 0, static_cast<long long>(pictures.size()) - 1, 1);
    EXPECT_TRUE(last.ok && last.bytes == pictures.back()) << last.note;
    EXPECT_FALSE(tstest::readBlock(m, 0, static_cast<long long>(pictures.size()), 1).ok);
    EXPECT_LE(m.length(1), samples + 1152);
    EXPECT_GE(m.length(1) + 1152, samples);
  }
}

}  // namespace tslastpes_test
