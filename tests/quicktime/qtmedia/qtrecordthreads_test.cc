// A movie read while it is recorded: a picture writer and a sound writer
// record into one new movie on their own threads, as a server's channels
// do, while two readers open the growing movie through the framework (and
// so share the writer) and read the samples written so far, again and
// again, synchronously and asynchronously. Every read must give the bytes
// recorded; the finished movie is checked with ffprobe, mediainfo and an
// ffmpeg decode.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtread_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "vxtest.h"

namespace qtrecordthreads_test {

using qtreadtest::Sink;

// The ADTS frames of a file, each with its header.
std::vector<std::string> adtsFrames(std::string const& path) {
  std::vector<std::string> frames;
  std::string const all = vxtest::readFile(path);
  for (size_t at = 0; at + 7 <= all.size();) {
    auto const b = [&](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(all[at + i])); };
    unsigned const length = (b(3) & 3u) << 11 | b(4) << 3 | b(5) >> 5;
    if (b(0) != 0xFF || (b(1) & 0xF0) != 0xF0 || length < 7 || at + length > all.size()) break;
    frames.push_back(all.substr(at, length));
    at += length;
  }
  return frames;
}

// The coded frames of a source movie's video, in file order.
std::vector<std::string> videoFrames(std::string const& path) {
  std::vector<std::string> frames;
  for (qtreadtest::Packet const& p : qtreadtest::packetsOf(path, "v"))
    frames.push_back(qtreadtest::fileRange(path, p.pos, p.size));
  return frames;
}

// One track being recorded: its frames and how many of them are written.
struct Channel {
  QtMediaTrackDesc* track = nullptr;
  std::vector<std::string> frames;
  bool audio = false;
  std::atomic<unsigned> written{0};
  std::string failure;
};

// The movie's tracks: v210 pictures and AAC sound, one AAC frame a sample.
bool makeTracks(MediaObj& writer, std::string const& path, Channel& video, Channel& audio, std::string& failure) {
  writer.beginMorph();
  for (Channel* c : {&video, &audio}) {
    MediaClipParam p;
    p.dataType = c->audio ? dataTypeAudio : dataTypeVideo;
    p.videoRate = videoRate25;
    p.width = c->audio ? 0 : 320;
    p.height = c->audio ? 0 : 240;
    OpResult made;
    c->track = dynamic_cast<QtMediaTrackDesc*>(writer.createTrack(p, made));
    if (!c->track) {
      failure = "no track: " + vxtest::textOf(made);
      break;
    }
    c->track->createEmptyClips(1);
    QtMediaClipDesc* clip = c->track->getQtClip(0);
    clip->setContainer(containmentEmbedded);
    clip->setMediaId(writer.allocMediaId(path.c_str()));
    clip->setSequenceCoding(sequenceIntra);
    if (c->audio) {
      clip->setEncoding(encodingAac);
      clip->setBitrate(128000);
      clip->setSampleRate(48000);
      clip->setTicksPerSample(1024);
      clip->setMaxBitsPerSample(16);
      clip->setChannels(2);
    } else {
      clip->setEncoding(encodingRec601);
      clip->setSampleRate(25);
      clip->setTicksPerSample(1);
      clip->setBitsPerUnit(10);
      clip->setChroma(chroma422);
    }
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 0, false);
  }
  writer.endMorph();
  if (!failure.empty()) return false;
  OpResult built = static_cast<QuicktimeMediaObj&>(writer).updateHeader(nullptr);
  if (!built) failure = "no header: " + vxtest::textOf(built);
  return failure.empty();
}

