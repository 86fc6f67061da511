// Recording a reference movie: the movie holds only the tables, its tracks
// point through their data references at media files of their own. Frames
// either go through the movie into those files, or already lie in a file
// and are only indexed at their offsets. ffmpeg follows the references and
// reads every frame back; the tree holds one alias per file a track uses.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/mediacoreerror.h"
#include "mediaclipdesc.h"
#include "mediatrackdesc.h"
#include "mediarecords.h"
#include "obuftest.h"
#include "qtatoms/qtatoms_testutil.h"
#include "qtmedia/qtrecording_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qtdesc/qtdataref.h"
#include "quicktime/qtmedia/qtmediafile.h"
#include "quicktime/qtmedia/qtmediatrack.h"
#include "quicktime/qttables/qtchunkoff.h"
#include "vxtest.h"

namespace qtrecordref_test_detail {

using qtrecordingtest::Frame;

// What a track of the reference movie records.
struct RefTrack {
  MediaDataType type;
  MediaEncodingType encoding;
  std::string media;          // the file the track's clip references
  std::vector<Frame> frames;
  bool atOffsets = false;     // the frames lie in media at their offsets: index them, write nothing
};

// DV 25 at 25 Hz, 4:2:0.
void shapeDv(QtMediaClipDesc& clip) {
  clip.setBitrate(25000000);
  clip.setSampleRate(25);
  clip.setChroma(chroma420);
}

// 16-bit big-endian stereo PCM at 48 kHz.
void shapePcm(QtMediaClipDesc& clip) {
  clip.setBitrate(48000 * 32);
  clip.setSampleRate(48000);
  clip.setMaxBitsPerSample(16);
  clip.setBitsPerUnit(16);
  clip.setChannels(2);
  clip.setEndian(endianBig);
}

unsigned const pcmFrameBytes = 4;

// A new track of the type whose clips refer to these media files, one
// clip each ("": the movie file itself).
QtMediaTrackDesc* makeTrack(QuicktimeMediaObj& obj, MediaDataType type, MediaEncodingType encoding,
                            std::vector<std::string> const& media, OpResult& made) {
  MediaClipParam p;
  p.dataType = type;
  p.videoRate = videoRate25;
  if (type == dataTypeVideo) {
    p.width = 720;
    p.height = 576;
  }
  auto* track = dynamic_cast<QtMediaTrackDesc*>(obj.createTrack(p, made));
  if (!track) return nullptr;
  track->createEmptyClips(static_cast<unsigned>(media.size()));
  for (unsigned c = 0; c < media.size(); ++c) {
    QtMediaClipDesc* clip = track->getQtClip(c);
    clip->setEncoding(encoding);
    clip->setContainer(media[c].empty() ? containmentEmbedded : containmentByRef);
    clip->setMediaId(media[c].empty() ? obj.getMediaId(0) : obj.allocMediaId(media[c].c_str()));
    clip->setTicksPerSample(1);
    clip->setSequenceCoding(sequenceIntra);
    if (type == dataTypeVideo)
      shapeDv(*clip);
    else
      shapePcm(*clip);
    clip->setNumEdits(1);
    clip->getEdit(0)->set(0, 0, false);
  }
  return track;
}

QuicktimeMediaObj* refWriter(std::string const& path, OpResult& r) {
  return static_cast<QuicktimeMediaObj*>(QuicktimeMediaObj::openFileWriter(
      path.c_str(), r, containmentByRef, fileTypeMov, true, BasicIOTypes::noStripe, nullptr));
}

// A new reference movie at path recording the tracks frame by frame,
// then closed. The first failure's text, "" when all went well.
std::string record(std::string const& path, std::vector<RefTrack> const& specs) {
  OpResult r;
  QuicktimeMediaObj* obj = refWriter(path, r);
  if (!obj) return "no writer: " + vxtest::textOf(r);
  std::string failure;
  std::vector<QtMediaTrackDesc*> tracks;
  obj->beginMorph();
  for (RefTrack const& s : specs) {
    OpResult made;
    QtMediaTrackDesc* track = makeTrack(*obj, s.type, s.encoding, {s.media}, made);
    if (!track) {
      failure = "no track: " + vxtest::textOf(made);
      break;
    }
    tracks.push_back(track);
  }
  obj->endMorph();
  OpResult built = obj->updateHeader(nullptr);
  if (!built && failure.empty()) failure = "no header: " + vxtest::textOf(built);
  std::vector<unsigned long long> next(specs.size(), 0);
  size_t frames = 0;
  for (RefTrack const& s : specs) frames = s.frames.size() > frames ? s.frames.size() : frames;
  for (size_t i = 0; i < frames && failure.empty(); ++i) {
    for (size_t t = 0; t < tracks.size() && failure.empty(); ++t) {
      RefTrack const& s = specs[t];
      if (i >= s.frames.size()) continue;
      Frame const& f = s.frames[i];
      unsigned const size = static_cast<unsigned>(f.bytes.size());
      unsigned const count = s.type == dataTypeAudio ? size / pcmFrameBytes : 1;
      SampleInfo const info(codingI, 0, size);
      MediaRecordReq const req = s.atOffsets ? MediaRecordReq(next[t], count, info, f.pos)
                                             : MediaRecordReq(next[t], count, info);
      next[t] += count;
      MediaSampleInMovie where;
      OpResult added;
      std::string const at = "track " + std::to_string(t) + " frame " + std::to_string(i) + ": ";
      if (!tracks[t]->addSamples(req, where, added)) {
        failure = at + "addSamples: " + vxtest::textOf(added);
        break;
      }
      if (s.atOffsets) continue;
      OpResult written = obj->vaWrite(where, obuftest::obufOf(f.bytes));
      if (!written) failure = at + "vaWrite: " + vxtest::textOf(written);
    }
  }
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  return failure;
}

// The size and hash of each packet of a file's first stream of the kind,
// as ffmpeg reads it (following data references).
std::vector<std::string> packetHashes(std::string const& path, char const* kind) {
  std::vector<std::string> hashes;
  std::string const listing = vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + path + "' -map 0:" + kind +
                                          ":0 -c copy -f framemd5 - 2>&1");
  for (std::string const& line : vxtest::linesOf(listing)) {
    if (line.empty() || line[0] == '#') continue;
    // stream, dts, pts, duration, size, hash: the last two.
    size_t const hash = line.rfind(',');
    size_t const size = hash == std::string::npos ? hash : line.rfind(',', hash - 1);
    hashes.push_back(size == std::string::npos ? line : line.substr(size + 1));
  }
  return hashes;
}

