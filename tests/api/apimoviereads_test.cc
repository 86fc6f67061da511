// Frame reads, track records, media files and the identity and timing of
// movies opened in this process on ffmpeg-made MXF and QuickTime files,
// compared with what ffprobe and ffmpeg say of the same files.
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/movieimpl.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidquery.h"

using namespace vxtest;

namespace {

struct RdSource {
  // Tests also put the name in front of, or behind, a prefix of their own to name private copies,
  // such as "first_rd_clip.mxf", so it has to be a plain file name with no directory.
  char const* name;
  char const* args;
  // Selects the container-specific expectations: where a frame's bytes lie, whether a 25-frame
  // timecode track exists, and whether a QuickTime movie header can be read back.
  bool mxf;
};

// Long-GOP MPEG-2 in MXF with a start timecode, and intra MPEG-2 in
// QuickTime, whose time scale is not the frame rate.
RdSource const kRdSources[] = {
    {"rd_clip.mxf",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
     "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00 -threads 1 -f mxf",
     true},
    {"rd_clip.mov",
     "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 2 -c:v mpeg2video "
     "-pix_fmt yuv422p -g 1 -b:v 2M -c:a pcm_s16le -video_track_timescale 12800 -threads 1 -f mov",
     false},
};

// The same value 0 opens both the MXF and the QuickTime files here, so the caller does not have to
// say which container it is opening.
ZiRozidFileType const kRdAnyType = static_cast<ZiRozidFileType>(0);

// Runs ffprobe with bare CSV output and strips newlines and commas from the end, so that a single
// value compares directly with a string. Standard error is merged into the result: a failed probe
// gives text that matches no expected value. The path stands in single quotes and must not contain
// one itself.
std::string rdProbe(std::string const& path, std::string const& what) {
  std::string out = run("ffprobe -v error " + what + " -of csv=p=0 '" + path + "' 2>&1");
  while (!out.empty() && (out.back() == '\n' || out.back() == ',')) out.pop_back();
  return out;
}

// Sources are finished files: dated an hour back, they do not count as
// growing.
std::string rdSource(RdSource const& s) {
  std::string const path = ffmpegSource(s.name, s.args);
  // An empty path means that no source could be made. It is passed on as it is, and callers see it
  // as an empty string or an empty packet list.
  if (!path.empty()) run("touch -d '-1 hour' '" + path + "'");
  return path;
}

// One video packet in the order the file stores it, which for the long-GOP clip is not display
// order. The bytes stay empty when ffmpeg's copy ends too soon to cover the packet.
struct RdPacket {
  // The offset ffprobe reports. In MXF it lies before the picture data, because the key and length
  // of the KLV triplet come first.
  unsigned long long pos;
  unsigned size;
  std::string bytes;
};

// The video packets as ffprobe places them and as ffmpeg copies them out.
std::vector<RdPacket> rdPackets(std::string const& path, TempDir const& dir) {
  std::vector<RdPacket> out;
  for (std::string const& line :
       linesOf(rdProbe(path, "-select_streams v:0 -show_entries packet=pos,size"))) {
    // A line that does not parse into both numbers, such as an error message, adds no packet. It
    // then shows up in the callers as a wrong packet count.
    unsigned long long pos = 0;
    unsigned size = 0;
    // ffprobe lists the size before the position.
    if (std::sscanf(line.c_str(), "%u,%llu", &size, &pos) == 2) out.push_back({pos, size, ""});
  }
  // The data format writes packets back to back with no framing, so the sizes from ffprobe are
  // enough to cut them apart again. With sizes 100 and 40, the first packet is bytes 0 to 99 and
  // the second is bytes 100 to 139. Both tools must therefore list the packets in the same order.
  std::string const raw = dir / "video.raw";
  run("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:v:0 -c copy -f data '" + raw + "' 2>&1");
  std::string const all = readFile(raw);
  size_t at = 0;
  for (RdPacket& p : out) {
    // A copy that is too short ends the cutting here. The remaining packets keep empty bytes and
    // so fail the later comparison with frame data.
    if (at + p.size > all.size()) break;
    p.bytes = all.substr(at, p.size);
    at += p.size;
  }
  return out;
}

// The text also describes successful calls, for instance "OK: 50" after a getter. It belongs to
// the latest call on the movie, so read it before making another one.
std::string rdText(VxMovie& m) { return m.getImpl()->getLastErrorText(); }

// The movie ffmpeg makes for s (its path in path) and its video packets.
std::vector<RdPacket> rdSourcePackets(RdSource const& s, TempDir const& dir, std::string& path) {
  // The path is set even when making the source fails. The packet list is then empty and the
  // caller's check of the count stops the test.
  path = rdSource(s);
  return path.empty() ? std::vector<RdPacket>() : rdPackets(path, dir);
}

// Frame first + f is compared with packet f, so frame numbers are expected to follow stored order
// even in the clip with B pictures. Each chosen frame is read through the pointer form, the buffer
// form and the byte offsets of its frame record, and all three must give the same data.
TEST(ApiMovieReads, FramesAreTheBytesFfmpegCopiesOut) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  for (RdSource const& s : kRdSources) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    std::string path;
    std::vector<RdPacket> const packets = rdSourcePackets(s, dir, path);
    // Two seconds at 25 frames a second.
    ASSERT_EQ(packets.size(), 50u);
    std::string const file = readFile(path);
    VxMovie movie(2);
    ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk)
        << rdText(movie);
    int first = -1;
    ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
    // The first frame, its neighbour, one inside the first GOP of the long-GOP clip, and the last
    // of the 50.
    for (unsigned f : {0u, 1u, 7u, 49u}) {
      SCOPED_TRACE(f);
      RdPacket const& p = packets[f];
      int size = -1;
      // The returned memory is not freed here, and it is compared before the movie is asked for
      // anything else.
      char const* bytes = movie.readFrame(0, first + static_cast<int>(f), &size);
      ASSERT_NE(bytes, nullptr) << rdText(movie);
      ASSERT_EQ(size, static_cast<int>(p.size));
      EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), p.bytes);
      // The buffer form: the size for capacity 0, then "buffer" for a null
      // buffer, then the bytes.
      int capacity = 0;
      EXPECT_EQ(movie.readFrame(0, first + static_cast<int>(f), nullptr, &capacity), vxMovieErrBufferTooSmall);
      EXPECT_EQ(capacity, size);
      // The call before has set capacity to the frame's size. The size check now passes and the
      // null buffer is what gets refused.
      EXPECT_EQ(movie.readFrame(0, first + static_cast<int>(f), nullptr, &capacity), vxMovieErrInvalidArgument);
      // "Invalid argument: " is 18 characters and "buffer" is 6, so 24 characters are compared and
      // whatever text follows is ignored.
      EXPECT_EQ(rdText(movie).substr(0, 24), "Invalid argument: buffer");
      // Eight spare bytes hold a known letter. The first of them must still hold it after the
      // read, which shows that the copy ends at the frame's size.
      std::vector<char> buf(static_cast<size_t>(capacity) + 8, 'G');
      ASSERT_EQ(movie.readFrame(0, first + static_cast<int>(f), buf.data(), &capacity), vxMovieErrOk);
      EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(capacity)), p.bytes);
      EXPECT_EQ(buf[static_cast<size_t>(capacity)], 'G');
      // One run of bytes: where ffprobe places the packet (QuickTime), or the
      // value of the KLV triplet (MXF).
      VxFrameInfo info;
      // A nonzero pattern keeps the zero checks below honest: offset1 and size1 are 0 only if the
      // call wrote them.
      std::memset(static_cast<void*>(&info), 0x5A, sizeof info);
      ASSERT_EQ(movie.getFrameInfo(0, first + static_cast<int>(f), info), vxMovieErrOk) << rdText(movie);
      // With a single chunk, the first offset and size describe the whole frame and the second
      // pair has to be zero.
      EXPECT_EQ(info.nChunks, 1u);
      EXPECT_EQ(info.offset1, 0u);
      EXPECT_EQ(info.size1, 0u);
      EXPECT_EQ(info.size0, p.size);
      EXPECT_EQ(info.size, p.size);
      EXPECT_EQ(info.mediaId, movie.getMediaId(0));
      if (s.mxf) {
        // ffprobe's position lies before the value, so the exact offset is not compared. The bytes
        // found at offset0 in the file are compared with the packet instead.
        EXPECT_GT(info.offset0, p.pos);
        EXPECT_EQ(file.substr(info.offset0, info.size0), p.bytes);
      } else {
        EXPECT_EQ(info.offset0, p.pos);
        EXPECT_EQ(info.codingType, 1u);
        // The QuickTime clip is made with a GOP of 1, so each picture decodes on its own and is
        // its own anchor.
        EXPECT_EQ(info.anchorFrame, first + static_cast<int>(f));
      }
    }
    // Outside the movie.
    int size = 0;
    EXPECT_EQ(movie.readFrame(-1, first, &size), nullptr);
    EXPECT_EQ(rdText(movie), "Invalid argument: trackNum");
    // Frames run from first to first + 49, which makes this the nearest number past the end. Any
    // failure code will do here, while the far number below must also name its argument.
    EXPECT_EQ(movie.readFrame(0, first + 50, &size), nullptr);
    EXPECT_NE(movie.getLastErrorCode(), vxMovieErrOk);
    EXPECT_EQ(movie.readFrame(0, first + 500, &size), nullptr);
    EXPECT_EQ(rdText(movie), "Invalid argument: frameNum");
    EXPECT_EQ(movie.readFrame(0, first - 1, &size), nullptr);
    EXPECT_EQ(movie.readFrame(0, first, nullptr, nullptr), vxMovieErrInvalidArgument);
    EXPECT_EQ(rdText(movie).substr(0, 28), "Invalid argument: bufferSize");
    // The C form takes a pointer where the method takes a reference, so a null record can be
    // passed and must be refused.
    EXPECT_EQ(vxMovieGetFrameInfo(&movie, 0, first, nullptr), vxMovieErrInvalidArgument);
  }
}

