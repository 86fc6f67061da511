// The corrections the reader makes once the tracks are assembled: the
// movie cut to its longest track, AAC tracks ending on a frame, the leading
// frame of long-GOP movies of early library versions, the length of DV
// slave audio, and the codec facts stored from the sample descriptions of
// movies made by ffmpeg.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "qtassembly_testutil.h"
#include "qtatoms/qtatoms_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "userdata/userdatakey.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace qtassemblycorrections_test {

using namespace qtassemblytest;

// The reader over the bytes; a movie opened read-only takes the GOP shape
// of its tracks from their tables.
ReaderHandle readerOf(std::string const& bytes, bool readOnly = false) {
  return readerOver(AutoRefPtr<BasicFileIO>(
      new qttest::FlushingMemFile("fix.mov", readOnly ? BasicIOTypes::ro : BasicIOTypes::rw, bytes)));
}


// Intra video of n frames at 25 frames a second (24 movie ticks each).
Trak intraVideo(unsigned n, unsigned id = 1) {
  Trak t;
  t.id = id;
  t.descs = videoDesc("apcn", 128, 96);
  t.samples = n;
  t.runs = {{1, n, 1}};
  return t;
}

// 16-bit mono PCM of n samples at 48 kHz.
Trak pcmAudio(unsigned n, unsigned id = 2) {
  Trak t;
  t.id = id;
  t.handler = "soun";
  t.mediaScale = 48000;
  t.ticks = 1;
  t.descs = soundDesc("twos", 1, 16, 48000);
  t.samples = n;
  t.runs = {{1, n, 1}};
  t.fixedSize = 2;
  t.width = t.height = 0;
  return t;
}

// AAC of n packets of 1024 samples at 48 kHz.
Trak aacAudio(unsigned n, unsigned id = 2) {
  Trak t = pcmAudio(n, id);
  t.ticks = 1024;
  t.descs = soundDesc("mp4a", 1, 16, 48000, 1024, 0);
  t.fixedSize = 200;
  return t;
}

}  // namespace qtassemblycorrections_test

// The movie is as long as its longest track when its header says more, and
// a selection that ends past it ends with it; a shorter header stays.
TEST(QtAssemblyCorrections, TheLongestTrackCutsTheMovie) {
  using namespace qtassemblycorrections_test;
  struct Row {
    char const* what;
    unsigned duration, selectTime, selectDuration;
    std::vector<Trak> traks;
    unsigned long long length, in, out;
  } const rows[] = {
      {"a header longer than the video", 2400, 0, 2400, {intraVideo(20)}, 480, 0, 480},
      {"a selection inside the video", 2400, 100, 200, {intraVideo(20)}, 480, 100, 300},
      {"a selection from past the end", 2400, 500, 100, {intraVideo(20)}, 480, 500, 480},
      {"a header shorter than the video", 300, 0, 2400, {intraVideo(20)}, 300, 0, 300},
      {"audio longer than the video", 2400, 0, 2400, {intraVideo(20), pcmAudio(48000)}, 600, 0, 600},
      {"audio shorter than the video", 2400, 0, 2400, {intraVideo(20), pcmAudio(9600)}, 480, 0, 480},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string body = mvhdWith(r.duration, r.selectTime, r.selectDuration);
    for (Trak const& t : r.traks) body += trakBytes(t);
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(atom("moov", body));
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    ASSERT_EQ(r.traks.size(), obj->getNumTracks());
    auto const& desc = static_cast<QtMediaMovieDesc const&>(obj->getDesc());
    EXPECT_EQ(r.length, desc.getLength());
    EXPECT_EQ(r.in, desc.getSelectIn());
    EXPECT_EQ(r.out, desc.getSelectOut());
    EXPECT_FALSE(obj->isModified());
  }
}

