// A remote movie against vxmediad on the loopback interface, side
// by side with a local movie on a copy of the same ffmpeg-made MXF or
// QuickTime file: each call answers the same on both sides, and the copies
// both sides save read the same in ffprobe and decode to the same frames.
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/vxmovieerror.h"
#include "remoteserver_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidproperty.h"

using namespace vxtest;

namespace {

// The file type given in each open of this file, so the two sides never differ in what they ask
// for.
ZiRozidFileType const kRmtAnyType = static_cast<ZiRozidFileType>(0);

// One clip to compare on. The extension of name is reused for the copies of the clip and for what
// is saved from them; args is what ffmpeg is given to make it.
struct RmtSource {
  char const* name;
  char const* args;
};

// Both clips last one second at 25 frames a second and hold pictures as track 0 and sound as track
// 1; the steps of the tests count on those two tracks and 25 frames. The MXF has groups of up to
// 12 pictures with B pictures, the QuickTime file intra pictures only.
RmtSource const kRmtSources[] = {
    {"rmt_clip.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00 -threads 1 -f mxf"},
    {"rmt_clip.mov",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
     "-pix_fmt yuv422p -g 1 -b:v 2M -c:a pcm_s16le -timecode 01:00:00:00 -threads 1 -f mov"},
};

// One side of the comparison: its movie, the file it opens and the copy
// it saves.
struct RmtSide {
  // A reference, so the movie must outlive the side. The steps reach the remote and the local
  // movie through this one type and need not know which they have.
  VxMovie& movie;
  std::string path;
  std::string copy;
};

// Building a std::string from a null pointer is undefined, so null gets a text of its own, which
// also keeps it apart from an empty string.
std::string rmtText(char const* text) { return text ? text : "(null)"; }

// The length is counted, not found by a terminator, so zero bytes inside frames and binary
// properties take part in the comparison.
std::string rmtBytes(char const* data, int size) {
  return data && size > 0 ? std::string(data, static_cast<size_t>(size)) : "(none)";
}

// The movie record as text; the two times are the files' own, and the
// copies were dated alike.
std::string rmtInfo(VxMovie& m) {
  VxMovieInfo i;
  // The record is also asked of a closed movie. Zeroing it makes fields that a failed call leaves
  // alone equal on both sides instead of random.
  std::memset(&i, 0, sizeof i);
  VxMovieErr const code = m.getMovieInfo(i);
  char text[512];
  // Text beyond 511 characters is cut off rather than written past the buffer.
  std::snprintf(text, sizeof text, "%d: %d %d %u %u %u %u %u %u %u %u %d \"%s\" %llu %llu", code, i.fileType,
                i.containment, i.firstFrame, i.endFrame, i.readSafeEndFrame, i.defaultIn, i.defaultOut, i.numTracks,
                i.numMedia, i.precharge, i.frameRate, i.clipProperties,
                static_cast<unsigned long long>(i.creationTime), static_cast<unsigned long long>(i.modificationTime));
  return text;
}

// The record is compared byte for byte, padding included, which works only because it is zeroed
// first. An index with no track behind it is fine: the code then leads the text.
std::string rmtTrack(VxMovie& m, int track) {
  VxTrackInfo t;
  std::memset(&t, 0, sizeof t);
  VxMovieErr const code = m.getTrackInfo(track, t);
  return std::to_string(code) + ": " + std::string(reinterpret_cast<char const*>(&t), sizeof t);
}

// A frame record without its media id, which names the reading process's
// own memory, and without the timecode's tens of hours, which the wire
// does not carry.
std::string rmtFrameInfo(VxMovie& m, int track, int frame) {
  VxFrameInfo f;
  // The cast to void* tells the compiler that overwriting an object of this type byte by byte is
  // intended. Padding is compared here too, so the zeroing cannot be dropped.
  std::memset(static_cast<void*>(&f), 0, sizeof f);
  VxMovieErr const code = m.getFrameInfo(track, frame, f);
  // Both this and the timecode byte are cleared after the call, which would otherwise fill them
  // again.
  f.mediaId = 0;
  reinterpret_cast<unsigned char*>(&f.timecode)[7] = 0;
  return std::to_string(code) + ": " + std::string(reinterpret_cast<char const*>(&f), sizeof f);
}

// The buffer form: a buffer of the frame's size, and one byte.
std::string rmtFrameInto(VxMovie& m, int track, int frame, int capacity) {
  // At least one byte is allocated so that data() points at real storage, while size still tells
  // the movie the capacity that was asked for, even 0.
  std::vector<char> buf(static_cast<size_t>(capacity > 0 ? capacity : 1));
  int size = capacity;
  VxMovieErr const code = m.readFrame(track, frame, buf.data(), &size);
  // The buffer goes into the text only with code 0, as its content means nothing after a failure.
  // The size is shown either way, so what a one-byte buffer is told is compared as well.
  return std::to_string(code) + "/" + std::to_string(size) + ": " + (code == 0 ? rmtBytes(buf.data(), size) : "");
}

// Callers make the lookup and pass its target in one expression. That works because p is a
// reference and is read only in here, after the lookup has returned its code and filled it. With a
// nonzero code the property is not looked at.
std::string rmtProp(VxMovieErr code, ZiRozidProperty const& p) {
  if (code) return std::to_string(code);
  return std::string(rmtText(p.getName())) + "=" +
         rmtBytes(static_cast<char const*>(p.getValue()), static_cast<int>(p.getValueLength())) + "/" +
         std::to_string(p.getType());
}

// Lists the movie's properties and those of tracks 0 and 1 in index order, so a different order on
// one side is a difference too. Each property is read into a fresh object, so nothing carries over
// from the one before.
std::string rmtProps(VxMovie& m) {
  std::string out = std::to_string(m.getMoviePropertyCount()) + ":";
  for (int i = 0; i < m.getMoviePropertyCount(); ++i) {
    ZiRozidProperty p;
    out += " " + rmtProp(m.getMovieProperty(i, p), p);
  }
  for (int t = 0; t < 2; ++t) {
    out += " | " + std::to_string(m.getTrackPropertyCount(t)) + ":";
    for (int i = 0; i < m.getTrackPropertyCount(t); ++i) {
      ZiRozidProperty p;
      out += " " + rmtProp(m.getTrackProperty(t, i, p), p);
    }
  }
  return out;
}

// Saves the side's copy and waits for it, giving "code total/done". Handle 0 means the save did
// not start, and the error text is returned instead. The wait ends at the first code other than
// vxMovieErrInProgress, or after 3000 rounds of 20 ms, about a minute, when the in-progress code
// itself lands in the text and fails the comparison.
std::string rmtSave(RmtSide& s) {
  unsigned const h = s.movie.saveCopy(s.copy.c_str(), false, vxWrapEmbedded, nullptr);
  if (!h) return "no save: " + rmtText(s.movie.getLastErrorString());
  VxMovieErr code = vxMovieErrInProgress;
  unsigned total = 0, done = 0;
  // Asked as a client would, now and then: each question is a request.
  for (int i = 0; i < 3000 && (code = s.movie.getSaveProgress(h, &total, &done)) == vxMovieErrInProgress; ++i)
    usleep(20000);
  return std::to_string(code) + " " + std::to_string(total) + "/" + std::to_string(done);
}

// ffprobe's error output is merged into the result, so a complaint about one file makes the texts
// differ instead of going unnoticed.
std::string rmtProbe(std::string const& path) {
  return run("ffprobe -v error -show_entries "
             "stream=codec_name,codec_type,width,height,pix_fmt,sample_rate,channels,duration_ts,r_frame_rate "
             "-of csv=p=0 '" + path + "' 2>&1");
}

// Runs one list of steps on a remote and a local movie, each step on both before the next, and
// compares the texts they return. The steps build on each other: reads, writes, reads of what was
// written, flush, save, close. After that the files left on disk are compared without the server.
TEST(MovieSvcRemote, RemoteMovieAnswersAndSavesLikeALocalOne) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  remotetest::Vxmediad server;
  ASSERT_NE(server.port(), 0u) << "vxmediad did not start";
  // Points remote movies at the port this server got, so it must be set before the first one is
  // made.
  DebugValue port(mediaApiRpcPort, server.port());
  for (RmtSource const& src : kRmtSources) {
    SCOPED_TRACE(src.name);
    std::string const made = ffmpegSource(src.name, src.args);
    ASSERT_FALSE(made.empty());
    remotetest::ServedFolder dir(server);
    std::string const ext = std::string(src.name).substr(std::string(src.name).rfind('.'));
    std::string const remotePath = dir / ("remote" + ext), localPath = dir / ("local" + ext);
    // Each side gets a file of its own, because both open it for writing and make the same edits.
    writeFile(remotePath, readFile(made));
    writeFile(localPath, readFile(made));
    // Both finished an hour ago, at the same second.
    run("touch -d '-1 hour' '" + remotePath + "' && touch -r '" + remotePath + "' '" + localPath + "'");
    // The host name given here is what makes the movie remote; the one below has none and works in
    // this process.
    VxMovie remoteMovie("127.0.0.1");
    VxMovie localMovie;
    // Index 0 is the remote side and 1 the local one; the step loop and the check of the copies
    // rely on that order.
    RmtSide sides[2] = {{remoteMovie, remotePath, dir / ("remote_copy" + ext)},
                        {localMovie, localPath, dir / ("local_copy" + ext)}};
    // The zero byte in front would end a C string at once, and 0x80 and 0xFF are negative as
    // signed chars, so a transfer that is not plain counted bytes would show.
    unsigned char const blob[] = {0x00, 0x80, 0xFF, 0x7F};

    struct Step {
      std::string what;
      // Does the work on one side and returns everything worth comparing as text, failures
      // included, so that a failing call is a result and not the end of the test.
      std::function<std::string(RmtSide&)> call;
    };
    // The start timecode, the first frame and the in and out points.
    auto const timing = [](RmtSide& s) {
      // Used twice, before and after the timing writes, so the second run shows whether those
      // writes can be read back.
      int h = 0, m = 0, sec = 0, f = 0, first = 0, in = 0, out = 0;
      bool drop = true;
      std::string t = std::to_string(s.movie.getStartTimecode(h, m, sec, f, drop));
      t += " " + std::to_string(h) + ":" + std::to_string(m) + ":" + std::to_string(sec) + ":" +
           std::to_string(f) + (drop ? "DF" : "NDF");
      t += " " + std::to_string(s.movie.getFirstFrame(first)) + "/" + std::to_string(first);
      t += " " + std::to_string(s.movie.getDefaultIn(in)) + "/" + std::to_string(in);
      t += " " + std::to_string(s.movie.getDefaultOut(out)) + "/" + std::to_string(out);
      return t;
    };
    // The order is part of the test, since each step finds the movie as the earlier ones left it.
    // The frame steps are inserted by position further down, so a step added among the first six
    // moves the place where they go in.
    std::vector<Step> steps = {
        {"open", [](RmtSide& s) { return std::to_string(s.movie.open(s.path.c_str(), vxAccessReadWrite, vxWrapPreserve,
                                                                     kRmtAnyType, nullptr)); }},
        {"open twice", [](RmtSide& s) { return std::to_string(s.movie.open(s.path.c_str(), vxAccessReadOnly,
                                                                           vxWrapPreserve, kRmtAnyType, nullptr)) +
                                               rmtText(s.movie.getLastErrorString()); }},
        {"state", [](RmtSide& s) { return std::to_string(s.movie.isOpen()) + std::to_string(s.movie.isWritable()) +
                                          std::to_string(s.movie.isDirty()) + std::to_string(s.movie.isGrowing()) +
                                          std::to_string(s.movie.getDirtyMode()); }},
        {"movie info", [](RmtSide& s) { return rmtInfo(s.movie); }},
        {"durations", [](RmtSide& s) { return std::to_string(s.movie.getDuration(true)) + "/" +
                                              std::to_string(s.movie.getDuration()); }},
        {"tracks", [](RmtSide& s) { return rmtTrack(s.movie, 0) + rmtTrack(s.movie, 1) + rmtTrack(s.movie, 7); }},
        {"timing", timing},
        {"UMIDs", [](RmtSide& s) { return rmtText(s.movie.getUmid()) + " " + rmtText(s.movie.getSourceUmid()); }},
        {"UMID into one byte", [](RmtSide& s) {
           // A buffer far too small for the text: code and reported size are what is compared, not
           // the byte.
           char b[1];
           int size = 0;
           VxMovieErr const code = s.movie.getUmid(b, 1, &size);
           return std::to_string(code) + "/" + std::to_string(size);
         }},
        {"path", [](RmtSide& s) {
           // The two files have different names, so each side checks the path against its own and
           // returns 1 or 0.
           char const* p = s.movie.getPath(0);
           return std::to_string(p && s.path == p);
         }},
        {"media file", [](RmtSide& s) {
           // Ids differ between processes, so only whether there is one is compared. Path 0 is the
           // movie's own, as the step before shows; asking with a missing id would therefore give
           // a path that looks right, hence the null.
           unsigned long long const id = s.movie.getMediaId(0);
           char const* p = id ? s.movie.getPath(id) : nullptr;
           return std::to_string(id != 0) + " " + std::to_string(p && s.path == p);
         }},
        {"path into one byte", [](RmtSide& s) {
           char b[1];
           // Goes in as the capacity and is expected back as the size needed, the path and its
           // terminating zero. Only the outcome of that check is returned, as the paths differ in
           // length.
           int size = 1;
           VxMovieErr const code = s.movie.getPath(0, b, &size);
           return std::to_string(code) + "/" + std::to_string(size == static_cast<int>(s.path.size()) + 1);
         }},
        {"AFD", [](RmtSide& s) {
           unsigned char afd = 0;
           VxMovieErr const code = s.movie.getVideoAfd(afd, -1);
           return std::to_string(code) + "/" + std::to_string(afd);
         }},
        {"property writes", [&](RmtSide& s) {
           // Five codes in a row. What they wrote is read back in the next step, and once more
           // from the reopened files at the end.
           return std::to_string(s.movie.setMovieProperty(ZiRozidProperty("site", "north"))) +
                  std::to_string(s.movie.setMovieProperty(ZiRozidProperty("take", 7))) +
                  std::to_string(s.movie.setTrackProperty(0, ZiRozidProperty("blob", blob, sizeof blob,
                                                                             ziRozidPropBinary))) +
                  std::to_string(s.movie.setTrackProperty(1, ZiRozidProperty("lang", "en"))) +
                  std::to_string(s.movie.deleteMovieProperty(ZiRozidProperty("take", 0)));
         }},
        {"properties", [](RmtSide& s) {
           // The second lookup asks for a name nobody wrote and compares the code for that.
           ZiRozidProperty p, q;
           return rmtProps(s.movie) + " " + rmtProp(s.movie.getMovieProperty("site", p), p) + " " +
                  rmtProp(s.movie.getTrackProperty(1, "absent", q), q);
         }},
        {"frame data", [](RmtSide& s) {
           ZiRozidClipDataType const tc = static_cast<ZiRozidClipDataType>(7);
           int size = 0;
           char const* whole = s.movie.getFrameData(0, 0, 4, tc, &size);
           // The bytes are copied into the text before the movie is asked again, so the result
           // does not depend on how long the returned pointer stays good.
           std::string t = rmtBytes(whole, size);
           char small[8];
           int capacity = sizeof small;
           VxMovieErr const code = s.movie.getFrameData(0, 0, 4, tc, small, &capacity);
           t += " " + std::to_string(code) + "/" + std::to_string(capacity);
           return t;
         }},
        {"frame data write", [](RmtSide& s) {
           int size = 0;
           ZiRozidClipDataType const tc = static_cast<ZiRozidClipDataType>(7);
           char const* whole = s.movie.getFrameData(0, 2, 1, tc, &size);
           // Frame 2's record is copied, written over frame 0's and read back from there. The copy
           // is needed because the movie is called twice more before the comparison.
           std::string record = rmtBytes(whole, size);
           if (!whole) return std::string("no record");
           int length = size;
           VxMovieErr const code = s.movie.setFrameData(0, 0, 1, tc, record.data(), &length);
           char const* after = s.movie.getFrameData(0, 0, 1, tc, &size);
           // The size travels back only with codes 0 and 5.
           std::string const left = code == 0 || code == 5 ? std::to_string(length) : "";
           return std::to_string(code) + "/" + left + " " + std::to_string(after && rmtBytes(after, size) == record);
         }},
        {"timing writes", [](RmtSide& s) {
           // The in and out points 2 and 20 lie inside the 25 frames. The next two steps read all
           // of this back except the AFD.
           return std::to_string(s.movie.setStartTimecode(1, 2, 3, 4, false)) +
                  std::to_string(s.movie.setDefaultIn(2)) + std::to_string(s.movie.setDefaultOut(20)) +
                  std::to_string(s.movie.setVideoAfd(0x09, -1));
         }},
        {"timing after writes", timing},
        {"movie info after writes", [](RmtSide& s) { return rmtInfo(s.movie); }},
        {"new UMID", [](RmtSide& s) {
           // Each side makes its own UMID, so the values cannot be compared across sides; that it
           // changed, and its length, can. The old one is copied before generateUmid is called.
           std::string const before = rmtText(s.movie.getUmid());
           VxMovieErr const code = s.movie.generateUmid();
           std::string const after = rmtText(s.movie.getUmid());
           return std::to_string(code) + " " + std::to_string(before != after) + " " + std::to_string(after.size());
         }},
        {"state after writes", [](RmtSide& s) { return std::to_string(s.movie.isDirty()) +
                                                       std::to_string(s.movie.getDirtyMode()); }},
        {"flush", [](RmtSide& s) { return std::to_string(s.movie.flush()); }},
        {"record age", [](RmtSide& s) {
           unsigned const before = s.movie.getMaxRecordAge();
           VxMovieErr const code = s.movie.setMaxRecordAge(30);
           return std::to_string(before) + " " + std::to_string(code) + " " + std::to_string(s.movie.getMaxRecordAge());
         }},
        // A file written a moment ago counts as a recording that a copy
        // follows for the record age; the edits are done, so the file is
        // dated as finished.
        {"save copy", [](RmtSide& s) {
           run("touch -d '-1 hour' '" + s.path + "'");
           return rmtSave(s);
         }},
        {"last error", [](RmtSide& s) { return std::to_string(s.movie.getLastErrorCode()); }},
        {"close", [](RmtSide& s) { return std::to_string(s.movie.close()); }},
        {"closed", [](RmtSide& s) { return std::to_string(s.movie.isOpen()) + rmtInfo(s.movie); }},
    };
    // Every frame of both tracks, in both forms of readFrame, after the
    // track records.
    std::vector<Step> frames;
    // Two tracks of 25 frames give 50 steps. track and frame are captured by value because the
    // steps run after both loops have ended.
    for (int track = 0; track < 2; ++track)
      for (int frame = 0; frame < 25; ++frame)
        frames.push_back({"frame " + std::to_string(track) + "/" + std::to_string(frame), [track, frame](RmtSide& s) {
                        int first = 0;
                        s.movie.getFirstFrame(first);
                        int size = 0;
                        // Frames are counted from the movie's first frame, not from 0. The size
                        // found here is the capacity of the first buffer read below, which
                        // therefore fits exactly; the second gets one byte.
                        char const* data = s.movie.readFrame(track, first + frame, &size);
                        std::string const bytes = rmtBytes(data, size);
                        return rmtFrameInfo(s.movie, track, first + frame) + bytes +
                               rmtFrameInto(s.movie, track, first + frame, size) +
                               rmtFrameInto(s.movie, track, first + frame, 1);
                      }});
    // Position 6 is right after "tracks", the sixth step, and before "timing", so the frames are
    // read before any step edits the movie.
    steps.insert(steps.begin() + 6, frames.begin(), frames.end());
    for (Step const& step : steps) {
      // An EXPECT rather than an ASSERT compares the two, so a differing step does not hide the
      // ones after it.
      std::string const remote = step.call(sides[0]);
      std::string const local = step.call(sides[1]);
      EXPECT_EQ(remote, local) << step.what;
    }
    // The files both sides wrote read the same.
    for (auto const& pair : {std::make_pair(remotePath, localPath), std::make_pair(sides[0].copy, sides[1].copy)}) {
      SCOPED_TRACE(pair.first);
      std::string const probed = rmtProbe(pair.first);
      // Two empty answers would compare equal, so one of them is checked for content first.
      EXPECT_FALSE(probed.empty());
      EXPECT_EQ(probed, rmtProbe(pair.second));
      // The copies decode to the same pictures and sound; the movies edited
      // in place kept theirs (their frames compared above).
      if (pair.first == sides[0].copy) {
        EXPECT_EQ(frameHashes(pair.first, "v"), frameHashes(pair.second, "v"));
        EXPECT_EQ(frameHashes(pair.first, "a"), frameHashes(pair.second, "a"));
      }
      // Both files are reopened by local movies, the remote side's too. What is compared is thus
      // what reached the disk, not what a movie still held in memory.
      VxMovie a, b;
      ASSERT_EQ(a.open(pair.first.c_str(), vxAccessReadOnly, vxWrapPreserve, kRmtAnyType, nullptr), vxMovieErrOk);
      ASSERT_EQ(b.open(pair.second.c_str(), vxAccessReadOnly, vxWrapPreserve, kRmtAnyType, nullptr), vxMovieErrOk);
      // The properties both sides wrote (a file's own ones may hold values
      // of the moment it was written).
      auto written = [](VxMovie& m) {
        ZiRozidProperty site, take, blob, lang;
        return rmtProp(m.getMovieProperty("site", site), site) + " " + rmtProp(m.getMovieProperty("take", take), take) +
               " " + rmtProp(m.getTrackProperty(0, "blob", blob), blob) + " " +
               rmtProp(m.getTrackProperty(1, "lang", lang), lang);
      };
      EXPECT_EQ(written(a), written(b));
      // Rules out that both sides failed alike, which the comparison above would let through. The
      // match covers only the front, as rmtProp goes on with the type and the other properties
      // follow.
      EXPECT_EQ(written(a).rfind("site=north", 0), 0u) << written(a);
    }
  }
}

}  // namespace

