// Renaming movies with their media files, and naming media files.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "bufferio/fsfileio.h"
#include "foundation/textutil.h"
#include "media/mediaobjimpl.h"
#include "mediaclipdesc.h"
#include "media/mediacoreerror.h"
#include "media/medianamer.h"
#include "media/mediasuffixmap.h"
#include "probeformat.h"
#include "vxtest.h"

namespace {

using probe::ProbeObj;

// A writable movie file with one audio track per media file, each clip on
// its own media file; the files hold distinct texts.
struct RenameMovie : ProbeObj {
  // The movie's own path is registered first, so getMediaId(0) is the movie file and media[k] gets
  // id k + 1; the tests below rely on that order. An empty media list leaves a movie without
  // tracks.
  RenameMovie(std::string const& path, std::vector<std::string> const& media)
      : ProbeObj(MediaObj::noCacheRef, fileTypeMov, true) {
    PathParser(path.c_str()).mkdirs(true);
    vxtest::writeFile(path, "movie " + path);
    allocMediaId(path.c_str());
    for (std::string const& m : media) {
      // The written text is the bare file name: ".../v/media/a.wav" gives "media a.wav". A test
      // can therefore tell by content which file ended up under which name. Without a slash, rfind
      // gives npos, slash + 1 wraps to 0 and the whole string is used.
      size_t slash = m.rfind('/');
      PathParser(m.c_str()).mkdirs(true);
      vxtest::writeFile(m, "media " + m.substr(slash + 1));
      addTrack(10, encodingPcm, dataTypeAudio).getClip(0)->setMediaId(allocMediaId(m.c_str()));
    }
  }
  // Fails the move of one media file to its new place (not its way back);
  // or, just before a file moves to blockAt, fills that path with a folder
  // that holds a file, as another program might.
  OpResult renameMediaId(MediaIdRec* id, char const* path) override {
    // The direction is told from the path's form: a path without a leading slash counts as the
    // move to the new place and fails, while an absolute path goes through to the real rename so
    // that the rollback can work.
    if (failId && id == failId && path && path[0] != '/')
      return OpResult(OpResult::WarningType, MediaCoreOpSubsystem::unknownError, mediaCoreOpSubsystem);
    // The comparison is on the exact string, so blockAt has to be spelled as rename passes it,
    // here as an absolute path. The folder is made non-empty because a plain rename cannot replace
    // a folder that has content.
    if (!blockAt.empty() && path && blockAt == path) {
      PathParser((blockAt + "/inside").c_str()).mkdirs(true);
      vxtest::writeFile(blockAt + "/inside", "blocker");
    }
    // The base call comes after the blocker is in place, so the real code itself finds the name
    // taken and the refusal is its own, not one made up here.
    return ProbeObj::renameMediaId(id, path);
  }
  // Compared by pointer, so it has to be a record of this same movie, set once the constructor has
  // allocated the ids. Null turns the failure off.
  MediaIdRec* failId = nullptr;
  // Empty turns the blocking off.
  std::string blockAt;
};

// Every file below a folder with its contents.
std::map<std::string, std::string> snapshot(std::string const& root) {
  // Keys are paths with the root cut off, such as "/v/media/a.wav", so they can be compared with
  // the case tables. Empty folders leave no entry; two snapshots can be equal although one tree
  // has an extra empty folder.
  std::map<std::string, std::string> files;
  // Folders still to be read wait on this stack, which replaces recursion. The order of the visits
  // doesn't matter, as the map sorts the result.
  std::vector<std::string> folders{root};
  while (!folders.empty()) {
    std::string dir = folders.back();
    folders.pop_back();
    // The deleter closes the handle at the end of each pass; it is not run for the null pointer of
    // a folder that failed to open.
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(dir.c_str()), closedir);
    if (!d) continue;
    while (dirent* e = readdir(d.get())) {
      std::string name = e->d_name;
      // Following "." would push the same folder again without end, and ".." would leave the root.
      if (name == "." || name == "..") continue;
      std::string path = dir + "/" + name;
      struct stat st;
      // lstat doesn't follow symbolic links, so a link to a folder is not descended into and
      // cannot lead the walk out of the root or into a loop.
      if (lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) folders.push_back(path);
      else files[path.substr(root.size())] = vxtest::readFile(path);
    }
  }
  return files;
}

