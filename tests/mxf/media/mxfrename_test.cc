// Renaming MXF movies: a plain movie goes through the framework; an AS-02
// bundle moves as one directory, through ".<name>.rename" under a new name
// (version file renamed, new manifest), back again when its media cannot
// follow; network locators follow their renamed media files; and the names
// proposed for new essence files of AS-02 movies are reviewed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/bridge.h"
#include "media/mediaobjimpl.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "media/medianamer.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/sets/smpte377desc.h"
#include "mxf/sets/smpte377locator.h"
#include "mxfwritee2e_testutil.h"
#include "vxtest.h"

namespace mxfrename_test {

using mxfwritee2e::text;

// The notes delivered to the hooks while it lives.
struct Notes {
  Notes() { OpResult::addNoteHook(&anchor); }
  ~Notes() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    seen.push_back(d.note.getText() ? d.note.getText() : "");
    return true;
  }
  bool has(std::string const& what) const {
    return std::any_of(seen.begin(), seen.end(), [&](std::string const& s) { return s == what; });
  }
  std::vector<std::string> seen;
  BridgeAnchor<Notes, OpResult::Delivery const&, bool> anchor{*this, &Notes::on};
};

bool exists(std::string const& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool writable(std::string const& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & S_IWUSR) != 0;
}

std::string ls(std::string const& dir) { return vxtest::run("ls -A '" + dir + "' 2>&1"); }

// The text between <tag> and </tag> of the first such element.
std::string element(std::string const& xml, std::string const& tag) {
  size_t start = xml.find("<" + tag + ">");
  if (start == std::string::npos) return "";
  start += tag.size() + 2;
  size_t end = xml.find("</" + tag + ">", start);
  return end == std::string::npos ? "" : xml.substr(start, end - start);
}

// The bytes of the first sample of the first track ("" on failure).
std::string firstSample(MediaObj const& movie) {
  if (movie.getNumTracks() == 0 || movie.getTrack(0u)->getNumClips() == 0) return "";
  MediaSampleInMovie where;
  OpResult result;
  if (!movie.getTrack(0u)->getClip(0)->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), where, result)) {
    result.discard();
    return "";
  }
  MediaIoBuf bytes;
  result = movie.vsRead(where, bytes);
  if (!result) {
    result.discard();
    return "";
  }
  return std::string(reinterpret_cast<char const*>(bytes.getMem()), bytes.size());
}

std::string firstSampleOf(std::string const& path) {
  OpResult result;
  MediaObj* movie = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result);
  if (!movie) return "open failed: " + text(result);
  std::string out = firstSample(*movie);
  movie->release();
  return out;
}

// A bundle "take1" recorded in a test folder, and the object over it once
// opened (for writing) through its directory.
class MxfRenameBundleTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    std::string in = mxfwritee2e::source("intra.mxf");
    ASSERT_FALSE(in.empty());
    bundle = dir / "take1";
    ASSERT_EQ("", mxfwritee2e::recordByRef(in, bundle, "as02_2011",
                         [&](unsigned t) { return bundle + "/media/take1_" + std::to_string(t) + ".mxf"; }));
    ASSERT_TRUE(exists(bundle + "/manifest.xml"));
    manifest = vxtest::readFile(bundle + "/manifest.xml");
    media = ls(bundle + "/media");
    sample = firstSampleOf(bundle);
    ASSERT_FALSE(sample.empty());
    ::mkdir((dir / "x").c_str(), 0755);
    ASSERT_TRUE(exists(dir / "x"));
  }
  void TearDown() override { close(); }

  MxfMediaObj* open() {
    OpResult result;
    movie = MediaObj::openReader(bundle.c_str(), MediaObj::readWriteMode, result);
    EXPECT_TRUE(movie) << text(result);
    obj = dynamic_cast<MxfMediaObj*>(movie);
    EXPECT_TRUE(obj && obj->isBundle());
    return obj;
  }
  void close() {
    if (movie) movie->release();
    movie = nullptr;
    obj = nullptr;
  }
  std::string bundlePath() const { return obj ? obj->getBundlePath().getPath(true) : ""; }

  vxtest::TempDir dir;
  std::string bundle, manifest, media, sample;
  MediaObj* movie = nullptr;
  MxfMediaObj* obj = nullptr;
};

// ---- bundles ----

