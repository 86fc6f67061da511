// The media files of a movie: ids, advices, handles per agent, the
// first-file rule, closing, and removal that never leaves its folders.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "bufferio/fsfileio.h"
#include "media/mediaobjimpl.h"
#include "media/mediacoreerror.h"
#include "testformat.h"
#include "vxtest.h"

namespace {

using tfmt::TestObj;

typedef AutoRefPtr<BasicFileIO> FileRef;

BasicIOTypes::SizeAdvice adviceOf(MediaObj& obj, unsigned index) {
  return obj.getMediaFileList().getSizeAdvice(index);
}

// The cache advice a new handle of the media file takes.
BasicIOTypes::CacheAdvice cacheAdviceOf(MediaObj& obj, MediaIdRec* id) {
  OpResult r;
  FileRef fp = obj.getFp(r, id, true, MediaAgent());
  // The -1 stands for a failed open, so a missing handle shows up as a failed comparison and not
  // as a null dereference.
  return fp.get() ? fp->getCacheAdvice() : static_cast<BasicIOTypes::CacheAdvice>(-1);
}

// Both ways of registering return the old id for a path already listed, and both let the position
// choose the advice, so the order of the calls matters. By path, the first file gets no stripe and
// the second a small one. A file object still at "no stripe" gets a small stripe in first place
// and a large one later.
TEST(MediaFileList, IdsAndAdvicesByPathAndByFileObject) {
  vxtest::TempDir dir;
  std::string a = dir.file("a.mov", "movie"), b = dir.file("b.wav", "audio"), c = dir.file("c.wav", "more");

  TestObj byPath;
  MediaIdRec* first = byPath.allocMediaId(a.c_str());
  EXPECT_EQ(byPath.allocMediaId(a.c_str()), first);
  EXPECT_EQ(byPath.getMediaCount(), 1u);
  EXPECT_EQ(byPath.getDesc().numMedia, 1u);
  MediaIdRec* second = byPath.allocMediaId(b.c_str());
  EXPECT_EQ(byPath.getMediaIndex(second), 1u);

  TestObj byFile;
  vxtest::LogCapture log;
  FileRef fa(new FsFileIO("test", a.c_str(), BasicIOTypes::ro));
  FileRef fb(new FsFileIO("test", b.c_str(), BasicIOTypes::ro));
  FileRef fc(new FsFileIO("test", c.c_str(), BasicIOTypes::ro));
  fc->advise(BasicIOTypes::smStripe);   // not "no stripe": kept
  byFile.allocMediaId(fa);
  byFile.allocMediaId(fb);
  byFile.allocMediaId(fc);
  // A second object for b.wav leads to the id that b.wav already has. The list lets go of the new
  // object, so its count must be back at 1.
  FileRef again(new FsFileIO("again", b.c_str(), BasicIOTypes::ro));
  EXPECT_EQ(byFile.allocMediaId(again), byFile.getMediaId(1));
  EXPECT_TRUE(log.has("MO: discard ")) << log.text();
  EXPECT_EQ(again->getRefCount(), 1);   // the caller's reference stays valid

  struct Case {
    TestObj* obj;
    unsigned index;
    BasicIOTypes::SizeAdvice size;
  } const cases[] = {
      {&byPath, 0, BasicIOTypes::noStripe}, {&byPath, 1, BasicIOTypes::smStripe},
      {&byFile, 0, BasicIOTypes::smStripe}, {&byFile, 1, BasicIOTypes::lgStripe},
      {&byFile, 2, BasicIOTypes::smStripe},
  };
  for (Case const& k : cases) EXPECT_EQ(adviceOf(*k.obj, k.index), k.size) << k.index;
  // The first file uses the shared cache, the one after it a private cache.
  EXPECT_EQ(cacheAdviceOf(byPath, first), BasicIOTypes::sharedCache);
  EXPECT_EQ(cacheAdviceOf(byPath, second), BasicIOTypes::privateCache);
  // Out of range: "no stripe" and a warning nobody takes.
  EXPECT_EQ(adviceOf(byPath, 7), BasicIOTypes::noStripe);
}

TEST(MediaFileList, IdsIndexesAndPaths) {
  vxtest::TempDir dir;
  TestObj obj;
  // What a null id means depends on the call: getMediaIndex() turns it into 0xFFFFFFFF, while
  // getPath() and getMediaSize() take it as the first file.
  EXPECT_STREQ(obj.getPath(nullptr), "");
  EXPECT_EQ(obj.getMediaIndex(nullptr), 0xFFFFFFFFu);
  // These only build names. Neither file exists yet, and ids are given out all the same.
  std::string missing = dir / "missing.mov", later = dir / "later.wav";
  obj.allocMediaId(missing.c_str());
  obj.allocMediaId(later.c_str());
  EXPECT_EQ(obj.getMediaId(0), MediaFileList::toId(0));
  EXPECT_EQ(obj.getMediaId(2), nullptr);
  EXPECT_STREQ(obj.getPath(nullptr), "");   // the first file is missing
  // With an explicit id the path comes back without a look at the disk: later.wav is never
  // created. With a null id the file must exist, and this is checked anew on each call, so writing
  // it below changes the answer.
  EXPECT_STREQ(obj.getPath(obj.getMediaId(1)), later.c_str());
  vxtest::writeFile(missing, "now here");
  EXPECT_STREQ(obj.getPath(nullptr), missing.c_str());
  TestObj sized;
  sized.allocMediaId(dir.file("sized.mov", "12345678").c_str());
  EXPECT_EQ(sized.getMediaSize(nullptr), 8u);
  EXPECT_EQ(sized.getMediaSize(sized.getMediaId(0)), 8u);
  EXPECT_EQ(obj.getPathId(nullptr), OsPathId(0));

  // An open that yields no handle must not overwrite a result that already holds something, so the
  // warning 42 has to survive the call.
  OpResult kept(OpResult::WarningType, 42, mediaCoreOpSubsystem);
  EXPECT_EQ(obj.open(nullptr, MediaAgent(), MediaObj::readOnlyMode, kept).get(), nullptr);
  EXPECT_EQ(kept.getCode(), 42);
  obj.flush(static_cast<MediaIdRec*>(nullptr));
  // With no files in the list, nothing can be closed, so the answer is true.
  TestObj none;
  EXPECT_TRUE(none.allFilesOpen(MediaAgent(), false));
}

TEST(MediaFileList, HandlesPerAgentAndTheFirstFileRule) {
  vxtest::TempDir dir;
  std::string a = dir.file("a.mov", "movie"), b = dir.file("b.wav", "audio");
  int tokenA = 0, tokenB = 0;
  tfmt::Agent agentA(&tokenA), agentB(&tokenB);

  {  // A null id is out of range, yet opens media id 1 for the agent once.
    TestObj obj;
    obj.allocMediaId(a.c_str());
    obj.allocMediaId(b.c_str());
    vxtest::LogCapture log;
    OpResult r;
    EXPECT_EQ(obj.getFp(r, nullptr, false, agentA.get()).get(), nullptr);
    EXPECT_EQ(r.getCode(), 1);
    EXPECT_EQ(r.getType(), OpResult::ErrorType);
    EXPECT_TRUE(log.has("MediaFileList::getFp(id=0,not writable,a=")) << log.text();
    EXPECT_TRUE(log.has(")-->oob")) << log.text();
    // The error does not mean that nothing happened: the first file is now open for this agent,
    // counts as one open file and has to be closed, here again through a null id.
    EXPECT_TRUE(obj.getMediaFileList().firstFileOpened());
    EXPECT_EQ(obj.getNumOpenFiles(agentA.get()), 1u);
    obj.getFp(r, nullptr, true, agentA.get());
    EXPECT_TRUE(log.has("MediaFileList::getFp(id=0, writable,a=")) << log.text();
    EXPECT_TRUE(obj.close(nullptr, agentA.get()));
    EXPECT_FALSE(obj.getMediaFileList().firstFileOpened());
  }
  // The ids count from 1 but getMediaId() takes an index from 0, hence the id - 1 below. Reading
  // the second file opens the first one too and sets the flag; asking for the first itself, or for
  // the second as writable, does not.
  struct Case {
    char const* what;
    unsigned id;
    bool writable;
    bool firstOpened;
  } const cases[] = {
      {"read handle of id 2", 2, false, true},
      {"read handle of id 1", 1, false, false},
      {"writable handle of id 2", 2, true, false},
  };
  for (Case const& c : cases) {
    // Each case needs a new object, since a flag set by one case would still be set in the next.
    TestObj obj;
    obj.allocMediaId(a.c_str());
    obj.allocMediaId(b.c_str());
    OpResult r;
    FileRef fp = obj.getFp(r, obj.getMediaId(c.id - 1), c.writable, agentA.get());
    EXPECT_NE(fp.get(), nullptr) << c.what;
    EXPECT_TRUE(r) << c.what;
    EXPECT_EQ(obj.getMediaFileList().firstFileOpened(), c.firstOpened) << c.what;
    if (!c.writable) {
      // Each agent has a handle of its own.
      FileRef other = obj.getFp(r, obj.getMediaId(c.id - 1), agentB.get());
      EXPECT_NE(other.get(), fp.get()) << c.what;
      EXPECT_EQ(obj.getFp(r, obj.getMediaId(c.id - 1), agentA.get()).get(), fp.get()) << c.what;
    }
  }
}

class MediaFileListRemove : public ::testing::Test {
protected:
  // The allowed roots are static and outlive the test. Clearing them here also covers an ASSERT
  // that leaves the loop early.
  void TearDown() override { MediaFileList::clearAllowedRoots(); }

