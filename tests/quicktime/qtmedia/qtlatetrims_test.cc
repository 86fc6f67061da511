// Clips of ffmpeg's cuts and late starts read as other readers list their
// packets: a trimmed AAC track whose edit starts far into its media starts
// a second before the edit (where a decoder must), and a late track (empty
// edits ahead of its media, as -itsoffset or a cut whose track starts
// later write it) starts with its first media sample. A host reading a
// clip from sample 0 to its length gets every packet ffprobe lists, each
// where ffprobe finds it, and nothing more.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "mediaclipdesc.h"
#include "mediarecords.h"
#include "qtread_testutil.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qteditlist.h"
#include "quicktime/qttables/qtsamplesize.h"
#include "vxtest.h"

namespace qtlatetrims_test {

using namespace qtreadtest;

struct LateObjDeleter {
  void operator()(QuicktimeMediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));
    obj->release();
    obj->release();
  }
};
using LateObjPtr = std::unique_ptr<QuicktimeMediaObj, LateObjDeleter>;

LateObjPtr openMovie(std::string const& path) {
  OpResult r;
  MediaObj* obj = QuicktimeMediaObj::openReader(qttest::diskFile(path), r);
  r.discard();
  return LateObjPtr(static_cast<QuicktimeMediaObj*>(obj));
}

std::string made(std::string const& name, std::string const& args) {
  return qttest::Fixtures::get().make(name.c_str(), args.c_str());
}

// Where the clip's lookup places its sample s: "offset/size", with the
// prefix a read puts ahead; "none" when nothing is placed.
std::string placedAt(MediaClipDesc const& clip, unsigned long long s) {
  MediaSampleDesc d;
  OpResult r;
  bool const ok =
      clip.getLookup()->getMediaOffset(MediaPlayReq(static_cast<long long>(s), 1, MediaAgent(), false), d, r);
  r.discard();
  if (!ok || d.numChunks == 0) return "none";
  std::string out = d.hasPrefix() ? "prefix " + std::to_string(d.prefixSize) + " " : "";
  for (unsigned c = 0; c < d.numChunks; ++c)
    out += (c ? " " : "") + std::to_string(static_cast<long long>(d.chunks[c].offset)) + "/" +
           std::to_string(d.chunks[c].size);
  return out;
}

// What ffprobe's packet looks like through the lookup: an ADTS header
// ahead of an AAC frame, the parameter sets ahead of an AVC key frame.
std::string packetAt(Packet const& p, MediaEncodingType encoding, unsigned spsPps) {
  std::string const at = std::to_string(p.pos) + "/" + std::to_string(p.size);
  if (encoding == encodingAac) return "prefix 7 " + at;
  if (encoding == encodingAvc && p.key && spsPps) return "prefix " + std::to_string(spsPps) + " " + at;
  return at;
}

// The bytes ffmpeg's copy of stream t gives (what a comparison with a host
// read takes as the stream's packets).
unsigned long long copiedBytes(std::string const& path, unsigned t) {
  return std::stoull(vxtest::run("ffmpeg -nostdin -v error -i '" + path + "' -map 0:" + std::to_string(t) +
                                 " -c copy -f data - | wc -c"));
}

// Every sample of the clip of track t lies where ffprobe's packet of the
// same number does, the clip's length is their count, and ffmpeg's copy of
// the stream holds the same bytes.
void expectEveryPacket(std::string const& path, QuicktimeMediaObj& obj, unsigned t) {
  SCOPED_TRACE("track " + std::to_string(t));
  QtMediaTrackDesc* track = obj.getNativeTrack(t);
  ASSERT_NE(nullptr, track);
  ASSERT_EQ(1u, track->getNumClips());
  MediaClipDesc const& clip = *track->getClip(0);
  std::vector<Packet> const packets = packetsOf(path, std::to_string(t));
  ASSERT_FALSE(packets.empty());
  unsigned long long bytes = 0;
  for (Packet const& p : packets) bytes += p.size;
  EXPECT_EQ(copiedBytes(path, t), bytes) << "ffprobe's packets are ffmpeg's";
  unsigned const spsPps = clip.getEncoding() == encodingAvc ? avcParameterBytes(vxtest::readFile(path)) : 0;
  if (clip.getEncoding() == encodingPcm) {
    // PCM is read as byte runs: the clip's samples are the packets' bytes,
    // the first placed where the first packet lies.
    std::string const first = placedAt(clip, 0);
    ASSERT_EQ(0u, first.find(std::to_string(packets[0].pos) + "/")) << first;
    unsigned long long const bytesPerSample = std::stoull(first.substr(first.find('/') + 1));
    ASSERT_NE(0u, bytesPerSample);
    EXPECT_EQ(bytes / bytesPerSample, clip.getLength());
    EXPECT_NE("none", placedAt(clip, clip.getLength() - 1));
    EXPECT_EQ("none", placedAt(clip, clip.getLength()));
    return;
  }
  ASSERT_EQ(packets.size(), clip.getLength());
  for (size_t i = 0; i < packets.size(); ++i)
    ASSERT_EQ(packetAt(packets[i], clip.getEncoding(), spsPps), placedAt(clip, i)) << "packet " << i;
  EXPECT_EQ("none", placedAt(clip, packets.size()));
}