// An AAC track beside video ends one AAC packet early, rounded down to a
// whole frame of the movie's video, plus one tick; alone it keeps every
// packet.
TEST(QtAssemblyCorrections, AacTracksEndOnAFrame) {
  using namespace qtassemblycorrections_test;
  struct Row {
    char const* what;
    unsigned packets;
    bool video;
    unsigned long long length;
  } const rows[] = {
      // 470 packets are 6016 ticks: 6016 - 12 = 6004, 250 frames, 6001.
      {"6016 ticks", 470, true, 6001},
      // 469 packets are 6003 ticks: 5991, 249 frames, 5977.
      {"6003 ticks", 469, true, 5977},
      {"one packet", 1, true, 1},
      // Alone there are no video frames to end on: all 469 packets, 6003.
      {"AAC alone", 469, false, 6003},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string body = mvhdWith(7200, 0, 0);
    if (r.video) body += trakBytes(intraVideo(300));
    body += trakBytes(aacAudio(r.packets));
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(atom("moov", body));
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    QtMediaTrackDesc* aac = obj->getNativeTrack(r.video ? 1 : 0);
    ASSERT_NE(nullptr, aac);
    ASSERT_EQ(encodingAac, aac->getClip(0)->getEncoding());
    EXPECT_EQ(r.length, aac->getLength());
  }
}

namespace qtassemblycorrections_test {

// Long-GOP MPEG video of 20 frames at 25 frames a second with an I picture
// every 12, written by this library (vendor "Vexm"), its one edit starting
// two frames into the media.
Trak longGopVideo(unsigned leadFrames) {
  Trak t;
  t.descs = videoDesc("xd5c", 720, 576);
  t.stblExtra = fullAtom("stss", be(2, 4) + be(1, 4) + be(13, 4));
  t.edits = {{(20 - leadFrames) * 24, leadFrames * 100}};
  return t;
}

}  // namespace qtassemblycorrections_test

// Long-GOP movies of this library before media layer 5.3 (or of no stated
// version) start every track's first edit one video frame early when they
// have a lead: the edit moves back by frame 0's samples (one picture, 1920
// audio samples). Version 5.3 or no lead leave the edits. Another writer's
// movie starts each clip at the first sample its edit presents, as other
// readers play it, except that long-GOP video keeps the pictures from the
// key frame before its edit (here frame 0) as its precharge, and its PCM
// counts the sound ahead of its edit too, its frames starting at the
// in-point: both edits start at the lead.
TEST(QtAssemblyCorrections, EarlyLongGopMoviesLoseTheirLeadFrame) {
  using namespace qtassemblycorrections_test;
  struct Row {
    char const* what;
    char const* version;  // nullptr: none stored
    bool ftyp;            // another writer
    unsigned leadFrames;
    unsigned long long videoIn, audioIn;
  } const rows[] = {
      {"version 5.2", "5.2.0.0", false, 2, 1, 3840 - 1920},
      {"version 5.2.9.9", "5.2.9.9", false, 2, 1, 3840 - 1920},
      {"no version", nullptr, false, 2, 1, 3840 - 1920},
      {"version 5.3", "5.3.0.0", false, 2, 2, 3840},
      {"version 6.0", "6.0.0.0", false, 2, 2, 3840},
      {"another writer", "5.2.0.0", true, 2, 2, 3840},
      {"no lead", "5.2.0.0", false, 0, 0, 0},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Trak audio = pcmAudio(48000);
    audio.edits = {{(20 - r.leadFrames) * 24, r.leadFrames * 1920}};
    std::string const movie = (r.ftyp ? atom("ftyp", "qt  " + be(0, 4) + "qt  ") : std::string()) +
                              atom("moov", mvhdWith(480, 0, 0) + trakBytes(longGopVideo(r.leadFrames)) + trakBytes(audio));
    std::vector<UserDataValue*> values;
    if (r.version) values.push_back(new UserDataString(UserDataEnum::mediaLayerVersionKeyKind, r.version));
    std::string const bytes = withMovieUserData(movie, values);
    ASSERT_FALSE(bytes.empty());
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(bytes, true);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    ASSERT_EQ(2u, obj->getNumTracks());
    MediaClipDesc const* video = obj->getNativeTrack(0)->getClip(0);
    MediaClipDesc const* pcm = obj->getNativeTrack(1)->getClip(0);
    ASSERT_EQ(sequenceLongGop, video->getSequenceCoding());
    ASSERT_EQ(1920u, pcm->getSampleAndCount(0).count);
    ASSERT_EQ(1u, video->getNumEdits());
    ASSERT_EQ(1u, pcm->getNumEdits());
    EXPECT_EQ(r.videoIn, video->getEdit(0)->getIn());
    EXPECT_EQ(r.audioIn, pcm->getEdit(0)->getIn());
    if (r.ftyp) {
      EXPECT_EQ(r.audioIn, pcm->getSampleAndCount(0).sample);
      EXPECT_EQ(0u, obj->getNativeTrack(1)->getPrecharge());
    }
  }
}

