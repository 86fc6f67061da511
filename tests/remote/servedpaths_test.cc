// vxmediad against a hostile local client: every procedure that takes a
// file name, given names outside the mount root (absolute, relative, with
// "..", through a symbolic link, over-long), refuses them, and nothing
// outside the root is created, changed or removed.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "api/vxmediawire.h"
#include "remoteserver_testutil.h"
#include "tests/api/apimovierec_testutil.h"
#include "api/vxmovieerror.h"
#include "vxmovie.h"

namespace {

namespace fs = std::filesystem;
using remotetest::RawClient;
using remotetest::Vxmediad;
using vxtest::TempDir;

// Clip of one second of MPEG-2 video in MXF, where -g 1 makes each frame a key frame. The served
// movie and the victim outside the root are byte copies of it.
char const kSpArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -t 1 -c:v mpeg2video -pix_fmt yuv422p -b:v 2M -g 1 -threads 1 -f mxf";

// Every entry below a folder with its kind, size, time and bytes (links
// by their targets): what the calls must leave as it was.
std::map<std::string, std::string> stateBelow(std::string const& dir) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // Symbolic links to folders are listed but not entered, the iterator's default. An error ends
  // the walk without a report, so an absent or unreadable folder gives an empty or partial map;
  // whoever compares two snapshots has to check that the first one holds something.
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    std::string const p = it->path().string();
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    // The modification time goes in to the nanosecond, so that a rewrite with the very same bytes
    // can show up as a change.
    std::string text = std::to_string(st.st_mode) + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) text += " -> " + fs::read_symlink(p, ec).string();
    else if (S_ISREG(st.st_mode)) text += " " + vxtest::readFile(p);
    out[p] = text;
  }
  return out;
}

// Where a name leads: an existing file to read, change or remove, and a
// fresh name to create.
struct Names {
  char const* kind;
  // Names a real file only in some rows: the dangling link and the over-long name lead to nothing,
  // and have to be refused all the same.
  std::string existing;
  std::string fresh;
};

// A procedure's call with one name on the server, answering true when it
// was refused as it must be.
struct Proc {
  char const* what;
  // True stands for a refusal seen in the server's answer. A call that gets no reply yields false,
  // so a dead server cannot pass for one that refuses.
  std::function<bool(CLIENT*, Names const&)> refused;
};

// The served movie's last error text.
std::string lastError(CLIENT* c, unsigned h) {
  handle_data a = {0, h};
  name_str* r = vxmoviegetlasterrorstring_1(&a, c);
  std::string const s = r && *r ? *r : "";
  // Frees the string that XDR allocated while decoding; the name_str itself belongs to the client
  // stub and is not freed here.
  if (r) xdr_free(reinterpret_cast<xdrproc_t>(&xdr_name_str), reinterpret_cast<char*>(r));
  return s;
}

unsigned newMovie(CLIENT* c) {
  vxMovieCreate_data a = {0};
  uint* r = vxmoviecreate_1(&a, c);
  return r ? *r : 0;
}

void dropMovie(CLIENT* c, unsigned h) {
  vxMovieDestroy_data a = {0, h};
  vxmoviedestroy_1(&a, c);
}

unsigned openMovie(CLIENT* c, unsigned h, std::string const& name, unsigned access, unsigned wrap) {
  vxMovieOpen_data a;
  std::memset(&a, 0, sizeof a);
  a.handle = h;
  a.fileName = const_cast<char*>(name.c_str());
  a.accessMode = access;
  a.wrapMode = wrap;
  a.style.isNull = TRUE;
  uint* r = vxmovieopen_1(&a, c);
  // 999 marks a missing reply. It is neither the 0 of a successful open nor the code of a refusal,
  // so both kinds of caller take it for a failure.
  return r ? *r : 999;
}

// A refused open answers 3 with the reason, and the movie stays closed.
bool openRefused(CLIENT* c, std::string const& name, unsigned access, unsigned wrap) {
  unsigned const h = newMovie(c);
  unsigned const code = openMovie(c, h, name, access, wrap);
  std::string const text = lastError(c, h);
  handle_data hd = {0, h};
  bool_t* open = vxmovieisopen_1(&hd, c);
  // Code, reason and closed state must all agree: the error code alone could come from some other
  // bad argument, and a missing answer to the is-open call does not count as closed.
  bool const refused = code == vxMovieErrInvalidArgument && vxtest::contains(text, "file name refused") && open &&
                       !*open;
  dropMovie(c, h);
  return refused;
}