// Whether text is the pieces in order, "*" in a piece standing for four
// name characters [0-9a-z].
bool looksLike(std::string const& text, std::vector<std::string> const& pieces) {
  // Marks the end of what has matched so far. Ordinary pieces are searched from here on, so text
  // before, between and after them is allowed; a caller that needs an exact match must check the
  // length too. An empty list of pieces matches any text.
  size_t at = 0;
  for (std::string const& piece : pieces) {
    if (piece == "*") {
      // Unlike other pieces, the four characters must start right at the current position. For
      // "new-a1b2.wav" and the pieces "new-", "*", ".wav", the position goes from 4 to 8, where
      // ".wav" is then found.
      for (int i = 0; i < 4; ++i, ++at)
        if (at >= text.size() || !(isdigit(static_cast<unsigned char>(text[at])) || islower(static_cast<unsigned char>(text[at])))) return false;
      continue;
    }
    size_t found = text.find(piece, at);
    if (found == std::string::npos) return false;
    at = found + piece.size();
  }
  return true;
}

// The names come out in the map's sorted order, so an expected list compared with them must be
// sorted as well.
std::vector<std::string> names(std::map<std::string, std::string> const& files) {
  std::vector<std::string> out;
  for (auto const& f : files) out.push_back(f.first);
  return out;
}

// Each case renames a movie in its own temporary folder, then compares the names found on disk
// with the table and the contents with those from before. Paths in the table are relative to that
// folder.
TEST(MediaRename, MoviesMoveWithTheirMedia) {
  struct Case {
    char const* what;
    char const* movie;
    std::vector<char const*> media;
    std::vector<char const*> taken;   // files at the destination beforehand
    char const* to;
    // Forces new media names even where the old ones are free: the "forced" case gets new_1.wav
    // and new_2.wav, while the same move without force keeps a.wav and b.wav.
    bool force;
    // Must be listed in sorted order, since it is compared element by element with names(). It
    // includes the files from taken, which have to survive.
    std::vector<char const*> after;   // every file afterwards
  } const cases[] = {
      {"media in a subfolder", "/v/movie.mov", {"/v/media/a.wav", "/v/media/b.wav"}, {}, "/w/new.mov", false,
       {"/w/media/a.wav", "/w/media/b.wav", "/w/new.mov"}},
      {"a taken name", "/v/movie.mov", {"/v/media/a.wav"}, {"/w/media/a.wav"}, "/w/new.mov", false,
       {"/w/media/a.wav", "/w/media/new.wav", "/w/new.mov"}},
      {"two taken names", "/v/movie.mov", {"/v/media/a.wav", "/v/media/b.wav"}, {"/w/media/a.wav", "/w/media/b.wav"},
       "/w/new.mov", false, {"/w/media/a.wav", "/w/media/b.wav", "/w/media/new_1.wav", "/w/media/new_2.wav", "/w/new.mov"}},
      {"forced", "/v/movie.mov", {"/v/media/a.wav", "/v/media/b.wav"}, {}, "/w/new.mov", true,
       {"/w/media/new_1.wav", "/w/media/new_2.wav", "/w/new.mov"}},
      {"a sibling folder", "/v/clips/m.mov", {"/v/audio/a.wav"}, {}, "/x/clips/n.mov", false,
       {"/x/audio/a.wav", "/x/clips/n.mov"}},
      {"within its folder", "/v/movie.mov", {"/v/media/a.wav"}, {}, "/v/other.mov", false,
       {"/v/media/a.wav", "/v/other.mov"}},
      {"media beside the movie", "/v/movie.mov", {"/v/a.wav"}, {}, "/w/deep/new.mov", false,
       {"/w/deep/a.wav", "/w/deep/new.mov"}},
  };
  for (Case const& c : cases) {
    vxtest::TempDir dir;
    std::string root = dir.path();
    ASSERT_TRUE(MediaFileList::addAllowedRoot(root.c_str()));   // the sibling folder's case
    std::vector<std::string> media;
    for (char const* m : c.media) media.push_back(root + m);
    for (char const* t : c.taken) {
      PathParser((root + t).c_str()).mkdirs(true);
      vxtest::writeFile(root + t, "taken");
    }
    // Declared outside the block because it is compared after the movie object is gone. The second
    // snapshot thus also shows whatever the object's destruction does to the files.
    std::map<std::string, std::string> before;
    {
      RenameMovie movie(root + c.movie, media);
      before = snapshot(root);
      OpResult r = movie.rename((root + c.to).c_str(), c.force, nullptr);
      EXPECT_TRUE(r) << c.what << ": " << (r.getNote() ? r.getNote()->getText() : "");
      // The movie's record must follow the file; a correct tree on disk alone would not show that.
      EXPECT_STREQ(movie.getPath(movie.getMediaId(0)), (root + c.to).c_str()) << c.what;
    }
    std::map<std::string, std::string> after = snapshot(root);
    std::vector<std::string> want(c.after.begin(), c.after.end());
    EXPECT_EQ(names(after), want) << c.what;
    // Every text moved unchanged.
    std::multiset<std::string> textsBefore, textsAfter;
    // Multisets, because names change on the way and contents can repeat: with two taken names,
    // "taken" occurs twice and both copies must still be there. The movie's text keeps its old
    // path, so the comparison also shows that its content is not touched.
    for (auto const& f : before) textsBefore.insert(f.second);
    for (auto const& f : after) textsAfter.insert(f.second);
    EXPECT_EQ(textsBefore, textsAfter) << c.what;
    MediaFileList::clearAllowedRoots();
  }
}

