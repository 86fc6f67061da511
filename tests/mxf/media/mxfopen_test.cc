// Opening MXF files for reading: the bundle directory rules, the failures
// of opening and their notes, the clip-property check, and (once track
// assembly is in place) the objects of real files: plain, bundled, growing
// with its close-for-write watch, and the footer repair.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "mxf/tree/mxfio.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/tree/smpte377root.h"
#include "mxfnode_testutil.h"
#include "vxtest.h"

namespace mxfopen_test {

// The notes delivered to the hooks while it lives.
struct Notes {
  struct Seen {
    int type;
    int code;
    std::string text;
  };
  Notes() { OpResult::addNoteHook(&anchor); }
  ~Notes() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    seen.push_back({d.note.getType(), d.note.getCode(), d.note.getText() ? d.note.getText() : ""});
    return true;
  }
  std::vector<Seen> seen;
  BridgeAnchor<Notes, OpResult::Delivery const&, bool> anchor{*this, &Notes::on};
};

AutoRefPtr<BasicFileIO> fileAt(std::string const& path, BasicIOTypes::Mode mode = BasicIOTypes::ro) {
  return AutoRefPtr<BasicFileIO>(new FsFileIO("test", path.c_str(), mode));
}

// Releases both references of an opened object.
void dispose(MediaObj* obj) {
  if (!obj) return;
  obj->release();
  obj->release();
}

std::string copyOf(std::string const& from, std::string const& to) {
  vxtest::writeFile(to, vxtest::readFile(from));
  return to;
}

// The ffmpeg OP-1a fixture cut just before its footer partition.
std::string cutCopy(std::string const& to) {
  std::string bytes = vxtest::readFile(mxfnodetest::ffmpegFile("op1a.mxf"));
  size_t footer = bytes.rfind(mxfnodetest::kFooterKey.substr(0, 13) + '\x04');
  if (footer == std::string::npos) return "";
  vxtest::writeFile(to, bytes.substr(0, footer));
  return to;
}

// The file watch calls, answered and recorded by the test.
struct WatchSeam {
  static int answer;
  static std::vector<OsPathId> added, removed;
  static int add(OsPathId const& id, BridgeHookVoid<bool> const*) {
    added.push_back(id);
    return answer;
  }
  static bool remove(OsPathId const& id, BridgeHookVoid<bool> const*) {
    removed.push_back(id);
    return true;
  }
  explicit WatchSeam(int a) : oldAdd(MxfMediaObj::addFileWatch), oldRemove(MxfMediaObj::removeFileWatch) {
    answer = a;
    added.clear();
    removed.clear();
    MxfMediaObj::addFileWatch = &add;
    MxfMediaObj::removeFileWatch = &remove;
  }
  ~WatchSeam() {
    MxfMediaObj::addFileWatch = oldAdd;
    MxfMediaObj::removeFileWatch = oldRemove;
  }
  int (*oldAdd)(OsPathId const&, BridgeHookVoid<bool> const*);
  bool (*oldRemove)(OsPathId const&, BridgeHookVoid<bool> const*);
};
int WatchSeam::answer = 0;
std::vector<OsPathId> WatchSeam::added, WatchSeam::removed;

long long seamNow = 0;
long long seamClock() { return seamNow; }