  // A movie in dir/movie with the given media paths after its own file.
  std::string movie() { return dir / "movie/m.mov"; }
  // Runs before each case. The mkdir results are ignored because the folders remain from the case
  // before, while the files are written anew, since a successful removal deletes them.
  void makeTree() {
    mkdir((dir / "movie").c_str(), 0755);
    mkdir((dir / "movie/media").c_str(), 0755);
    mkdir((dir / "outside").c_str(), 0755);
    vxtest::writeFile(movie(), "movie");
    vxtest::writeFile(dir / "movie/media/v.dv", "video");
    vxtest::writeFile(dir / "outside/victim.wav", "keep me");
  }

  vxtest::TempDir dir;
};

// One refused path gives code 5 and leaves even the movie file in place. Paths are judged by where
// they lead, not by their spelling. Write-protected media is refused by remove() itself, as POSIX
// looks at the folder's permissions when it deletes a file.
TEST_F(MediaFileListRemove, AllOrNothingInsideAllowedFolders) {
  struct Case {
    char const* what;
    char const* media;   // relative to the temporary folder, or absolute
    bool protect;
    char const* root;    // an allowed root, relative
    int code;
  } const cases[] = {
      {"inside the movie's tree", "movie/media/v.dv", false, nullptr, 0},
      {"write-protected media", "movie/media/v.dv", true, nullptr, 5},
      {"a sibling folder", "outside/victim.wav", false, nullptr, 5},
      {"climbing out with ..", "movie/media/../../outside/victim.wav", false, nullptr, 5},
      {"through a linked folder", "movie/escape/victim.wav", false, nullptr, 5},
      {"another scheme", "ftp://host/outside/victim.wav", false, nullptr, 5},
      {"under a configured root", "outside/victim.wav", false, "outside", 0},
  };
  for (Case const& c : cases) {
    makeTree();
    // Through this link movie/escape/victim.wav reads like a path in the movie's folder, while the
    // file lies in the sibling folder.
    symlink((dir / "outside").c_str(), (dir / "movie/escape").c_str());
    // A colon marks a name with a scheme, which is used as it stands and has no local file to
    // check later.
    std::string media = strchr(c.media, ':') ? c.media : dir / c.media;
    if (c.protect) chmod(media.c_str(), 0444);
    if (c.root) {
      ASSERT_TRUE(MediaFileList::addAllowedRoot((dir / c.root).c_str()));
    }
    TestObj obj(MediaObj::noCacheRef, fileTypeMov, 1000, true);
    obj.allocMediaId(movie().c_str());
    obj.allocMediaId(media.c_str());
    OpResult r = obj.remove();
    EXPECT_EQ(r.getCode(), c.code) << c.what;
    // The object gives up writing even when the removal was refused.
    EXPECT_FALSE(obj.getDesc().writable) << c.what;
    bool removed = c.code == 0;
    EXPECT_EQ(FsFileIO::exists(movie().c_str()), !removed) << c.what;
    if (!strchr(c.media, ':')) {
      EXPECT_EQ(FsFileIO::exists(media.c_str()), !removed) << c.what;
    }
    // The victim may go in one case only, a removal under a configured root, where the right side
    // is false. The first case also removes its files but has no root, so the right side is true
    // and the text must be intact.
    EXPECT_EQ(vxtest::readFile(dir / "outside/victim.wav") == "keep me", !removed || !c.root) << c.what;
    // Write permission has to come back, or makeTree() could not rewrite the file for the next
    // case. If the file is gone, the call just fails.
    chmod(media.c_str(), 0644);
    unlink((dir / "movie/escape").c_str());
    MediaFileList::clearAllowedRoots();
  }
  EXPECT_FALSE(MediaFileList::addAllowedRoot((dir / "no such folder").c_str()));
  EXPECT_FALSE(MediaFileList::isContained(movie().c_str(), nullptr));
}

TEST(MediaFileList, RenameAndCloseOutOfRange) {
  vxtest::TempDir dir;
  std::string a = dir.file("a.mov", "movie");
  TestObj obj;
  obj.allocMediaId(a.c_str());
  MediaFileList& files = obj.getMediaFileList();
  EXPECT_EQ(files.rename(3, (dir / "b.mov").c_str()).getCode(), 1);
  EXPECT_EQ(files.close(3, MediaAgent()).getCode(), 1);
  EXPECT_TRUE(files.rename(0, (dir / "b.mov").c_str()));
  EXPECT_TRUE(FsFileIO::exists((dir / "b.mov").c_str()));
  // The file is b.mov by now and the target folder does not exist. Code 2 sets this failure apart
  // from code 1, an index out of range.
  EXPECT_EQ(files.rename(0, (dir / "nowhere/c.mov").c_str()).getCode(), 2);
  EXPECT_FALSE(files.inheritFileHandles(5, files));
}

}  // namespace