// Frames of more than 32 KiB (read straight into the caller's memory, with
// a key and length or a sample table read before each), read in order by
// one host, then forwards and backwards by eight hosts at once, each with
// its own movie of the same file: every frame is the bytes ffmpeg copies
// out.
TEST(ApiMovieReads, LargeFramesReadOnEightThreadsAreTheBytesFfmpegCopiesOut) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // Quantiser 1 and intra coding at 720x576 make the pictures large. One second at 25 frames a
  // second gives 25 of them.
  RdSource const sources[] = {
      {"rd_large.mxf",
       "-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -c:v mpeg2video -pix_fmt yuv422p -g 1 -qmin 1 -q:v 1 "
       "-threads 1 -f mxf",
       true},
      {"rd_large.mov",
       "-f lavfi -i testsrc=size=720x576:rate=25 -t 1 -c:v mpeg2video -pix_fmt yuv422p -g 1 -qmin 1 -q:v 1 "
       "-threads 1 -f mov",
       false},
  };
  for (RdSource const& s : sources) {
    SCOPED_TRACE(s.name);
    TempDir dir;
    std::string path;
    std::vector<RdPacket> const packets = rdSourcePackets(s, dir, path);
    ASSERT_EQ(packets.size(), 25u);
    // This is a precondition for the test: smaller frames would not exercise the large reads it is
    // about.
    for (RdPacket const& p : packets) ASSERT_GE(p.size, 32768u);
    {
      // One host first, alone, in order.
      VxMovie movie(2);
      ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk)
          << rdText(movie);
      int first = 0;
      ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
      std::vector<char> buf(1 << 20);
      for (unsigned f = 0; f < packets.size(); ++f) {
        // The size goes in as the buffer's capacity and comes back as the frame's length, so it
        // must be set again for each frame. Otherwise a frame longer than the one before it would
        // be refused as too large for the buffer.
        int size = static_cast<int>(buf.size());
        ASSERT_EQ(movie.readFrame(0, first + static_cast<int>(f), buf.data(), &size), vxMovieErrOk) << rdText(movie);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two strings of 32 KiB or
        // more; the frame number is printed instead.
        EXPECT_TRUE(std::string(buf.data(), static_cast<size_t>(size)) == packets[f].bytes) << f;
      }
    }
    unsigned const threads = 8;
    // Each host writes its own element and the vector is not resized while they run, so no lock is
    // needed. The main thread reads the texts after all the joins.
    std::vector<std::string> failures(threads);
    std::vector<std::thread> hosts;
    for (unsigned t = 0; t < threads; ++t) {
      // The host number is captured by value because the loop changes t while earlier hosts are
      // running. The rest is captured by reference and outlives the threads, which are joined
      // before the loop body ends.
      hosts.emplace_back([&, t] {
        VxMovie movie(2);
        if (movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr) != vxMovieErrOk) {
          failures[t] = "open: " + rdText(movie);
          return;
        }
        int first = 0;
        movie.getFirstFrame(first);
        unsigned const n = static_cast<unsigned>(packets.size());
        std::vector<char> buf(1 << 20);
        // Each host covers all frames twice unless it meets a failure. With 25 frames, host 2
        // starts at frame 6 and goes 7, 8 and on, wrapping from 24 to 0. Host 1 starts at 23 and
        // goes down to 0, then continues at 24. The hosts thus read different parts of the file at
        // the same time.
        for (unsigned i = 0; i < 2 * n && failures[t].empty(); ++i) {
          // Even hosts go forward from their own frame, odd ones backwards.
          unsigned const f = t % 2 ? (n - 1 - (i + t) % n) : (i + 3 * t) % n;
          int size = static_cast<int>(buf.size());
          if (movie.readFrame(0, first + static_cast<int>(f), buf.data(), &size) != vxMovieErrOk)
            failures[t] = "frame " + std::to_string(f) + ": " + rdText(movie);
          else if (std::string(buf.data(), static_cast<size_t>(size)) != packets[f].bytes)
            failures[t] = "frame " + std::to_string(f) + " differs";
        }
        movie.close();
      });
    }
    // Joining must come before the texts are read and before the vector is destroyed, since
    // destroying a joinable std::thread ends the program.
    for (std::thread& h : hosts) h.join();
    for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(failures[t], "") << "host " << t;
  }
}