// DV audio paired with 29.97 Hz DV video is as long as the video: its clip
// ends where the video's last frame ends (30 frames: 48048 samples) and its
// track takes the video track's length; the movie follows when it was as
// long as the audio.
TEST(QtAssemblyCorrections, DvSlaveAudioIsAsLongAsItsVideo) {
  using namespace qtassemblycorrections_test;
  struct Row {
    char const* what;
    unsigned audioSamples;
    unsigned long long movieLength;
  } const rows[] = {
      {"audio shorter than the video", 48000, 601},
      {"audio longer than the video", 49000, 601},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    Trak video;
    video.descs = videoDesc("dvc ", 720, 480);
    video.mediaScale = 30000;
    video.ticks = 1001;
    video.samples = 30;
    video.runs = {{1, 30, 1}};
    video.fixedSize = 120000;
    Trak audio = pcmAudio(r.audioSamples);
    audio.descs = soundDesc("dvca", 2, 16, 48000);
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(atom("moov", mvhdWith(2400, 0, 0) + trakBytes(video) + trakBytes(audio)));
    ASSERT_TRUE(obj);
    ASSERT_TRUE(obj->isAssembled()) << log.text();
    ASSERT_EQ(2u, obj->getNumTracks());
    QtMediaTrackDesc* v = obj->getNativeTrack(0);
    QtMediaTrackDesc* a = obj->getNativeTrack(1);
    ASSERT_EQ(encodingDv, v->getClip(0)->getEncoding());
    ASSERT_EQ(encodingDv, a->getClip(0)->getEncoding());
    ASSERT_EQ(a->getClip(0), v->getQtClip(0)->getSlaveClip());
    EXPECT_EQ(601u, v->getLength());
    EXPECT_EQ(48048u, a->getClip(0)->getLength());
    EXPECT_EQ(v->getLength(), a->getLength());
    EXPECT_EQ(r.movieLength, obj->getDesc().getLength());
  }
}