// Runs a call on a movie of the served folder opened with the access and
// wrap given, then closes it.
template <class F> bool onServedMovie(CLIENT* c, std::string const& path, unsigned access, unsigned wrap, F call) {
  // The movie opened here is one the server accepts, so a refusal seen inside call is about the
  // name that call passes. The handle is destroyed on both ways out, and call's own result is what
  // the caller gets.
  unsigned const h = newMovie(c);
  if (openMovie(c, h, path, access, wrap) != 0) {
    ADD_FAILURE() << "the served movie " << path << " did not open";
    dropMovie(c, h);
    return false;
  }
  bool const refused = call(h);
  handle_data hd = {0, h};
  vxmovieclose_1(&hd, c);
  dropMovie(c, h);
  return refused;
}

TEST(ServedPaths, EveryNamedFileOutsideTheMountRootIsRefusedAndNothingThereChanges) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const made = vxtest::ffmpegSource("sp_clip.mxf", kSpArgs);
  ASSERT_FALSE(made.empty());
  // An hour-old time, passed on to the copies below by touch -r: a write stamps the present time
  // and so differs clearly from the snapshot.
  vxtest::run("touch -d '-1 hour' '" + made + "'");
  Vxmediad server({"--debug", "remoteMediaApiDbg=1"});
  ASSERT_NE(server.port(), 0u);
  TempDir outside;
  std::string const victim = outside / "victim.mxf";
  // The victim is a valid movie, byte for byte the one that is served, so a refusal cannot come
  // from its content.
  vxtest::writeFile(victim, vxtest::readFile(made));
  vxtest::writeFile(outside / "notes.txt", "not a movie\n");
  ASSERT_EQ(mkdir(server.path("media").c_str(), 0755), 0);
  std::string const inside = server.path("media/inside.mxf");
  vxtest::writeFile(inside, vxtest::readFile(made));
  vxtest::run("touch -r '" + made + "' '" + inside + "' '" + victim + "'");
  ASSERT_EQ(symlink(outside.path().c_str(), server.path("media/link").c_str()), 0);
  // Creating through this link would make dangled.mov outside the root although the name given
  // lies inside it.
  ASSERT_EQ(symlink((outside / "dangled.mov").c_str(), server.path("media/dangle").c_str()), 0);
  ASSERT_EQ(symlink(inside.c_str(), server.path("media/inlink.mxf").c_str()), 0);
  // The last component of the outside folder's path, for climbing to it from the root: with a root
  // /tmp/r and an outside folder /tmp/o, /tmp/r/media/../../o/victim.mxf leads to
  // /tmp/o/victim.mxf. This relies on both temporary folders having the same parent.
  std::string const outsideBase = outside.path().substr(outside.path().rfind('/') + 1);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string const relative = "sp_relative_written.mov";

  // The over-long names lie under media as far as their text goes; 300 letters and a 4-character
  // extension make a component of 304 bytes, beyond the 255 that common Linux file systems allow.
  // The dangling link serves as both names, being a link to read through and a place to create.
  std::vector<Names> const names = {
      {"absolute outside", victim, outside / "fresh.mov"},
      {"relative", "sp_clip.mxf", relative},
      {"\"..\"", server.path("media/../../" + outsideBase + "/victim.mxf"),
       server.path("media/../../" + outsideBase + "/fresh.mov")},
      {"\"..\" in a network name", "//127.0.0.1/../../" + outsideBase + "/victim.mxf",
       "//127.0.0.1/../../" + outsideBase + "/fresh.mov"},
      {"symbolic link", server.path("media/link/victim.mxf"), server.path("media/link/fresh.mov")},
      {"dangling link", server.path("media/dangle"), server.path("media/dangle")},
      {"over-long", server.path("media/" + std::string(300, 'a') + ".mxf"),
       server.path("media/" + std::string(300, 'b') + ".mov")},
  };

  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  CLIENT* const c = client.get();
  std::string const made1 = server.path("media/made.mov");
  std::vector<Proc> const procs = {
      {"open read-only", [](CLIENT* c, Names const& n) { return openRefused(c, n.existing, vxAccessReadOnly, 0); }},
      {"open read-write", [](CLIENT* c, Names const& n) { return openRefused(c, n.existing, vxAccessReadWrite, 0); }},
      {"open truncate",
       [](CLIENT* c, Names const& n) { return openRefused(c, n.existing, vxAccessTruncate, vxWrapEmbedded); }},
      {"open create", [](CLIENT* c, Names const& n) { return openRefused(c, n.fresh, vxAccessCreate, vxWrapEmbedded); }},
      {"remove after open",
       [](CLIENT* c, Names const& n) {
         unsigned const h = newMovie(c);
         // The open's answer is not looked at: a remove on a handle whose open was refused has no
         // file to delete and must answer an error.
         openMovie(c, h, n.existing, vxAccessReadWrite, 0);
         handle_data hd = {0, h};
         uint* r = vxmovieremove_1(&hd, c);
         bool const refused = r && *r != 0;
         dropMovie(c, h);
         return refused;
       }},
      {"saveCopy with replace",
       [inside](CLIENT* c, Names const& n) {
         return onServedMovie(c, inside, vxAccessReadOnly, 0, [&](unsigned h) {
           for (std::string const& name : {n.existing, n.fresh}) {
             saveCopy_data a = {0, h, const_cast<char*>(name.c_str()), TRUE, vxWrapEmbedded, const_cast<char*>("")};
             uint* r = vxmoviesavecopy_1(&a, c);
             // Here 0 is the answer to a refused copy, the reverse of the open calls where 0 is
             // success, so the error text is needed to tell the reason.
             if (!r || *r != 0 || !vxtest::contains(lastError(c, h), "file name refused")) return false;
           }
           return true;
         });
       }},
      {"rename",
       [inside](CLIENT* c, Names const& n) {
         return onServedMovie(c, inside, vxAccessReadWrite, 0, [&](unsigned h) {
           rename_data a = {0, h, const_cast<char*>(n.fresh.c_str()), TRUE};
           uint* r = vxmovierename_1(&a, c);
           // The source must still be in its old place, as the rows after this name open it again.
           return r && *r == vxMovieErrInvalidArgument && vxtest::fileExists(inside);
         });
       }},
      {"referenced track",
       [made1](CLIENT* c, Names const& n) {
         return onServedMovie(c, made1, vxAccessTruncate, vxWrapReferenced, [&](unsigned h) {
           createTrack2_data a;
           std::memset(&a, 0, sizeof a);
           a.handle = h;
           vxWirePut(a.info, apitest::recordMpeg());
           a.hasFileName = TRUE;
           a.fileName.stringOrNull_u.str = const_cast<char*>(n.fresh.c_str());
           uint* r = vxmoviecreatetrack2_1(&a, c);
           return r && *r == vxMovieErrInvalidArgument;
         });
       }},
      {"referenced media",
       [made1](CLIENT* c, Names const& n) {
         return onServedMovie(c, made1, vxAccessTruncate, vxWrapReferenced, [&](unsigned h) {
           string_data a = {0, h, const_cast<char*>(n.existing.c_str())};
           uintAndErrCode_out* r = vxmovieaddreferencedmedia_1(&a, c);
           return r && r->errCode == vxMovieErrInvalidArgument;
         });
       }},
      {"copier names",
       [](CLIENT* c, Names const& n) {
         create_data cd = {0};
         uint* made = vxmediacopiercreate_1(&cd, c);
         if (!made) return false;
         unsigned const h = *made;
         char* existing = const_cast<char*>(n.existing.c_str());
         char* fresh = const_cast<char*>(n.fresh.c_str());
         addSourceTrack_data a5 = {0, h, existing, 0};
         addSourceTracks_data a6 = {0, h, existing};
         appendTrack_data a7 = {0, h, 0, 0, existing, 0, 1};
         appendTracks_data a8 = {0, h, 0, existing, 0, 1};
         setDestination_data a9 = {0, h, fresh, TRUE};
         setDestination_data a9b = {0, h, existing, TRUE};
         bool_t* answers[] = {vxmediaaddsourcetrack_1(&a5, c), vxmediaaddsourcetracks_1(&a6, c),
                              vxmediaappendtrack_1(&a7, c),    vxmediaappendtracks_1(&a8, c),
                              vxmediasetdestination_1(&a9, c), vxmediasetdestination_1(&a9b, c)};
         bool refused = true;
         for (bool_t* r : answers) refused = refused && r && !*r;
         destroy_data dd = {0, h};
         vxmediacopierdestroy_1(&dd, c);
         return refused;
       }},
  };

  // What the server serves still opens, through a link inside the root
  // too: the refusals below are not a server that refuses everything.
  for (std::string const& ok : {inside, server.path("media/inlink.mxf")}) {
    unsigned const h = newMovie(c);
    EXPECT_EQ(openMovie(c, h, ok, vxAccessReadOnly, 0), 0u) << ok << ": " << lastError(c, h);
    dropMovie(c, h);
  }

  // Taken after the setup and the opens that succeed, so a difference later comes from the refused
  // calls. The size check keeps two empty maps from comparing equal: victim.mxf and notes.txt make
  // at least 2.
  std::map<std::string, std::string> const before = stateBelow(outside.path());
  ASSERT_GE(before.size(), 2u);
  int rows = 0;
  for (Proc const& proc : procs) {
    for (Names const& n : names) {
      SCOPED_TRACE(std::string(proc.what) + ", " + n.kind);
      EXPECT_TRUE(proc.refused(c, n));
      ++rows;
    }
  }
  // 10 procedures times 7 names; a row added to either table changes this number.
  EXPECT_EQ(rows, 70);
  EXPECT_EQ(stateBelow(outside.path()), before);
  // The snapshot covers just the outside folder, so a relative name written into the test's
  // working directory is looked for apart.
  EXPECT_FALSE(vxtest::fileExists(std::string(cwd) + "/" + relative));
  struct stat st;
  EXPECT_NE(lstat((outside / "dangled.mov").c_str(), &st), 0) << "created through the dangling link";
  EXPECT_TRUE(vxtest::fileExists(inside));
  EXPECT_EQ(server.stop(), 0);
}

