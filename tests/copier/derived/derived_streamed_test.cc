// The streamed media object: one track, once; samples appended in order
// without gaps; black frames; the bits per sample of a bit rate; its
// writers, and a stream written through it equal to the stream it came
// from.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "copier/derived/streamedmedia.h"
#include "media/mediacoreerror.h"
#include "mediaagent.h"
#include "mediaclipparam.h"
#include "mediarecords.h"
#include "vxtest.h"

namespace {

// Either the note or its text may be null, and building a std::string from a null pointer is
// undefined, so both are tested and an empty string stands in.
std::string noteText(OpResult const& r) {
  return r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
}

// Raster, sample rate and ticks all come from initVideo for the given rate; a test that needs
// something else changes single fields of the result afterwards.
MediaClipParam streamedVideo(MediaEncodingType encoding, MediaVideoRate rate) {
  MediaClipParam p;
  StreamedMediaClipDesc::initVideo(p, encoding, rate);
  return p;
}

// The track and its clip, made as the framework makes them.
MediaTrackDesc* streamedTrack(MediaObj& obj, MediaClipParam const& p) {
  OpResult r;
  MediaTrackDesc* track = obj.createTrack(p, r);
  EXPECT_NE(track, nullptr) << noteText(r);
  if (!track) return nullptr;
  EXPECT_NE(track->createClip(p, r), nullptr) << noteText(r);
  // The clip is made once.
  EXPECT_EQ(track->createClip(p, r), nullptr);
  // The second createClip with the same parameters must leave this code in r, which the first,
  // successful call shares.
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  r.discard();
  return track;
}

// A memory writer of the type, its track made.
StreamedMediaObj* streamedWriter(MediaFileType type, MediaVideoRate rate) {
  OpResult r;
  auto* obj = static_cast<StreamedMediaObj*>(StreamedMediaObj::openMemWriter(type, r));
  // The object is told the rate before its track is made, and the clip's parameters below carry
  // the same rate. The encoding has to go with the file type: MPEG-1 for fileTypeMpg1, plain data
  // otherwise.
  obj->setVideoRate(rate);
  streamedTrack(*obj, streamedVideo(type == fileTypeMpg1 ? encodingMpg1 : encodingData, rate));
  return obj;
}

TEST(StreamedMedia, OneVideoTrackOnce) {
  struct Row {
    char const* name;
    bool first;                 // a video track is made first
    MediaDataType asked;
  } const rows[] = {
      {"a second track", true, dataTypeVideo},
      {"an audio track", false, dataTypeAudio},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    OpResult r;
    MediaObj* obj = StreamedMediaObj::openMemWriter(fileTypeData, r);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(obj->getNumTracks(), 0u);
    if (row.first) {
      ASSERT_NE(obj->createTrack(streamedVideo(encodingData, videoRate2997), r), nullptr);
      EXPECT_EQ(obj->getNumTracks(), 1u);
    }
    MediaClipParam asked = streamedVideo(encodingData, videoRate2997);
    // Only the data type differs from a request that is otherwise good. The first row is therefore
    // refused for the track already made, the second for asking for audio, and both must give the
    // same warning.
    asked.dataType = row.asked;
    EXPECT_EQ(obj->createTrack(asked, r), nullptr);
    EXPECT_EQ(r.getType(), OpResult::WarningType);
    EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
    EXPECT_EQ(r.getSubsystem(), static_cast<OpSubsystem>(smOpSubsystem));
    EXPECT_EQ(noteText(r), "unable to create track");
    r.discard();
    // Objects from openMemWriter are released twice in this file's tests, while the file writer in
    // the last test takes a single release with an agent. Keep the pair when adding a case.
    obj->release();
    obj->release();
  }
}

TEST(StreamedMedia, SamplesAppendInOrderWithoutGaps) {
  // One writer serves all the rows, so their order matters. Samples 0 and 1 take bytes 0 to 999
  // and 1000 to 1499; sample 3 then skips 2, and sample 1 comes a second time.
  StreamedMediaObj* obj = streamedWriter(fileTypeData, videoRate2997);
  MediaOffsetLookup* lookup = obj->getTrack(0u)->getClip(0)->getLookup();
  ASSERT_NE(lookup, nullptr);
  struct Row {
    unsigned long long sample;
    unsigned size;
    bool taken;
    unsigned long long offset;   // of a taken sample
  } const rows[] = {{0, 1000, true, 0}, {1, 500, true, 1000}, {3, 700, false, 0}, {1, 700, false, 0}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.sample);
    MediaSampleDesc placed;
    OpResult r;
    MediaRecordReq req(row.sample, 1, SampleInfo(codingI, 0, row.size));
    EXPECT_EQ(lookup->addSamples(req, placed, r), row.taken);
    // A sample out of its place is refused with the place it was given
    // and the one that comes next.
    EXPECT_EQ(r.success(), row.taken) << vxtest::textOf(r);
    if (!row.taken) {
      EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::operationUnsupported);
      // Both refused rows expect 2 as the next sample, which also shows that the first refusal did
      // not move the count.
      EXPECT_NE(vxtest::textOf(r).find("sample " + std::to_string(row.sample) + " was given where 2 comes next"),
                std::string::npos)
          << vxtest::textOf(r);
      r.discard();
      continue;
    }
    EXPECT_EQ(placed.sample, row.sample);
    EXPECT_EQ(placed.numChunks, 1u);
    EXPECT_EQ(placed.chunks[0].offset, row.offset);
    EXPECT_EQ(placed.chunks[0].size, row.size);
  }
  // Refused samples leave no trace: two samples remain, ending at 1000 + 500 = 1500, with nothing
  // added for the two tries of 700 bytes.
  EXPECT_EQ(lookup->getSummary().numSamples, 2u);
  EXPECT_EQ(lookup->getSummary().endOffset, 1500u);
  MediaSampleDesc where;
  OpResult r;
  // Sample 0 was added, yet this lookup does not place it for playing. It answers false and leaves
  // the result successful, so a caller has to look at the return value and not at r alone.
  EXPECT_FALSE(lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false, false), where, r));
  EXPECT_TRUE(r.success());
  obj->release();
  obj->release();
}