TEST(MediaRename, ATakenNameFallsBackToRandomCharacters) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  RenameMovie movie(root + "/v/movie.mov", {root + "/v/media/a.wav"});
  // Takes both earlier choices: the media file's own name and the one built from the new movie
  // name. What is left is the movie name with a dash and four random characters.
  for (char const* t : {"/w/media/a.wav", "/w/media/new.wav"}) {
    PathParser((root + t).c_str()).mkdirs(true);
    vxtest::writeFile(root + t, "taken");
  }
  EXPECT_TRUE(movie.rename((root + "/w/new.mov").c_str(), false, nullptr));
  std::string moved = movie.getPath(movie.getMediaId(1));
  // looksLike tolerates extra text, so the length pins the name down: "/w/media/new-" is 13
  // characters, the random part 4 and ".wav" 4, which makes 21 after the root.
  EXPECT_TRUE(looksLike(moved, {root + "/w/media/new-", "*", ".wav"}) && moved.size() == root.size() + 21) << moved;
  EXPECT_EQ(vxtest::readFile(moved), "media a.wav");
}

TEST(MediaRename, RefusalsMoveNothing) {
  struct Case {
    char const* what;
    char const* movie;
    std::vector<char const*> media;
    char const* to;
    bool writable;
    int type, code;
    // An empty list means that the result must carry no text at all, not that the text is ignored.
    std::vector<std::string> text;   // pieces of the note's text, in order
    char const* taken = nullptr;     // a file there beforehand
  } const cases[] = {
      {"no media files", nullptr, {}, "/w/new.mov", true, OpResult::WarningType, 1, {}},
      {"the same path", "/v/movie.mov", {"/v/media/a.wav"}, "/v/movie.mov", true, OpResult::WarningType, 7, {}},
      {"another type", "/v/movie.mov", {"/v/media/a.wav"}, "/v/movie.mxf", true, OpResult::ErrorType, 17,
       {"Rename would change type from mov to mxf: ", "/v/movie.mov --> ", "/v/movie.mxf"}},
      // A layout the rename cannot keep is unsupported, not unknown.
      {"too short a path", "/v/clips/m.mov", {"/v/audio/a.wav"}, "/n.mov", true, OpResult::ErrorType, 17,
       {"relative path from movie (", "/v/clips/m.mov) to media (", "/v/audio/a.wav) cannot be preserved."}},
      {"not writable", "/v/movie.mov", {"/v/media/a.wav"}, "/w/new.mov", false, OpResult::ErrorType, 5,
       {"can't get write access to rename and rewrite ", "/v/movie.mov"}},
      {"media outside the movie's folders", "/v/movie.mov", {"/v/media/a.wav", "/outside/secret.wav"}, "/w/new.mov",
       true, OpResult::ErrorType, 5, {"media file ", "/outside/secret.wav lies outside the folder of "}},
      {"media reached through ..", "/v/movie.mov", {"/v/media/../../outside/x.wav"}, "/w/new.mov", true,
       OpResult::ErrorType, 5, {"media file ", "x.wav lies outside the folder of "}},
      {"a taken name in the same folder", "/v/a.mov", {}, "/v/b.mov", true, OpResult::WarningType, 7,
       {"can't rename ", "/v/a.mov --> ", "/v/b.mov: the destination exists"}, "/v/b.mov"},
      {"a taken name elsewhere", "/v/movie.mov", {"/v/media/a.wav"}, "/w/new.mov", true, OpResult::WarningType, 7,
       {"can't rename ", "/v/movie.mov --> ", "/w/new.mov: the destination exists"}, "/w/new.mov"},
      {"a folder at the new name", "/v/movie.mov", {"/v/media/a.wav"}, "/w/new.mov", true, OpResult::WarningType,
       7, {"can't rename ", "/v/movie.mov --> ", "/w/new.mov: the destination exists"}, "/w/new.mov/inside"},
  };
  for (Case const& c : cases) {
    vxtest::TempDir dir;
    std::string root = dir.path();
    std::vector<std::string> media;
    for (char const* m : c.media) media.push_back(root + m);
    std::unique_ptr<ProbeObj> movie;
    // A null movie path gives an object for which no media id has been allocated, so rename has
    // nothing to move.
    if (c.movie) {
      PathParser((root + c.movie).c_str()).mkdirs(true);
      movie = std::make_unique<RenameMovie>(root + c.movie, media);
    } else {
      movie = std::make_unique<ProbeObj>(MediaObj::noCacheRef, fileTypeMov, true);
    }
    movie->getDesc().setWritable(c.writable);
    // For "/w/new.mov/inside" this makes the destination itself a folder, which must be refused
    // just like an existing file.
    if (c.taken) {
      PathParser((root + c.taken).c_str()).mkdirs(true);
      vxtest::writeFile(root + c.taken, "taken");
    }
    // Taken after the whole setup, so the comparison at the end covers just what rename did.
    std::map<std::string, std::string> before = snapshot(root);
    std::string to = root + c.to;
    // This destination is used without the temporary root. The media lies at "../audio/a.wav" from
    // the movie, and from "/n.mov" there is no folder to go up to; below the root there would be
    // one.
    if (std::string(c.to) == "/n.mov") to = "/n.mov";
    // The sibling folder's media may move only inside an allowed root.
    bool sibling = std::string(c.what) == "too short a path";
    if (sibling) MediaFileList::addAllowedRoot(root.c_str());
    OpResult r = movie->rename(to.c_str(), false, nullptr);
    // Cleared at once, because later cases expect media in other folders below their root to be
    // refused, and an allowed root left behind could change that.
    if (sibling) MediaFileList::clearAllowedRoots();
    EXPECT_EQ(r.getType(), c.type) << c.what;
    EXPECT_EQ(r.getCode(), c.code) << c.what;
    char const* text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
    // The empty list needs its own test, as looksLike would accept any text for it.
    EXPECT_TRUE(c.text.empty() ? !*text : looksLike(text, c.text)) << c.what << ": " << text;
    EXPECT_EQ(snapshot(root), before) << c.what;
    r.discard();
  }
}