TEST_F(MxfRenameBundleTest, SameNameMovesTheDirectoryOnly) {
  ASSERT_TRUE(open());
  vxtest::DebugValue on = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::renameActivity);
  vxtest::LogCapture log;
  std::string const to = dir / "x/take1";
  OpResult r = obj->rename(to.c_str(), false, nullptr);
  ASSERT_TRUE(r.success()) << text(r);
  EXPECT_EQ(1u, log.count("MxfMediaObj::rename:"));
  EXPECT_TRUE(log.has("MxfMediaObj::rename: srcBundlePath=" + bundle + " dstBundlePath=" + to + "\n"));
  EXPECT_EQ(0u, log.count("MO::rename"));  // the framework moved nothing
  EXPECT_FALSE(exists(bundle));
  EXPECT_EQ(to, bundlePath());
  EXPECT_EQ(manifest, vxtest::readFile(to + "/manifest.xml"));
  EXPECT_TRUE(exists(to + "/take1.mxf"));
  EXPECT_EQ(media, ls(to + "/media"));
  close();
  EXPECT_EQ(sample, firstSampleOf(to));
}

// A new name: the version file takes the bundle's name (".mxf" added unless
// the name ends in it, in any case), the media keep theirs, and the
// manifest is new.
TEST_F(MxfRenameBundleTest, NewNamePassesThroughTheTemporaryDirectory) {
  struct Case {
    char const* name;
    char const* version;
  } const cases[] = {{"b", "b.mxf"}, {"b.MXF", "b.MXF"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    if (!exists(bundle)) {
      SetUp();
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(open());
    std::string const to = dir / "x/" + c.name;
    std::string const temporary = dir / "x/." + c.name + ".rename";
    vxtest::DebugValue on = vxtest::DebugValue::withBit(mediaObjDbg, mediaObjBits::renameActivity);
    vxtest::LogCapture log;
    OpResult r = obj->rename(to.c_str(), false, nullptr);
    ASSERT_TRUE(r.success()) << text(r);
    EXPECT_TRUE(log.has("MxfMediaObj::rename: srcBundlePath=" + bundle + " dstBundlePath=" + temporary + "\n"));
    EXPECT_TRUE(log.has("MxfMediaObj::rename: srcBundlePath=" + temporary + " dstBundlePath=" + to + "\n"));
    EXPECT_TRUE(log.has("MO::rename: srcMoviePath=" + temporary + "/take1.mxf dstMoviePath=" + temporary + "/" +
                        c.version));
    EXPECT_FALSE(exists(bundle));
    EXPECT_FALSE(exists(temporary));
    EXPECT_EQ(to, bundlePath());
    EXPECT_TRUE(exists(to + "/" + c.version));
    EXPECT_FALSE(exists(to + "/take1.mxf"));
    EXPECT_EQ(media, ls(to + "/media"));
    std::string const now = vxtest::readFile(to + "/manifest.xml");
    EXPECT_NE("", element(now, "BundleID"));
    EXPECT_NE(element(manifest, "BundleID"), element(now, "BundleID"));
    EXPECT_TRUE(vxtest::contains(now, c.version));
    EXPECT_FALSE(vxtest::contains(now, "take1.mxf"));
    EXPECT_TRUE(vxtest::contains(now, "media/take1_0.mxf"));
    close();
    EXPECT_EQ(sample, firstSampleOf(to));
    vxtest::run("rm -rf '" + to + "'");
  }
}

// take1 becomes take1.mxf: its version file already has the name it would
// get, which the framework reports as "file exists"; the move goes on.
TEST_F(MxfRenameBundleTest, VersionFileAlreadyNamedLetsTheRenameFinish) {
  ASSERT_TRUE(open());
  std::string const to = dir / "take1.mxf";
  OpResult r = obj->rename(to.c_str(), false, nullptr);
  ASSERT_TRUE(r.success()) << text(r);
  EXPECT_FALSE(exists(bundle));
  EXPECT_TRUE(exists(to + "/take1.mxf"));
  EXPECT_NE(element(manifest, "BundleID"), element(vxtest::readFile(to + "/manifest.xml"), "BundleID"));
  EXPECT_EQ(to, bundlePath());
}

// The naming hook is asked while the bundle waits in the temporary
// directory; its refusal fails the media rename and the bundle goes back.
// A revert that cannot happen is reported and the media failure returned.
TEST_F(MxfRenameBundleTest, FailedMediaRenameMovesTheBundleBack) {
  struct Case {
    char const* label;
    bool blockRevert;
  } const cases[] = {{"reverted", false}, {"revert blocked", true}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(open());
    std::string const to = dir / "x/b";
    std::string const temporary = dir / "x/.b.rename";
    struct Refuser {
      bool refuse(MediaObj::NameReq const& req) {
        seenMovie = req.moviePath ? req.moviePath : "";
        tempThere = exists(temporary);
        if (block) {
          ::mkdir(original.c_str(), 0755);
          vxtest::writeFile(original + "/squatter", "x");
        }
        return false;
      }
      std::string temporary, original, seenMovie;
      bool block = false, tempThere = false;
    } refuser{temporary, bundle, "", c.blockRevert};
    BridgeAnchor<Refuser, MediaObj::NameReq const&, bool> hook(refuser, &Refuser::refuse);
    Notes notes;
    OpResult r = obj->rename(to.c_str(), true, &hook);
    EXPECT_FALSE(r.success());
    EXPECT_EQ(MediaCoreOpSubsystem::internalError, r.getCode());
    r.discard();
    EXPECT_EQ(temporary + "/b.mxf", refuser.seenMovie);
    EXPECT_TRUE(refuser.tempThere);
    EXPECT_FALSE(exists(to));
    std::string const revert = "Unable to revert bundle path to " + bundle + ", after media rename failed.";
    if (!c.blockRevert) {
      EXPECT_FALSE(notes.has(revert));
      EXPECT_FALSE(exists(temporary));
      EXPECT_EQ(bundle, bundlePath());
      EXPECT_EQ(manifest, vxtest::readFile(bundle + "/manifest.xml"));
      EXPECT_TRUE(exists(bundle + "/take1.mxf"));
    } else {
      EXPECT_TRUE(notes.has(revert));
      EXPECT_TRUE(exists(temporary + "/take1.mxf"));
      EXPECT_EQ(temporary, bundlePath());
    }
    close();
  }
}

TEST_F(MxfRenameBundleTest, ReadOnlyFilesAreMadeWritableFirst) {
  std::vector<std::string> const files = {bundle + "/shim.xml", bundle + "/media/take1_0.mxf"};
  for (std::string const& f : files) ASSERT_EQ(0, ::chmod(f.c_str(), 0444));
  ASSERT_TRUE(open());
  std::string const to = dir / "x/b";
  OpResult r = obj->rename(to.c_str(), false, nullptr);
  ASSERT_TRUE(r.success()) << text(r);
  EXPECT_TRUE(writable(to + "/shim.xml"));
  EXPECT_TRUE(writable(to + "/media/take1_0.mxf"));
  EXPECT_TRUE(exists(to + "/b.mxf"));
}

TEST_F(MxfRenameBundleTest, BundleWithoutManifestMovesNothing) {
  ASSERT_TRUE(open());
  ASSERT_EQ(0, ::unlink((bundle + "/manifest.xml").c_str()));
  OpResult r = obj->rename((dir / "x/b").c_str(), false, nullptr);
  EXPECT_EQ(OpResult::WarningType, r.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::unknownError, r.getCode());
  r.discard();
  EXPECT_TRUE(exists(bundle + "/take1.mxf"));
  EXPECT_EQ("", ls(dir / "x"));
  EXPECT_EQ(bundle, bundlePath());
}

TEST_F(MxfRenameBundleTest, BadNewPathsAreRefusedBeforeAnythingMoves) {
  ASSERT_TRUE(open());
  for (char const* to : {"", "/", "x/..", "."}) {
    SCOPED_TRACE(to);
    OpResult r = obj->rename(to, false, nullptr);
    EXPECT_FALSE(r.success());
    r.discard();
  }
  OpResult r = obj->rename(nullptr, false, nullptr);
  EXPECT_FALSE(r.success());
  r.discard();
  EXPECT_TRUE(exists(bundle + "/take1.mxf"));
  EXPECT_EQ(bundle, bundlePath());
}

TEST(MxfRenameTest, RecordingBundleIsNotRenamed) {
  forceMediaUtilLink();
  vxtest::TempDir dir;
  std::string const bundle = dir / "take1";
  OpResult result;
  MediaObj* writer = MediaObj::openWriter(bundle.c_str(), true, result, containmentByRef, fileTypeMxf, "as02_2011",
                                          BasicIOTypes::noStripe);
  ASSERT_TRUE(writer) << text(result);
  ASSERT_TRUE(writer->isRecording());
  OpResult r = writer->rename((dir / "b").c_str(), false, nullptr);
  EXPECT_EQ(OpResult::ErrorType, r.getType());
  EXPECT_EQ(MediaCoreOpSubsystem::operationUnsupported, r.getCode());
  char expected[512];
  snprintf(expected, sizeof(expected), "MO(%p) rename of %s not allowed during recording", static_cast<void*>(writer),
           bundle.c_str());
  EXPECT_STREQ(expected, r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "");
  r.discard();
  EXPECT_TRUE(exists(bundle + "/take1.mxf"));
  EXPECT_FALSE(exists(dir / "b"));
  writer->endMorph();
  writer->release(MediaAgent(), true);
}

// ---- plain movies ----

class MxfRenameMovieTest : public ::testing::Test {
protected:
  void SetUp() override {
    forceMediaUtilLink();
    if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    in = mxfwritee2e::source("intra.mxf");
    ASSERT_FALSE(in.empty());
  }
  MediaObj* openWritable(std::string const& path) {
    OpResult result;
    MediaObj* m = MediaObj::openReader(path.c_str(), MediaObj::readWriteMode, result);
    EXPECT_TRUE(m) << text(result);
    return m;
  }
  // The location of the first network locator of the first track's clip.
  static std::string locatorOf(MediaObj* m) {
    MxfMediaObj* mxf = dynamic_cast<MxfMediaObj*>(m);
    MxfTrackDesc* track = mxf ? mxf->getNativeTrack(0) : nullptr;
    MxfClipDesc* clip = track ? track->getMxfClip(0) : nullptr;
    MxfFileDescNode* desc = clip ? clip->getMxfDesc() : nullptr;
    for (unsigned i = 0; desc && i < desc->getLocatorCount(); ++i)
      if (auto* n = dynamic_cast<MxfNetworkLocatorNode*>(desc->getLocator(i)))
        return n->getString8() ? n->getString8() : "";
    return "(none)";
  }
  static MediaIdRec* mediaIdOf(MediaObj* m) { return m->getTrack(0u)->getClip(0)->getMediaId(); }

  std::string in;
  vxtest::TempDir dir;
};

// Without a bundle the framework renames: the file moves, and a suffix of
// another type is refused as the framework refuses it.
TEST_F(MxfRenameMovieTest, PlainMovieRenamesAsTheFrameworkDoes) {
  struct Case {
    char const* to;
    bool moved;
    char const* textPart;
  } const cases[] = {{"c.mxf", true, ""}, {"c.wav", false, "Rename would change type"}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.to);
    std::string const from = dir / "a.mxf";
    vxtest::writeFile(from, vxtest::readFile(in));
    std::string const to = dir / c.to;
    MediaObj* m = openWritable(from);
    ASSERT_TRUE(m);
    OpResult r = m->rename(to.c_str(), false, nullptr);
    EXPECT_EQ(c.moved, r.success());
    std::string why = text(r);
    EXPECT_TRUE(vxtest::contains(why, c.textPart)) << why;
    EXPECT_EQ(c.moved, exists(to));
    EXPECT_EQ(!c.moved, exists(from));
    EXPECT_EQ(c.moved ? to : from, std::string(m->getPath(nullptr)));
    m->release();
    if (c.moved) {
      EXPECT_FALSE(firstSampleOf(to).empty());
    }
    ::unlink(to.c_str());
    ::unlink(from.c_str());
  }
}

// A movie at <clips>/a.mxf whose essence lies in <clips>/a_1.mxf: the
// media file moves and the locator follows it, relative to the movie
// where the file lies below the movie's directory, else whole.
TEST_F(MxfRenameMovieTest, LocatorFollowsTheRenamedMediaFile) {
  struct Case {
    char const* to;        // below the test folder
    char const* location;  // "" for the new path whole
  } const cases[] = {{"clips/media/a_1.mxf", "media/a_1.mxf"},
                     {"clips/b.mxf", "b.mxf"},
                     {"other/a_1.mxf", ""}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.to);
    vxtest::TempDir top;
    std::string const clips = top / "clips";
    std::string const movie = clips + "/a.mxf";
    ASSERT_EQ("", mxfwritee2e::recordByRef(in, movie, "as02", [&](unsigned) { return clips + "/a_1.mxf"; }));
    std::string const before = firstSampleOf(movie);
    ASSERT_FALSE(before.empty());
    std::string const to = top / c.to;
    ASSERT_TRUE(PathParser(to.c_str()).mkdirs(true));

    MediaObj* m = openWritable(movie);
    ASSERT_TRUE(m);
    EXPECT_EQ("a_1.mxf", locatorOf(m));
    OpResult r = m->renameMediaId(mediaIdOf(m), to.c_str());
    ASSERT_TRUE(r.success()) << text(r);
    std::string const expected = *c.location ? c.location : to;
    EXPECT_EQ(expected, locatorOf(m));
    EXPECT_TRUE(exists(to));
    EXPECT_FALSE(exists(clips + "/a_1.mxf"));
    m->flush(static_cast<MediaTrackDesc const*>(nullptr), true);
    m->release();

    MediaObj* again = openWritable(movie);
    ASSERT_TRUE(again);
    EXPECT_EQ(expected, locatorOf(again));
    EXPECT_EQ(before, firstSample(*again));
    again->release();
  }
}