TEST(StreamedMedia, BlackFramesAndBitsPerSample) {
  struct Row {
    char const* name;
    MediaFileType type;
    MediaVideoRate rate;
    unsigned frames;
    unsigned size;        // bytes given; 0 for an emptied buffer
    unsigned char head;   // the first byte of each 192-byte unit
  } const rows[] = {
      {"PAL", fileTypeData, videoRate25, 3, 77760, 0x84},
      {"NTSC", fileTypeData, videoRate2997, 3, 63360, 0x42},
      {"mpg1", fileTypeMpg1, videoRate2997, 3, 0, 0},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    StreamedMediaObj* obj = streamedWriter(row.type, row.rate);
    MediaClipDesc* clip = obj->getTrack(0u)->getClip(0);
    MediaSampleBuf buf(*clip);
    // The buffer starts with 10 bytes so that the MPEG-1 row proves something: its size of 0 can
    // only come from fillBlack emptying the buffer.
    ASSERT_TRUE(buf.resize(10));
    // The span is given in ticks, not frames, hence the product with the ticks of a sample. Three
    // PAL frames make 77760 bytes, 25920 a frame or 135 units of 192; an NTSC frame is 21120
    // bytes, 110 units.
    FixedPoint<16u> span(static_cast<long long>(row.frames * clip->getTicksPerSample()));
    ASSERT_TRUE(clip->fillBlack(buf, FixedPoint<16u>(), span, false));
    ASSERT_EQ(buf.size(), row.size);
    // The step relies on the size being a whole number of 192-byte units, which the sizes in the
    // table are. For the emptied buffer the loop does not run.
    for (unsigned at = 0; at < buf.size(); at += 192) {
      unsigned char const* unit = buf.getMem() + at;
      ASSERT_EQ(unit[0], row.head) << at;
      ASSERT_EQ(unit[4], 0x47) << at;
      ASSERT_EQ(unit[5], 0x1F) << at;
      ASSERT_EQ(unit[191], 0xFF) << at;
    }
    obj->release();
    obj->release();
  }
  // A bit rate gives the bits of one sample: 1,500,000 bit/s at 2997/100.
  StreamedMediaObj* obj = streamedWriter(fileTypeMpg1, videoRate2997);
  // The parameters are those the clip was made with, so the bit rate is the only change setParam
  // sees.
  MediaClipParam p = streamedVideo(encodingMpg1, videoRate2997);
  p.bitrate = 1500000;
  MediaClipDesc* clip = obj->getTrack(0u)->getClip(0);
  ASSERT_TRUE(clip->setParam(p).success());
  // One sample lasts 100/2997 s, so 1,500,000 × 100 / 2997 = 50050.05, kept as the whole number
  // 50050. The average and the maximum are the same.
  EXPECT_EQ(clip->getBitsPerUnit(), 50050u);
  EXPECT_EQ(clip->getMaxBitsPerSample(), 50050u);
  obj->release();
  obj->release();
}