std::string concatenated(std::vector<Frame> const& frames) {
  std::string all;
  for (Frame const& f : frames) all += f.bytes;
  return all;
}

// The alias entries of each track's data references in the movie at path:
// the path each names, "self" for a self-reference.
std::vector<std::vector<std::string>> aliasesOf(std::string const& path) {
  std::vector<std::vector<std::string>> tracks;
  auto root = qttest::readTree(qttest::diskFile(path));
  if (!root) return tracks;
  for (unsigned t = 0; BaseQtAtom const* trak = root->findAtom("moov.trak", t); ++t) {
    std::vector<std::string> names;
    BaseQtAtom const* dref = trak->findAtom("mdia.minf.dinf.dref");
    for (BaseQtAtom const* a = dref ? dref->getChild() : nullptr; a; a = a->getSibling()) {
      auto const* alias = dynamic_cast<QtAtomDataAlias const*>(a);
      names.push_back(!alias ? "?" : alias->isSelfReference() ? "self" : alias->getPath());
    }
    tracks.push_back(names);
  }
  return tracks;
}

// The number of chunks of each track of the movie at path.
std::vector<unsigned> chunksOf(std::string const& path) {
  std::vector<unsigned> counts;
  auto root = qttest::readTree(qttest::diskFile(path));
  for (unsigned t = 0; root && root->findAtom("moov.trak", t); ++t) {
    BaseQtAtom const* stbl = root->findAtom("moov.trak", t)->findAtom("mdia.minf.stbl");
    BaseQtAtom const* co = stbl ? stbl->findAtom("co64") : nullptr;
    if (!co && stbl) co = stbl->findAtom("stco");
    auto const* offsets = dynamic_cast<QtAtomSampleChunkOff const*>(co);
    counts.push_back(offsets ? offsets->getNumEntries() : 0);
  }
  return counts;
}

// DV 25 video and 16-bit stereo PCM sound, six frames long, interleaved
// by ffmpeg in one movie. Both sources end by themselves, so the sound is
// whole (a frame limit would cut it wherever ffmpeg's threads stand).
std::string makeSource(std::string const& dir) {
  std::string const source = dir + "/source.mov";
  vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=720x576:rate=25:duration=0.24 -f lavfi "
              "-i sine=frequency=1000:sample_rate=48000:duration=0.24 -ac 2 -c:v dvvideo -pix_fmt yuv420p "
              "-c:a pcm_s16be -f mov '" + source + "' </dev/null");
  return source;
}

}  // namespace qtrecordref_test_detail