TEST(MediaRename, AFailedMoveIsRolledBack) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  std::map<std::string, std::string> before;
  // Lives outside the inner block, so messages logged while the movie is destroyed are captured
  // too.
  vxtest::LogCapture log;
  {
    RenameMovie movie(root + "/v/movie.mov", {root + "/v/media/a.wav", root + "/v/media/b.wav", root + "/v/media/c.wav"});
    // Ids 1 to 3 are the media files, so by the time b.wav fails, a.wav has a move that must be
    // undone, and c.wav is still waiting.
    movie.failId = movie.getMediaId(2);   // the second of three media moves
    before = snapshot(root);
    OpResult r = movie.rename((root + "/w/new.mov").c_str(), false, nullptr);
    EXPECT_EQ(r.getCode(), 2);
    r.discard();
    EXPECT_STREQ(movie.getPath(movie.getMediaId(0)), (root + "/v/movie.mov").c_str());
    // The undo has to restore the record as well as the file; a path still pointing to /w would
    // leave the clips without their media.
    EXPECT_STREQ(movie.getPath(movie.getMediaId(1)), (root + "/v/media/a.wav").c_str());
  }
  std::map<std::string, std::string> after = snapshot(root);
  EXPECT_EQ(after, before);   // the same files with the same contents
  EXPECT_TRUE(log.has("can't rename: ")) << log.text();
  EXPECT_TRUE(log.has("rename of movie failed: " + root + "/v/movie.mov --> " + root + "/w/new.mov\n"))
      << log.text();
  EXPECT_FALSE(log.has("cannot restore")) << log.text();
}