TEST(MxfOpen, FailuresGiveNullWithTheirNotes) {
  vxtest::TempDir dir;
  mxfnodetest::Builder header;
  header.partition(mxfnodetest::kHeaderKey);
  mkdir((dir / "bare").c_str(), 0755);
  // ffmpeg's OP-1a file whose material package key is smashed: header
  // metadata without the set that names the movie's tracks.
  std::string smashed = vxtest::readFile(mxfnodetest::ffmpegFile("op1a.mxf"));
  static char const kMaterialKey[] = "\x06\x0e\x2b\x34\x02\x53\x01\x01\x0d\x01\x01\x01\x01\x01\x36\x00";
  size_t const material = smashed.find(std::string(kMaterialKey, 16));
  ASSERT_NE(std::string::npos, material);
  smashed[material + 14] = '\x7f';
  struct Row {
    char const* name;
    std::string path;
    int code;                  // of the caller's result; 0: untouched
    char const* logged;        // in the log, or null
    char const* noted;         // delivered to the note hooks, or null
    char const* reason;        // in the caller's result, or null
  } const rows[] = {
      {"empty file", dir.file("empty.mxf", ""), MediaCoreOpSubsystem::unknownError, nullptr, nullptr,
       "empty.mxf is empty (0 bytes): it holds no MXF partition"},
      {"no KLV at all", dir.file("text.mxf", std::string(4096, 'x')), MediaCoreOpSubsystem::unknownError, nullptr,
       nullptr, "text.mxf holds no MXF partition that can be read"},
      {"header partition without metadata", dir.file("header.mxf", header.bytes),
       MediaCoreOpSubsystem::mediaParserError, "header.mxf: can't assemble movie from klv\n", nullptr,
       "header.mxf cannot be read as a movie: it holds no header metadata"},
      {"material package smashed", dir.file("smashed.mxf", smashed), MediaCoreOpSubsystem::mediaParserError, nullptr,
       nullptr, "smashed.mxf cannot be read as a movie: its header metadata has no material package"},
      {"directory without its file", dir / "bare", 0, nullptr,
       "is a directory", nullptr},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.name);
    vxtest::LogCapture log;
    Notes notes;
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(fileAt(r.path), result);
    EXPECT_EQ(obj, nullptr);
    dispose(obj);
    EXPECT_EQ(result.getCode(), r.code);
    if (r.code) {
      EXPECT_EQ(result.getType(), OpResult::WarningType);
    }
    EXPECT_EQ(result.getSubsystem(), r.code ? mxfOpSubsystem.getSubsystemId() : 0u);
    if (r.reason) {
      std::string const said = result.getNote() && result.getNote()->getText() ? result.getNote()->getText() : "";
      EXPECT_TRUE(vxtest::contains(said, r.reason)) << said;
    }
    result.discard();
    if (r.logged) {
      EXPECT_TRUE(log.has(r.logged)) << log.text();
    }
    bool noted = false;
    for (Notes::Seen const& s : notes.seen)
      if (r.noted && s.code == MediaCoreOpSubsystem::operationUnsupported && s.type == OpResult::WarningType &&
          s.text == "cannot open " + r.path + ", it is a directory\n")
        noted = true;
    EXPECT_EQ(noted, r.noted != nullptr);
  }
  // Through the framework: a file the reader refuses leaves nothing in the
  // cache of open objects.
  std::string refused = dir / "header.mxf";
  OpResult result;
  MediaObj* obj = MediaObj::openReader(refused.c_str(), MediaObj::readOnlyMode, result, fileTypeMxf);
  EXPECT_EQ(obj, nullptr);
  if (obj) obj->release();
  // The caller hears the reader's reason.
  std::string const said = result.getNote() && result.getNote()->getText() ? result.getNote()->getText() : "";
  EXPECT_TRUE(vxtest::contains(said, "it holds no header metadata")) << said;
  result.discard();
  // An empty file named .mxf, through the framework.
  OpResult empty;
  EXPECT_EQ(nullptr, MediaObj::openReader((dir / "empty.mxf").c_str(), MediaObj::readOnlyMode, empty));
  std::string const emptySaid = empty.getNote() && empty.getNote()->getText() ? empty.getNote()->getText() : "";
  EXPECT_TRUE(vxtest::contains(emptySaid, "is empty (0 bytes)")) << emptySaid;
  empty.discard();
  MediaObj* cached = MediaObj::getOpenObj(fileAt(refused)->getPathId());
  EXPECT_EQ(cached, nullptr);
  if (cached) cached->release();
}

TEST(MxfOpen, BundleDirectoryFindsTheFileNamedAfterIt) {
  struct Row {
    char const* dir;
    std::vector<char const*> inner;   // empty files in the directory
    char const* opened;               // the file the opener reads
  } const rows[] = {
      {"take1", {"take1.mxf"}, "take1.mxf"},
      {"take1", {"take1.MXF"}, "take1.MXF"},
      {"take1", {"take1.mxf", "take1.MXF"}, "take1.mxf"},
      {"clip.abcdefgh_RFD", {"clip.mxf", "clip.abcdefgh_RFD.mxf"}, "clip.mxf"},
      {"clip.abcdefg_RFD", {"clip.mxf", "clip.abcdefg_RFD.mxf"}, "clip.abcdefg_RFD.mxf"},
      {"x.mxf", {"x.mxf"}, "x.mxf"},
      {"x.MXF", {"x.mxf"}, "x.mxf"},
  };
  for (Row const& r : rows) {
    SCOPED_TRACE(r.dir);
    vxtest::TempDir top;
    std::string dir = top / r.dir;
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    for (char const* f : r.inner) vxtest::writeFile(dir + "/" + f, "");
    AutoRefPtr<BasicFileIO> file = fileAt(dir);
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(file, result);
    // The inner files are empty: found and parsed, with nothing in them.
    EXPECT_EQ(obj, nullptr);
    dispose(obj);
    EXPECT_EQ(result.getCode(), MediaCoreOpSubsystem::unknownError);
    result.discard();
    EXPECT_EQ(std::string(file->getPath()), dir + "/" + r.opened);
  }
}