// Frames written through the reference movie land in the media files its
// tracks name (one file per track, made empty beforehand), laid out frame
// after frame; the movie holds none of them, and ffmpeg reads every frame
// back through the references.
TEST(QtRecordRef, FramesWrittenThroughTheMovieGoToTheFilesItNames) {
  using namespace qtrecordref_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = makeSource(dir.path());
  std::vector<Frame> const video = qtrecordingtest::packetsOf(source, "v");
  std::vector<Frame> const sound = qtrecordingtest::packetsOf(source, "a");
  ASSERT_EQ(6u, video.size());
  ASSERT_EQ(12u, sound.size());
  std::string const movie = dir / "ref.mov", pictures = dir / "pictures.dv", samples = dir / "sound.pcm";
  // The essence's own writers make its files before a movie refers to
  // them; here they start empty.
  vxtest::writeFile(pictures, "");
  vxtest::writeFile(samples, "");
  ASSERT_EQ("", record(movie, {{dataTypeVideo, encodingDv, pictures, video}, {dataTypeAudio, encodingPcm, samples, sound}}));

  EXPECT_TRUE(vxtest::readFile(pictures) == concatenated(video));
  EXPECT_TRUE(vxtest::readFile(samples) == concatenated(sound));
  EXPECT_LT(vxtest::readFile(movie).size(), 64u * 1024);
  std::vector<std::vector<std::string>> const want = {{pictures}, {samples}};
  EXPECT_EQ(want, aliasesOf(movie));
  EXPECT_EQ("codec_tag_string=dvcp\nnb_frames=6\n",
            vxtest::run("ffprobe -v error -enable_drefs 1 -select_streams v:0 -show_entries "
                        "stream=codec_tag_string,nb_frames -of default=nw=1 '" + movie + "'"));
  if (system("command -v mediainfo >/dev/null 2>&1") == 0) {
    EXPECT_EQ("dvcp 6\n", vxtest::run("mediainfo --Inform='Video;%CodecID% %FrameCount%' '" + movie + "'"));
  }
  // Pictures packet for packet; sound packets may be cut otherwise, so the
  // samples are compared whole.
  std::vector<std::string> const from = packetHashes(source, "v");
  ASSERT_EQ(6u, from.size());
  EXPECT_EQ(from, packetHashes(movie, "v"));
  EXPECT_TRUE(vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -map 0:a -f s16be -") ==
              concatenated(sound));
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -f null - 2>&1"));
}

// Two tracks writing through the movie into one media file share its end:
// each frame goes behind the last one written, whichever track wrote it,
// so nothing lands inside another track's frame and ffmpeg reads every
// frame of both back.
TEST(QtRecordRef, TracksWritingIntoOneFileNeverOverlap) {
  using namespace qtrecordref_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = makeSource(dir.path());
  std::vector<Frame> const video = qtrecordingtest::packetsOf(source, "v");
  std::vector<Frame> const sound = qtrecordingtest::packetsOf(source, "a");
  ASSERT_EQ(6u, video.size());
  ASSERT_EQ(12u, sound.size());
  std::string const movie = dir / "ref.mov", shared = dir / "both.media";
  vxtest::writeFile(shared, "");
  ASSERT_EQ("", record(movie, {{dataTypeVideo, encodingDv, shared, video}, {dataTypeAudio, encodingPcm, shared, sound}}));
  // The recording's order: frame i of each track in turn.
  std::string interleaved;
  for (size_t i = 0; i < sound.size(); ++i) {
    if (i < video.size()) interleaved += video[i].bytes;
    interleaved += sound[i].bytes;
  }
  EXPECT_TRUE(vxtest::readFile(shared) == interleaved);
  EXPECT_EQ(packetHashes(source, "v"), packetHashes(movie, "v"));
  EXPECT_TRUE(vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -map 0:a -f s16be -") ==
              concatenated(sound));
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -f null - 2>&1"));
}

