// Edits that outgrow the header's fill move the header metadata of an
// existing file to a new footer: ffmpeg's DV and D-10 files, whose
// essence lies in the header partition, and a generic file of this library
// given a 9,000-byte user-data value; ffmpeg's OP-Atom and AVC files, whose
// material package outgrows the short length ffmpeg gave it. After the edit ffmpeg decodes the
// file without a complaint, ffprobe and mediainfo read the same new
// timecode, the footer names no stream it does not hold, and the old
// header pack on disk says it is open and incomplete.
#include <gtest/gtest.h>

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "fileio/writeseam.h"

#include "mediaobj.h"
#include "mediatimecode.h"
#include "mxfwritee2e_testutil.h"
#include "userdata/userdatakey.h"
#include "userdata/userdataset.h"
#include "userdata/userdatavalue.h"
#include "vxtest.h"

namespace mxfheadermove_test {

using namespace mxfwritee2e;

struct Source {
  char const* name;
  char const* args;   // ffmpeg's arguments
  bool copied = false;  // the file is this library's generic copy of what ffmpeg made
};

// Three frames each: the move concerns the header metadata, not how much
// essence follows it. ffmpeg's plain muxer lays DV and DNxHD out alike
// (the essence in the header partition), so the DV row stands for both.
Source const kSources[] = {
    {"dv",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.12 -c:v dvvideo "
     "-pix_fmt yuv420p -c:a pcm_s16le -ac 2 -timecode 10:00:00:00 -f mxf"},
    {"d10",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.12 -vf pad=720:608:0:32 "
     "-c:v mpeg2video -pix_fmt yuv422p -g 1 -b:v 50M -minrate 50M -maxrate 50M -bufsize 2000000 "
     "-rc_init_occupancy 2000000 -flags +ildct+ilme -top 1 -c:a pcm_s16le -timecode 10:00:00:00 -f mxf_d10"},
    // MPEG-2 and two mono PCM tracks, as the library's generic style
    // writes them.
    {"generic",
     "-f lavfi -i testsrc=size=720x576:rate=25 -f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i "
     "sine=frequency=1000:sample_rate=48000 -t 0.12 -map 0 -map 1 -map 2 -c:v mpeg2video -pix_fmt yuv422p -b:v 20M "
     "-c:a pcm_s16le -timecode 10:00:00:00 -f mxf",
     true},
};

uint64_t be(std::string const& bytes, unsigned long long at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n && at + i < bytes.size(); ++i) v = v << 8 | static_cast<uint8_t>(bytes[at + i]);
  return v;
}

// The fields of a partition pack the move must get right.
struct Pack {
  int kind = 0;    // 2 header, 3 body, 4 footer
  int status = 0;  // 1 open incomplete .. 4 closed complete
  uint64_t headerBytes = 0, indexBytes = 0, bodyOffset = 0;
  uint32_t indexSid = 0, bodySid = 0;
};

Pack packOf(std::string const& bytes, Klv const& k) {
  Pack p;
  p.kind = k.partitionKind();
  p.status = k.key[14];
  unsigned long long const v = k.valueAt;
  p.headerBytes = be(bytes, v + 32, 8);
  p.indexBytes = be(bytes, v + 40, 8);
  p.indexSid = static_cast<uint32_t>(be(bytes, v + 48, 4));
  p.bodyOffset = be(bytes, v + 52, 8);
  p.bodySid = static_cast<uint32_t>(be(bytes, v + 60, 4));
  return p;
}

// The first-frame timecodes mediainfo reports for the material package
// (the movie's start timecode; the source package and the system items
// keep the timecode the essence was recorded with).
std::vector<std::string> mediainfoTimecodes(std::string const& path) {
  std::vector<std::string> out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("mediainfo --Inform='Other;%ID%|%TimeCode_FirstFrame%\\n' '" + path + "' 2>&1")))
    if (line.find("Material|") != std::string::npos) out.push_back(line.substr(line.find('|') + 1));
  return out;
}

class MxfHeaderMoveTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  }
  vxtest::TempDir dir;
};