namespace {

// A movie opened read-write on a file written a moment ago, changed and
// flushed by this movie: its frames are all there, and a copy saved from it
// runs at once, on the server as here, instead of waiting for a recording
// to finish. The copies hold the source's pictures and sound.
TEST(MovieSvcRemote, SaveCopyOfAFreshlyEditedMovieIsNotHeldBack) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  remotetest::Vxmediad server;
  ASSERT_NE(server.port(), 0u) << "vxmediad did not start";
  DebugValue port(mediaApiRpcPort, server.port());
  std::string const made = ffmpegSource(kRmtSources[0].name, kRmtSources[0].args);
  ASSERT_FALSE(made.empty());
  struct Edit {
    char const* what;
    // The codes are joined into one string, so a run of zeros means that every call succeeded.
    std::function<std::string(VxMovie&)> apply;   // the calls' codes
    char const* kinds;                             // the streams the copy keeps
  } const edits[] = {
      {"none", [](VxMovie&) { return std::string(); }, "va"},
      {"property, flushed",
       [](VxMovie& m) {
         std::string codes = std::to_string(m.setMovieProperty(ZiRozidProperty("site", "north")));
         return codes + std::to_string(m.flush());
       },
       "va"},
      {"property, flushed, sound removed",
       [](VxMovie& m) {
         std::string codes = std::to_string(m.setMovieProperty(ZiRozidProperty("site", "north")));
         codes += std::to_string(m.flush());
         // The track is removed after the flush, so the save starts with a change that has not
         // been flushed.
         return codes + std::to_string(m.removeTrack(1));
       },
       "v"},
  };
  std::string const kinds[] = {"v", "a"};
  // Hashes of the source's own streams, in the order of kinds; one index serves both arrays below.
  std::vector<std::string> const want[] = {frameHashes(made, "v"), frameHashes(made, "a")};
  for (Edit const& edit : edits) {
    for (bool const remote : {true, false}) {
      SCOPED_TRACE(std::string(edit.what) + (remote ? ", remote" : ", local"));
      remotetest::ServedFolder dir(server);
      std::string const path = dir / "fresh.mxf";
      // The file keeps the time of this write. Dating it back, as the other test does before its
      // save, would take away the very condition tested here.
      writeFile(path, readFile(made));
      LogCapture log;
      VxMovie movie(remote ? "127.0.0.1" : nullptr);
      ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kRmtAnyType, nullptr), vxMovieErrOk);
      // Passes when no character other than 0 is found, which also holds for the empty string of
      // the case without edits.
      EXPECT_EQ(edit.apply(movie).find_first_not_of('0'), std::string::npos);
      RmtSide side{movie, path, dir / "copy.mxf"};
      // Code 0, then 25 frames in total and 25 done, in the form rmtSave returns; a copy that ran
      // out of time would fail here too.
      EXPECT_EQ(rmtSave(side), "0 25/25");
      EXPECT_EQ(movie.close(), vxMovieErrOk);
      // A local copy would report being slowed in this process's log, a remote one in the
      // server's, so the two are searched together.
      EXPECT_FALSE(contains(log.text() + server.log(), "slowed")) << log.text() << server.log();
      for (int k = 0; k < 2; ++k) {
        // With kinds "v" the sound has been removed, and there is nothing in the copy to compare
        // with the source's.
        if (!contains(edit.kinds, kinds[k])) continue;
        EXPECT_EQ(frameHashes(side.copy, kinds[k].c_str()), want[k]) << kinds[k];
      }
      std::string const streams =
          run("ffprobe -v error -show_entries stream=codec_type -of csv=p=0 '" + side.copy + "' 2>&1");
      // The hash loop passes over a removed track, so only this count shows that the sound is
      // really gone from the copy.
      EXPECT_EQ(countOf(streams, "video"), 1u) << streams;
      EXPECT_EQ(countOf(streams, "audio"), std::string(edit.kinds) == "v" ? 0u : 1u) << streams;
    }
  }
}

}  // namespace