// Frames that already lie in a file are indexed where they are: both
// tracks name ffmpeg's interleaved movie, each request carries its frame's
// offset, a jump past the other track's frames starts a new chunk there,
// and the file is left as it was.
TEST(QtRecordRef, FramesAtTheirOffsetsInAnotherMovieAreIndexedInPlace) {
  using namespace qtrecordref_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = makeSource(dir.path());
  std::string const original = vxtest::readFile(source);
  std::vector<Frame> const video = qtrecordingtest::packetsOf(source, "v");
  std::vector<Frame> const sound = qtrecordingtest::packetsOf(source, "a");
  ASSERT_EQ(6u, video.size());
  ASSERT_EQ(12u, sound.size());
  std::string const movie = dir / "ref.mov";
  ASSERT_EQ("", record(movie, {{dataTypeVideo, encodingDv, source, video, true},
                               {dataTypeAudio, encodingPcm, source, sound, true}}));

  EXPECT_TRUE(vxtest::readFile(source) == original);
  std::vector<std::vector<std::string>> const want = {{source}, {source}};
  EXPECT_EQ(want, aliasesOf(movie));
  // A chunk wherever the frames of a track stop being contiguous.
  auto runs = [](std::vector<Frame> const& frames) {
    unsigned n = frames.empty() ? 0 : 1;
    for (size_t i = 1; i < frames.size(); ++i)
      n += frames[i].pos != frames[i - 1].pos + frames[i - 1].bytes.size();
    return n;
  };
  std::vector<unsigned> const chunks = chunksOf(movie);
  ASSERT_EQ(2u, chunks.size());
  EXPECT_GT(runs(video), 1u);
  EXPECT_EQ(runs(video), chunks[0]);
  EXPECT_EQ(runs(sound), chunks[1]);
  EXPECT_EQ(packetHashes(source, "v"), packetHashes(movie, "v"));
  EXPECT_TRUE(vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -map 0:a -f s16be -") ==
              concatenated(sound));
  EXPECT_EQ("", vxtest::run("ffmpeg -v error -enable_drefs 1 -i '" + movie + "' -f null - 2>&1"));
}

// Each track's data references name every file its clips use once: two
// clips of one file share an alias, a clip in the movie file itself gets
// the self-reference, and a track keeps to the files of its own clips.
TEST(QtRecordRef, OneAliasPerFileATrackUses) {
  using namespace qtrecordref_test_detail;
  vxtest::TempDir dir;
  std::string const movie = dir / "ref.mov", pictures = dir / "pictures.dv", samples = dir / "sound.pcm";
  OpResult r;
  QuicktimeMediaObj* obj = refWriter(movie, r);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(r);
  obj->beginMorph();
  OpResult made;
  EXPECT_NE(nullptr, makeTrack(*obj, dataTypeVideo, encodingDv, {pictures, pictures, "", pictures}, made))
      << vxtest::textOf(made);
  EXPECT_NE(nullptr, makeTrack(*obj, dataTypeAudio, encodingPcm, {samples}, made)) << vxtest::textOf(made);
  obj->endMorph();
  OpResult built = obj->updateHeader(nullptr);
  EXPECT_TRUE(built.success()) << vxtest::textOf(built);
  // A second pass finds the entries it made.
  obj->beginMorph();
  obj->endMorph();
  built = obj->updateHeader(nullptr);
  EXPECT_TRUE(built.success()) << vxtest::textOf(built);
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  std::vector<std::vector<std::string>> const want = {{pictures, "self"}, {samples}};
  EXPECT_EQ(want, aliasesOf(movie));
}

// A write through the movie to a media file that cannot take it fails
// with a text naming the file, the write and the cause, and nothing of it
// lands anywhere: a file removed before the write is not made again.
TEST(QtRecordRef, AWriteTheMediaFileCannotTakeSaysWhy) {
  using namespace qtrecordref_test_detail;
  struct Row {
    char const* what;
    void (*prepare)(std::string const& media);
    char const* cause;
    bool needsUser;   // a permission a superuser would pass through
  } const rows[] = {
      {"the media file was removed",
       [](std::string const& media) {
         vxtest::writeFile(media, "");
         ::unlink(media.c_str());
       },
       "No such file or directory", false},
      {"a folder stands at the media file's path", [](std::string const& media) { ::mkdir(media.c_str(), 0755); },
       "Is a directory", false},
      {"the media file is read-only",
       [](std::string const& media) {
         vxtest::writeFile(media, "");
         ::chmod(media.c_str(), 0444);
       },
       "Permission denied", true},
  };
  std::vector<Frame> const video = qtrecordingtest::cut(std::string(2 * 144000, '\x3c'), 144000);
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needsUser && ::geteuid() == 0) continue;
    vxtest::TempDir dir;
    std::string const movie = dir / "ref.mov", pictures = dir / "pictures.dv";
    r.prepare(pictures);
    std::string const failure = record(movie, {{dataTypeVideo, encodingDv, pictures, video}});
    EXPECT_EQ("track 0 frame 0: vaWrite: cannot write 144000 bytes at 0 to " + pictures + ": " + r.cause, failure);
    struct stat st;
    if (r.needsUser) {
      ASSERT_EQ(0, ::stat(pictures.c_str(), &st));
      EXPECT_EQ(0, st.st_size);
    } else if (::stat(pictures.c_str(), &st) == 0) {
      EXPECT_TRUE(S_ISDIR(st.st_mode));
    }
  }
}