TEST_F(MxfHeaderMoveTest, MovedHeaderLeavesAFileEveryToolReadsAlike) {
  std::string const big(9000, 'x');
  for (Source const& s : kSources) {
    SCOPED_TRACE(s.name);
    std::string const path = dir / (std::string(s.name) + ".mxf");
    std::string const made = s.copied ? dir / (std::string(s.name) + "-source.mxf") : path;
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(s.args) + " '" + made + "' </dev/null 2>&1; echo $?"));
    if (s.copied) {
      ASSERT_EQ("", copyMovie(made, path, "generic"));
    }
    std::vector<std::string> const md5 = {streamMd5(path, "0")};
    {
      OpResult result;
      MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
      ASSERT_NE(nullptr, movie) << text(result);
      OpResult tc = movie->setTimecode(MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0));
      EXPECT_EQ("", text(tc));
      UserDataSet* set = movie->getUserDataMovie(true);
      ASSERT_NE(nullptr, set);
      OpResult added;
      EXPECT_TRUE(set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), big.c_str())), added))
          << text(added);
      OpResult closed = movie->close(nullptr, MediaAgent());
      EXPECT_EQ("", text(closed));
      movie->release();
    }
    EXPECT_EQ("", decodeErrors(path));
    EXPECT_EQ("01:02:03:04", probeFormat(path)["timecode"]);
    std::vector<std::string> const tcs = mediainfoTimecodes(path);
    // mediainfo never shows the old start timecode: where it lists the
    // material package (it does not for metadata found only in a footer
    // after an open header), it lists the new one.
    for (std::string const& t : tcs) EXPECT_EQ("01:02:03:04", t) << "mediainfo agrees with ffprobe";
    // It reads the descriptors in the footer, so it knows the picture (its
    // height of a D-10 frame leaves out the lines above the picture).
    std::string const width = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width "
                                          "-of default=nw=1:nk=1 '" + path + "' 2>&1");
    EXPECT_EQ(width, vxtest::run("mediainfo --Inform='Video;%Width%' '" + path + "' 2>&1"));
    EXPECT_EQ(md5, std::vector<std::string>{streamMd5(path, "0")}) << "the essence is untouched";

    std::string const bytes = vxtest::readFile(path);
    std::string why;
    std::vector<Klv> const klvs = walk(path, bytes, why);
    EXPECT_EQ("", why);
    std::vector<Pack> packs;
    for (Klv const& k : klvs)
      if (k.isPartition()) packs.push_back(packOf(bytes, k));
    ASSERT_GE(packs.size(), 2u);
    Pack const& old = packs.front();
    Pack const& footer = packs.back();
    EXPECT_EQ(2, old.kind);
    EXPECT_EQ(1, old.status) << "the old header is open and incomplete";
    EXPECT_EQ(0u, old.headerBytes) << "the old header holds no metadata";
    EXPECT_EQ(4, footer.kind);
    EXPECT_GT(footer.headerBytes, big.size()) << "the metadata is in the footer";
    EXPECT_EQ(0u, footer.bodySid) << "the footer holds no essence";
    EXPECT_EQ(0u, footer.bodyOffset);
    if (footer.indexBytes == 0) {
      EXPECT_EQ(0u, footer.indexSid) << "no index stream without index bytes";
    }
    // The file reads back here with the new timecode and the value.
    OpResult result;
    MediaObj* again = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, again) << text(result);
    EXPECT_EQ(((1 * 60 + 2) * 60 + 3) * 25 + 4, again->getTimecode().getCounter());
    UserDataSet const* read = again->getUserDataMovie();
    ASSERT_NE(nullptr, read);
    EXPECT_NE(nullptr, read->getValue("Notes"));
    again->release();
  }
}

// The file system fills at one write of the move, or refuses writes from
// then on as one mounted read-only does: the seam counts the write calls
// made for files under a folder and refuses the one numbered failAt, and
// every one after it, with the error number given (ENOSPC, EROFS).
std::string g_seamFolder;
std::atomic<int> g_seamWrites{0};
std::atomic<int> g_failAt{0};
std::atomic<int> g_seamError{ENOSPC};

bool inSeamFolder(int fd) {
  char link[64];
  char target[4096];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  ssize_t n = readlink(link, target, sizeof target - 1);
  if (n <= 0) return false;
  target[n] = '\0';
  return std::string(target).rfind(g_seamFolder, 0) == 0;
}

int fillsAtOneWrite(int fd, size_t, unsigned long long) {
  if (!inSeamFolder(fd)) return 0;
  int const n = ++g_seamWrites;
  return n >= g_failAt.load() ? g_seamError.load() : 0;
}

