// A clip whose consecutive frames lie in two media files: a QuickTime
// movie written by the library through the public calls, its track's
// clips one frame each and alternately embedded in the movie and kept by
// reference in the track's own media file beside it. Both roads follow
// the frames from file to file, reading and writing each in its own file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "clipdata/clipdataaccess.h"
#include "clipdatamovies.h"
#include "clipdatatest.h"
#include "foundation/autorefptr.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatimecode.h"
#include "mediatrackdesc.h"
#include "obuftest.h"
#include "vxtest.h"

using namespace clipdatatest;

namespace {

constexpr unsigned kTwoFilesFrameBytes = 576000;   // DVCPRO HD 1080i50
constexpr unsigned kTwoFilesFrames = 4;

struct TwoFileClip {
  std::string failure;   // "" when made
  std::string movie;
  std::vector<std::string> framePaths;   // the media file of each frame
  std::vector<unsigned long long> frameOffsets;   // and where in it
};

// Writes a movie at path whose frame i is frame i of the raw DV file
// source, each in a clip of its own: even frames embedded, odd ones by
// reference. The public way to add samples places them in the track's
// last clip, so each clip is made just before its frame is added.
TwoFileClip writeAlternatingClip(std::string const& source, std::string const& path) {
  TwoFileClip made;
  made.movie = path;
  OpResult r;
  AutoRefPtr<MediaObj> src(MediaObj::openReader(source.c_str(), MediaObj::readOnlyMode, r), PreReferenced());
  if (!src.get() || !src->getTrack(0u) || !src->getTrack(0u)->getClip(0)) {
    made.failure = "no source: " + textOf(r);
    return made;
  }
  MediaTrackDesc const& srcTrack = *src->getTrack(0u);
  MediaClipDesc const& srcClip = *srcTrack.getClip(0);
  std::string const bytes = vxtest::readFile(source);
  if (bytes.size() < kTwoFilesFrames * kTwoFilesFrameBytes) {
    made.failure = "short source";
    return made;
  }
  MediaObj* writer = MediaObj::openWriter(path.c_str(), true, r, containmentMixed, fileTypeMov, nullptr,
                                          BasicIOTypes::SizeAdvice(0));
  if (!writer) {
    made.failure = "no writer: " + textOf(r);
    return made;
  }
  MediaTrackDesc* track = writer->createTrack(srcTrack, r);
  for (unsigned i = 0; track && i < kTwoFilesFrames && made.failure.empty(); ++i) {
    std::string const at = "frame " + std::to_string(i) + ": ";
    OpResult step;
    // Clips are made while morphing; the movie's tables exist once it ends.
    if (!writer->isMorphing()) writer->beginMorph();
    MediaClipDesc* clip = track->createClip(srcClip, i % 2 ? containmentByRef : containmentEmbedded, step);
    writer->endMorph();
    if (!clip) {
      made.failure = at + "createClip: " + textOf(step);
      break;
    }
    MediaSampleInMovie where;
    if (!track->addSamples(MediaRecordReq(i, 1, SampleInfo(codingI, 0, kTwoFilesFrameBytes)), where, step)) {
      made.failure = at + "addSamples: " + textOf(step);
      break;
    }
    step = writer->vaWrite(where, obuftest::obufOf(bytes.substr(i * kTwoFilesFrameBytes, kTwoFilesFrameBytes)));
    if (!step) made.failure = at + "vaWrite: " + textOf(step);
  }
  if (!track && made.failure.empty()) made.failure = "no track: " + textOf(r);
  if (writer->isMorphing()) writer->endMorph();
  OpResult closed = writer->close(nullptr, MediaAgent());
  if (!closed && made.failure.empty()) made.failure = "close: " + textOf(closed);
  closed.discard();
  writer->release(MediaAgent(), false);
  if (!made.failure.empty()) return made;

  // Where each frame lies, as a reader of the file as written finds it:
  // opened under a second name (a hard link), so that the writer's object,
  // which may still be open, cannot answer from what it holds in memory.
  std::string const again = path + ".again.mov";
  if (::link(path.c_str(), again.c_str()) != 0) {
    made.failure = "cannot link the movie";
    return made;
  }
  AutoRefPtr<MediaObj> movie(MediaObj::openReader(again.c_str(), MediaObj::readOnlyMode, r), PreReferenced());
  MediaTrackDesc const* read = movie.get() ? movie->getTrack(0u) : nullptr;
  if (!read) {
    made.failure = "movie does not read back: " + textOf(r);
    return made;
  }
  for (unsigned c = 0; c < read->getNumClips(); ++c) {
    MediaClipDesc const* clip = read->getClip(c);
    for (unsigned long long n = 0; clip && n < clip->getLength(); ++n) {
      MediaSampleInMovie where;
      OpResult placed;
      if (!clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, placed)) {
        made.failure = "frame not placed: " + textOf(placed);
        return made;
      }
      std::string const in = movie->getPath(where.mediaId);
      made.framePaths.push_back(in == again ? path : in);
      made.frameOffsets.push_back(where.chunks[0].offset);
    }
  }
  return made;
}

// ffmpeg's frame hashes of the movie's pictures, following its references.
std::string twoFilesMd5(std::string const& movie) {
  std::string out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffmpeg -nostdin -v error -enable_drefs 1 -i " + movie + " -map 0:v -f framemd5 - 2>&1")))
    if (!line.empty() && line[0] != '#') out += line + "\n";
  return out;
}