// A channel's writer: each frame placed by the track, then written there.
void record(MediaObj& writer, Channel& c) {
  for (size_t i = 0; i < c.frames.size(); ++i) {
    std::string const& bytes = c.frames[i];
    SampleInfo info(codingI, 0, static_cast<unsigned>(bytes.size()));
    MediaSampleInMovie where;
    OpResult added;
    if (!c.track->addSamples(MediaRecordReq(i, 1, info), where, added)) {
      c.failure = "frame " + std::to_string(i) + ": addSamples: " + vxtest::textOf(added);
      return;
    }
    OpResult written = writer.vaWrite(where, obuftest::obufOf(bytes));
    if (!written) {
      c.failure = "frame " + std::to_string(i) + ": vaWrite: " + vxtest::textOf(written);
      return;
    }
    c.written.store(static_cast<unsigned>(i + 1), std::memory_order_release);
  }
}

// What a reader must get for frame i: the frame as recorded (AAC with a
// header of the same length rebuilt in front).
bool same(Channel const& c, size_t i, std::string const& got) {
  std::string const& want = c.frames[i];
  if (!c.audio) return got == want;
  return got.size() == want.size() && got.compare(0, 2, want, 0, 2) == 0 &&
         got.compare(7, std::string::npos, want, 7, std::string::npos) == 0;
}

// Counts of a reader's work.
struct Tally {
  unsigned reads = 0;
  unsigned wrong = 0;
  std::string first;   // what the first wrong read was
};

void wrongRead(Tally& tally, Channel const& c, size_t i, char const* how) {
  if (!tally.wrong++)
    tally.first = std::string(how) + (c.audio ? " audio" : " video") + " frame " + std::to_string(i);
}

// A reader of the growing movie: opens it through the framework, then
// reads frames already written, spread over what is there, until the
// writers are done and one more pass has read every frame.
void readWhileRecording(std::string const& path, MediaObj const* writer, Channel* const* channels,
                        std::atomic<bool> const& recording, Tally& tally, unsigned seed) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (obj != writer) {
    tally.first = "the reader did not share the writer: " + vxtest::textOf(r);
    ++tally.wrong;
    if (obj) obj->release();
    return;
  }
  Sink sink;
  unsigned step = seed;
  auto readOne = [&](unsigned t, size_t i) {
    Channel const& c = *channels[t];
    MediaClipDesc const* clip = obj->getTrack(t) ? obj->getTrack(t)->getClip(0) : nullptr;
    MediaSampleInMovie where;
    OpResult placed;
    if (!clip || !clip->getMediaOffset(MediaPlayReq(static_cast<long long>(i), 1, MediaAgent(), false), where, placed)) {
      std::string const why = vxtest::textOf(placed);
      placed.discard();
      return wrongRead(tally, c, i, ("unplaced (" + why + ")").c_str());
    }
    ++tally.reads;
    if ((step++ & 1) == 0) {
      MediaIoBuf buf;
      OpResult got = obj->vsRead(where, buf);
      if (!got || !same(c, i, std::string(reinterpret_cast<char const*>(buf.getMem()), buf.size())))
        wrongRead(tally, c, i, "vsRead");
      got.discard();
      return;
    }
    OpResult issued = obj->vaRead(MediaReadReq(sink.anchor, 0, nullptr, false, false, where));
    if (!issued) {
      issued.discard();
      return wrongRead(tally, c, i, "vaRead refused");
    }
    std::pair<std::string, int> const got = sink.next();
    if (got.second != 0 || !same(c, i, got.first)) wrongRead(tally, c, i, "vaRead");
  };
  while (recording.load(std::memory_order_acquire)) {
    for (unsigned t = 0; t < 2; ++t) {
      unsigned const n = channels[t]->written.load(std::memory_order_acquire);
      if (n) readOne(t, (step * 7u) % n);
    }
  }
  for (unsigned t = 0; t < 2; ++t)
    for (size_t i = 0; i < channels[t]->written.load(); ++i) readOne(t, i);
  obj->release();
}

std::string probe(std::string const& path, std::string const& what) {
  return vxtest::run("ffprobe -v error " + what + " -of default=nw=1 '" + path + "'");
}

}  // namespace qtrecordthreads_test

