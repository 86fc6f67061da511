// The movie opened in this process on ffmpeg-made MXF, QuickTime and WAV
// files: what it reports compared with ffprobe, the refusals of open, the
// state queries, close and open again, and saves with their handles.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "api/vxmovieerror.h"
#include "api/zirozidsuffixmap.h"
#include "media/mediapersist.h"
#include "timeline/tlmediaobj.h"
#include "vxmovie.h"
#include "vxtest.h"

using namespace vxtest;

namespace {

// name serves twice: as the file name handed to ffmpegSource and, by its suffix, as the key to the
// expected output type. video chooses which duration checks run, since a sound file has no
// pictures to count.
struct Source {
  char const* name;
  char const* args;
  bool video;
};

// Other tests pick rows by position, [0] for the MXF movie and [2] for the WAV file, so new rows
// belong at the end. Each clip lasts one second, which makes 25 pictures at 25 Hz and 48000
// samples a channel.
Source const kSources[] = {
    {"mo_clip.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -threads 1 -f mxf",
     true},
    {"mo_clip.mov",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mjpeg "
     "-pix_fmt yuvj420p -c:a pcm_s16le -threads 1 -f mov",
     true},
    {"mo_tone.wav", "-f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le", false},
};

// Error output is merged into the answer, so the message of a failing ffprobe shows up in the
// comparison. Trailing newlines and commas are dropped, because a csv row may end with a comma:
// "160,\n" becomes "160". The path stands in single quotes and therefore must not hold one.
std::string probe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// -count_frames makes ffprobe decode the stream and count its frames. The "0" put in front keeps
// std::stoul from throwing on an empty answer, which becomes 0, and changes no number: "025" is
// read in base 10 as 25.
unsigned probedFrames(std::string const& path) {
  return static_cast<unsigned>(
      std::stoul("0" + probe(path, "-count_frames -select_streams v:0 -show_entries stream=nb_read_frames")));
}

// Counts the streams of the whole container, sound and video alike, with the same leading "0" for
// an empty answer.
unsigned probedStreams(std::string const& path) {
  return static_cast<unsigned>(std::stoul("0" + probe(path, "-show_entries format=nb_streams")));
}

// A file made a moment ago counts as still being recorded: it grows, and a
// copy of it follows behind for the maximum record age. Sources here are
// finished files: they are dated an hour back.
std::string finished(std::string const& path) {
  // An empty path is passed on untouched, so that the caller's own check can report it. touch
  // alters only the dates; the bytes stay as they were.
  if (!path.empty()) run("touch -d '-1 hour' '" + path + "'");
  return path;
}

// Gives a string of its own, which still holds the text after a later call on the movie has
// replaced it.
std::string errorTextOf(VxMovie& m) { return m.getLastErrorString(); }

// The same zero opens MXF, QuickTime, WAV and transport stream files here, so it ties the open to
// none of them.
ZiRozidFileType const kAnyType = static_cast<ZiRozidFileType>(0);

// Each source gets a movie of its own, is compared while open, then closed and opened again
// through the same object. The expected track and frame counts are asked of ffprobe at run time,
// so they follow whatever the installed ffmpeg wrote.
TEST(ApiMovieOpen, ReadOnlyMoviesMatchFfprobe) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (Source const& s : kSources) {
    std::string const path = finished(ffmpegSource(s.name, s.args));
    ASSERT_FALSE(path.empty()) << s.name;
    VxMovie movie;
    // This is an ASSERT because the queries below need an open movie. A failure ends the test for
    // the remaining sources too.
    ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
        << s.name << ": " << errorTextOf(movie);
    EXPECT_TRUE(movie.isOpen()) << s.name;
    EXPECT_FALSE(movie.isDirty()) << s.name;
    EXPECT_FALSE(movie.isWritable()) << s.name;
    EXPECT_FALSE(movie.isGrowing()) << s.name;
    EXPECT_EQ(movie.getDirtyMode(), vxDirtyNone) << s.name;
    VxMovieInfo info;
    ASSERT_EQ(movie.getMovieInfo(info), vxMovieErrOk) << s.name;
    // Every stream is a track: two for the clips with picture and sound, one for the WAV file.
    EXPECT_EQ(info.numTracks, probedStreams(path)) << s.name;
    if (s.video) {
      unsigned const frames = probedFrames(path);
      EXPECT_EQ(info.frameRate, vxFrmRate25) << s.name;
      // endFrame is one past the last frame, so the difference is the length: 25 frames that start
      // at 0 end at 25. The default out point of an untouched movie is the same exclusive end.
      EXPECT_EQ(info.endFrame - info.firstFrame, frames) << s.name;
      EXPECT_EQ(info.defaultOut, info.endFrame) << s.name;
      EXPECT_EQ(movie.getDuration(true), frames) << s.name;
    } else {
      // Asked for the video alone, a sound file answers 0, while the plain getDuration below still
      // gives the length of its frame range.
      EXPECT_EQ(movie.getDuration(true), 0u) << s.name;
    }
    EXPECT_EQ(movie.getDuration(), info.endFrame - info.firstFrame) << s.name;
    EXPECT_EQ(info.fileType, static_cast<int32_t>(ZiRozidSuffixMap::getOutputType(s.name))) << s.name;
    VxMovieStatus status;
    // The record is filled with a nonzero pattern first, so the zeros checked below can come only
    // from the call, which clears these fields although it refuses.
    std::memset(&status, 0x5A, sizeof status);
    EXPECT_EQ(movie.getMovieStatus(status), vxMovieErrNotSupported) << s.name;
    EXPECT_EQ(status.status0, 0) << s.name;
    EXPECT_EQ(status.text[0], 0) << s.name;
    // Closed, it can open again.
    EXPECT_EQ(movie.close(), vxMovieErrOk) << s.name;
    EXPECT_FALSE(movie.isOpen()) << s.name;
    // A closed movie refuses a second close and the info query with the same code, and neither
    // refusal stops the open that follows.
    EXPECT_EQ(movie.close(), vxMovieErrBadState) << s.name;
    EXPECT_EQ(movie.getMovieInfo(info), vxMovieErrBadState) << s.name;
    EXPECT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
        << s.name;
  }
}