struct FillingDisk {
  FillingDisk(std::string const& folder, int failAt, int error) {
    char real[4096];
    g_seamFolder = realpath(folder.c_str(), real) ? real : folder;
    g_seamWrites = 0;
    g_failAt = failAt;
    g_seamError = error;
    WriteSeam::install(&fillsAtOneWrite);
  }
  ~FillingDisk() { WriteSeam::install(nullptr); }
};

// The text of a result's note, "" without one.
std::string noteText(OpResult const& r) { return r.getNote() ? vxtest::str(r.getNote()->toString()) : ""; }

// The edit that moves the header, with the disk full (or the file system
// refusing writes as a read-only one does) from write k on: the close
// fails and names the cause or, when no write was refused, succeeds; either
// way the file opens with its tracks, its essence as it was and its old or
// its new timecode. The rows run until the edit's writes all pass.
TEST_F(MxfHeaderMoveTest, AMoveThatMeetsAFullDiskLeavesAFileThatOpens) {
  Source const& s = kSources[1];  // ffmpeg's D-10
  std::string const pristine = dir / "pristine.mxf";
  ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(s.args) + " '" + pristine + "' </dev/null 2>&1; echo $?"));
  std::string const bytes = vxtest::readFile(pristine);
  std::string const md5 = streamMd5(pristine, "0");
  unsigned tracks = 0;
  {
    OpResult result;
    MediaObj* movie = MediaObj::openReader(pristine.c_str(), MediaObj::readOnlyMode, result);
    ASSERT_NE(nullptr, movie) << text(result);
    tracks = movie->getNumTracks();
    movie->release();
  }
  std::string const value(20000, 'x');
  long long const newTc = ((1 * 60 + 2) * 60 + 3) * 25 + 4;
  std::vector<std::string> edited;
  for (int error : {ENOSPC, EROFS}) {
    bool finished = false;
    for (int k = 1; k <= 40 && !finished; ++k) {
      SCOPED_TRACE(std::string(strerror(error)) + " at write " + std::to_string(k));
      std::string const path = dir / ("move" + std::to_string(error) + "-" + std::to_string(k) + ".mxf");
      vxtest::writeFile(path, bytes);
      bool closedOk = false;
      {
        FillingDisk full(dir.path(), k, error);
        OpResult result;
        MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
        ASSERT_NE(nullptr, movie) << text(result);
        OpResult tc = movie->setTimecode(MediaTimecode(1, 2, 3, 4, false, FixedPoint<16u>(25), 0));
        tc.discard();
        if (UserDataSet* set = movie->getUserDataMovie(true)) {
          OpResult added;
          set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), value.c_str())), added);
          added.discard();
        }
        OpResult closed = movie->close(nullptr, MediaAgent());
        closedOk = closed.success();
        bool const refused = g_seamWrites.load() >= k;
        if (refused) {
          EXPECT_FALSE(closedOk) << "a refused write is never answered with success";
          EXPECT_TRUE(vxtest::contains(noteText(closed), strerror(error))) << noteText(closed);
        }
        closed.discard();
        movie->release();
        finished = closedOk && !refused;
      }
      OpResult result;
      MediaObj* again = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
      ASSERT_NE(nullptr, again) << "the file opens after the failure: " << text(result);
      EXPECT_EQ(tracks, again->getNumTracks());
      long long const tc = again->getTimecode().getCounter();
      if (closedOk) {
        EXPECT_EQ(newTc, tc);
      } else {
        EXPECT_TRUE(tc == newTc || tc == ((10 * 60) * 60) * 25) << tc;
      }
      again->release();
      edited.push_back(path);
    }
    EXPECT_TRUE(finished) << "the edit's writes all passed within the rows";
  }
  // Every row's file, read back by ffmpeg at once.
  std::vector<ReadBack> const backs = readBackAll(edited, "0");
  for (size_t n = 0; n < edited.size(); ++n) {
    SCOPED_TRACE(edited[n]);
    EXPECT_EQ(md5, backs[n].md5) << "the essence reads as before";
    EXPECT_EQ("", backs[n].errors);
  }
}