bool startsWithAnEmptyEdit(QuicktimeMediaObj& obj, unsigned t) {
  QtSampleTable const& table = obj.getNativeTrack(t)->getStbl();
  QtAtomEditList const* elst = table.valid() ? table.getElst() : nullptr;
  return elst && elst->size() > 1 && elst->at(0).empty;
}

}  // namespace qtlatetrims_test

// ffmpeg's -ss cuts of 12 s movies at 0.5 to 10 s, with and without -t, of
// AAC at 32 to 96 kHz, one to eight channels, in .mov and .mp4:
// the clip starts at the frame a second before the edit (the first of
// them when the edit starts sooner), its precharge is the packets ffprobe
// discards, and it holds the packets ffprobe lists, to the last.
TEST(QtLateTrims, TrimmedAacStartsASecondBeforeItsEdit) {
  using namespace qtlatetrims_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  // One key frame at the start, one at 10 s: cuts before 10 s start their
  // media at the first.
  std::string const pictures =
      "-f lavfi -i testsrc=s=64x48:r=25 -t 12 -c:v libx264 -g 250 -bf 2 -pix_fmt yuv420p ";
  struct Source {
    char const* name;
    std::string args;
  } const sources[] = {
      {"lt-aac441m.mp4", "-f lavfi -i sine=r=44100 " + pictures + "-c:a aac -ac 1 -b:a 32k"},
      {"lt-aac48s.mov", "-f lavfi -i sine=r=48000 " + pictures + "-c:a aac -ac 2 -b:a 64k"},
      {"lt-aac48x6.mp4", "-f lavfi -i sine=r=48000 " + pictures + "-c:a aac -ac 6 -b:a 128k"},
      {"lt-aac441x6.mov", "-f lavfi -i sine=r=44100 " + pictures + "-c:a aac -ac 6 -b:a 128k"},
      {"lt-aac96m.mov", "-f lavfi -i sine=r=96000 " + pictures + "-c:a aac -ac 1 -b:a 64k"},
      {"lt-aac32x8.mp4", "-f lavfi -i sine=r=32000 " + pictures + "-c:a aac -ac 8 -b:a 128k"},
  };
  struct Cut {
    unsigned source;
    char const* cut;
  } const cuts[] = {
      {0, "-ss 0.5"}, {0, "-ss 2.46 -t 6.15"}, {0, "-ss 10"},        {1, "-ss 5"},    {1, "-ss 0.9 -t 3"},
      {1, "-ss 7.3 -t 2"}, {2, "-ss 3.2 -t 4"}, {2, "-ss 10 -t 1.5"}, {3, "-ss 6"}, {3, "-ss 1.5 -t 2.2"},
      {4, "-ss 4"},        {4, "-ss 0.7 -t 1"}, {5, "-ss 8 -t 2"},
  };
  unsigned far = 0;
  for (Cut const& cut : cuts) {
    Source const& source = sources[cut.source];
    std::string const name = std::string("cut") + std::to_string(&cut - cuts) + "-" + source.name;
    SCOPED_TRACE(name + ": " + cut.cut);
    std::string const from = made(source.name, source.args);
    ASSERT_FALSE(from.empty());
    std::string const path = made(name, std::string(cut.cut) + " -i '" + from + "' -c copy");
    ASSERT_FALSE(path.empty());
    LateObjPtr obj = openMovie(path);
    ASSERT_TRUE(obj);
    ASSERT_EQ(2u, obj->getNumTracks());
    unsigned const t = obj->getNativeTrack(0)->getType() == dataTypeAudio ? 0 : 1;
    QtMediaClipDesc const& clip = *obj->getNativeTrack(t)->getQtClip(0);
    ASSERT_EQ(encodingAac, clip.getEncoding());
    expectEveryPacket(path, *obj, t);
    if (HasFatalFailure()) return;
    // The packets before the edit, which ffprobe discards, are the clip's
    // precharge: one second's frames, or fewer, before the frame the edit
    // starts in.
    std::vector<Packet> const packets = packetsOf(path, std::to_string(t));
    unsigned long long discarded = 0;
    for (Packet const& p : packets) discarded += p.discarded;
    ASSERT_EQ(1u, clip.getNumEdits());
    EXPECT_EQ(discarded, clip.getEdit(0)->getIn());
    // The frames the tables list ahead of ffprobe's first are the clip's
    // offset into its media: none unless the edit starts over a second in.
    QtSampleTable const& table = obj->getNativeTrack(t)->getStbl();
    ASSERT_TRUE(table.valid() && table.getStsz());
    unsigned long long const listed = table.getStsz()->getNumEntries();
    ASSERT_GE(listed, packets.size());
    EXPECT_EQ(listed - packets.size(), clip.getQtOffset());
    unsigned long long const second = (clip.getSampleRate() + clip.getTicksPerSample() - 1) / clip.getTicksPerSample();
    EXPECT_LE(discarded, second + 1);
    if (clip.getQtOffset()) {
      ++far;
      EXPECT_GE(discarded, second - 1);
    }
    // The track lasts what its edit presents.
    double const seconds = std::stod(vxtest::run("ffprobe -v error -select_streams " + std::to_string(t) +
                                                 " -show_entries stream=duration -of csv=p=0 '" + path + "'"));
    EXPECT_NEAR(seconds * obj->getDesc().timeScale, static_cast<double>(obj->getNativeTrack(t)->getLength()), 0.5);
  }
  EXPECT_GE(far, 5u) << "cuts whose edit starts over a second into the sound";
}