TEST(ApiMovieReads, FirstFrameMovesTheLookup) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (RdSource const& s : {kRdSources[0]}) {
    SCOPED_TRACE(s.name);
    std::string const path = rdSource(s);
    ASSERT_FALSE(path.empty());
    std::vector<RdPacket> const packets = rdPackets(path, dir);
    ASSERT_EQ(packets.size(), 50u);
    // The movie is opened for writing, so the test works on a copy and leaves the source as other
    // tests expect it. Writing the copy gives it a fresh date, which is why it is dated back
    // again.
    std::string const copy = dir / (std::string("first_") + s.name);
    writeFile(copy, readFile(path));
    run("touch -d '-1 hour' '" + copy + "'");
    VxMovie movie;
    ASSERT_EQ(movie.open(copy.c_str(), vxAccessReadWrite, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk)
        << rdText(movie);
    ASSERT_EQ(movie.setFirstFrame(100), vxMovieErrOk) << rdText(movie);
    int first = 0;
    EXPECT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
    EXPECT_EQ(first, 100);
    EXPECT_TRUE(movie.isDirty());
    // Once the first frame is 100, frame n is packet n - 100: 100 gives packet 0, 103 gives packet
    // 3 and 149 gives the last one, packet 49.
    for (int f : {100, 103, 149}) {
      int size = 0;
      char const* bytes = movie.readFrame(0, f, &size);
      ASSERT_NE(bytes, nullptr) << f << ": " << rdText(movie);
      EXPECT_EQ(std::string(bytes, static_cast<size_t>(size)), packets[static_cast<size_t>(f - 100)].bytes) << f;
    }
    int size = 0;
    // One below the new first frame. Number 99 is refused because the valid range has moved as a
    // whole, to 100 through 149.
    EXPECT_EQ(movie.readFrame(0, 99, &size), nullptr);
    EXPECT_EQ(rdText(movie), "Invalid argument: frameNum");
  }
}