// The movie file cannot take its final name (something took it after the
// check): every media file and the movie go back, and the result says why.
TEST(MediaRename, AFailedFinalMoveIsRolledBack) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  std::map<std::string, std::string> before;
  vxtest::LogCapture log;
  {
    RenameMovie movie(root + "/v/movie.mov", {root + "/v/media/a.wav", root + "/v/media/b.wav"});
    // Absolute, because the last step of the rename hands over the full destination path. The
    // blocker appears at that moment, after the check for an existing destination has passed.
    movie.blockAt = root + "/w/new.mov";
    before = snapshot(root);
    OpResult r = movie.rename((root + "/w/new.mov").c_str(), false, nullptr);
    EXPECT_EQ(r.getType(), OpResult::WarningType);
    EXPECT_EQ(r.getCode(), 7);
    char const* text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
    // The text shows the movie's two steps: it is first parked as ".new.mov.rename" in the new
    // folder and takes its final name from there. The failure is in the second step, so the parked
    // file must go back too.
    EXPECT_TRUE(looksLike(text, {"the movie file cannot move from ", root + "/w/.new.mov.rename to ",
                                 root + "/w/new.mov: ", "the destination exists"}))
        << text;
    r.discard();
    EXPECT_STREQ(movie.getPath(movie.getMediaId(0)), (root + "/v/movie.mov").c_str());
    EXPECT_STREQ(movie.getPath(movie.getMediaId(1)), (root + "/v/media/a.wav").c_str());
    EXPECT_STREQ(movie.getPath(movie.getMediaId(2)), (root + "/v/media/b.wav").c_str());
  }
  std::map<std::string, std::string> after = snapshot(root);
  EXPECT_EQ(vxtest::readFile(root + "/w/new.mov/inside"), "blocker");
  // The blocker was created after the first snapshot. It is checked and then taken out, so that
  // the rest can be compared as a whole.
  after.erase("/w/new.mov/inside");
  EXPECT_EQ(after, before);   // the same files with the same contents, nothing left parked
  EXPECT_TRUE(log.has("rename of movie failed: " + root + "/v/movie.mov --> " + root + "/w/new.mov\n"))
      << log.text();
  EXPECT_FALSE(log.has("cannot restore")) << log.text();
}

// One media file renamed onto a taken name (as if it was taken after the
// plan was made) is refused and replaces nothing.
TEST(MediaRename, AMoveNeverReplacesAFile) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  RenameMovie movie(root + "/v/movie.mov", {root + "/v/a.wav"});
  // This file is not registered with the movie, so the refusal has to come from looking at the
  // disk, not at the movie's own list.
  vxtest::writeFile(root + "/v/b.wav", "someone else's");
  // Both the movie file and a media file are tried, since the rule holds for either kind of
  // record.
  for (MediaIdRec* id : {movie.getMediaId(0), movie.getMediaId(1)}) {
    OpResult r = movie.renameMediaId(id, (root + "/v/b.wav").c_str());
    EXPECT_EQ(r.getCode(), 7);
    char const* text = r.getNote() && r.getNote()->getText() ? r.getNote()->getText() : "";
    EXPECT_TRUE(looksLike(text, {"can't rename ", " --> ", root + "/v/b.wav: the destination exists"})) << text;
    r.discard();
  }
  EXPECT_EQ(vxtest::readFile(root + "/v/b.wav"), "someone else's");
  EXPECT_EQ(vxtest::readFile(root + "/v/movie.mov"), "movie " + root + "/v/movie.mov");
  EXPECT_EQ(vxtest::readFile(root + "/v/a.wav"), "media a.wav");
  // A free name takes the file, and the old name goes.
  EXPECT_TRUE(movie.renameMediaId(movie.getMediaId(1), (root + "/v/c.wav").c_str()));
  EXPECT_EQ(vxtest::readFile(root + "/v/c.wav"), "media a.wav");
  EXPECT_FALSE(FsFileIO::exists((root + "/v/a.wav").c_str()));
  EXPECT_STREQ(movie.getPath(movie.getMediaId(1)), (root + "/v/c.wav").c_str());
}