// Late tracks: -itsoffset of 0.2 to 1.0 s on the sound (AAC at 44.1 to
// 96 kHz, one to six channels, PCM) or on the whole movie, cut by -ss or
// not, in .mov and .mp4. Every track, late or not, holds ffprobe's
// packets from sample 0; a late track's clip starts with its first media
// sample and its empty edits are its lead gap, where a frame of the
// timeline places nothing and says why.
TEST(QtLateTrims, LateTracksHoldEveryPacketFromSampleZero) {
  using namespace qtlatetrims_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string const pictures = "-f lavfi -i testsrc=s=64x48:r=25 ";
  std::string const x264 = "-t 4 -c:v libx264 -g 12 -bf 2 -pix_fmt yuv420p ";
  std::string const base = made("lt-base.mp4", pictures + "-f lavfi -i sine=r=44100 " + x264 + "-c:a aac -ac 2");
  ASSERT_FALSE(base.empty());
  struct Row {
    char const* name;
    std::string args;
  } const rows[] = {
      {"late-aac48s.mov", pictures + "-itsoffset 0.5 -f lavfi -i sine=r=48000 " + x264 + "-c:a aac -ac 2"},
      {"late-aac441m.mp4", pictures + "-itsoffset 0.2 -f lavfi -i sine=r=44100 " + x264 + "-c:a aac -ac 1"},
      {"late-aac48x6.mp4", pictures + "-itsoffset 1.0 -f lavfi -i sine=r=48000 " + x264 + "-c:a aac -ac 6"},
      {"late-aac96.mov", pictures + "-itsoffset 0.9 -f lavfi -i sine=r=96000 " + x264 + "-c:a aac -ac 2"},
      {"late-pcm.mov", pictures + "-itsoffset 0.7 -f lavfi -i sine=r=48000 " + x264 + "-c:a pcm_s16le -ac 2"},
      // Both tracks late, the pictures too.
      {"late-both.mp4", "-itsoffset 0.6 -i '" + base + "' -c copy"},
      {"late-both.mov", "-itsoffset 0.3 -i '" + base + "' -c copy"},
      // A cut of late pictures (their gap off the frames), and late sound
      // cut far into its media.
      {"late-cutv.mp4", "-ss 2.3 -itsoffset 1.0 -i '" + base + "' -i '" + base + "' -map 0:v -map 1:a -c copy"},
      {"late-cuta.mov", "-i '" + base + "' -ss 2.7 -itsoffset 0.4 -i '" + base + "' -map 0:v -map 1:a -c copy"},
  };
  unsigned lateTracks = 0;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = made(row.name, row.args);
    ASSERT_FALSE(path.empty());
    LateObjPtr obj = openMovie(path);
    ASSERT_TRUE(obj);
    ASSERT_EQ(2u, obj->getNumTracks());
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      expectEveryPacket(path, *obj, t);
      if (HasFatalFailure()) return;
      QtMediaClipDesc const& clip = *obj->getNativeTrack(t)->getQtClip(0);
      if (!startsWithAnEmptyEdit(*obj, t)) {
        EXPECT_EQ(0u, clip.getLeadGap());
        continue;
      }
      ++lateTracks;
      EXPECT_NE(0u, clip.getLeadGap());
      // The timeline's first frame lies in the gap: nothing is placed, and
      // the refusal says so.
      SampleAndCount const sc = clip.getSampleAndCount(0);
      MediaSampleDesc d;
      OpResult r;
      EXPECT_FALSE(clip.getLookup()->getMediaOffset(
          MediaPlayReq(static_cast<long long>(sc.sample), sc.count ? sc.count : 1, MediaAgent(), false), d, r));
      EXPECT_NE(std::string::npos, vxtest::textOf(r).find("before the track's media starts")) << vxtest::textOf(r);
      // The frames past the gap place the media from its first sample on,
      // each sample once.
      unsigned long long next = 0;
      for (unsigned long long f = 0; f < 400 && next < clip.getLength(); ++f) {
        SampleAndCount const s = clip.getSampleAndCount(f);
        if (static_cast<long long>(s.sample) < 0 || s.count == 0) continue;
        ASSERT_EQ(next, s.sample) << "frame " << f;
        next += s.count;
      }
      EXPECT_GE(next, clip.getLength());
    }
  }
  EXPECT_GE(lateTracks, 8u);
}