TEST(ApiMovieReads, TrackRecordsFollowTheClientVersion) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const path = rdSource(kRdSources[0]);
  ASSERT_FALSE(path.empty());
  // Pairs a client version, given to the movie's constructor, with the number of bytes of the
  // track record that this version may have written.
  struct Case {
    VxMovieVersion version;
    size_t bytes;
  } const cases[] = {{0, 60}, {1, 128}, {2, 132}};
  for (Case const& c : cases) {
    SCOPED_TRACE(c.version);
    VxMovie movie(c.version);
    ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
    // A guard pattern after the version's record stays as it was.
    std::vector<unsigned char> area(sizeof(VxTrackInfo) + 16, 0xC3);
    VxTrackInfo* video = reinterpret_cast<VxTrackInfo*>(area.data());
    ASSERT_EQ(movie.getTrackInfo(0, *video), vxMovieErrOk) << rdText(movie);
    for (size_t i = c.bytes; i < area.size(); ++i) ASSERT_EQ(area[i], 0xC3) << i;
    // These values are expected for version 0 as well, so the fields checked have to lie within
    // its 60 bytes. Moving one of them further back in the record would break the oldest clients.
    EXPECT_EQ(video->type, static_cast<ZiRozidType>(1));
    EXPECT_EQ(video->width, 160u);
    EXPECT_EQ(video->height, 120u);
    // Rates are in hundredths: 25 pictures a second is 2500, and 48000 sound samples a second is
    // 4800000 below.
    EXPECT_EQ(video->sampleRate, 2500u);
    EXPECT_EQ(video->vsr, static_cast<VxVideoSampleRatio>(3));
    VxTrackInfo sound;
    ASSERT_EQ(vxMovieGetTrackInfo(&movie, 1, &sound), vxMovieErrOk);
    EXPECT_EQ(sound.type, static_cast<ZiRozidType>(5));
    EXPECT_EQ(sound.sampleRate, 4800000u);
    EXPECT_EQ(sound.channels, 1u);
    EXPECT_EQ(sound.bitsPerUnit, 16u);
    // The stride is in bytes: one channel of 16 bits takes 2.
    EXPECT_EQ(sound.sampleStride, 2u);
    EXPECT_EQ(sound.audioFormat, vxAudioPcm);
    // The clip has one picture and one sound track, numbered 0 and 1, so 2 is the first number out
    // of range.
    EXPECT_EQ(movie.getTrackInfo(2, sound), vxMovieErrInvalidArgument);
    EXPECT_EQ(rdText(movie), "Invalid argument: trackNum");
    EXPECT_EQ(vxMovieGetTrackInfo(&movie, 0, nullptr), vxMovieErrInvalidArgument);
  }
}

// Every picture of an all-intra MPEG-2 track is a GOP of its own: a host
// recording with the GOP the record gives waits for no picture after the
// last.
TEST(ApiMovieReads, AnIntraTrackHasAGopOfOnePicture) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const path = rdSource({"rd_intra.mov",
                                     "-f lavfi -i testsrc=size=160x120:rate=25 -t 0.4 -c:v mpeg2video -g 1 "
                                     "-pix_fmt yuv422p -threads 1 -f mov",
                                     false});
  ASSERT_FALSE(path.empty());
  VxMovie movie;
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
  VxTrackInfo video;
  ASSERT_EQ(movie.getTrackInfo(0, video), vxMovieErrOk) << rdText(movie);
  EXPECT_EQ(video.sequenceCodingType, static_cast<VxSequenceCodingType>(0));
  // Both lengths count pictures. With a GOP of 1 there are no B pictures between anchors, so the
  // inner length is 1 too.
  EXPECT_EQ(video.gopLength, 1u);
  EXPECT_EQ(video.subGopLength, 1u);
}

TEST(ApiMovieReads, MediaFilesPathsAndRenames) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  std::string const path = dir / "paths.mxf";
  // The test renames and finally removes its file, so it must work on a copy of the source.
  writeFile(path, readFile(rdSource(kRdSources[0])));
  run("touch -d '-1 hour' '" + path + "'");
  VxMovie movie;
  // An id of 0 stands for no media file. The error code tells the reasons apart: a movie that is
  // not open here, an index out of range further down.
  EXPECT_EQ(movie.getMediaId(0), 0u);
  EXPECT_EQ(movie.getLastErrorCode(), vxMovieErrBadState);
  ASSERT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
  unsigned long long const id = movie.getMediaId(0);
  ASSERT_NE(id, 0u);
  EXPECT_EQ(movie.getMediaId(5), 0u);
  EXPECT_EQ(rdText(movie), "Invalid argument: mediaIndex");
  ASSERT_NE(movie.getPath(id), nullptr);
  EXPECT_EQ(std::string(movie.getPath(id)), path);
  // The capacity counts the terminating null: a path of 20 characters needs 21 bytes.
  int const need = static_cast<int>(path.size()) + 1;
  // The rows fix the order of the checks: a short capacity is reported first, and a null buffer is
  // refused once the capacity is enough. In each row the size comes back as the bytes needed, even
  // when the buffer was 40 bytes larger.
  struct Case {
    int capacity;
    bool buffer;
    VxMovieErr code;
  } const cases[] = {{need - 1, true, vxMovieErrBufferTooSmall},
                     {need, false, vxMovieErrInvalidArgument},
                     {need, true, vxMovieErrOk},
                     {need + 40, true, vxMovieErrOk}};
  for (Case const& c : cases) {
    std::vector<char> buf(static_cast<size_t>(need) + 40, 'G');
    int size = c.capacity;
    EXPECT_EQ(vxMovieGetPath(&movie, id, c.buffer ? buf.data() : nullptr, &size), c.code) << c.capacity;
    EXPECT_EQ(size, need) << c.capacity;
    if (c.code == vxMovieErrOk) {
      EXPECT_EQ(std::string(buf.data()), path);
    }
  }
  EXPECT_EQ(vxMovieGetPath(&movie, id, nullptr, nullptr), vxMovieErrInvalidArgument);
  // Renaming the movie file of a read-only movie of one media file.
  EXPECT_EQ(movie.rename(nullptr, false), vxMovieErrInvalidArgument);
  EXPECT_EQ(rdText(movie), "Invalid argument: newName");
  std::string const moved = dir / "moved.mxf";
  // The movie stays open across the rename and follows its file: the remove below takes away the
  // file under its new name.
  EXPECT_EQ(vxMovieRename(&movie, moved.c_str(), 0x100), vxMovieErrOk) << rdText(movie);
  EXPECT_TRUE(fileExists(moved));
  EXPECT_FALSE(fileExists(path));
  EXPECT_EQ(movie.remove(), vxMovieErrOk) << rdText(movie);
  EXPECT_FALSE(fileExists(moved));
}

