// Crash consistency: a process grows the tables of a real movie through
// moves of its movie atom and is killed at random moments; every file it
// leaves holds a complete top-level "moov" (one, or for the moment of the
// switch of identifiers the old one and the copy), and ffprobe opens it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "fileio/virtualutilmap.h"
#include "qttables_testutil.h"
#include "quicktime/qtatoms/qtatomroot.h"
#include "quicktime/qttables/qttablepaths.h"

using namespace qttabletest;

namespace qtcrash_detail {

// Writes the tree after a layout, once the table copies are done, and
// waits for the movie atom's flush.
bool writeLaidOut(QtAtomRoot const& root, QtAtomIO& io) {
  root.recalcOffset(QtTreeSize(true));
  if (!vxtest::eventually([] { return Migrator::getMigrator()->idle(); })) return false;
  // The table pages go first, so that the movie atom's flush covers them.
  root.flushVirtualChildren();
  if (!io.writeTree(&root)) return false;
  root.hasFinalForm(true);
  return true;
}

// Appends samples that repeat the track's first sample, one chunk each,
// growing the tables through resizes and moves of the movie atom, until
// killed (or after a bound, as a safety net).
int grow(std::string const& path) {
  AutoRefPtr<BasicFileIO> fp = qttest::diskFile(path, BasicIOTypes::rw);
  auto root = qttest::readTree(fp);
  if (!root) return 2;
  BaseQtAtom const* mdia = root->findAtom("moov.trak.mdia");
  auto const* moov = QtAtomIO::findMovieAtom(*root);
  QtAtomSampleSize const* stsz = mdia ? QtTablePaths::findSampleSize(*mdia) : nullptr;
  QtAtomSampleChunk const* stsc = mdia ? QtTablePaths::findSampleChunk(*mdia) : nullptr;
  QtAtomSampleChunkOff const* co = mdia ? QtTablePaths::findChunkOff(*mdia) : nullptr;
  QtAtomSampleTime const* stts = mdia ? QtTablePaths::findSampleTime(*mdia) : nullptr;
  if (!moov || !stsz || !stsc || !co || !stts) return 3;
  unsigned size = stsz->getSampleSize(0, 1, nullptr);
  unsigned long long offset = co->getChunkOffset(0, nullptr);
  unsigned duration = stts->getTicksPerSample();
  QtAtomIO io(fp);
  for (unsigned n = 0; n < 400000; ++n) {
    if (stsz->getHeadroom() == 0 || co->getHeadroom() == 0 || stsc->getHeadroom() == 0) {
      // Resize: larger tables, the movie atom behind everything else.
      stsz->setCapacity(2ull * stsz->getCapacity() + 16);
      co->setCapacity(2ull * co->nArrayEntries() + 16);
      stsc->addCapacity();
      moov->relocate();
      if (!writeLaidOut(*root, io)) return 4;
    }
    unsigned i = stsz->getNumEntries();
    QtSampleLocation where(QtSampleOffset(offset, size, true), 1, i, 1);
    if (!stsz->addSamples(i, 1, size) || !co->addOffset(offset) || !stsc->addSamples(where)) return 7;
    stts->addSamples(1, duration);
    if (n % 8 == 0 && !writeLaidOut(*root, io)) return 5;
    if (root->idUpdateNeeded() && Migrator::getMigrator()->idle()) {
      // The table copies are done and have given back their holds.
      if (moov->updateDiskId()) {
        root->setIdUpdateNeeded(false);
        if (!writeLaidOut(*root, io)) return 6;
        root->coalesceSkip();
      }
    }
  }
  return 0;
}

}  // namespace qtcrash_detail

TEST(QtAtomCrash, EveryKilledGrowthLeavesACompleteMoov) {
  if (vxtest::isChild("qtgrow")) {
    int rc = qtcrash_detail::grow(getenv("VX_QT_GROW_FILE"));
    _exit(rc);
  }
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  std::string source = qttest::Fixtures::get().make(
      "faststart.mov", "-f lavfi -i testsrc=s=32x32:r=25 -t 0.4 -c:v mjpeg -pix_fmt yuvj420p -movflags +faststart");
  ASSERT_FALSE(source.empty());
  std::string original = vxtest::readFile(source);
  vxtest::TempDir dir;
  std::mt19937 rng(20261215);
  // Six kills in the regular run; VX_QT_CRASH_RUNS asks for more (the
  // full check is 100 or more).
  char const* asked = getenv("VX_QT_CRASH_RUNS");
  unsigned const runs = asked && atoi(asked) > 0 ? static_cast<unsigned>(atoi(asked)) : 6;
  unsigned grown = 0, switching = 0;
  for (unsigned run = 0; run < runs; ++run) {
    SCOPED_TRACE(run);
    std::string path = dir / ("grow" + std::to_string(run) + ".mov");
    vxtest::writeFile(path, original);
    pid_t pid = fork();
    if (pid == 0) {
      setenv("VX_TEST_CHILD", "qtgrow", 1);
      setenv("VX_QT_GROW_FILE", path.c_str(), 1);
      execl("/proc/self/exe", "vxtest-child", "--gtest_filter=QtAtomCrash.EveryKilledGrowthLeavesACompleteMoov",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    // Killed at a random moment once it has started to grow the movie.
    vxtest::eventually([&] { return vxtest::fileSize(path) != original.size(); }, 30000);
    usleep(static_cast<useconds_t>(rng() % 1500000));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child that ended before the kill must have ended well.
    if (WIFEXITED(status)) {
      EXPECT_EQ(0, WEXITSTATUS(status));
    }
    std::string bytes = vxtest::readFile(path);
    if (bytes.size() != original.size()) ++grown;
    std::string top;
    for (std::string const& line : vxtest::linesOf(qttest::structWalk(path)))
      if (line.rfind("0 ", 0) == 0) top += line.substr(2, 4) + " ";
    // Two header writes cannot be one: a kill between the copy becoming
    // "moov" and the old place becoming "skip" leaves two complete movie
    // atoms (the older first, which readers take), never none.
    size_t moovs = vxtest::countOf(top, "moov");
    EXPECT_TRUE(moovs == 1 || moovs == 2) << top;
    switching += moovs == 2;
    std::string probe = vxtest::run("ffprobe -v error -show_entries stream=nb_frames -of csv=p=0 '" + path + "' 2>&1; echo rc=$?");
    EXPECT_TRUE(vxtest::contains(probe, "rc=0")) << probe;
    EXPECT_FALSE(vxtest::contains(probe, "moov atom not found")) << probe;
  }
  // Every run was killed after the movie had grown.
  EXPECT_EQ(runs, grown);
  RecordProperty("killed_while_switching", static_cast<int>(switching));
}