TEST(MxfOpen, ABundleIsNamedByItsDirectory) {
  vxtest::TempDir top;
  std::string bundle = top / "take1";
  ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
  mxfnodetest::Builder header;
  header.partition(mxfnodetest::kHeaderKey);
  std::string inner = bundle + "/take1.mxf";
  vxtest::writeFile(inner, header.bytes);
  AutoRefPtr<BasicFileIO> file = fileAt(inner);
  MxfIo io(file, MediaAgent());
  MxfRootNode* tree = io.readTree(false);
  ASSERT_NE(tree, nullptr);
  vxtest::LogCapture log;
  auto* obj = new MxfMediaObj(file, tree, file->getVersion(), MxfMediaObj::OpenAsReader(), true);
  // Nothing to assemble in a header without metadata: the tree is gone,
  // the bundle stays.
  EXPECT_FALSE(obj->isAssembled());
  EXPECT_EQ(obj->getParseRoot(), nullptr);
  EXPECT_TRUE(obj->isBundle());
  EXPECT_EQ(std::string(obj->getPath(nullptr)), bundle);
  EXPECT_EQ(std::string(obj->getBundlePath().getPath(true)), bundle);
  // Without its two XML files the directory is no bundle to remove.
  OpResult removed = obj->remove();
  EXPECT_EQ(removed.getCode(), MediaCoreOpSubsystem::unknownError);
  EXPECT_EQ(removed.getType(), OpResult::ErrorType);
  ASSERT_NE(removed.getNote(), nullptr);
  EXPECT_EQ(std::string(removed.getNote()->getMessage()), bundle + ": appears to be an invalid AS-02 bundle");
  removed.discard();
  EXPECT_TRUE(vxtest::fileExists(inner));
  dispose(obj);
}

TEST(MxfOpen, ClipPropertiesOutsideTheReadersList) {
  struct Row {
    char const* declared;
    bool supported;
  } const rows[] = {{"", true}, {"d10,generic", true}, {"as02,opZeroTypeA", true}, {"xml", false},
                    {"d10,xml", false}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.declared);
    MxfMediaObj* obj = new MxfMediaObj(AutoRefPtr<BasicFileIO>(), mxfStyleGeneric, false);
    obj->setPath("/media/props.mxf");
    ASSERT_TRUE(obj->setProperty(MediaProperty(MediaPropertyEnum::propClipProps, r.declared)));
    vxtest::LogCapture log;
    EXPECT_EQ(obj->clipPropertiesSupported(), r.supported);
    EXPECT_EQ(log.has(": unrecognized movie format\n"), !r.supported) << log.text();
    dispose(obj);
  }
}

TEST(MxfOpen, OpenedObjectsOfWholeFiles) {
  ASSERT_FALSE(mxfnodetest::ffmpegFile("op1a.mxf").empty());
  vxtest::TempDir dir;
  std::string plain = copyOf(mxfnodetest::ffmpegFile("op1a.mxf"), dir / "plain.mxf");

  // A plain file: assembled, unmodified, read-only for a read-only file.
  {
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(fileAt(plain), result);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(result);
    auto* mxf = static_cast<MxfMediaObj*>(obj);
    EXPECT_TRUE(mxf->isAssembled());
    EXPECT_FALSE(mxf->isModified());
    EXPECT_TRUE(mxf->hasKlv(false));
    EXPECT_FALSE(mxf->isBundle());
    EXPECT_FALSE(obj->getDesc().writable);
    EXPECT_EQ(obj->getState(), 0u);
    EXPECT_EQ(obj->getReferenceCount(), 2);
    dispose(obj);
  }
  // A bundle: named by its directory, and not removed half-way.
  {
    std::string bundle = dir / "take1";
    ASSERT_EQ(mkdir(bundle.c_str(), 0755), 0);
    copyOf(plain, bundle + "/take1.mxf");
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(fileAt(bundle), result);
    ASSERT_NE(obj, nullptr);
    auto* mxf = static_cast<MxfMediaObj*>(obj);
    EXPECT_TRUE(mxf->isBundle());
    EXPECT_EQ(std::string(mxf->getBundlePath().getPath(true)), bundle);
    EXPECT_EQ(std::string(obj->getPath(nullptr)), bundle);
    OpResult removed = obj->remove();
    EXPECT_EQ(removed.getCode(), MediaCoreOpSubsystem::unknownError);
    removed.discard();
    EXPECT_TRUE(vxtest::fileExists(bundle + "/take1.mxf"));
    dispose(obj);
  }
  // The footer repair runs for a writable file under its debug bit.
  {
    vxtest::DebugValue fix(mxfDebug, 1u << mxfDbgFooterOffsetFix);
    vxtest::LogCapture log;
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(fileAt(plain, BasicIOTypes::rw), result);
    ASSERT_NE(obj, nullptr);
    EXPECT_TRUE(log.has("plain.mxf: fixing footer offsets\n")) << log.text();
    dispose(obj);
  }
}