// ffmpeg writes a set whose items fit 127 bytes with a one-byte length:
// the material package of a file with two tracks (timecode and picture,
// or timecode and sound). A user-data value adds a track to it, so that
// its length needs a longer field; the header metadata moves to a new
// footer (the essence follows it in these files) and the package takes
// the longer length there. Each edit answers ok at once, the close answers
// ok, and the value reads back from a file whose essence is untouched.
TEST_F(MxfHeaderMoveTest, UserDataGrowsSetsThatFfmpegWroteWithShortLengths) {
  Source const sources[] = {
      {"opatom-sound", "-f lavfi -i sine=sample_rate=48000 -t 0.4 -c:a pcm_s16le -f mxf_opatom"},
      {"opatom-dnxhd", "-f lavfi -i testsrc=size=1280x720:rate=25 -t 0.12 -c:v dnxhd -b:v 90M -pix_fmt yuv422p "
                       "-f mxf_opatom"},
      {"avc-long-gop", "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.8 -c:v libx264 -g 10 -bf 0 "
                       "-pix_fmt yuv420p -f mxf"},
  };
  for (Source const& s : sources) {
    std::string const pristine = dir / (std::string(s.name) + ".mxf");
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(s.args) + " '" + pristine + "' </dev/null 2>&1; echo $?"));
    std::string const md5 = streamMd5(pristine, "0");
    for (size_t size : {size_t(6), size_t(20000)}) {
      SCOPED_TRACE(std::string(s.name) + " with a value of " + std::to_string(size) + " bytes");
      std::string const path = dir / (std::string(s.name) + "-" + std::to_string(size) + ".mxf");
      vxtest::writeFile(path, vxtest::readFile(pristine));
      std::string const value(size, 'v');
      {
        OpResult result;
        MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
        ASSERT_NE(nullptr, movie) << text(result);
        UserDataSet* set = movie->getUserDataMovie(true);
        ASSERT_NE(nullptr, set);
        OpResult added;
        EXPECT_TRUE(set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), value.c_str())), added))
            << text(added);
        OpResult closed = movie->close(nullptr, MediaAgent());
        EXPECT_EQ("", text(closed));
        movie->release();
      }
      OpResult result;
      MediaObj* again = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
      ASSERT_NE(nullptr, again) << text(result);
      UserDataSet const* read = again->getUserDataMovie();
      UserDataValue const* got = read ? read->getValue("Notes") : nullptr;
      ASSERT_NE(nullptr, got) << "the value is in the file";
      EXPECT_EQ(value, std::string(static_cast<char const*>(got->getData())));
      again->release();
      ReadBack const back = readBack(path, "0");
      EXPECT_EQ(md5, back.md5) << "the essence is untouched";
      EXPECT_EQ("", back.errors);
    }
  }
}

// The same move on ffmpeg's OP-Atom sound file, the disk full (or the file
// system read-only) from write k on: the close fails naming the cause, and
// after every failure the file opens with its sound as it was, with or
// without the value; the rows run until the edit's writes all pass.
TEST_F(MxfHeaderMoveTest, AnOpAtomMoveThatMeetsAFullDiskLeavesAFileThatOpens) {
  std::string const pristine = dir / "pristine-opatom.mxf";
  ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y -f lavfi -i sine=sample_rate=48000 -t 0.4 -c:a pcm_s16le "
                               "-f mxf_opatom '" + pristine + "' </dev/null 2>&1; echo $?"));
  std::string const bytes = vxtest::readFile(pristine);
  std::string const md5 = streamMd5(pristine, "0");
  std::string const value(20000, 'x');
  std::vector<std::string> edited;
  for (int error : {ENOSPC, EROFS}) {
    bool finished = false;
    for (int k = 1; k <= 40 && !finished; ++k) {
      SCOPED_TRACE(std::string(strerror(error)) + " at write " + std::to_string(k));
      std::string const path = dir / ("opatom" + std::to_string(error) + "-" + std::to_string(k) + ".mxf");
      vxtest::writeFile(path, bytes);
      bool closedOk = false;
      {
        FillingDisk full(dir.path(), k, error);
        OpResult result;
        MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
        ASSERT_NE(nullptr, movie) << text(result);
        if (UserDataSet* set = movie->getUserDataMovie(true)) {
          OpResult added;
          set->replace(AutoPtr<UserDataValue>(new UserDataString(new StringKey("Notes"), value.c_str())), added);
          added.discard();
        }
        OpResult closed = movie->close(nullptr, MediaAgent());
        closedOk = closed.success();
        bool const refused = g_seamWrites.load() >= k;
        if (refused) {
          EXPECT_FALSE(closedOk) << "a refused write is never answered with success";
          EXPECT_TRUE(vxtest::contains(noteText(closed), strerror(error))) << noteText(closed);
        }
        closed.discard();
        movie->release();
        finished = closedOk && !refused;
      }
      OpResult result;
      MediaObj* again = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
      ASSERT_NE(nullptr, again) << "the file opens after the failure: " << text(result);
      EXPECT_EQ(1u, again->getNumTracks());
      UserDataSet const* read = again->getUserDataMovie();
      bool const has = read && read->getValue("Notes");
      if (closedOk) {
        EXPECT_TRUE(has) << "a close that answers ok wrote the value";
      }
      again->release();
      edited.push_back(path);
    }
    EXPECT_TRUE(finished) << "the edit's writes all passed within the rows";
  }
  // Every row's file, read back by ffmpeg at once.
  std::vector<ReadBack> const backs = readBackAll(edited, "0", false);
  for (size_t n = 0; n < edited.size(); ++n)
    EXPECT_EQ(md5, backs[n].md5) << edited[n] << ": the sound reads as before";
}

