// What the limits page says the library does not do, tried through the
// public API on files ffmpeg makes: each is refused with its reason and
// leaves no file behind, or (sound the stream reader does not take) is left
// out of the movie while the rest reads.
#include <string>

#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

ZiRozidFileType const kAnyType = static_cast<ZiRozidFileType>(0);

// A save of the opened movie into copy with the wrap; "" or why it failed.
std::string saveInto(VxMovie& movie, std::string const& copy, VxWrapMode wrap) {
  unsigned const save = movie.saveCopy(copy.c_str(), false, wrap, nullptr);
  if (save == 0) return movie.getLastErrorString();
  VxMovieErr status = vxMovieErrInProgress;
  if (!eventually([&] { return (status = movie.getSaveProgress(save, nullptr, nullptr)) != vxMovieErrInProgress; },
                  120000))
    return "the save did not end";
  return status == vxMovieErrOk ? "" : movie.getLastErrorString();
}

// A file made a moment ago counts as still being recorded; these are
// finished.
std::string finished(std::string const& path) {
  if (!path.empty()) run("touch -d '-1 hour' '" + path + "'");
  return path;
}

}  // namespace

// Files no reader takes: the open fails as unsupported and says what the
// file is where the library can tell.
TEST(ApiLimits, FilesNoReaderTakesAreRefusedWithTheirReason) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Row {
    char const* name;
    char const* args;
    char const* reason;  // part of the error text
  } const rows[] = {
      {"lim_program.mpg",
       "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -f lavfi -i sine=d=0.4 -c:v mpeg2video -c:a mp2 -f vob",
       "is an MPEG program stream, which is not read"},
      {"lim_system1.mpg", "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -c:v mpeg1video -f mpeg",
       "is an MPEG program stream, which is not read"},
      {"lim_codestream.j2c", "-f lavfi -i testsrc=s=64x64:r=25:d=0.04 -c:v jpeg2000 -f rawvideo",
       "lim_codestream.j2c"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.name);
    std::string const path = finished(ffmpegSource(row.name, row.args));
    ASSERT_FALSE(path.empty());
    VxMovie movie;
    EXPECT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrNotSupported);
    EXPECT_TRUE(contains(movie.getLastErrorString(), row.reason)) << movie.getLastErrorString();
    EXPECT_FALSE(movie.isOpen());
  }
}

// Copies the library does not make: into a transport stream, and into MXF
// by reference from a frame-wrapped MXF file (MXF refers only to essence
// that runs on without gaps). Each save fails, and no file is left where
// the copy would have been.
TEST(ApiLimits, CopiesThatAreNotMadeLeaveNoFile) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const mov = finished(ffmpegSource(
      "lim_src.mov", "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -c:v mpeg2video "
                     "-c:a pcm_s16le"));
  std::string const mxf = finished(ffmpegSource(
      "lim_src.mxf", "-f lavfi -i testsrc=s=160x120:r=25:d=0.4 -f lavfi -i sine=r=48000:d=0.4 -c:v mpeg2video "
                     "-pix_fmt yuv422p -c:a pcm_s16le -f mxf"));
  ASSERT_FALSE(mov.empty());
  ASSERT_FALSE(mxf.empty());
  TempDir dir;
  struct Row {
    char const* what;
    std::string source;
    char const* copy;
    VxWrapMode wrap;
    char const* reason;  // part of the error text
  } const rows[] = {
      {"into a transport stream", mov, "copy.ts", vxWrapEmbedded, "transport streams are not written"},
      {"by reference from frame-wrapped MXF into MXF", mxf, "ref.mxf", vxWrapReferenced,
       "holds frame-wrapped MXF essence"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    VxMovie movie;
    ASSERT_EQ(movie.open(row.source.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
        << movie.getLastErrorString();
    std::string const copy = dir / row.copy;
    std::string const why = saveInto(movie, copy, row.wrap);
    EXPECT_TRUE(contains(why, row.reason)) << why;
    EXPECT_FALSE(fileExists(copy));
    movie.close();
  }
}