TEST(MxfOpen, AFileRecordedElsewhereIsFollowedReadOnly) {
  ASSERT_FALSE(mxfnodetest::ffmpegFile("op1a.mxf").empty());
  vxtest::TempDir dir;
  std::string cut = cutCopy(dir / "growing.mxf");
  ASSERT_FALSE(cut.empty());
  // Another writer holds the file open.
  AutoRefPtr<BasicFileIO> writer = fileAt(cut, BasicIOTypes::rw);
  ASSERT_TRUE(writer->open());
  long long (*oldClock)() = MxfMediaObj::nowRelative;
  MxfMediaObj::nowRelative = &seamClock;
  seamNow = 5000000;
  struct Row {
    int answer;
    bool installed;
    char const* logged;
  } const rows[] = {{1, true, nullptr}, {0, false, nullptr}, {3, false, "MxfMediaObj: MO("}};
  for (Row const& r : rows) {
    SCOPED_TRACE(r.answer);
    WatchSeam seam(r.answer);
    vxtest::LogCapture log;
    OpResult result;
    MediaObj* obj = MxfMediaObj::openReader(fileAt(cut), result);
    ASSERT_NE(obj, nullptr);
    auto* mxf = static_cast<MxfMediaObj*>(obj);
    EXPECT_EQ(WatchSeam::added.size(), 1u);
    EXPECT_EQ(mxf->isFileWatchInstalled(), r.installed);
    if (r.logged) {
      EXPECT_TRUE(log.has(r.logged)) << log.text();
    }
    EXPECT_FALSE(obj->getDesc().writable);
    EXPECT_EQ(obj->getState(), 3u);
    // Without a version change the following ends after 20 s.
    seamNow += 10;
    obj->getFrameLength();
    seamNow += 20000001;
    obj->getFrameLength();
    EXPECT_EQ(obj->getState(), 0u);
    dispose(obj);
    EXPECT_EQ(WatchSeam::removed.size(), r.installed ? 1u : 0u);
  }
  MxfMediaObj::nowRelative = oldClock;
}

}  // namespace mxfopen_test

namespace mxfopen_test {

// A movie opened and kept while its file is unlinked and another file is
// copied to the same path: opening the path again reads the new file, not
// the object of the old one that the cache still holds.
TEST(MxfOpen, AReplacedFileIsOpenedAfresh) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "no ffmpeg";
  vxtest::TempDir dir;
  std::string const two = dir / "two.mxf", one = dir / "one.mxf", path = dir / "movie.mxf";
  ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i testsrc=size=320x240:rate=25 -f lavfi -i "
                       "sine=sample_rate=48000 -t 0.2 -c:v mpeg2video -g 1 -c:a pcm_s16le -f mxf '" + two +
                       "' </dev/null").c_str()));
  ASSERT_EQ(0, system(("ffmpeg -v error -y -f lavfi -i testsrc=size=176x144:rate=25 -t 0.2 -c:v mpeg2video "
                       "-g 1 -f mxf '" + one + "' </dev/null").c_str()));
  vxtest::writeFile(path, vxtest::readFile(two));
  OpResult result;
  MediaObj* old = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, old) << vxtest::textOf(result);
  EXPECT_EQ(2u, old->getNumTracks());
  ASSERT_EQ(0, unlink(path.c_str()));
  vxtest::writeFile(path, vxtest::readFile(one));
  MediaObj* now = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  ASSERT_NE(nullptr, now) << vxtest::textOf(result);
  EXPECT_NE(old, now);
  EXPECT_EQ(1u, now->getNumTracks()) << "the file now at the path";
  // The object kept for the old file still reads it.
  EXPECT_EQ(2u, old->getNumTracks());
  now->release();
  old->release();
}

}  // namespace mxfopen_test