// A movie property (a user-data value) set on ffmpeg's files opened
// read-write, small enough to stay in the header's fill or large enough to
// move the header metadata: mediainfo and ffprobe still read the picture's
// format and size as they did before the edit.
TEST_F(MxfHeaderMoveTest, AMoviePropertyKeepsThePictureFieldsMediainfoReads) {
  if (system("command -v mediainfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "mediainfo is not installed";
  Source const sources[] = {
      kSources[1],
      {"mpeg2-420", "-f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i sine=sample_rate=48000 -t 0.4 "
                    "-c:v mpeg2video -g 12 -c:a pcm_s16le -f mxf"},
      {"avc", "-f lavfi -i testsrc=size=320x240:rate=25 -t 0.4 -c:v libx264 -g 10 -pix_fmt yuv420p -f mxf"},
      {"opatom-dnxhd", "-f lavfi -i testsrc=size=1280x720:rate=25 -t 0.12 -c:v dnxhd -b:v 90M -pix_fmt yuv422p "
                       "-f mxf_opatom"},
  };
  std::string const picture = "Video;%Format% %Width%x%Height% %DisplayAspectRatio% %ScanType%";
  for (Source const& s : sources) {
    std::string const pristine = dir / (std::string(s.name) + ".mxf");
    ASSERT_EQ("0\n", vxtest::run("ffmpeg -v error -y " + std::string(s.args) + " '" + pristine + "' </dev/null 2>&1; echo $?"));
    std::string const before = vxtest::run("mediainfo --Inform='" + picture + "' '" + pristine + "' 2>&1");
    std::string const width = vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                          "-of csv=p=0 '" + pristine + "' 2>&1");
    ASSERT_TRUE(vxtest::contains(before, "x")) << before;
    for (size_t size : {size_t(4), size_t(20000)}) {
      SCOPED_TRACE(std::string(s.name) + " with a value of " + std::to_string(size) + " bytes");
      std::string const path = dir / (std::string(s.name) + "-" + std::to_string(size) + ".mxf");
      vxtest::writeFile(path, vxtest::readFile(pristine));
      {
        OpResult result;
        MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
        ASSERT_NE(nullptr, movie) << text(result);
        UserDataSet* set = movie->getUserDataMovie(true);
        ASSERT_NE(nullptr, set);
        OpResult added;
        EXPECT_TRUE(set->replace(
            AutoPtr<UserDataValue>(new UserDataString(new StringKey("note"), std::string(size, 'k').c_str())), added))
            << text(added);
        OpResult closed = movie->close(nullptr, MediaAgent());
        EXPECT_EQ("", text(closed));
        movie->release();
      }
      EXPECT_EQ(before, vxtest::run("mediainfo --Inform='" + picture + "' '" + path + "' 2>&1"));
      EXPECT_EQ(width, vxtest::run("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                                   "-of csv=p=0 '" + path + "' 2>&1"));
    }
  }
}

}  // namespace mxfheadermove_test