namespace qtrecordref_test_detail {

// The descriptors of this process open on path for writing.
unsigned writableDescriptorsOn(std::string const& path) {
  unsigned n = 0;
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return 0;
  DIR* fds = ::opendir("/proc/self/fd");
  while (dirent* e = fds ? ::readdir(fds) : nullptr) {
    if (e->d_name[0] == '.') continue;
    char target[PATH_MAX];
    ssize_t const len = ::readlink(("/proc/self/fd/" + std::string(e->d_name)).c_str(), target, sizeof target - 1);
    if (len <= 0) continue;
    target[len] = 0;
    if (std::string(target) != resolved) continue;
    std::string const info = vxtest::readFile("/proc/self/fdinfo/" + std::string(e->d_name));
    size_t const at = info.find("flags:");
    if (at != std::string::npos && (std::strtoul(info.c_str() + at + 6, nullptr, 8) & O_ACCMODE) != O_RDONLY) ++n;
  }
  if (fds) ::closedir(fds);
  return n;
}

}  // namespace qtrecordref_test_detail

// A clip by reference made from a source opened only for reading indexes
// the source's frames where they lie: a write through one of its
// placements is refused with the reason, the source is never opened for
// writing and keeps every byte.
TEST(QtRecordRef, AClipIndexingASourceInPlaceTakesNoWrites) {
  using namespace qtrecordref_test_detail;
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const source = makeSource(dir.path());
  std::string const original = vxtest::readFile(source);
  std::vector<Frame> const video = qtrecordingtest::packetsOf(source, "v");
  ASSERT_FALSE(video.empty());
  OpResult r;
  MediaObj* src = MediaObj::openReader(source.c_str(), MediaObj::readOnlyMode, r);
  ASSERT_NE(nullptr, src) << vxtest::textOf(r);
  MediaClipDesc const* srcClip = src->getTrack(0) ? src->getTrack(0)->getClip(0) : nullptr;
  ASSERT_NE(nullptr, srcClip);
  std::string const movie = dir / "ref.mov";
  QuicktimeMediaObj* obj = refWriter(movie, r);
  ASSERT_NE(nullptr, obj) << vxtest::textOf(r);
  obj->beginMorph();
  MediaClipParam p(*srcClip);
  OpResult made;
  MediaTrackDesc* track = obj->createTrack(p, made);
  MediaClipDesc* clip = track ? track->createClip(*srcClip, containmentByRef, made) : nullptr;
  obj->endMorph();
  ASSERT_NE(nullptr, clip) << vxtest::textOf(made);
  EXPECT_STREQ(source.c_str(), obj->getPath(clip->getMediaId()));
  std::string refused;
  for (unsigned i = 0; i < video.size(); ++i) {
    MediaSampleInMovie where;
    OpResult added;
    SampleInfo const info(codingI, 0, static_cast<unsigned>(video[i].bytes.size()));
    ASSERT_TRUE(track->addSamples(MediaRecordReq(i, 1, info, video[i].pos), where, added)) << vxtest::textOf(added);
    // A host writing the frame it was given anyway, a changed one.
    std::string const changed(video[i].bytes.size(), '\x5a');
    MediaIoBuf buf;
    ASSERT_TRUE(buf.resize(static_cast<unsigned>(changed.size())));
    std::memcpy(buf.getMem(), changed.data(), changed.size());
    OpResult const written = obj->vsWrite(where, buf);
    EXPECT_FALSE(written.success()) << "frame " << i;
    if (refused.empty()) refused = vxtest::textOf(written);
    OpResult const queued = obj->vaWrite(where, obuftest::obufOf(changed));
    EXPECT_FALSE(queued.success()) << "frame " << i;
  }
  EXPECT_NE(std::string::npos, refused.find("where they lie")) << refused;
  EXPECT_NE(std::string::npos, refused.find(source)) << refused;
  EXPECT_EQ(0u, writableDescriptorsOn(source));
  obj->setCacheId(OsPathId(0));
  obj->release();
  obj->release();
  src->release();
  EXPECT_TRUE(vxtest::readFile(source) == original);
  // The movie indexes the source's frames as they are.
  EXPECT_EQ(packetHashes(source, "v"), packetHashes(movie, "v"));
}