// Sample rate over ticks gives the samples a second: 600 / 24 = 25 and 2997 / 100 = 29.97. The 50
// Hz row thus expects the same numbers as the 25 Hz row, and the 23.976 row expects 480 lines
// counted at 29.97.
TEST(StreamedMedia, VideoParametersOfARate) {
  struct Row {
    MediaVideoRate rate;
    unsigned height, sampleRate, ticks;
  } const rows[] = {{videoRate50, 576, 600, 24}, {videoRate25, 576, 600, 24}, {videoRate23976, 480, 2997, 100}};
  for (Row const& row : rows) {
    MediaClipParam p = streamedVideo(encodingMpg1, row.rate);
    EXPECT_EQ(p.width, 720u) << row.rate;
    EXPECT_EQ(p.height, row.height) << row.rate;
    EXPECT_EQ(p.sampleRate, row.sampleRate) << row.rate;
    EXPECT_EQ(p.ticksPerSample, row.ticks) << row.rate;
    EXPECT_EQ(p.dataType, dataTypeVideo);
  }
  MediaClipParam p;
  // Sound parameters are refused outright, in keeping with the audio track refused above.
  EXPECT_FALSE(StreamedMediaClipDesc::initAudio(p, encodingPcm, videoRate25, 48000, 16, 2));
}

// The writers: no reader, no writer of another type (and no file left),
// and an MPEG-1 stream made by ffmpeg, written in uneven samples through
// the framework's recording path, is the same stream again.
TEST(StreamedMedia, WritersAndAStreamWrittenThrough) {
  vxtest::TempDir dir;
  OpResult r;
  EXPECT_EQ(StreamedMediaObj::openReader(AutoRefPtr<BasicFileIO>(), r), nullptr);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::internalError);
  r.discard();
  std::string const refused = dir / "refused.436";
  EXPECT_EQ(StreamedMediaObj::openFileWriter(refused.c_str(), r, containmentEmbedded, fileType436, true,
                                             BasicIOTypes::SizeAdvice(0), nullptr),
            nullptr);
  EXPECT_EQ(r.getType(), OpResult::WarningType);
  EXPECT_EQ(r.getCode(), MediaCoreOpSubsystem::unknownError);
  r.discard();
  EXPECT_TRUE(vxtest::readFile(refused).empty());

  // The skip stands after the reader and writer refusals, so those are checked even on a machine
  // without ffmpeg.
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  std::string const source = dir / "source.m1v";
  // 0.4 s at 25 pictures a second makes 10 pictures, the count ffprobe must find at the end.
  vxtest::run("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=352x288:r=25:d=0.4 -c:v mpeg1video -f mpeg1video '" +
              source + "'");
  std::string const bytes = vxtest::readFile(source);
  ASSERT_GT(bytes.size(), 1000u);
  std::string const path = dir / "written.mpg";
  MediaObj* w = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeMpg1, nullptr,
                                     BasicIOTypes::noStripe);
  ASSERT_NE(w, nullptr) << noteText(r);
  EXPECT_EQ(w->getDesc().fileType, fileTypeMpg1);
  EXPECT_EQ(w->getDesc().encoding, encodingMpg1);
  MediaTrackDesc* track = streamedTrack(*w, streamedVideo(encodingMpg1, videoRate25));
  ASSERT_NE(track, nullptr);
  unsigned n = 0;
  for (size_t at = 0; at < bytes.size(); ++n) {
    // The pieces run 700, 1011, 1322, 1633 and 1944 bytes and then start over, the last one taking
    // whatever is left. They are cut without regard to where pictures begin, since the writer
    // should only pass bytes on.
    size_t const size = std::min<size_t>(bytes.size() - at, 700 + 311 * (n % 5));
    MediaSampleInMovie where;
    // Adding the sample comes first because it fills in the place that vsWrite then writes to. The
    // offset must equal the bytes written so far, or the file would have a gap or an overlap.
    ASSERT_TRUE(track->addSamples(MediaRecordReq(n, 1, SampleInfo(codingI, 0, static_cast<unsigned>(size))), where, r))
        << n << " " << noteText(r);
    EXPECT_EQ(where.chunks[0].offset, at) << n;
    std::string piece = bytes.substr(at, size);
    MediaIoBuf buffer(reinterpret_cast<unsigned char*>(piece.data()), static_cast<unsigned>(size));
    ASSERT_TRUE(w->vsWrite(where, buffer).success()) << n;
    at += size;
  }
  // The clip's length counts the pieces handed in, not the 10 pictures inside them.
  EXPECT_EQ(track->getClip(0)->getLength(), n);
  // The file is compared only after the writer is released and flushAll has run, so that the
  // comparison sees the finished file.
  w->release(MediaAgent(), true);
  MediaObj::flushAll(nullptr);
  EXPECT_EQ(vxtest::readFile(path), bytes);
  std::string const count = "ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                            "-of csv=p=0 ";
  std::string const frames = vxtest::run(count + "'" + source + "'");
  EXPECT_EQ(std::atoi(frames.c_str()), 10) << frames;
  // The written file is a bare video stream under an .mpg name, so ffprobe is told the format
  // instead of being left to judge it.
  EXPECT_EQ(vxtest::run(count + "-f mpegvideo '" + path + "'"), frames);
}

}  // namespace