namespace qtassemblycorrections_test {

// ffprobe's "key=value" lines of the video stream's entries.
std::map<std::string, std::string> probeVideo(std::string const& path, char const* entries) {
  std::map<std::string, std::string> out;
  std::istringstream in(vxtest::run(std::string("ffprobe -v error -select_streams v:0 -show_entries ") + entries +
                                    " -of default=nw=1 '" + path + "'"));
  std::string line;
  while (std::getline(in, line)) {
    size_t const eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// The compression ID a DNxHD frame carries at byte 0x28 of its header: the
// first packet, where ffprobe says it lies.
unsigned dnxhdCidOfFirstFrame(std::string const& path) {
  std::string const pos = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries packet=pos -of csv=p=0 "
                                      "-read_intervals %+#1 '" + path + "'");
  std::string const file = vxtest::readFile(path);
  size_t const at = static_cast<size_t>(std::stoull(pos)) + 0x28;
  if (at + 4 > file.size()) return 0;
  unsigned cid = 0;
  for (size_t i = 0; i < 4; ++i) cid = cid << 8 | static_cast<unsigned char>(file[at + i]);
  return cid;
}

unsigned storedUint(UserDataSet const& set, UserDataEnum::KeyKind kind, bool& found) {
  auto const* v = dynamic_cast<ElemUdv<unsigned> const*>(set.getValue(kind));
  found = v != nullptr;
  return v ? v->getDataRef() : 0;
}

}  // namespace qtassemblycorrections_test

// The codec facts of ffmpeg's movies are stored as soft values of the video
// track's user data, equal to what ffprobe shows: the NAL unit length size
// of AVC, the compression ID of DNxHD (as its frames carry it), the ProRes
// flavour by the sample description's code, and the compressor name
// (ffprobe's "encoder"). Reading them leaves the movie unchanged.
TEST(QtAssemblyCorrections, CodecFactsMatchFfprobe) {
  using namespace qtassemblycorrections_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* args;
    MediaEncodingType encoding;
    UserDataEnum::KeyKind kind;
  } const rows[] = {
      {"facts-x264.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 0.4 -c:v libx264 -pix_fmt yuv420p", encodingAvc,
       UserDataEnum::avcNalUnitPrefixKeyKind},
      {"facts-dnxhd.mov", "-f lavfi -i color=c=gray:s=1280x720:r=50 -frames:v 1 -c:v dnxhd -b:v 60M -pix_fmt yuv422p",
       encodingDnxhd, UserDataEnum::dnxhdCompressionIDKeyKind},
      // One frame: nothing else asks for the sample table first.
      {"facts-x264-1.mov", "-f lavfi -i testsrc=s=64x48:r=25 -frames:v 1 -c:v libx264 -pix_fmt yuv420p",
       encodingAvc, UserDataEnum::avcNalUnitPrefixKeyKind},
      {"facts-proxy.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 0.08 -c:v prores_ks -profile:v 0", encodingProres,
       UserDataEnum::proresCompressionIDKeyKind},
      {"facts-lt.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 0.08 -c:v prores_ks -profile:v 1", encodingProres,
       UserDataEnum::proresCompressionIDKeyKind},
      {"facts-hq.mov", "-f lavfi -i testsrc=s=64x48:r=25 -t 0.08 -c:v prores_ks -profile:v 3", encodingProres,
       UserDataEnum::proresCompressionIDKeyKind},
  };
  std::map<std::string, unsigned> const proresIds = {{"apch", 1}, {"apcn", 2}, {"apcs", 3}, {"apco", 4}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    std::string const path = qttest::Fixtures::get().make(r.name, r.args);
    ASSERT_FALSE(path.empty());
    std::map<std::string, std::string> probe =
        probeVideo(path, "stream=codec_tag_string,nal_length_size,width,height:stream_tags=encoder");
    unsigned expected = 0;
    if (r.encoding == encodingAvc) expected = static_cast<unsigned>(std::stoul(probe["nal_length_size"]));
    if (r.encoding == encodingDnxhd) expected = dnxhdCidOfFirstFrame(path);
    if (r.encoding == encodingProres) expected = proresIds.at(probe["codec_tag_string"]);
    ASSERT_NE(0u, expected);
    ReaderHandle obj = openedReader(path);
    ASSERT_TRUE(obj);
    QtMediaTrackDesc* track = obj->getNativeTrack(0);
    ASSERT_NE(nullptr, track);
    ASSERT_EQ(r.encoding, track->getClip(0)->getEncoding());
    UserDataSet const* set = track->getUserData();
    ASSERT_NE(nullptr, set);
    bool found = false;
    EXPECT_EQ(expected, storedUint(*set, r.kind, found));
    EXPECT_TRUE(found);
    EXPECT_TRUE(set->hasAttributes(KnownKey(r.kind), UserDataEnum::softAttribute));
    auto const* name = dynamic_cast<UserDataString const*>(set->getValue("moov.trak.compressorName"));
    ASSERT_NE(nullptr, name);
    EXPECT_EQ(probe["TAG:encoder"], name->getValue());
    EXPECT_TRUE(set->hasAttributes(StringKey("moov.trak.compressorName"), UserDataEnum::softAttribute));
    // No other codec's identifier is stored.
    for (UserDataEnum::KeyKind other : {UserDataEnum::avcNalUnitPrefixKeyKind,
                                        UserDataEnum::dnxhdCompressionIDKeyKind,
                                        UserDataEnum::proresCompressionIDKeyKind})
      if (other != r.kind) {
        EXPECT_EQ(nullptr, set->getValue(other));
      }
    EXPECT_EQ(std::stoul(probe["width"]), track->getWidth());
    EXPECT_EQ(std::stoul(probe["height"]), track->getHeight());
    EXPECT_FALSE(set->isDirty());
    EXPECT_FALSE(obj->isModified());
  }
}

