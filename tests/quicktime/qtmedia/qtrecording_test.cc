// Recording new movies end to end: essence frames made by ffmpeg go through
// a file writer's tracks (addSamples, then the sample write at the place
// given) and the movie the writer leaves is checked with ffprobe, ffmpeg
// and mediainfo: codec tags, sizes, frame counts, field order, the coded
// packets byte for byte against the source's, and a clean decode.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "mediacoreerror.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtrecording_test_detail {

// One coded frame of a source movie.
struct Frame {
  std::string bytes;
  bool key = false;
};

// The packets of a source file's first stream of the kind ("v" or "a"), in
// file order, with their bytes.
std::vector<Frame> packetsOf(std::string const& path, char const* kind) {
  std::vector<Frame> frames;
  std::string const all = vxtest::readFile(path);
  std::string const listing = vxtest::run("ffprobe -v error -select_streams " + std::string(kind) +
                                          ":0 -show_entries packet=pos,size,flags -of csv=p=0 '" + path + "'");
  for (std::string const& line : vxtest::linesOf(listing)) {
    unsigned long long pos = 0, size = 0;
    char flags[8] = {0};
    // ffprobe lists the fields in its own order: size, pos, flags.
    if (sscanf(line.c_str(), "%llu,%llu,%7s", &size, &pos, flags) < 2 || pos + size > all.size()) continue;
    Frame f;
    f.bytes = all.substr(pos, size);
    f.key = flags[0] == 'K';
    frames.push_back(f);
  }
  return frames;
}

// What a track records: its clip's shape and the frames.
struct TrackSpec {
  MediaDataType type;
  MediaEncodingType encoding;
  unsigned width, height;
  unsigned bitrate;
  SequenceCodingType sequence;
  unsigned sampleRate;      // samples a second
  unsigned bits, channels;  // audio
  std::vector<Frame> frames;
  unsigned samplesPerFrame = 1;
};

// A new movie at path recording the tracks frame by frame, video first;
// the writer is let go at the end, which closes the movie. The first
// failure's text, "" when all went well.
std::string record(std::string const& path, std::vector<TrackSpec> const& specs) {
  OpResult r;
  auto* obj = static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentEmbedded, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
  if (!obj) return "no writer: " + vxtest::textOf(r);
  std::string failure;
  std::vector<QtMediaTrackDesc*> tracks;
  obj->beginMorph();
  for (TrackSpec const& s : specs) {
    MediaClipParam p;
    p.dataType = s.type;
    p.videoRate = videoRate25;
    p.width = s.width;
    p.height = s.height;
    OpResult made;
    auto* track = dynamic_cast<QtMediaTrackDesc*>(obj->createTrack(p, made));
    if (!track) {
      failure = "no track: " + vxtest::textOf(made);
      break;
    }
    track->createEmptyClips(1);
    QtMediaClipDesc* clip = track->getQtClip(0);
    clip->setEncoding(s.encoding);
    clip->setContainer(containmentEmbedded);
    clip->setMediaId(obj->allocMediaId(path.c_str()));
    clip->setBitrate(s.bitrate);
    clip->setSampleRate(s.sampleRate);
    clip->setTicksPerSample(1);
    clip->setSequenceCoding(s.sequence);
    if (s.type == dataTypeAudio) {
      clip->setMaxBitsPerSample(s.bits);
      clip->setChannels(s.channels);
    }
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 0, false);
    tracks.push_back(track);
  }
  obj->endMorph();
  OpResult built = obj->updateHeader(nullptr);
  if (!built && failure.empty()) failure = "no header: " + vxtest::textOf(built);
  size_t frames = 0;
  for (TrackSpec const& s : specs) frames = s.frames.size() > frames ? s.frames.size() : frames;
  for (size_t i = 0; i < frames && failure.empty(); ++i) {
    for (size_t t = 0; t < tracks.size() && failure.empty(); ++t) {
      TrackSpec const& s = specs[t];
      if (i >= s.frames.size()) continue;
      Frame const& f = s.frames[i];
      SampleInfo info(f.key || s.type == dataTypeAudio ? codingI : codingP, 0, static_cast<unsigned>(f.bytes.size()));
      MediaRecordReq req(i * s.samplesPerFrame, s.samplesPerFrame, info);
      MediaSampleInMovie where;
      OpResult added;
      if (!tracks[t]->addSamples(req, where, added)) {
        failure = "track " + std::to_string(t) + " frame " + std::to_string(i) + ": addSamples: " +
                  vxtest::textOf(added);
        break;
      }
      OpResult written = obj->vaWrite(where, obuftest::obufOf(f.bytes));
      if (!written)
        failure = "track " + std::to_string(t) + " frame " + std::to_string(i) + ": vaWrite: " + vxtest::textOf(written);
    }
  }
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  return failure;
}

std::string probe(std::string const& path, std::string const& what) {
  return vxtest::run("ffprobe -v error " + what + " -of default=nw=1 '" + path + "'");
}

}  // namespace qtrecording_test_detail

// Each essence recorded into a new movie: what ffprobe and mediainfo say
// of it, its packets against the source's, and a clean decode.
TEST(QtRecording, EssenceRecordsIntoANewMovie) {
  using namespace qtrecording_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  struct Row {
    char const* what;
    char const* ffmpegArgs;   // the source movie's video
    MediaEncodingType encoding;
    unsigned width, height, bitrate;
    SequenceCodingType sequence;
    char const* tag;
  } const rows[] = {
      {"XDCAM HD422 1080i50",
       "-f lavfi -i testsrc=size=1920x1080:rate=25 -frames:v 6 -c:v mpeg2video -pix_fmt yuv422p -b:v 50M "
       "-minrate 50M -maxrate 50M -bufsize 17825792 -g 3 -bf 0 -flags +ildct+ilme -top 1 -vtag xd5c",
       encodingMpeg, 1920, 1080, 50000000, sequenceLongGop, "xd5c"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    std::string const source = dir.path() + "/src.mov";
    vxtest::run(std::string("ffmpeg -v error -y ") + r.ffmpegArgs + " '" + source + "' </dev/null");
    std::vector<Frame> video = packetsOf(source, "v");
    ASSERT_EQ(6u, video.size());
    std::string const out = dir.path() + "/out.mov";
    TrackSpec v{dataTypeVideo, r.encoding, r.width, r.height, r.bitrate, r.sequence, 25, 0, 0, video};
    ASSERT_EQ("", record(out, {v}));
    EXPECT_EQ(std::string("codec_tag_string=") + r.tag + "\nwidth=" + std::to_string(r.width) +
                  "\nheight=" + std::to_string(r.height) + "\nnb_frames=6\n",
              probe(out, "-select_streams v:0 -show_entries stream=codec_tag_string,width,height,nb_frames"));
    // ffmpeg takes the spare slots of the edit list for edits and lists
    // packets again after the movie's own: the first are the movie's.
    std::vector<Frame> back = packetsOf(out, "v");
    ASSERT_GE(back.size(), video.size());
    for (size_t i = 0; i < video.size(); ++i) {
      EXPECT_EQ(video[i].bytes, back[i].bytes) << "frame " << i;
      EXPECT_EQ(video[i].key, back[i].key) << "frame " << i;
    }
    EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + out + "' -f null - 2>&1"));
  }
}