TEST(QtRecordThreads, ReadersShareAMovieTwoWritersRecord) {
  using namespace qtrecordthreads_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  obuftest::ensurePools();
  vxtest::TempDir dir;
  std::string const pictures = dir.path() + "/pictures.mov";
  std::string const sound = dir.path() + "/sound.aac";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -frames:v 25 -c:v v210 -f mov '" +
              pictures + "' </dev/null");
  vxtest::run("ffmpeg -v error -y -f lavfi -i sine=frequency=1000:sample_rate=48000 -ac 2 -t 1 -c:a aac -b:a 128k "
              "-f adts '" + sound + "' </dev/null");
  Channel video, audio;
  audio.audio = true;
  video.frames = videoFrames(pictures);
  audio.frames = adtsFrames(sound);
  ASSERT_EQ(25u, video.frames.size());
  ASSERT_GE(audio.frames.size(), 40u);

  std::string const path = dir.path() + "/recorded.mov";
  OpResult r;
  MediaObj* writer = MediaObj::openWriter(path.c_str(), false, r, containmentEmbedded, fileTypeMov, nullptr,
                                          BasicIOTypes::noStripe);
  ASSERT_NE(writer, nullptr) << vxtest::textOf(r);
  std::string failure;
  bool const tracks = makeTracks(*writer, path, video, audio, failure);
  EXPECT_EQ("", failure);
  if (tracks) {
    std::atomic<bool> recording{true};
    Channel* const channels[2] = {&video, &audio};
    Tally tallies[2];
    std::vector<std::thread> readers;
    for (unsigned k = 0; k < 2; ++k)
      readers.emplace_back([&, k] { readWhileRecording(path, writer, channels, recording, tallies[k], k + 1); });
    std::thread pictureWriter([&] { record(*writer, video); });
    std::thread soundWriter([&] { record(*writer, audio); });
    pictureWriter.join();
    soundWriter.join();
    recording.store(false, std::memory_order_release);
    for (std::thread& t : readers) t.join();
    EXPECT_EQ("", video.failure);
    EXPECT_EQ("", audio.failure);
    for (Tally const& t : tallies) {
      EXPECT_EQ(0u, t.wrong) << t.first;
      EXPECT_GE(t.reads, video.frames.size() + audio.frames.size());
    }
  }
  // The host lets the writer go; the cache closes the movie.
  writer->release();
  MediaObj::flushAll(writer);
  if (!tracks) return;

  EXPECT_EQ("codec_tag_string=v210\nnb_frames=25\n",
            probe(path, "-select_streams v:0 -show_entries stream=codec_tag_string,nb_frames"));
  EXPECT_EQ("codec_tag_string=mp4a\nsample_rate=48000\nchannels=2\n",
            probe(path, "-select_streams a:0 -show_entries stream=codec_tag_string,sample_rate,channels"));
  std::vector<qtreadtest::Packet> const back = qtreadtest::packetsOf(path, "a");
  ASSERT_GE(back.size(), 40u);
  ASSERT_LE(back.size(), audio.frames.size());
  for (size_t i = 0; i < back.size(); ++i)
    EXPECT_TRUE(qtreadtest::fileRange(path, back[i].pos, back[i].size) == audio.frames[i].substr(7)) << "AAC " << i;
  std::vector<std::string> const pictureBack = videoFrames(path);
  ASSERT_GE(pictureBack.size(), 25u);
  for (size_t i = 0; i < 25; ++i) EXPECT_TRUE(pictureBack[i] == video.frames[i]) << "picture " << i;
  if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
    EXPECT_EQ("v210\n", vxtest::run("mediainfo --Inform='Video;%CodecID%' '" + path + "'"));
    EXPECT_EQ("mp4a-40-2\n", vxtest::run("mediainfo --Inform='Audio;%CodecID%' '" + path + "'"));
  }
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -i '" + path + "' -f null - 2>&1"));
}