// Each row runs on a new VxMovie, so no error text or state carries over from the row before. The
// rows check the code, the text where one is given, and whether the refusal came before or after
// the call was logged.
TEST(ApiMovieOpen, RefusedOpens) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const wav = finished(ffmpegSource(kSources[2].name, kSources[2].args));
  // This file is not dated back like the WAV file, because it is only read for its bytes and not
  // opened as a movie here.
  std::string const mxf = ffmpegSource(kSources[0].name, kSources[0].args);
  TempDir dir;
  std::string const missing = dir / "missing.mxf";
  // An MXF file cut inside its header.
  std::string const corrupt = dir / "corrupt.mxf";
  writeFile(corrupt, readFile(mxf).substr(0, 3000));
  std::string const badWav = dir / "bad.wav";
  // After the 12 bytes of RIFF header comes a format chunk of 2 bytes, where plain PCM has 16,
  // then a data chunk of 16 bytes. The length 18 is spelled out because the literal holds zero
  // bytes, at which a plain conversion would stop: 4 + 4 + 2 for the format chunk and 4 + 4 for
  // the data header.
  writeFile(badWav, readFile(wav).substr(0, 12) + std::string("fmt \x02\0\0\0\1\0data\x10\0\0\0", 18) + std::string(16, '\0'));
  std::string const created = dir / "new.mxf";
  struct Case {
    char const* what;
    // The client version given to the constructor. Rows with 0 get past the version check, while 3
    // is above the library's 2 and makes the open refuse.
    VxMovieVersion version;
    char const* path;
    VxAccessMode access;
    VxWrapMode wrap;
    VxMovieErr want;
    // An empty text means that only the code is checked.
    char const* text;
    bool logged;  // the call log has the open
  } const cases[] = {
      {"null path", 0, nullptr, vxAccessReadOnly, vxWrapPreserve, vxMovieErrInvalidArgument,
       "Invalid argument: filename", false},
      {"reading, embedded", 0, wav.c_str(), vxAccessReadOnly, vxWrapEmbedded, vxMovieErrInvalidArgument,
       "Invalid argument: wrapMode", true},
      {"creating, preserve", 0, created.c_str(), vxAccessCreate, vxWrapPreserve,
       vxMovieErrInvalidArgument, "Invalid argument: wrapMode", true},
      {"access outside the four", 0, wav.c_str(), static_cast<VxAccessMode>(7), vxWrapPreserve,
       vxMovieErrInvalidArgument, "Invalid argument: accessMode", true},
      {"missing file", 0, missing.c_str(), vxAccessReadOnly, vxWrapPreserve, vxMovieErrNoSuchFile, "", true},
      // The readers refuse these files outright: no reader takes them.
      {"MXF cut inside its header", 0, corrupt.c_str(), vxAccessReadOnly, vxWrapPreserve, vxMovieErrNotSupported,
       "", true},
      {"WAV with a short format chunk", 0, badWav.c_str(), vxAccessReadOnly, vxWrapPreserve,
       vxMovieErrNotSupported, "", true},
      {"newer client", 3, wav.c_str(), vxAccessReadOnly, vxWrapPreserve, vxMovieErrApiVersion,
       "API version not supported: The client expects a newer version of the Media API (client=3, this=2)",
       false},
  };
  for (Case const& c : cases) {
    VxMovie movie(c.version);
    // The debug value has to be set and the capture started before the open, or the call would
    // leave no line to find.
    DebugValue calls(mediaApiDbg, 1);
    LogCapture log;
    EXPECT_EQ(movie.open(c.path, c.access, c.wrap, kAnyType, nullptr), c.want) << c.what;
    EXPECT_EQ(movie.getImpl()->getLastErrorCode(), c.want) << c.what;
    if (*c.text) {
      EXPECT_EQ(std::string(movie.getImpl()->getLastErrorText()), c.text) << c.what;
    }
    // The line is missing for a null path and for a client that is too new, which are turned away
    // before the call is logged. The wrap, access and file checks come after it.
    EXPECT_EQ(log.has("open("), c.logged) << c.what << log.text();
    EXPECT_FALSE(movie.isOpen()) << c.what;
  }
  // A second open without a close.
  VxMovie movie;
  ASSERT_EQ(movie.open(wav.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  // Even the same path and modes are refused while the movie is open.
  EXPECT_EQ(movie.open(wav.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrBadState);
  EXPECT_EQ(errorTextOf(movie), "Bad state: already open");
}

// The WAV file is made in a folder of its own, because the movie is opened for writing. The test
// first follows saves that have nothing to do, then the refusals, then a real copy, and last a
// movie that may not be saved.
TEST(ApiMovieOpen, SavesFollowedByTheirHandles) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const wav = dir / "edit.wav";
  run("ffmpeg -nostdin -v error -y -f lavfi -i sine=sample_rate=48000:duration=1 -c:a pcm_s16le '" + wav + "' 2>&1");
  ASSERT_TRUE(fileExists(wav));
  finished(wav);
  VxMovie movie;
  ASSERT_EQ(movie.open(wav.c_str(), vxAccessReadWrite, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
      << errorTextOf(movie);
  unsigned total = 9, done = 9;
  // Nothing changed: the save ends at once, and handles follow each other.
  unsigned const first = movie.save();
  // 0 is no handle but the answer of a save that was refused at once, as with the null file name
  // below.
  ASSERT_NE(first, 0u);
  EXPECT_EQ(movie.getSaveProgress(first, &total, &done), vxMovieErrOk);
  EXPECT_EQ(errorTextOf(movie), "OK: 0 of 0");
  // A save with nothing to write still uses up a handle, so the next one is exactly one higher.
  EXPECT_EQ(movie.save(), first + 1);
  EXPECT_EQ(movie.flush(), vxMovieErrOk);
  // Refusals.
  EXPECT_EQ(movie.getSaveProgress(first + 1000, &total, &done), vxMovieErrInvalidArgument);
  EXPECT_EQ(errorTextOf(movie), "Invalid argument: saveHandle");
  EXPECT_EQ(movie.abortSave(first + 1000), vxMovieErrInvalidArgument);
  // Aborting a save that has already ended is no error, unlike aborting a handle the movie did not
  // give out.
  EXPECT_EQ(movie.abortSave(first), vxMovieErrOk);
  EXPECT_EQ(movie.saveCopy(nullptr, false, vxWrapEmbedded, nullptr), 0u);
  EXPECT_EQ(errorTextOf(movie), "Invalid argument: filename");
  // A null name is refused at once with 0, but an existing destination still gets a handle, and
  // its error arrives through getSaveProgress. A caller who looks only at the handle would miss
  // it.
  unsigned const exists = movie.saveCopy(wav.c_str(), false, vxWrapEmbedded, nullptr);
  ASSERT_NE(exists, 0u);
  // Both counters may be null when only the state is wanted.
  EXPECT_EQ(movie.getSaveProgress(exists, nullptr, nullptr), vxMovieErrFileExists);
  EXPECT_TRUE(contains(errorTextOf(movie), "the destination file " + wav + " exists")) << errorTextOf(movie);
  // Handle 0 gets a code of its own, apart from the invalid argument given for an unknown handle
  // that is not 0.
  EXPECT_EQ(vxMovieGetSaveProgress(&movie, 0, nullptr, nullptr), vxMovieErrInvalidHandle);

  // A copy to a new file, followed until it ends; ffprobe reads it.
  std::string const copy = dir / "copy.wav";
  unsigned const h = movie.saveCopy(copy.c_str(), false, vxWrapEmbedded, nullptr);
  ASSERT_NE(h, 0u);
  VxMovieErr code = vxMovieErrInProgress;
  // The condition stores each answer in code, so after the wait it holds the final one.
  ASSERT_TRUE(eventually([&] { return (code = movie.getSaveProgress(h, &total, &done)) != vxMovieErrInProgress; },
                         60000));
  EXPECT_EQ(code, vxMovieErrOk) << errorTextOf(movie);
  EXPECT_GT(total, 0u);
  EXPECT_GT(done, 0u);
  EXPECT_EQ(movie.close(), vxMovieErrOk);
  EXPECT_EQ(probe(copy, "-show_entries stream=codec_name,sample_rate"), "pcm_s16le,48000");

  // A movie opened read-only cannot be saved.
  VxMovie reader;
  ASSERT_EQ(reader.open(wav.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  unsigned const ro = reader.save();
  // The refusal shows twice: as the movie's last error right after the call, and again when the
  // returned handle is asked for its progress.
  EXPECT_EQ(reader.getImpl()->getLastErrorCode(), vxMovieErrBadState);
  EXPECT_EQ(reader.getSaveProgress(ro, nullptr, nullptr), vxMovieErrBadState);
  EXPECT_TRUE(contains(errorTextOf(reader), "file opened read-only")) << errorTextOf(reader);
}

}  // namespace

namespace {

// The edited state is set by hand in MovieImpl. The save must then write a copy under a temporary
// name, and after the close the result must stand under the original name. The timeline merely
// wraps the opened movie, so packet count and sample rate have to be the same before and after.
TEST(ApiMovieOpen, SavingStructuralEditsReplacesTheMovieThroughATemporaryCopy) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const clip = dir / "clip.wav";
  run("ffmpeg -nostdin -v error -y " + std::string(kSources[2].args) + " '" + clip + "' 2>&1");
  ASSERT_TRUE(fileExists(clip));
  finished(clip);
  // This is taken before the save, because afterwards the same path holds the new file.
  std::string const samples = probe(clip, "-count_packets -show_entries stream=nb_read_packets,sample_rate");
  VxMovie movie;
  ASSERT_EQ(movie.open(clip.c_str(), vxAccessReadWrite, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
      << errorTextOf(movie);
  // The movie's edits as the track operations leave them: held in a
  // timeline over the opened movie.
  MovieImpl* impl = movie.getImpl();
  // AutoRefPtr holds the wrapper while its bare pointer is given to impl. The downcast below
  // relies on wrap having made a Timeline::TlMediaObj.
  AutoRefPtr<MediaObj> const timeline = Timeline::TlMediaObj::wrap(impl->mediaObj().getRefPtr());
  ASSERT_NE(timeline.get(), nullptr);
  impl->setTimeline(static_cast<Timeline::TlMediaObj*>(timeline.get()));
  // With both fields set, getDirtyMode asks for a full save and flush is refused, because a flush
  // does not store this kind of change.
  impl->changeState = 2;
  impl->modified = true;
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsSave);
  EXPECT_EQ(movie.flush(), vxMovieErrBadState);

  unsigned const h = movie.save();
  ASSERT_NE(h, 0u) << errorTextOf(movie);
  {
    // Once save has returned, the movie's media object is the temporary copy, named like the
    // original with ".tmp0001" before the suffix. The block gives up the hold before the wait
    // below.
    MediaObj::ScopeHold writer(impl->mediaObj());
    ASSERT_TRUE(writer.valid());
    EXPECT_EQ(std::string(writer->getPath(nullptr)), dir / "clip.tmp0001.wav");
  }
  VxMovieErr code = vxMovieErrInProgress;
  ASSERT_TRUE(eventually([&] { return (code = movie.getSaveProgress(h, nullptr, nullptr)) != vxMovieErrInProgress; },
                         60000));
  EXPECT_EQ(code, vxMovieErrOk) << errorTextOf(movie);
  EXPECT_EQ(movie.close(), vxMovieErrOk);
  EXPECT_FALSE(fileExists(dir / "clip.tmp0001.wav"));
  EXPECT_EQ(probe(clip, "-count_packets -show_entries stream=nb_read_packets,sample_rate"), samples);
}

}  // namespace

namespace {

#ifdef VX_MOVIECOPY
// A movie opened in this process supplies the expected numbers, and the program named by
// VX_MOVIECOPY runs on the same file. Its lines are compared by position: the summary first, then
// one line a track, and at the end the copy's message and the exit status.
TEST(ApiMovieOpen, ExampleHostPrintsTheMovieAndCopiesIt) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const source = finished(ffmpegSource(kSources[0].name, kSources[0].args));
  ASSERT_FALSE(source.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  VxMovieInfo info;
  ASSERT_EQ(movie.getMovieInfo(info), vxMovieErrOk);
  TempDir dir;
  std::string const copy = dir / "copy.mxf";
  // Error output is merged in, and the echo adds the exit status as the last line, where it can be
  // checked like any other text.
  std::vector<std::string> const lines =
      linesOf(run(std::string(VX_MOVIECOPY) + " '" + source + "' '" + copy + "' 2>&1; echo exit=$?"));
  ASSERT_GE(lines.size(), 3u);
  char first[512];
  std::snprintf(first, sizeof first, "%s: %u track(s), %u media file(s), frames %u to %u at 25 Hz, video duration %u",
                source.c_str(), info.numTracks, info.numMedia, info.firstFrame, info.endFrame,
                probedFrames(source));
  EXPECT_EQ(lines.front(), first);
  // One summary line per track, as ffprobe describes the streams.
  ASSERT_GE(lines.size(), 5u);
  // For this source the line reads "track 0: mpeg video, 160x120 at 25.00 Hz".
  EXPECT_EQ(lines[1], "track 0: mpeg video, " + probe(source, "-select_streams v:0 -show_entries stream=width") + "x" +
                          probe(source, "-select_streams v:0 -show_entries stream=height") + " at 25.00 Hz");
  // The sine source is mono and stored in 16 bits, so the line reads "track 1: pcm, 1 channel(s)
  // at 48000.00 Hz, 16 bits".
  EXPECT_EQ(lines[2], "track 1: pcm, " + probe(source, "-select_streams a:0 -show_entries stream=channels") +
                          " channel(s) at " + probe(source, "-select_streams a:0 -show_entries stream=sample_rate") +
                          ".00 Hz, " + probe(source, "-select_streams a:0 -show_entries stream=bits_per_sample") +
                          " bits");
  EXPECT_EQ(lines[lines.size() - 2], "copied to " + copy);
  EXPECT_EQ(lines.back(), "exit=0");
  EXPECT_EQ(probedFrames(copy), probedFrames(source));
  // Progress is shown only once the save knows its total, and never past it.
  for (std::string const& line : lines) {
    unsigned done = 0, total = 0;
    // A line counts as progress only when both numbers can be read from it; other lines are
    // skipped.
    if (std::sscanf(line.c_str(), "copying: %u of %u frames", &done, &total) != 2) continue;
    EXPECT_GT(total, 0u) << line;
    EXPECT_GT(done, 0u) << line;
    EXPECT_LE(done, total) << line;
  }
}

// The program has to tell the user what is missing from the result and still end with status 0.
// The notes are searched for in the whole output, so their place among the other lines does not
// matter.
TEST(ApiMovieOpen, ExampleHostSaysWhatTheOpenLeftOutAndWhatTheCopyCut) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // H.264 with AAC, which a transport stream's reader leaves out; MPEG-2
  // with MPEG audio whose last frame runs 384 samples past the pictures.
  std::string const aac = finished(ffmpegSource(
      "mo_aac.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v libx264 "
                   "-preset ultrafast -threads 1 -c:a aac -f mpegts"));
  // An MPEG audio layer II frame holds 1152 samples. One second at 48000 Hz needs 42 frames, which
  // is 42 * 1152 = 48384 samples, while 25 pictures at 25 Hz end at sample 48000. The difference
  // is the 384 samples reported as cut.
  std::string const mp2 = finished(ffmpegSource(
      "mo_mp2.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -ac 2 "
                   "-c:v mpeg2video -threads 1 -c:a mp2 -f mpegts"));
  ASSERT_FALSE(aac.empty());
  ASSERT_FALSE(mp2.empty());
  TempDir dir;
  std::string const out = run(std::string(VX_MOVIECOPY) + " '" + aac + "' '" + (dir / "aac.mxf") + "' 2>&1; echo exit=$?");
  EXPECT_TRUE(contains(out, "moviecopy: note: " + aac + ": streams left out: not supported: AAC audio (ADTS)")) << out;
  EXPECT_TRUE(contains(out, "exit=0")) << out;
  std::string const cut = run(std::string(VX_MOVIECOPY) + " '" + mp2 + "' '" + (dir / "mp2.mxf") + "' 2>&1; echo exit=$?");
  EXPECT_TRUE(contains(cut, "moviecopy: note: MediaCopier: " + mp2 +
                                ": the sound past the pictures' end was cut: 384 sample(s) of track 1"))
      << cut;
  EXPECT_TRUE(contains(cut, "exit=0")) << cut;
  EXPECT_FALSE(contains(cut, "0 of 0 frames")) << cut;
}
#endif

// An open that leaves streams out says so in the text while the code stays vxMovieErrOk, so a
// caller who checks just the code does not learn of it. The movie then has one track for a file
// made with two streams.
TEST(ApiMovieOpen, StreamsTheReaderLeftOutAreTheTextOfTheOpen) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const aac = finished(ffmpegSource(
      "mo_aac.ts", "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v libx264 "
                   "-preset ultrafast -threads 1 -c:a aac -f mpegts"));
  ASSERT_FALSE(aac.empty());
  // ffmpeg numbers the streams of a transport stream from pid 256, so the video has 256 and the
  // sound, as the second stream, 257.
  std::string const said = "OK: " + aac + ": streams left out: not supported: AAC audio (ADTS) (pid 257)";
  VxMovie first;
  ASSERT_EQ(first.open(aac.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk)
      << errorTextOf(first);
  EXPECT_EQ(first.getLastErrorCode(), vxMovieErrOk);
  EXPECT_EQ(errorTextOf(first), said);
  VxMovieInfo info;
  ASSERT_EQ(first.getMovieInfo(info), vxMovieErrOk);
  EXPECT_EQ(info.numTracks, 1u);
  {
    // A second movie of the file shares the open object: it hears the
    // same.
    VxMovie second;
    ASSERT_EQ(second.open(aac.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
    EXPECT_EQ(errorTextOf(second), said);
    EXPECT_EQ(second.close(), vxMovieErrOk);
  }
  EXPECT_EQ(first.close(), vxMovieErrOk);
  // A movie the reader takes whole says nothing more.
  std::string const mxf = finished(ffmpegSource(kSources[0].name, kSources[0].args));
  ASSERT_FALSE(mxf.empty());
  VxMovie plain;
  ASSERT_EQ(plain.open(mxf.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  EXPECT_EQ(errorTextOf(plain), "OK");
  EXPECT_EQ(plain.close(), vxMovieErrOk);
}

}  // namespace

namespace {

// The names of the files below a folder, recursively.
std::vector<std::string> filesBelow(std::string const& dir) {
  // The names are relative to the folder, as in "./old.txt", and sorted, so two lists can be
  // compared directly. The && keeps find from searching the current folder when the cd fails.
  return linesOf(run("cd '" + dir + "' && find . -type f | sort"));
}

TEST(ApiMovieOpen, RunningSavesEndByAbortOrClose) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Twelve seconds make 300 pictures, against 25 in the one-second sources, so that the copy is
  // still running when the abort arrives.
  std::string const source = finished(ffmpegSource(
      "mo_long.mxf", "-f lavfi -i testsrc=size=160x120:rate=25 -t 12 -c:v mpeg2video -pix_fmt yuv422p -b:v 1M -g 12 "
                     "-bf 2 -threads 1 -f mxf"));
  ASSERT_FALSE(source.empty());
  TempDir dir;
  VxMovie movie;
  ASSERT_EQ(movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  // Aborted while it copies: the save ends with 7.
  unsigned const aborted = movie.saveCopy((dir / "aborted.mxf").c_str(), false, vxWrapEmbedded, nullptr);
  ASSERT_NE(aborted, 0u);
  // Once frames move, the copy is in its loop, where a cancel is seen.
  // Progress and abort are asked from another thread than the save's
  // starter.
  unsigned done = 0;
  // The wait ends when the save leaves the in-progress state or when done rises above 0. done is
  // written through a reference on the other thread, and the result handed back shows that this
  // thread has finished with it.
  EXPECT_TRUE(onOtherThread([&] {
    return eventually(
        [&] { return movie.getSaveProgress(aborted, nullptr, &done) != vxMovieErrInProgress || done; }, 60000);
  }));
  EXPECT_EQ(onOtherThread([&] { return movie.abortSave(aborted); }), vxMovieErrOk);
  VxMovieErr code = vxMovieErrInProgress;
  // abortSave itself answers OK; the aborted code is then awaited through the handle.
  ASSERT_TRUE(eventually(
      [&] { return (code = movie.getSaveProgress(aborted, nullptr, nullptr)) != vxMovieErrInProgress; }, 60000));
  EXPECT_EQ(code, vxMovieErrAborted) << errorTextOf(movie);
  // Close cancels a running save, waits for it and forgets its handle.
  unsigned const running = movie.saveCopy((dir / "closed.mxf").c_str(), false, vxWrapEmbedded, nullptr);
  ASSERT_NE(running, 0u);
  EXPECT_EQ(movie.close(), vxMovieErrOk);
  EXPECT_EQ(movie.getSaveProgress(running, nullptr, nullptr), vxMovieErrInvalidArgument);
  // The save aborted earlier is forgotten as well, though its result could be read until the
  // close.
  EXPECT_EQ(movie.getSaveProgress(aborted, nullptr, nullptr), vxMovieErrInvalidArgument);
  // A movie destroyed while its save runs ends the save with it: its
  // handle is gone, and no save thread runs on.
  auto* gone = new VxMovie;
  ASSERT_EQ(gone->open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
  unsigned const orphan = gone->saveCopy((dir / "orphan.mxf").c_str(), false, vxWrapEmbedded, nullptr);
  EXPECT_NE(orphan, 0u);
  // The handle was copied to orphan first, because nothing may be asked through gone after the
  // delete. A new movie is asked about it instead.
  delete gone;
  VxMovie other;
  EXPECT_EQ(other.getSaveProgress(orphan, nullptr, nullptr), vxMovieErrInvalidArgument);
}

TEST(ApiMovieOpen, TruncateRemovesTheOldMovieWithItsMediaFiles) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const source = finished(ffmpegSource(kSources[0].name, kSources[0].args));
  TempDir dir;
  std::string const multi = dir / "multi.mxf";
  {
    // The block ends the movie that wrote these files before the same path is opened again.
    VxMovie movie;
    ASSERT_EQ(movie.open(source.c_str(), vxAccessReadOnly, vxWrapPreserve, kAnyType, nullptr), vxMovieErrOk);
    unsigned const h = movie.saveCopy(multi.c_str(), false, vxWrapDiscrete, nullptr);
    VxMovieErr code = vxMovieErrInProgress;
    ASSERT_TRUE(
        eventually([&] { return (code = movie.getSaveProgress(h, nullptr, nullptr)) != vxMovieErrInProgress; }, 60000));
    ASSERT_EQ(code, vxMovieErrOk) << errorTextOf(movie);
  }
  std::vector<std::string> const before = filesBelow(dir.path());
  ASSERT_GT(before.size(), 1u) << "a movie of several media files";
  finished(multi);
  VxMovie movie;
  ASSERT_EQ(movie.open(multi.c_str(), vxAccessTruncate, vxWrapReferenced, kAnyType, nullptr), vxMovieErrOk)
      << errorTextOf(movie);
  std::vector<std::string> const after = filesBelow(dir.path());
  for (std::string const& f : before) {
    // The movie's own name is exempt, because the new movie is created under it. Each other file
    // of the old movie must be missing.
    if (f != "./multi.mxf") {
      EXPECT_EQ(std::count(after.begin(), after.end(), f), 0) << f;
    }
  }
  // The old file was kept aside only until the new movie existed.
  for (std::string const& f : after) EXPECT_FALSE(contains(f, ".replaced-")) << f;
  EXPECT_TRUE(movie.isOpen());
  EXPECT_EQ(movie.getDirtyMode(), vxDirtyNone);
}

// A truncating open that makes no new movie (no writer for the name and
// file type) leaves the old file as it was, movie or not, and nothing
// beside it.
TEST(ApiMovieOpen, TruncateThatMakesNoMovieLeavesTheOldFile) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const source = finished(ffmpegSource(kSources[0].name, kSources[0].args));
  // Both rows are stored as old.txt, so the second holds a valid movie whose name alone keeps the
  // new one from being made.
  struct Row {
    char const* what;
    std::string bytes;
  } const rows[] = {
      {"a text", "a text, not a movie\n"},
      {"an MXF movie under a name no writer takes", readFile(source)},
  };
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    std::string const path = dir.file("old.txt", row.bytes);
    VxMovie movie;
    VxMovieErr const code = movie.open(path.c_str(), vxAccessTruncate, vxWrapEmbedded, kAnyType, nullptr);
    EXPECT_NE(code, vxMovieErrOk);
    EXPECT_FALSE(movie.isOpen());
    EXPECT_EQ(readFile(path), row.bytes);
    // The listing must hold the old file and nothing else, which also rules out a copy left behind
    // under another name.
    EXPECT_EQ(filesBelow(dir.path()), std::vector<std::string>{"./old.txt"});
  }
}

}  // namespace