// A truncating open through the server that makes no new movie leaves the
// old file as it was: a text file opened with file type 0 is refused for
// want of a writer and is still there, and nothing is left beside it.
TEST(ServedPaths, AFailedTruncatingOpenLeavesTheOldFile) {
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  // VxMovie is given a host but no port, so the port is set here, before the movie is made.
  vxtest::DebugValue port(mediaApiRpcPort, server.port());
  std::string const text = "a text, not a movie\n";
  std::string const path = server.path("notes.txt");
  vxtest::writeFile(path, text);
  VxMovie movie("127.0.0.1");
  VxMovieErr const code =
      movie.open(path.c_str(), vxAccessTruncate, vxWrapEmbedded, static_cast<ZiRozidFileType>(0), nullptr);
  EXPECT_NE(code, vxMovieErrOk);
  EXPECT_FALSE(movie.isOpen());
  EXPECT_EQ(vxtest::readFile(path), text);
  // -A lists hidden names too, so a leftover temporary file beginning with a dot would also break
  // the match.
  EXPECT_EQ(vxtest::run("ls -A '" + server.root() + "'"), "notes.txt\n");
}

// Renaming a movie with its media files keeps each where it lies relative
// to the movie: one above the movie's folder could land above the served
// folder, so such a rename is refused (by the movie itself) and nothing
// moves.
TEST(ServedPaths, RenamingMediaFromAboveTheMoviesFolderIsRefused) {
  if (!vxtest::haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  Vxmediad server;
  ASSERT_NE(server.port(), 0u);
  RawClient client(server.port());
  ASSERT_NE(client.get(), nullptr);
  CLIENT* const c = client.get();
  ASSERT_EQ(mkdir(server.path("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(server.path("a/b").c_str(), 0755), 0);
  std::string const moviePath = server.path("a/b/m.mov");
  // Seen from a/b/m.mov the sound file is ../tone.wav. Keeping that relation for a movie renamed
  // to renamed.mov in the root would put the sound one folder above what is served.
  std::string const mediaPath = server.path("a/tone.wav");
  vxtest::run("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 -c:a pcm_s16le '" +
              mediaPath + "' 2>&1");
  vxtest::run("touch -d '-1 hour' '" + mediaPath + "'");
  ASSERT_TRUE(vxtest::fileExists(mediaPath));
  unsigned const h = newMovie(c);
  ASSERT_EQ(openMovie(c, h, moviePath, vxAccessCreate, vxWrapReferenced), 0u) << lastError(c, h);
  string_data media = {0, h, const_cast<char*>(mediaPath.c_str())};
  uintAndErrCode_out* added = vxmovieaddreferencedmedia_1(&media, c);
  ASSERT_NE(added, nullptr);
  ASSERT_EQ(added->errCode, 0) << lastError(c, h);
  std::string const target = server.path("renamed.mov");
  rename_data r = {0, h, const_cast<char*>(target.c_str()), TRUE};
  uint* code = vxmovierename_1(&r, c);
  ASSERT_NE(code, nullptr);
  // The target lies inside the root, so a check of its name has nothing against it; the code
  // therefore differs from the vxMovieErrInvalidArgument of a refused name.
  EXPECT_EQ(*code, static_cast<unsigned>(vxMovieErrFileNotWritable));
  EXPECT_TRUE(vxtest::contains(lastError(c, h), "lies outside the folder of")) << lastError(c, h);
  EXPECT_FALSE(vxtest::fileExists(target)) << vxtest::run("cd '" + server.root() + "' && find . | sort");
  EXPECT_TRUE(vxtest::fileExists(mediaPath));
  dropMovie(c, h);
}

}  // namespace
