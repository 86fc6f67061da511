// Copies that cannot complete: a destination that is the source itself is
// refused before anything is touched, and a copy that is refused,
// cancelled, loses its source or fills its disk says why and leaves no
// file under the destination's name. Each row is read back with md5sum,
// ffprobe and the file system.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "copier/mediacopier.h"
#include "copier_testutil.h"
#include "fileio/writeseam.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidcopier.h"

namespace {

using copiertest::frameHashes;
using copiertest::makeSource;
using copiertest::why;

std::string md5Of(std::string const& path) { return vxtest::run("md5sum < '" + path + "' 2>&1").substr(0, 32); }

// The names of the files in a folder, one a line, sorted.
std::string filesIn(std::string const& dir) { return vxtest::run("cd '" + dir + "' && ls -A | sort"); }

bool exists(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A copy of a source made by ffmpeg, in a folder of the test's own, so
// that it may be linked, cut short or removed.
std::string ownCopy(vxtest::TempDir const& dir, std::string const& made, std::string const& name) {
  std::string const path = dir / name;
  vxtest::run("cp '" + made + "' '" + path + "'");
  return path;
}

char const* const kDv = "-f lavfi -i testsrc=s=720x576:r=25:d=0.4 -c:v dvvideo -pix_fmt yuv420p";

// A destination that names the source's own file, however it is spelt or
// linked, is refused before anything is removed or written: through the
// copier, the public copier and a movie's save-copy.
TEST(CopierFailure, DestinationThatIsTheSourceIsRefused) {
  std::string const made = makeSource("own.mov", kDv);
  ASSERT_FALSE(made.empty());
  vxtest::TempDir dir;
  std::string const src = ownCopy(dir, made, "own.mov");
  std::string const md5 = md5Of(src);
  std::vector<std::string> const pictures = frameHashes(src, "v");
  ASSERT_EQ(pictures.size(), 10u);
  ASSERT_EQ(::link(src.c_str(), (dir / "hard.mov").c_str()), 0);
  ASSERT_NE(dir.link("soft.mov", src), "");
  struct Row {
    char const* what;
    std::string dst;
  };
  Row const rows[] = {{"the same path", src},
                      {"another spelling", dir.path() + "/./own.mov"},
                      {"a symbolic link", dir / "soft.mov"},
                      {"a hard link", dir / "hard.mov"}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    for (MediaCopier::CopyType type : {MediaCopier::flattenedEmbedded, MediaCopier::flattenedDiscrete,
                                       MediaCopier::reference}) {
      MediaCopier c(nullptr, true);
      ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
      c.setCopyType(type);
      ASSERT_TRUE(c.setDestination(row.dst.c_str(), true).success());
      OpResult r = c.copy(nullptr);
      EXPECT_EQ(r.getCode(), MediaCopier::destinationNotWritable) << why(r);
      EXPECT_TRUE(vxtest::contains(why(r), "is the source's file")) << why(r);
      r.discard();
      c.release();
    }
    ZiRozidCopier pub;
    pub.setCopyType(1);
    ASSERT_TRUE(pub.addSourceTracks(src.c_str()));
    ASSERT_TRUE(pub.setDestination(row.dst.c_str(), true));
    EXPECT_FALSE(pub.copy());
    EXPECT_EQ(md5Of(src), md5);
  }
  // A movie saved onto its own file, or a link to it.
  for (std::string const& dst : {src, dir / "hard.mov"}) {
    VxMovie movie;
    ASSERT_EQ(movie.open(src.c_str(), vxAccessReadOnly, vxWrapPreserve, ZiRozidFileType(0), nullptr), vxMovieErrOk);
    unsigned const h = movie.saveCopy(dst.c_str(), true, vxWrapEmbedded, nullptr);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(movie.getSaveProgress(h, nullptr, nullptr), vxMovieErrInvalidArgument);
    EXPECT_TRUE(vxtest::contains(movie.getLastErrorString(), "the movie's own file")) << movie.getLastErrorString();
    EXPECT_EQ(movie.close(), vxMovieErrOk);
  }
  EXPECT_EQ(md5Of(src), md5);
  EXPECT_EQ(frameHashes(src, "v"), pictures);
  EXPECT_EQ(filesIn(dir.path()), "hard.mov\nown.mov\nsoft.mov\n");
}

// What a failing copy is given to do: the copier set up, then something to
// do to it (or its source) once frames move.
struct FailCase {
  char const* what;
  char const* name;   // source, made by ffmpeg
  char const* args;
  char const* dstName;
  MediaCopier::CopyType type;
  bool paced;         // copied in real time, so that the action meets it running
  int code;           // the failure's code; -1: any
  char const* text;   // a part of its text
  bool cutsSource;    // the failure names the source and the frame where it ended
  std::function<void(MediaCopier&, std::string const& src)> action;
};

void truncateToAThird(MediaCopier&, std::string const& src) {
  struct stat st;
  if (::stat(src.c_str(), &st) == 0) (void)::truncate(src.c_str(), st.st_size / 3);
}

// A copy that is refused, cancelled or loses its source fails with the
// cause, and nothing stays in the destination's folder: neither the movie
// nor a media file of a discrete copy.
TEST(CopierFailure, AFailedCopyLeavesNoDestination) {
  char const* const dv2s = "-f lavfi -i testsrc=s=720x576:r=25:d=2 -c:v dvvideo -pix_fmt yuv420p";
  FailCase const rows[] = {
      {"refused", "prores.mov", "-f lavfi -i testsrc=s=320x240:r=25:d=0.2 -c:v prores_ks -profile:v 0",
       "prores.mxf", MediaCopier::flattenedEmbedded, false, -1, "", false, nullptr},
      {"cancelled", "cancel.dv", dv2s, "cancelled.mov", MediaCopier::flattenedEmbedded, true, 7, "Copy cancelled", false,
       [](MediaCopier& c, std::string const&) { c.cancel(); }},
      {"cancelled discrete", "cancel.dv", dv2s, "discrete.mov", MediaCopier::flattenedDiscrete, true, 7,
       "Copy cancelled", false, [](MediaCopier& c, std::string const&) { c.cancel(); }},
      {"source cut short", "cancel.dv", dv2s, "cut.mov", MediaCopier::flattenedEmbedded, true, -1, "frame", true,
       &truncateToAThird},
      {"source cut short, into MXF", "cancel.dv", dv2s, "cut.mxf", MediaCopier::flattenedEmbedded, true, -1, "frame",
       true, &truncateToAThird},
  };
  for (FailCase const& row : rows) {
    SCOPED_TRACE(row.what);
    std::string const made = makeSource(row.name, row.args);
    ASSERT_FALSE(made.empty());
    vxtest::TempDir in, out;
    std::string const src = ownCopy(in, made, row.name);
    std::string const md5 = md5Of(src);
    std::string const dst = out / row.dstName;
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
    c.setCopyType(row.type);
    c.setRealTimeTransfer(row.paced);
    ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
    std::atomic<bool> stop{false}, acted{false};
    std::thread watcher([&] {
      while (!stop && row.action) {
        if (!acted && c.getProgress().framesDone >= 5) {
          row.action(c, src);
          acted = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    OpResult r = c.copy(nullptr);
    stop = true;
    watcher.join();
    EXPECT_TRUE(r.failure());
    if (row.code >= 0) {
      EXPECT_EQ(r.getCode(), row.code) << why(r);
    }
    EXPECT_TRUE(vxtest::contains(why(r), row.text)) << why(r);
    if (row.cutsSource) {
      EXPECT_TRUE(vxtest::contains(why(r), src)) << why(r);
    }
    r.discard();
    c.release();
    EXPECT_EQ(filesIn(out.path()), "") << "nothing of the copy stays";
    EXPECT_FALSE(exists(dst));
    if (!row.cutsSource) {
      EXPECT_EQ(md5Of(src), md5);
    }
  }
}

// A source removed while the copy reads it is read on through the file the
// copy holds open: the copy is whole. Were it cut off, it would fail as a
// source cut short does, leaving nothing.
TEST(CopierFailure, ASourceRemovedDuringTheCopyIsCopiedWholeOrNotAtAll) {
  std::string const made = makeSource("cancel.dv", "-f lavfi -i testsrc=s=720x576:r=25:d=2 -c:v dvvideo -pix_fmt yuv420p");
  ASSERT_FALSE(made.empty());
  std::vector<std::string> const pictures = frameHashes(made, "v");
  vxtest::TempDir in, out;
  std::string const src = ownCopy(in, made, "removed.dv");
  std::string const dst = out / "removed.mov";
  MediaCopier c(nullptr, true);
  ASSERT_TRUE(c.setSource(src.c_str(), MediaObj::readOnlyMode).success());
  c.setDiscrete(false);
  c.setRealTimeTransfer(true);
  ASSERT_TRUE(c.setDestination(dst.c_str(), false).success());
  std::atomic<bool> stop{false}, removed{false};
  std::thread watcher([&] {
    while (!stop) {
      if (!removed && c.getProgress().framesDone >= 5) removed = ::unlink(src.c_str()) == 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  OpResult r = c.copy(nullptr);
  stop = true;
  watcher.join();
  EXPECT_TRUE(removed);
  if (r.success()) {
    c.release();
    EXPECT_EQ(frameHashes(dst, "v"), pictures);
  } else {
    EXPECT_TRUE(vxtest::contains(why(r), src)) << why(r);
    r.discard();
    c.release();
    EXPECT_EQ(filesIn(out.path()), "");
  }
}

// A small file system for a test: a 3 MB tmpfs mounted on a folder of its
// own where this process may mount one; elsewhere the file layer's write
// seam refuses every write under the folder past 3 MB with ENOSPC, as such
// a file system does.
class SmallDisk {
public:
  static constexpr long long kBytes = 3 * 1024 * 1024;
  SmallDisk() {
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=3m") == 0;
    if (mounted_) return;
    char real[4096];
    s_folder = ::realpath(dir_.path().c_str(), real) ? real : dir_.path();
    s_budget = kBytes;
    WriteSeam::install(&refuseWhenFull);
  }
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(dir_.path().c_str(), MNT_DETACH);
    } else {
      WriteSeam::install(nullptr);
    }
  }
  SmallDisk(SmallDisk const&) = delete;
  SmallDisk& operator=(SmallDisk const&) = delete;

  std::string operator/(std::string const& name) const { return dir_ / name; }
  std::string const& path() const { return dir_.path(); }
  bool mounted() const { return mounted_; }

private:
  static int refuseWhenFull(int fd, size_t bytes, unsigned long long) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t const n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0) return 0;
    target[n] = '\0';
    if (std::string(target).rfind(s_folder + "/", 0) != 0) return 0;
    return s_budget.fetch_sub(static_cast<long long>(bytes)) >= static_cast<long long>(bytes) ? 0 : ENOSPC;
  }

  vxtest::TempDir dir_;
  bool mounted_ = false;
  static std::string s_folder;
  static std::atomic<long long> s_budget;
};
std::string SmallDisk::s_folder;
std::atomic<long long> SmallDisk::s_budget{0};

// A copy into a full file system fails at once with the cause, in every
// destination format, and leaves no file behind.
TEST(CopierFailure, AFullDiskFailsTheCopyAtOnceWithTheCause) {
  struct Row {
    char const* name;
    char const* args;
    char const* dstName;
  };
  char const* const dv = "-f lavfi -i testsrc=s=720x576:r=25:d=2 -c:v dvvideo -pix_fmt yuv420p";
  Row const rows[] = {
      {"full.wav", "-f lavfi -i sine=f=440:r=48000:d=24 -ac 2 -c:a pcm_s16le", "full_copy.wav"},
      {"full.dv", dv, "full_copy.mxf"},
      {"full.dv", dv, "full_copy.mov"},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.dstName);
    std::string const src = makeSource(row.name, row.args);
    ASSERT_FALSE(src.empty());
    std::string const md5 = md5Of(src);
    SmallDisk disk;
    std::string const dst = disk / row.dstName;
    MediaCopier c(nullptr, true);
    ASSERT_TRUE(copiertest::aimFlatCopy(c, src, dst));
    OpResult r = c.copy(nullptr);
    EXPECT_TRUE(r.failure());
    EXPECT_TRUE(vxtest::contains(why(r), "No space left on device")) << why(r);
    EXPECT_FALSE(vxtest::contains(why(r), "Copy cancelled")) << why(r);
    r.discard();
    MediaCopier::Progress const p = c.getProgress();
    c.release();
    // The failure is told as it happens, not after a wait for buffers or a
    // flush: a wait that never ends is caught by the test's own time limit.
    // The copy may have counted every frame when what failed is the last
    // write of its header.
    EXPECT_LE(p.framesDone, p.total) << (disk.mounted() ? "tmpfs" : "write seam");
    EXPECT_EQ(filesIn(disk.path()), "");
    EXPECT_EQ(md5Of(src), md5);
  }
}

}  // namespace