// Tracks made late together (-itsoffset on the one input) start their
// media at the same frame of the timeline, whatever the rate: a gap of
// pictures holds the whole pictures nearest its length, a half one left
// out, as the sound's frames count it (0.3 s: 18 pictures at 59.94 Hz, 7
// at 25 Hz, 9 at 29.97 Hz). And the GOP of the late pictures is found past
// their gap: x264's B pictures are counted.
TEST(QtLateTrims, TracksLateTogetherStartAtOneFrame) {
  using namespace qtlatetrims_test;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  struct Row {
    char const* name;
    char const* rate;
    unsigned long long firstFrame;
  } const rows[] = {
      {"lt-together-5994.mov", "60000/1001", 18},
      {"lt-together-25.mov", "25", 7},
      {"lt-together-2997.mov", "30000/1001", 9},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const base = made(std::string("base-") + row.name,
                                  std::string("-f lavfi -i testsrc=s=64x48:r=") + row.rate +
                                      " -f lavfi -i sine=r=48000 -t 1.5 -c:v libx264 -g 250 -bf 1 -pix_fmt yuv420p "
                                      "-c:a pcm_s16le");
    ASSERT_FALSE(base.empty());
    std::string const path = made(row.name, "-ss 0 -itsoffset 0.3 -i '" + base + "' -c copy");
    ASSERT_FALSE(path.empty());
    LateObjPtr obj = openMovie(path);
    ASSERT_TRUE(obj);
    ASSERT_EQ(2u, obj->getNumTracks());
    for (unsigned t = 0; t < obj->getNumTracks(); ++t) {
      QtMediaTrackDesc const& track = *obj->getNativeTrack(t);
      QtMediaClipDesc const& clip = *track.getQtClip(0);
      unsigned long long first = 0;
      while (first < 400 && static_cast<long long>(clip.getSampleAndCount(first).sample) < 0) ++first;
      EXPECT_EQ(row.firstFrame, first) << "track " << t;
      if (track.getType() == dataTypeVideo) {
        EXPECT_NE(0u, track.get(MediaPropertyEnum::bPictCount).value());
      }
    }
  }
}