// The framework moves a movie to another folder with its media file, which
// the naming hook puts in media/; the locator, set while the movie waits
// under its temporary name in the new folder, names the media file from
// there, and the movie reopens.
TEST_F(MxfRenameMovieTest, MovieMovedWithItsMediaFindsThemAgain) {
  std::string const clips = dir / "clips";
  std::string const movie = clips + "/a.mxf";
  ASSERT_EQ("", mxfwritee2e::recordByRef(in, movie, "as02", [&](unsigned) { return clips + "/a_1.mxf"; }));
  std::string const before = firstSampleOf(movie);
  ASSERT_FALSE(before.empty());
  std::string const to = dir / "moved/c.mxf";
  MediaObj* m = openWritable(movie);
  ASSERT_TRUE(m);
  // Forced, so the naming hook names the media file: it goes to media/.
  struct Namer {
    bool name(MediaObj::NameReq const& req) {
      snprintf(req.name, sizeof(req.name), "%s", place.c_str());
      return true;
    }
    std::string place;
  } namer{dir / "moved/media/c_1.mxf"};
  BridgeAnchor<Namer, MediaObj::NameReq const&, bool> hook(namer, &Namer::name);
  OpResult r = m->rename(to.c_str(), true, &hook);
  ASSERT_TRUE(r.success()) << text(r);
  std::string const media = m->getPath(mediaIdOf(m));
  m->release();
  EXPECT_FALSE(exists(movie));
  EXPECT_FALSE(exists(clips + "/a_1.mxf"));
  EXPECT_EQ(namer.place, media);
  EXPECT_TRUE(exists(media));

  MediaObj* again = openWritable(to);
  ASSERT_TRUE(again);
  EXPECT_EQ("media/c_1.mxf", locatorOf(again));
  EXPECT_EQ(before, firstSample(*again));
  again->release();
}