// A timecode record of hh:00:ss:ff.
std::vector<unsigned char> twoFilesTimecode(unsigned hours, unsigned seconds, unsigned frame) {
  VxTcData tc;
  tc.Zero();
  tc.SetTime(hours, 0, seconds, frame, false, false);
  std::vector<unsigned char> rec(8);
  timecodeBufferIO(vxPlrClipDataTcRecord, true, rec.data(), tc);
  return rec;
}

// The movie's own description of each clip must name the clip's own file:
// the writer once numbered a clip's data reference by guessing from the
// references written so far, so an embedded clip after one kept by
// reference pointed at the media file, and only the writer's object still
// open in memory placed it right.
TEST(ClipDataTwoFiles, FramesAlternatingBetweenMediaFilesAreFollowed) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  vxtest::TempDir dir;
  std::string const source = dir / "two_src.dv";
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i testsrc=size=1440x1080:rate=25 -frames:v " +
              std::to_string(kTwoFilesFrames) + " -c:v dvvideo -pix_fmt yuv422p -f dv " + source);
  TwoFileClip const clip = writeAlternatingClip(source, dir / "two_files.mov");
  ASSERT_EQ(clip.failure, "");
  // The frames do alternate between the movie and one media file.
  ASSERT_EQ(clip.framePaths.size(), kTwoFilesFrames);
  EXPECT_EQ(clip.framePaths[0], clip.movie);
  EXPECT_NE(clip.framePaths[1], clip.movie);
  for (unsigned i = 2; i < kTwoFilesFrames; ++i) EXPECT_EQ(clip.framePaths[i], clip.framePaths[i % 2]) << i;
  std::string const md5 = twoFilesMd5(clip.movie);
  ASSERT_NE(md5, "");

  // Packets of their own in every frame, read back frame by frame.
  std::vector<LinePackets> perFrame;
  std::vector<unsigned char> in;
  for (unsigned i = 0; i < kTwoFilesFrames; ++i) {
    perFrame.push_back(
        LinePackets{{9 + i, FrameBytes{0x41, static_cast<unsigned char>(0x10 + i), 2, 0x20, static_cast<unsigned char>(i)}}});
    FrameBytes const f = neutralFrame(perFrame.back());
    in.insert(in.end(), f.begin(), f.end());
  }
  unsigned size = static_cast<unsigned>(in.size());
  OpResult r;
  ASSERT_EQ(ClipInsertFrameData(clip.movie.c_str(), vxPlrClipDataVanc, 0, 0, kTwoFilesFrames, in.data(), &size, &r),
            0)
      << textOf(r);
  EXPECT_EQ(size, in.size());
  std::vector<unsigned char> out(4096, 0);
  size = static_cast<unsigned>(out.size());
  ASSERT_EQ(ClipExtractFrameData(clip.movie.c_str(), vxPlrClipDataVanc, 0, 0, kTwoFilesFrames, out.data(), &size, &r),
            0)
      << textOf(r);
  unsigned at = 0, space = 0;
  for (unsigned i = 0; i < kTwoFilesFrames && at + 6 <= size; ++i) {
    SCOPED_TRACE(i);
    unsigned const frameSize = static_cast<unsigned>(out[at + 2]) << 8 | out[at + 3];
    EXPECT_EQ(packetsOf(out.data() + at, frameSize, &space), perFrame[i]);
    at += frameSize;
  }
  EXPECT_EQ(at, size);
  // The media file alone, read as the raw DV it is, holds the odd frames.
  std::string const media = dir / "two_media.dv";
  std::string const held = vxtest::readFile(clip.framePaths[1]);
  std::string odd;
  for (unsigned i = 1; i < kTwoFilesFrames; i += 2)
    if (clip.frameOffsets[i] + kTwoFilesFrameBytes <= held.size())
      odd += held.substr(clip.frameOffsets[i], kTwoFilesFrameBytes);
  vxtest::writeFile(media, odd);
  size = static_cast<unsigned>(out.size());
  ASSERT_EQ(ClipExtractFrameData(media.c_str(), vxPlrClipDataVanc, 0, 0, 2, out.data(), &size, &r), 0) << textOf(r);
  unsigned const firstSize = static_cast<unsigned>(out[2]) << 8 | out[3];
  EXPECT_EQ(packetsOf(out.data(), firstSize, &space), perFrame[1]);
  EXPECT_EQ(packetsOf(out.data() + firstSize, size - firstSize, &space), perFrame[3]);

  // The direct road the same way: a timecode of its own in every frame.
  std::vector<unsigned char> records;
  for (unsigned i = 0; i < kTwoFilesFrames; ++i) {
    std::vector<unsigned char> const rec = twoFilesTimecode(3, 10 + i, i);
    records.insert(records.end(), rec.begin(), rec.end());
  }
  std::vector<unsigned char> tc = records;
  size = static_cast<unsigned>(tc.size());
  ASSERT_EQ(ClipInsertFrameData(clip.movie.c_str(), vxPlrClipDataTcRecord, 0, 0, kTwoFilesFrames, tc.data(), &size,
                                &r),
            0)
      << textOf(r);
  std::vector<unsigned char> back(records.size(), 0xAB);
  size = static_cast<unsigned>(back.size());
  ASSERT_EQ(ClipExtractFrameData(clip.movie.c_str(), vxPlrClipDataEssenceTimecode, 0, 0, kTwoFilesFrames, back.data(),
                                 &size, &r),
            0)
      << textOf(r);
  EXPECT_EQ(back, records);
  // The pictures are untouched.
  EXPECT_EQ(twoFilesMd5(clip.movie), md5);
}

}  // namespace
