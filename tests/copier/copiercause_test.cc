// Every way a user can make a copy fail is answered with a note that names
// what was refused (the file or track), the operation and the cause: an
// unwritable or existing destination, a source that is not there or is no
// movie, essence the destination does not hold, tracks a destination
// cannot align, a range or track the source does not have, a source cut
// short under the copy. None is told as an unknown or internal error.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "media/mediacoreerror.h"
#include "vxtest.h"

namespace {

using copiertest::makeSource;
using copiertest::why;

// Where a failing copy's files live: its sources, made by ffmpeg, and a
// folder for its destination.
struct CauseFiles {
  std::string mpeg2;     // MPEG-2 pictures and PCM sound, 0.4 s
  std::string prores;    // ProRes pictures, which MXF does not hold
  std::string aac;       // AAC sound, which MXF does not hold
  std::string mpeg4;     // MPEG-4 visual pictures, which MOV does not hold
  std::string late;      // PCM sound 0.32 s, shorter than the 0.4 s of pictures
  std::string notMovie;  // bytes of no movie format
  std::string cutGxf;    // the first tenth of a GXF file: a header that states no frames
  std::string out;       // an empty folder of the row's own
};

struct CauseRow {
  char const* what;
  // Sets the copier up and copies; the result of the first step that fails.
  std::function<OpResult(MediaCopier&, CauseFiles const&)> run;
  int code;                            // the failure's code in its subsystem
  std::vector<std::string> names;      // parts of the note's text: object and cause
};

OpResult copyInto(MediaCopier& c, std::string const& src, std::string const& dst, bool replace = false) {
  OpResult r = c.setSource(src.c_str(), MediaObj::readOnlyMode);
  if (r.failure()) return r;
  c.setDiscrete(false);
  r = c.setDestination(dst.c_str(), replace);
  if (r.failure()) return r;
  return c.copy(nullptr);
}

TEST(CopierCause, EveryFailureNamesItsCause) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg not installed";
  CauseFiles files;
  files.mpeg2 = makeSource("cause-mpeg2.mov",
                           "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -c:v mpeg2video "
                           "-g 12 -c:a pcm_s16le");
  files.prores = makeSource("cause-prores.mov", "-f lavfi -i testsrc=s=128x72:r=25:d=0.2 -c:v prores_ks -profile:v 0");
  files.aac = makeSource("cause-aac.mp4", "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 "
                                          "-c:v mpeg2video -c:a aac -b:a 64k");
  files.mpeg4 = makeSource("cause-mpeg4.mov", "-f lavfi -i testsrc=s=128x72:r=25:d=0.2 -c:v mpeg4");
  files.late = makeSource("cause-short.mov",
                          "-f lavfi -i testsrc=s=128x72:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.32 -c:v mpeg2video "
                          "-g 1 -c:a pcm_s16le");
  ASSERT_FALSE(files.mpeg2.empty() || files.prores.empty() || files.aac.empty() || files.mpeg4.empty() ||
               files.late.empty());
  vxtest::TempDir scratch;
  files.notMovie = scratch / "notes.mov";
  vxtest::writeFile(files.notMovie, std::string(4096, 'x'));
  std::string const gxf = makeSource("cause-whole.gxf",
                                     "-f lavfi -i testsrc=s=720x576:r=25:d=4 -f lavfi -i sine=r=48000:d=4 -c:v "
                                     "mpeg2video -pix_fmt yuv422p -b:v 8M -g 12 -c:a pcm_s16le -ac 1");
  ASSERT_FALSE(gxf.empty());
  std::string const gxfBytes = vxtest::readFile(gxf);
  files.cutGxf = scratch / "cut.gxf";
  vxtest::writeFile(files.cutGxf, gxfBytes.substr(0, gxfBytes.size() / 10));