// Damaged headers that leave a rate or a frame of 0: nothing divides by
// it. What needs the missing rate is left as read (the AAC length, the
// precharge, the scaling of DV audio), a decode delay of frames shorter
// than a movie tick counts whole ticks, and a track without a media time
// scale is skipped.
TEST(QtAssemblyCorrections, ZeroRatesDivideNothing) {
  using namespace qtassemblycorrections_test;
  auto cslg = [](int shift) { return fullAtom("cslg", be(static_cast<unsigned>(shift), 4) + std::string(16, '\0')); };
  Trak noScale = intraVideo(20);
  noScale.mediaScale = 0;
  Trak oddRate = oldStyleMpeg();
  oddRate.ticks = 77;   // 32.47 frames a second: no known video rate
  Trak longGop = intraVideo(40);
  longGop.descs = videoDesc("xd5c", 720, 576);
  longGop.stblExtra = fullAtom("stss", be(2, 4) + be(1, 4) + be(13, 4)) + cslg(2);
  Trak dvVideo = intraVideo(30);
  dvVideo.descs = videoDesc("dvc ", 720, 480);
  dvVideo.mediaScale = 30000;
  dvVideo.ticks = 1234;   // no known video rate
  dvVideo.fixedSize = 120000;
  Trak dvAudio = pcmAudio(48000);
  dvAudio.descs = soundDesc("dvca", 2, 16, 48000);
  struct Row {
    char const* what;
    std::string bytes;
    bool assembled;
    char const* log;               // a message the reader must give; "" for none asked
    int track;                     // the track checked; -1: none
    unsigned long long length;     // its length (movie ticks); 0: not checked
    unsigned long long clipLength; // its clip's length; 0: not checked
    int delay;                     // its decode delay; -1: not checked
  } const rows[] = {
      // The track is skipped: the AAC track is the movie, which keeps
      // every packet (as "AAC alone" above).
      {"a video track without a media time scale", movieBytes({noScale, aacAudio(469)}), true,
       "track 0 has no media time scale; skipped", 0, 6003, 469, -1},
      // 1024 ticks at 48 kHz are no tick of a movie of 10 ticks a second:
      // the length stays 469 x 1024 / 4800 = 100.05 ticks, rounded.
      {"AAC in a movie of 10 ticks a second", movieBytes({aacAudio(469)}, 10, 100), true, "", 0, 100, 469, -1},
      {"a movie time scale of 0", movieBytes({intraVideo(20), aacAudio(469)}, 0, 0), true, "", -1, 0, 0, -1},
      // No frame rate to turn the precharge into samples: the clip keeps
      // its length.
      {"an old MPEG movie of no known rate with a precharge",
       withMovieUserData(atom("moov", mvhdWith(2400, 600, 1200) + trakBytes(oddRate)),
                         {new ElemUdv<unsigned>(new KnownKey(UserDataEnum::prechargeCountKeyKind), 2u)}),
       true, "", 0, 0, 100, -1},
      // 25 frames a second in a movie of 10 ticks a second: a frame is
      // 0.4 ticks, so the shift of 2 counts as 2 frames.
      {"a decode delay of frames shorter than a tick", movieBytes({longGop}, 10, 16), true, "", 0, 0, 0, 2},
      {"DV audio beside DV video of no known rate", movieBytes({dvVideo, dvAudio}), true, "", 1, 0, 48000, -1},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    vxtest::LogCapture log;
    ReaderHandle obj = readerOf(r.bytes, true);
    ASSERT_TRUE(obj);
    EXPECT_EQ(r.assembled, obj->isAssembled()) << log.text();
    if (*r.log) {
      EXPECT_TRUE(log.has(r.log)) << log.text();
    }
    if (!r.assembled) {
      EXPECT_EQ(nullptr, obj->getRootLocked());
      continue;
    }
    // Every track's samples are looked up: nothing there divides by the
    // missing rate either (the media are not in this memory movie).
    for (unsigned t = 0; t < obj->getNumTracks(); ++t)
      for (unsigned c = 0; c < obj->getNativeTrack(t)->getNumClips(); ++c) {
        MediaClipDesc const* clip = obj->getNativeTrack(t)->getClip(c);
        for (long long s : {0ll, 1ll, 5ll, 1000ll}) {
          MediaSampleDesc d;
          OpResult res;
          (void)clip->getLookup()->getMediaOffset(MediaPlayReq(s, 3, MediaAgent(), false), d, res);
          res.discard();
        }
      }
    if (r.track < 0) continue;
    ASSERT_LT(static_cast<unsigned>(r.track), obj->getNumTracks());
    QtMediaTrackDesc* track = obj->getNativeTrack(static_cast<unsigned>(r.track));
    if (r.length) {
      EXPECT_EQ(r.length, track->getLength());
    }
    if (r.clipLength) {
      EXPECT_EQ(r.clipLength, track->getClip(0)->getLength());
    }
    if (r.delay >= 0) {
      bool found = false;
      EXPECT_EQ(static_cast<unsigned>(r.delay), storedUint(*track->getUserData(), UserDataEnum::decodeDelayKeyKind, found));
      EXPECT_TRUE(found);
    }
  }
}