TEST(ApiMovieReads, IdentityOfAForeignMovie) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  std::string const path = rdSource(kRdSources[0]);
  ASSERT_FALSE(path.empty());
  TempDir dir;
  // The material package's UMID with instance byte 5.
  std::string const probed = rdProbe(path, "-show_entries format_tags=material_package_umid");
  // "0x" followed by two hex digits for each of the 32 bytes of a UMID.
  ASSERT_EQ(probed.size(), 66u) << probed;
  std::string binary;
  // Starts at 2 to skip the "0x" and turns each pair of digits into one byte, the form in which
  // the file stores the UMID.
  for (size_t i = 2; i < probed.size(); i += 2) binary += static_cast<char>(std::stoul(probed.substr(i, 2), nullptr, 16));
  std::string patched = binary;
  patched[13] = 5;
  std::string bytes = readFile(path);
  // The UMID is replaced wherever it occurs, so that references to the package still match it. The
  // replacement has the same length, which leaves all lengths and offsets in the file valid.
  for (size_t at = bytes.find(binary); at != std::string::npos; at = bytes.find(binary, at + 1))
    bytes.replace(at, binary.size(), patched);
  std::string const copy = dir / "umid.mxf";
  writeFile(copy, bytes);
  run("touch -d '-1 hour' '" + copy + "'");
  VxMovie movie;
  ASSERT_EQ(movie.open(copy.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
  ASSERT_NE(movie.getUmid(), nullptr);
  std::string const umid = movie.getUmid();
  std::string expect = probed;
  // Byte 13 is the pair of digits at 2 + 2 * 13, that is characters 28 and 29.
  expect[28] = '0';
  expect[29] = '5';
  // The case of the hex digits is left open, since ffprobe and the library may differ in it.
  EXPECT_EQ(strcasecmp(umid.c_str(), expect.c_str()), 0) << umid << " / " << expect;
  EXPECT_EQ(rdText(movie), "OK: " + umid);
  int size = 0;
  EXPECT_EQ(vxMovieGetUmid(&movie, nullptr, &size), vxMovieErrBufferTooSmall);
  // The 66 characters of the text and the terminating null.
  EXPECT_EQ(size, 67);
  EXPECT_EQ(vxMovieGetUmid(&movie, nullptr, &size), vxMovieErrInvalidArgument);
  char text[67];
  EXPECT_EQ(vxMovieGetUmid(&movie, text, &size), vxMovieErrOk);
  EXPECT_EQ(std::string(text), umid);
  ASSERT_NE(movie.getSourceUmid(), nullptr);
  std::string source = umid;
  // The source UMID is expected to be the movie's own with the instance byte set to zero, so the
  // two differ in characters 28 and 29 and nowhere else.
  source[28] = source[29] = '0';
  EXPECT_EQ(std::string(movie.getSourceUmid()), source);
  size = 67;
  EXPECT_EQ(vxMovieGetSourceUmid(&movie, nullptr, &size), vxMovieErrInvalidArgument);
  EXPECT_EQ(vxMovieGetSourceUmid(&movie, text, &size), vxMovieErrOk);
  EXPECT_EQ(std::string(text), source);
  // The start timecode is ffprobe's.
  int h = -1, m = -1, sec = -1, fr = -1;
  bool drop = true;
  ASSERT_EQ(movie.getStartTimecode(h, m, sec, fr, drop), vxMovieErrOk);
  char tc[16];
  std::snprintf(tc, sizeof tc, "%02d:%02d:%02d:%02d", h, m, sec, fr);
  EXPECT_EQ(tc, rdProbe(copy, "-show_entries format_tags=timecode"));
  EXPECT_FALSE(drop);
  // One null output is enough for the call to be refused, and the text names the parameter that
  // was null.
  EXPECT_EQ(vxMovieGetStartTimecode(&movie, &h, &m, nullptr, &fr, &drop), vxMovieErrInvalidArgument);
  EXPECT_EQ(rdText(movie), "Invalid argument: sec");
  // Written by another maker: no creating version, and read-only.
  EXPECT_FALSE(movie.isVexmarMovie());
  EXPECT_EQ(rdText(movie), "OK: false");
  // The values differ from 255, so the check below shows that the call wrote all four. The call
  // itself returns OK and reports the foreign maker through the text and the 255s.
  unsigned char v[4] = {1, 2, 3, 4};
  EXPECT_EQ(vxMovieGetVexmarCreateVersion(&movie, &v[0], &v[1], &v[2], &v[3]), vxMovieErrOk);
  EXPECT_EQ(rdText(movie), "Bad state: not an Vexmar movie");
  for (unsigned char b : v) EXPECT_EQ(b, 255);
  // The four version bytes of 255 packed into one number.
  EXPECT_EQ(vxMovieGetVexmarCreateVersionAsScalar(&movie), 0xFFFFFFFFu);
  EXPECT_EQ(movie.generateUmid(), vxMovieErrBadState);
  EXPECT_EQ(rdText(movie), "Bad state: can't write");
  EXPECT_EQ(movie.setStartTimecode(1, 0, 0, 0, true), vxMovieErrBadState);
  // Handles that are no movie.
  int foreign[32] = {};
  EXPECT_FALSE(vxMovieIsVexmarMovie(foreign));
  EXPECT_EQ(vxMovieGetVexmarCreateVersionAsScalar(foreign), 0xFFFFFFFFu);
  EXPECT_EQ(vxMovieGetVexmarCreateVersion(foreign, &v[0], &v[1], &v[2], &v[3]), vxMovieErrInvalidHandle);
  EXPECT_EQ(vxMovieGetUmid(foreign, nullptr, &size), vxMovieErrInvalidHandle);
  // The movie handle is good and the second one is not, so the error is an invalid argument and
  // not an invalid handle, and the text is kept on the good movie.
  EXPECT_EQ(vxMovieSetProxyUmid(&movie, foreign), vxMovieErrInvalidArgument);
  EXPECT_EQ(rdText(movie), "Invalid argument: sourceMovie");
}

TEST(ApiMovieReads, TimingOfAWritableMovie) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  for (RdSource const& s : kRdSources) {
    SCOPED_TRACE(s.name);
    std::string const copy = dir / (std::string("timing_") + s.name);
    writeFile(copy, readFile(rdSource(s)));
    run("touch -d '-1 hour' '" + copy + "'");
    VxMovie movie;
    ASSERT_EQ(movie.open(copy.c_str(), vxAccessReadWrite, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
    int first = 0;
    ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
    // In and out points are bounded in frames, whatever the time scale.
    EXPECT_EQ(movie.setDefaultIn(first - 1), vxMovieErrInvalidArgument);
    EXPECT_EQ(rdText(movie), "Invalid argument: defaultIn");
    // The out point is the frame after the last one selected. With 50 frames, first + 50 is
    // therefore the highest value allowed and first + 51 is refused.
    EXPECT_EQ(movie.setDefaultOut(first + 51), vxMovieErrInvalidArgument);
    EXPECT_EQ(rdText(movie), "Invalid argument: defaultOut");
    EXPECT_EQ(movie.setDefaultOut(first + 50), vxMovieErrOk) << rdText(movie);
    EXPECT_EQ(movie.setDefaultIn(first), vxMovieErrOk) << rdText(movie);
    int in = -1, out = -1;
    EXPECT_EQ(movie.getDefaultIn(in), vxMovieErrOk);
    EXPECT_EQ(in, first);
    EXPECT_EQ(movie.getDefaultOut(out), vxMovieErrOk);
    EXPECT_EQ(out, first + 50);
    EXPECT_EQ(rdText(movie), "OK: " + std::to_string(first + 50));
    if (s.mxf) {
      // The timecode track runs at 25 frames: no drop frame there.
      EXPECT_EQ(movie.setStartTimecode(1, 0, 0, 0, true), vxMovieErrNotSupported);
      EXPECT_EQ(movie.setStartTimecode(1, 0, 0, 0, false), vxMovieErrOk) << rdText(movie);
      int h = -1, m = -1, sec = -1, fr = -1;
      bool drop = true;
      ASSERT_EQ(movie.getStartTimecode(h, m, sec, fr, drop), vxMovieErrOk);
      EXPECT_EQ(rdText(movie), "OK: 01:00:00:00 non drop frame");
    }
    // A sub-clip gives the movie a timeline, which the frame-data
    // operations refuse.
    EXPECT_EQ(movie.subClip(first + 10, 0), vxMovieErrOk) << rdText(movie);
    EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsSave);
    EXPECT_NE(movie.getImpl()->getTimeline(), nullptr);
    int size = 16;
    char data[16];
    // The arguments do not matter much here: the expected answer is about the movie's state, and
    // removing the file is refused for the same state.
    EXPECT_EQ(movie.getFrameData(0, 0, 1, static_cast<ZiRozidClipDataType>(4), data, &size), vxMovieErrBadState);
    EXPECT_EQ(movie.remove(), vxMovieErrBadState);
    // The timeline starts at the eleventh frame.
    int got = 0;
    char const* bytes = movie.readFrame(0, first, &got);
    ASSERT_NE(bytes, nullptr) << rdText(movie);
    // The packets come from the file on disk. The sub-clip has not been saved, so all 50 are still
    // there.
    std::vector<RdPacket> const packets = rdPackets(copy, dir);
    ASSERT_EQ(packets.size(), 50u);
    EXPECT_EQ(std::string(bytes, static_cast<size_t>(got)), packets[10].bytes);
  }
}

// The selection of a QuickTime movie as its movie header stores it: the
// big-endian selection time and duration, in the header's time scale. The
// header is the first atom of the top-level movie atom.
bool rdSelection(std::string const& path, uint32_t& time, uint32_t& duration) {
  std::string const bytes = readFile(path);
  // Going through unsigned char keeps bytes of 0x80 and above from being sign-extended. The caller
  // must make sure that four bytes are there at i.
  auto word = [&](size_t i) {
    unsigned char const* b = reinterpret_cast<unsigned char const*>(bytes.data()) + i;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
  };
  // Walks the top-level atoms, each starting with a four-byte size and a four-byte type. For a
  // movie atom at 1000, the header atom starts at 1008, its type is at 1012 and its version at
  // 1016. The selection time is then at 1100 and its duration at 1104.
  for (size_t at = 0; at + 8 <= bytes.size();) {
    size_t const size = word(at);
    // Sizes below 8 include 0 and 1, which QuickTime uses for "to the end of the file" and for a
    // 64-bit size. Neither is followed here. Refusing them also ensures that the walk moves
    // forward.
    if (size < 8 || at + size > bytes.size()) return false;
    // Version 0: the selection lies 92 bytes into the header.
    if (bytes.compare(at + 4, 4, "moov") == 0)
      return size >= 8 + 108 && bytes.compare(at + 12, 4, "mvhd") == 0 && bytes[at + 16] == 0 &&
             ((time = word(at + 8 + 92)), (duration = word(at + 8 + 96)), true);
    at += size;
  }
  return false;
}

TEST(ApiMovieReads, TimingOfAMovieWithoutTimecode) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  struct Case {
    char const* name;
    char const* args;
    // ffprobe writes a semicolon before the frames when the timecode is drop frame.
    char const* timecode;      // as ffprobe gives it after the close
    bool drop;
    int out;                   // the out point set, after the first frame
    uint32_t selection;        // the selection's duration stored
  } const cases[] = {
      // 29.97 Hz: drop frame, as asked. ffmpeg's movie header counts
      // milliseconds: ten frames are 333.67 of them, rounded.
      {"ntsc.mov",
       "-f lavfi -i testsrc=size=160x120:rate=30000/1001 -t 1 -c:v mpeg2video -g 1 -b:v 1M -threads 1 -f mov",
       "01:00:00;00", true, 10, 334},
      // A time scale of 25 at 25 Hz: a frame is one unit.
      {"pal.mov",
       "-f lavfi -i testsrc=size=160x120:rate=25 -t 4.4 -c:v mpeg2video -g 1 -b:v 1M -movie_timescale 25 "
       "-video_track_timescale 25 -threads 1 -f mov",
       "01:00:00:00", false, 100, 100},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    std::string const path = dir / c.name;
    std::string const made = run("ffmpeg -nostdin -v error -y " + std::string(c.args) + " '" + path + "' 2>&1");
    ASSERT_TRUE(fileExists(path)) << made;
    run("touch -d '-1 hour' '" + path + "'");
    // A precondition: the file must start without a timecode, so that the one found after the
    // close can come from nowhere but the API.
    ASSERT_EQ(rdProbe(path, "-show_entries stream_tags=timecode:format_tags=timecode"), "");
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(path.c_str(), vxAccessReadWrite, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
      int first = -1;
      ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
      EXPECT_EQ(movie.setStartTimecode(1, 0, 0, 0, c.drop), vxMovieErrOk) << rdText(movie);
      int h = -1, m = -1, sec = -1, fr = -1;
      // Starts as the opposite of the expected value, so a getter that leaves it alone is noticed.
      bool drop = !c.drop;
      ASSERT_EQ(movie.getStartTimecode(h, m, sec, fr, drop), vxMovieErrOk);
      EXPECT_EQ(rdText(movie), std::string("OK: 01:00:00:00 ") + (c.drop ? "drop frame" : "non drop frame"));
      EXPECT_EQ(drop, c.drop);
      EXPECT_EQ(movie.setDefaultOut(first + c.out), vxMovieErrOk) << rdText(movie);
      // Setting a timecode and an out point asks for a flush, where the sub-clip in the test above
      // asks for a save. The close below is enough to bring such changes into the file.
      EXPECT_EQ(movie.getDirtyMode(), vxDirtyNeedsFlush);
      EXPECT_EQ(movie.close(), vxMovieErrOk) << rdText(movie);
    }
    EXPECT_EQ(rdProbe(path, "-select_streams v:0 -show_entries stream_tags=timecode"), c.timecode);
    // Starts at 1 because the expected selection time is 0. The in point was not set and stays at
    // the first frame.
    uint32_t in = 1, length = 0;
    ASSERT_TRUE(rdSelection(path, in, length));
    EXPECT_EQ(in, 0u);
    EXPECT_EQ(length, c.selection);
  }
}