TEST(MediaRename, OneMediaFileIsRenamedBesideTheMovie) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  RenameMovie movie(root + "/v/movie.mov", {root + "/v/a.wav"});
  vxtest::LogCapture log;
  // The rename messages checked below are written with this bit on. The flag set is shared beyond
  // this test, so it is put back to 0 right after the call.
  mediaObjDbg.setBit(mediaObjBits::renameActivity);
  // A relative path is taken from the movie's folder and then simplified: "/v/sub/../c.wav"
  // becomes "/v/c.wav". The folder "sub" doesn't exist and isn't needed.
  EXPECT_TRUE(movie.renameMediaId(movie.getMediaId(1), "sub/../c.wav"));
  mediaObjDbg.setValue(0);
  EXPECT_EQ(vxtest::readFile(root + "/v/c.wav"), "media a.wav");
  EXPECT_STREQ(movie.getPath(movie.getMediaId(1)), (root + "/v/c.wav").c_str());
  // The logged id is one higher than the index: getMediaId(1) shows up as id=2.
  EXPECT_TRUE(log.has("(id=2) to " + root + "/v/c.wav --> ")) << log.text();
  EXPECT_TRUE(log.has("true\n")) << log.text();
  // The movie has just the ids 0 and 1, so index 5 stands for no file and the call must report
  // that as a result.
  EXPECT_EQ(movie.renameMediaId(movie.getMediaId(5), "x.wav").getCode(), 1);
}

// ---- Naming ----

class TwoLetterSuffixes : public MediaSuffixMap {
public:
  MediaFileType getType(char const*) const override { return fileTypeUnknown; }
  // "mx" differs from the usual "mxf", so the name "clip_1.mx" proves that the given map was
  // asked. "xx" would reveal a request for the wrong type.
  char const* getSuffix(MediaFileType type) const override { return type == fileTypeMxf ? "mx" : "xx"; }
  void setSuffix(MediaFileType, char const*) override {}
  void reset() override {}
};

TEST(MediaRenameNamer, FindsTheFirstFreeName) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  vxtest::writeFile(root + "/taken.mxf", "x");
  TwoLetterSuffixes suffixes;
  std::string longName(300, 'n');
  struct Case {
    std::string movie;
    // Counted from 0 but written from 1: index 2 gives "clip_3". With -1 the name gets no number.
    int index;
    MediaFileType type;
    // Without a subdirectory, a proposed name supplies the folder and the suffix, while the stem
    // still comes from the movie: "/elsewhere/any.aif" becomes "/elsewhere/clip.aif", although the
    // type is WAV.
    char const* proposed;
    char const* subdir;
    MediaSuffixMap* map;
    // The number of names to try. The first pass tries the plain name, later ones add random
    // characters, so "taken" fails with 1 pass and succeeds with 50; 0 allows no try at all.
    unsigned passes;
    bool found;
    std::vector<std::string> name;   // pieces, "*" for four name characters
  } const cases[] = {
      {root + "/clip.mov", 2, fileTypeMxf, nullptr, nullptr, nullptr, 50, true, {root + "/clip_3.mxf"}},
      {root + "/clip.mov", -1, fileTypeWav, nullptr, "media", nullptr, 50, true, {root + "/media/clip.wav"}},
      {root + "/clip.mov", 0, fileTypeMxf, nullptr, nullptr, &suffixes, 50, true, {root + "/clip_1.mx"}},
      {root + "/clip.mov", -1, fileTypeWav, "/elsewhere/any.aif", nullptr, nullptr, 50, true, {"/elsewhere/clip.aif"}},
      {root + "/taken.mov", -1, fileTypeMxf, nullptr, nullptr, nullptr, 50, true, {root + "/taken-", "*", ".mxf"}},
      {root + "/taken.mov", -1, fileTypeMxf, nullptr, nullptr, nullptr, 1, false, {}},
      {root + "/clip.mov", -1, fileTypeMxf, nullptr, nullptr, nullptr, 0, false, {}},
      {root + "/" + longName + ".mov", -1, fileTypeMxf, nullptr, nullptr, nullptr, 50, false, {}},
  };
  for (Case const& c : cases) {
    DefaultMediaNamer namer(c.subdir, c.map, c.passes);
    MediaObj::NameReq request(c.movie.c_str(), c.index, c.type);
    // The proposal travels in the same buffer that receives the answer, so it must be there before
    // the callback runs and is overwritten by it.
    if (c.proposed) pstrncpy(request.name, c.proposed, sizeof(request.name));
    vxtest::LogCapture log;
    EXPECT_EQ(namer.getCbInfo()->callCb(request), c.found) << c.movie << " " << c.passes;
    if (c.found) {
      EXPECT_TRUE(looksLike(request.name, c.name)) << request.name;
    }
    // The overlong name also fails, but with 50 passes allowed; it must not be reported as running
    // out of passes. The check below works both ways, so a successful search must not log the
    // message either.
    bool exhausted = !c.found && c.passes < 2;
    EXPECT_EQ(log.has("no available name after " + std::to_string(c.passes) + " passes for dir=" + root +
                           " pre="),
              exhausted)
        << log.text();
  }
  DefaultMediaNamer namer("media", nullptr, 50);
  EXPECT_STREQ(namer.getSubdir(), "media");
  MediaObj::NameReq request((root + "/clip.mov").c_str(), -1, fileTypeMxf);
  pstrncpy(request.name, "/elsewhere/clip.wav", sizeof(request.name));
  // With a subdirectory set, the proposal loses on both counts: the folder comes from the movie
  // plus "media", and the suffix from the type, so ".wav" turns into ".mxf".
  EXPECT_TRUE(namer.recreateName(request));
  EXPECT_EQ(std::string(request.name), root + "/media/clip.mxf");
}