  std::vector<CauseRow> const rows = {
      {"MOV destination under a file",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.mpeg2, f.notMovie + "/copy.mov"); },
       MediaCoreOpSubsystem::fileNotWritable, {"notes.mov/copy.mov: the file cannot be created", "is not a folder"}},
      {"MXF destination under a file",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.mpeg2, f.notMovie + "/copy.mxf"); },
       MediaCoreOpSubsystem::fileNotWritable, {"notes.mov/copy.mxf cannot be created: Not a directory"}},
      {"destination that exists",
       [](MediaCopier& c, CauseFiles const& f) {
         vxtest::writeFile(f.out + "/there.mov", "x");
         return copyInto(c, f.mpeg2, f.out + "/there.mov");
       },
       MediaCopier::movieAlreadyExists, {"there.mov exists, and was not to be replaced"}},
      {"destination of no known format",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.mpeg2, f.out + "/copy.xyz"); },
       -1, {"cannot write", "copy.xyz: no writer takes the name: its suffix names none of the formats written here"}},
      {"source that is not there",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.out + "/missing.mov", f.out + "/copy.mov"); },
       MediaCoreOpSubsystem::fileNonExistant, {"missing.mov: no such file"}},
      {"source that is no movie",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.notMovie, f.out + "/copy.mov"); },
       MediaCoreOpSubsystem::unsupportedMediaType, {"notes.mov: no reader takes it"}},
      {"ProRes into MXF",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.prores, f.out + "/copy.mxf"); },
       MediaCopier::unsupportedOperation, {"track 0 holds prores pictures, which mxf files do not hold"}},
      {"MPEG-4 visual into MOV",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.mpeg4, f.out + "/copy.mov"); },
       MediaCopier::unsupportedOperation, {"track 0 holds mpeg4 pictures, which mov files do not hold"}},
      {"AAC into MXF",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.aac, f.out + "/copy.mxf"); },
       MediaCoreOpSubsystem::operationUnsupported, {"copy.mxf: aac sound is not copied into MXF"}},
      {"sound shorter than the pictures into MXF",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.late, f.out + "/copy.mxf"); },
       MediaCopier::unsupportedOperation,
       {"track 1 (pcm sound, 1 channel(s) of 16 bits at 48000 Hz) ends before frame 8",
        "mxf files take tracks that start and end together"}},
      // Every track of the cut file has length 0: the copy is refused
      // alike whatever the destination, for that cause, not as sound that
      // goes on past pictures that end at once.
      {"source whose tracks hold nothing into MXF",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.cutGxf, f.out + "/copy.mxf"); },
       MediaCopier::invalidSource, {"cut.gxf holds no frames to copy: the length of every track is 0"}},
      {"source whose tracks hold nothing into MOV",
       [](MediaCopier& c, CauseFiles const& f) { return copyInto(c, f.cutGxf, f.out + "/copy.mov"); },
       MediaCopier::invalidSource, {"cut.gxf holds no frames to copy: the length of every track is 0"}},
      {"track the source does not have",
       [](MediaCopier& c, CauseFiles const& f) {
         return c.addSourceTrack(f.mpeg2.c_str(), 7u, MediaObj::readOnlyMode);
       },
       MediaCopier::outOfRange, {"track index out of bounds", "cause-mpeg2.mov has 2 tracks, no track 7"}},
      {"range past the source's end",
       [](MediaCopier& c, CauseFiles const& f) {
         OpResult r = c.appendTrack(0, 0, f.mpeg2.c_str(), 50, 60, MediaObj::readOnlyMode);
         if (r.failure()) return r;
         r = c.setDestination((f.out + "/copy.mov").c_str(), false);
         return r.failure() ? r : c.copy(nullptr);
       },
       MediaCopier::outOfRange, {"there are no samples to copy (frames 50 to 60 of track 0 of", "cause-mpeg2.mov"}},
  };
  for (CauseRow const& row : rows) {
    SCOPED_TRACE(row.what);
    vxtest::TempDir out;
    files.out = out.path();
    MediaCopier c(nullptr, true);
    OpResult r = row.run(c, files);
    std::string const text = why(r);
    EXPECT_TRUE(r.failure());
    if (row.code >= 0) {
      EXPECT_EQ(r.getCode(), row.code) << text;
    }
    for (std::string const& name : row.names) EXPECT_NE(text.find(name), std::string::npos) << text;
    // A refused copy leaves nothing behind.
    EXPECT_FALSE(vxtest::fileExists(files.out + "/copy.mxf")) << text;
    EXPECT_FALSE(vxtest::fileExists(files.out + "/copy.mov")) << text;
    // Code 1 is "internal error" and code 2 "unknown error" in the copier's
    // subsystem and in the media core's alike.
    EXPECT_NE(r.getCode(), 1) << text;
    EXPECT_NE(r.getCode(), 2) << text;
    r.discard();
    c.release();
  }
}

}  // namespace