// What a movie opened read-only says of its selection, as frames after the
// first: the getters (method and C form), the movie record and a query.
struct RdSelection {
  // These are signed and start at -1, which is no valid result, so a getter that writes nothing is
  // noticed.
  int in = -1, out = -1, cIn = -1, cOut = -1;
  uint32_t infoIn = 0, infoOut = 0, infoEnd = 0, queryIn = 0, queryOut = 0;
};

RdSelection rdSelectionOf(std::string const& path) {
  RdSelection r;
  VxMovie movie;
  EXPECT_EQ(movie.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
  int first = 0;
  EXPECT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
  EXPECT_EQ(movie.getDefaultIn(r.in), vxMovieErrOk) << rdText(movie);
  EXPECT_EQ(movie.getDefaultOut(r.out), vxMovieErrOk) << rdText(movie);
  // The text describes the latest call, so it is compared before the C getters run. At this point
  // r.out still holds the movie's own frame number.
  EXPECT_EQ(rdText(movie), "OK: " + std::to_string(r.out));
  EXPECT_EQ(vxMovieGetDefaultIn(&movie, &r.cIn), vxMovieErrOk);
  EXPECT_EQ(vxMovieGetDefaultOut(&movie, &r.cOut), vxMovieErrOk);
  VxMovieInfo info;
  std::memset(static_cast<void*>(&info), 0, sizeof info);
  EXPECT_EQ(movie.getMovieInfo(info), vxMovieErrOk) << rdText(movie);
  EXPECT_EQ(static_cast<int>(info.firstFrame), first);
  // Makes the results independent of the file's first frame number. If that were 100, an out point
  // of 140 would become 40. The query's values below are stored as they come, with nothing
  // subtracted.
  for (int* v : {&r.in, &r.out, &r.cIn, &r.cOut}) *v -= first;
  r.infoIn = info.defaultIn - info.firstFrame;
  r.infoOut = info.defaultOut - info.firstFrame;
  r.infoEnd = info.endFrame - info.firstFrame;
  ZiRozidQuery query;
  // The query opens the file by path on its own while the movie is still open, so its answer comes
  // from the file and not from the movie object.
  EXPECT_TRUE(query.setFile(path.c_str(), false));
  ZiRozidInfo q;
  std::memset(static_cast<void*>(&q), 0, sizeof q);
  EXPECT_TRUE(query.getMovieInfo(q));
  r.queryIn = q.defaultIn;
  r.queryOut = q.defaultOut;
  return r;
}

// The default in and out points are the movie's selection: a file without
// one selects all its 50 frames; points set through the API survive the
// close and read back from the file, in frames whatever its time scale.
TEST(ApiMovieReads, DefaultInAndOutReadBackFromTheFile) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  int const kIn = 5, kOut = 40, kFrames = 50;
  for (RdSource const& s : kRdSources) {
    SCOPED_TRACE(s.name);
    std::string const copy = dir / (std::string("select_") + s.name);
    writeFile(copy, readFile(rdSource(s)));
    run("touch -d '-1 hour' '" + copy + "'");
    // Taken before anything is set, as the baseline for a file that carries no selection.
    RdSelection const none = rdSelectionOf(copy);
    EXPECT_EQ(none.in, 0);
    EXPECT_EQ(none.out, kFrames);
    EXPECT_EQ(none.cIn, 0);
    EXPECT_EQ(none.cOut, kFrames);
    EXPECT_EQ(none.infoIn, 0u);
    EXPECT_EQ(none.infoOut, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(none.infoEnd, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(none.queryIn, 0u);
    EXPECT_EQ(none.queryOut, static_cast<uint32_t>(kFrames));
    {
      VxMovie movie;
      ASSERT_EQ(movie.open(copy.c_str(), vxAccessReadWrite, vxWrapPreserve, kRdAnyType, nullptr), vxMovieErrOk);
      int first = 0, in = -1, out = -1;
      ASSERT_EQ(movie.getFirstFrame(first), vxMovieErrOk);
      EXPECT_EQ(movie.setDefaultIn(first + kIn), vxMovieErrOk) << rdText(movie);
      EXPECT_EQ(movie.setDefaultOut(first + kOut), vxMovieErrOk) << rdText(movie);
      EXPECT_EQ(movie.getDefaultIn(in), vxMovieErrOk);
      EXPECT_EQ(movie.getDefaultOut(out), vxMovieErrOk);
      EXPECT_EQ(in, first + kIn);
      EXPECT_EQ(out, first + kOut);
      // The points must reach the file by this close, because the check that follows opens the
      // file again with a new movie.
      EXPECT_EQ(movie.close(), vxMovieErrOk) << rdText(movie);
    }
    RdSelection const set = rdSelectionOf(copy);
    EXPECT_EQ(set.in, kIn);
    EXPECT_EQ(set.out, kOut);
    EXPECT_EQ(set.cIn, kIn);
    EXPECT_EQ(set.cOut, kOut);
    EXPECT_EQ(set.infoIn, static_cast<uint32_t>(kIn));
    EXPECT_EQ(set.infoOut, static_cast<uint32_t>(kOut));
    EXPECT_EQ(set.infoEnd, static_cast<uint32_t>(kFrames));
    EXPECT_EQ(set.queryIn, static_cast<uint32_t>(kIn));
    EXPECT_EQ(set.queryOut, static_cast<uint32_t>(kOut));
    if (!s.mxf) {
      // The movie header keeps the selection at ffmpeg's movie time scale
      // of 1000: 40 units a frame.
      uint32_t time = 0, duration = 0;
      ASSERT_TRUE(rdSelection(copy, time, duration));
      // The in point 5 is stored as 200. The duration is the distance between the points, 35
      // frames, and is stored as 1400.
      EXPECT_EQ(time, static_cast<uint32_t>(kIn * 40));
      EXPECT_EQ(duration, static_cast<uint32_t>((kOut - kIn) * 40));
    }
  }
}

}  // namespace