TEST(MediaRenameNamer, SetMediaNumbersMediaFilesOfOneSuffix) {
  vxtest::TempDir dir;
  std::string root = dir.path();
  for (char const* f : {"/m.mov", "/v.mxf", "/a1.wav", "/a2.wav"}) vxtest::writeFile(root + f, "x");
  ProbeObj movie(MediaObj::noCacheRef, fileTypeMov, true);
  movie.allocMediaId((root + "/m.mov").c_str());
  MediaIdRec* mxf = movie.allocMediaId((root + "/v.mxf").c_str());
  MediaIdRec* wav1 = movie.allocMediaId((root + "/a1.wav").c_str());
  MediaIdRec* wav2 = movie.allocMediaId((root + "/a2.wav").c_str());
  MediaClipDesc* video = movie.addTrack(10, encodingMpeg).getClip(0);
  video->setMediaId(mxf);
  // The references to this track and its clips are used after more tracks have been added, so
  // addTrack and addClip must not move existing ones in memory.
  probe::ProbeTrack& audio1 = movie.addTrack(10, encodingPcm, dataTypeAudio);
  audio1.getClip(0)->setMediaId(wav1);
  MediaClipDesc& continued = audio1.addClip();   // same encoding: a continuation
  continued.setMediaId(wav1);
  probe::ProbeTrack& audio2 = movie.addTrack(10, encodingPcm, dataTypeAudio);
  audio2.getClip(0)->setMediaId(wav2);
  MediaClipDesc* dvAudio = movie.addTrack(10, encodingDv, dataTypeAudio).getClip(0);   // lives in the video
  dvAudio->setMediaId(wav2);

  // The video is the one file of its suffix and gets no number. The continuation and the second
  // audio track both get 1, so a continuation doesn't push the next track's number up, and the DV
  // audio doesn't make the WAV files count further.
  struct Case {
    MediaClipDesc const* clip;
    int index;
  } const cases[] = {{video, -1}, {audio1.getClip(0), 0}, {&continued, 1}, {audio2.getClip(0), 1}};
  for (Case const& c : cases) {
    MediaObj::NameReq request(&movie);
    EXPECT_TRUE(request.setMedia(movie, *c.clip, "proposed.wav"));
    EXPECT_EQ(request.index, c.index) << c.clip;
    EXPECT_EQ(request.fileType, c.clip->getFileType());
    // The proposal is copied as it stands, even for the video clip, whose suffix is a different
    // one. Choosing the final name is left to the namer.
    EXPECT_STREQ(request.name, "proposed.wav");
  }
  MediaObj::NameReq request(&movie);
  EXPECT_STREQ(request.moviePath, (root + "/m.mov").c_str());
  // An arbitrary mark: the video would get -1, so a 7 that survives the refused call shows that
  // the index was not touched.
  request.index = 7;
  std::string tooLong(256, 'x');
  OpResult r = request.setMedia(movie, *video, tooLong.c_str());
  EXPECT_EQ(r.getCode(), 1);
  EXPECT_STREQ(r.getNote()->getText(), "new name too long");
  EXPECT_EQ(request.index, 7);
  r.discard();
}

}  // namespace