// A clip without a locator (essence inside the movie): only the file moves.
TEST_F(MxfRenameMovieTest, MovieWithoutLocatorOnlyRenames) {
  std::string const from = dir / "a.mxf";
  vxtest::writeFile(from, vxtest::readFile(in));
  std::string const bytes = vxtest::readFile(from);
  std::string const to = dir / "b.mxf";
  MediaObj* m = openWritable(from);
  ASSERT_TRUE(m);
  EXPECT_EQ("(none)", locatorOf(m));
  OpResult r = m->renameMediaId(m->getMediaId(0), to.c_str());
  ASSERT_TRUE(r.success()) << text(r);
  EXPECT_EQ("(none)", locatorOf(m));
  m->flush(static_cast<MediaTrackDesc const*>(nullptr), true);
  m->release();
  EXPECT_FALSE(exists(from));
  EXPECT_EQ(bytes, vxtest::readFile(to));
}

// ---- naming new media files ----

TEST(MxfRenameTest, ReviewMediaNameByStyle) {
  vxtest::TempDir dir;
  std::string const bundle = dir / "take1";
  std::string const version = bundle + "/take1.mxf";
  ASSERT_TRUE(PathParser(version.c_str()).mkdirs(true));
  vxtest::writeFile(version, "mxf");
  std::string const mediaDir = bundle + "/media/";
  struct Case {
    char const* label;
    MxfFormatStyle style;
    std::string proposed;  // the request's name on entry
    char const* styleIn;
    // Expected: the style text, the subdirectory, whether file type and
    // index were set, the name ("*" for one made again in media/), the
    // result's type and code.
    char const* styleOut;
    char const* subdir;
    bool typed;
    std::string name;
    int type;
    int code;
  } const cases[] = {
      {"generic changes nothing", mxfStyleGeneric, "", "as02_2011", "as02_2011", "", false, "", OpResult::OkType, 0},
      {"as02_2009: no subdirectory", mxfStyleAs02_2009, "", "as02_2009", "as02_essence", "", true, "", OpResult::OkType, 0},
      {"as02_2009, other style text", mxfStyleAs02_2009, "", "generic", "generic", "", true, "", OpResult::OkType, 0},
      {"as02_2011 before a name", mxfStyleAs02_2011, "", "as02_2011", "as02_essence", "take1/media", true, "", OpResult::OkType, 0},
      {"as02_2011 keeps an mxf name in media", mxfStyleAs02_2011, mediaDir + "take1_1.mxf", "as02_2011",
       "as02_essence", "take1/media", true, mediaDir + "take1_1.mxf", OpResult::OkType, 0},
      {"as02_2011 remakes mov", mxfStyleAs02_2011, mediaDir + "take1_1.mov", "as02_2011", "as02_essence",
       "take1/media", true, "*", OpResult::OkType, 0},
      {"as02_2011 remakes MXF", mxfStyleAs02_2011, mediaDir + "take1_1.MXF", "as02_2011", "as02_essence",
       "take1/media", true, "*", OpResult::OkType, 0},
      {"as02_2011 remakes a name outside media", mxfStyleAs02_2011, dir / "take1_1.mxf", "as02_2011",
       "as02_essence", "take1/media", true, "*", OpResult::OkType, 0},
      {"as02_2011 remakes a name in another bundle's media", mxfStyleAs02_2011, dir / "other/media/take1_1.mxf",
       "as02_2011", "as02_essence", "take1/media", true, "*", OpResult::OkType, 0},
      {"as02_2011 refuses a one-element name", mxfStyleAs02_2011, "take1_1.mxf", "as02_2011", "as02_essence",
       "take1/media", true, "take1_1.mxf", OpResult::ErrorType, MediaCoreOpSubsystem::internalError},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.label);
    AutoRefPtr<BasicFileIO> fp(new FsFileIO("renametest", version.c_str(), BasicIOTypes::rw));
    MxfMediaObj* obj = new MxfMediaObj(fp, c.style, true);
    if (c.style == mxfStyleAs02_2011) obj->setBundlePath(bundle.c_str());
    MediaClipParam param;
    obj->addTrack(new MxfTrackDesc(*obj, param));
    obj->addTrack(new MxfTrackDesc(*obj, param));

    MediaObj::NameReq req(bundle.c_str(), 7, fileTypeUnknown);
    snprintf(req.name, sizeof(req.name), "%s", c.proposed.c_str());
    DefaultMediaNamer namer(nullptr, nullptr, 50);
    std::string style = c.styleIn;
    OpResult r = obj->reviewMediaName(namer, req, style);
    EXPECT_EQ(c.type, r.getType());
    EXPECT_EQ(c.code, r.getCode());
    r.discard();
    EXPECT_EQ(c.styleOut, style);
    EXPECT_STREQ(*c.subdir ? c.subdir : DefaultMediaNamer(nullptr, nullptr, 1).getSubdir(), namer.getSubdir());
    EXPECT_EQ(c.typed ? fileTypeMxf : fileTypeUnknown, req.fileType);
    EXPECT_EQ(c.typed ? 2 : 7, req.index);
    std::string const name = c.name == "*" ? mediaDir + "take1_3.mxf" : c.name;
    EXPECT_EQ(name, std::string(req.name));

    obj->setCacheId(OsPathId(0));
    while (obj->release() > 0) {
    }
  }
}

}  // namespace mxfrename_test
