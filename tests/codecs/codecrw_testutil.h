// Helpers of the tests that hold the raw essence readers and writers
// (DNxHD, ProRes, DV, ADTS AAC) to files other tools made: ffprobe's view
// of a stream, the places and bytes of a clip's samples, a copy of a movie
// through the public writer operations, and readers on several threads
// sharing one open movie.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/opresult.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "vxtest.h"

namespace codecrw {

// ---- ffprobe ----

// One packet of a stream as ffprobe demultiplexes it.
struct Packet {
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
};

// The packets of the selected stream ("v:0", "a:1").
inline std::vector<Packet> probePackets(std::string const& path, std::string const& select) {
  std::vector<Packet> out;
  for (std::string const& line :
       vxtest::linesOf(vxtest::run("ffprobe -v error -select_streams " + select +
                                   " -show_entries packet=pos,size,flags -of csv=p=0 '" + path + "' 2>/dev/null"))) {
    Packet p;
    char flags[8] = {};
    if (sscanf(line.c_str(), "%u,%llu,%7s", &p.size, &p.pos, flags) >= 2) {
      p.key = flags[0] == 'K';
      out.push_back(p);
    }
  }
  return out;
}

// Fields of the selected streams ("codec_type", "channels", ...) as ffprobe
// gives them, one map per stream.
inline std::vector<std::map<std::string, std::string>> probeStreams(std::string const& path,
                                                                     std::string const& select,
                                                                     std::string const& entries) {
  std::vector<std::map<std::string, std::string>> out;
  std::string text = vxtest::run("ffprobe -v error -select_streams " + select + " -show_entries stream=" + entries +
                                 " -of default=nw=0 '" + path + "' 2>/dev/null");
  for (std::string const& line : vxtest::linesOf(text)) {
    if (line == "[STREAM]") out.emplace_back();
    size_t eq = line.find('=');
    if (eq != std::string::npos && !out.empty()) out.back()[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

// ---- Results and movies ----

// What a failed result says, marked handled; "" for success.
inline std::string why(OpResult& r) {
  if (r.success()) return "";
  AutoPtr<char> line = r.getNote() ? r.getNote()->toString() : AutoPtr<char>();
  std::string out = line.get() ? line.get() : "(no note)";
  r.discard();
  return out;
}

// A movie opened by path through the framework (the caller's reference,
// given back at the end).
class Opened {
public:
  explicit Opened(std::string const& path) {
    obj_ = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, result_);
  }
  ~Opened() {
    if (obj_) obj_->release();
  }
  Opened(Opened const&) = delete;
  Opened& operator=(Opened const&) = delete;
  MediaObj* operator->() const { return obj_; }
  MediaObj& operator*() const { return *obj_; }
  MediaObj* get() const { return obj_; }
  std::string why() { return codecrw::why(result_); }
  // The clip of a track (none when the track or clip is missing).
  MediaClipDesc const* clip(unsigned track) const {
    MediaTrackDesc const* t = obj_ && track < obj_->getNumTracks() ? obj_->getTrack(track) : nullptr;
    return t && t->getNumClips() ? t->getClip(0) : nullptr;
  }

private:
  OpResult result_;
  MediaObj* obj_ = nullptr;
};

// The place of count samples from n: ok false past the end (why then says
// whether the result was a failure).
struct Placed {
  bool ok = false;
  MediaSampleInMovie where;
  std::string why;
};
inline Placed place(MediaClipDesc const& clip, unsigned long long n, unsigned count = 1) {
  Placed p;
  OpResult r;
  p.ok = clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), p.where, r);
  p.why = why(r);
  return p;
}

// The bytes placed, read through the movie.
inline std::string readPlaced(MediaObj const& movie, MediaSampleInMovie const& where, std::string& failure) {
  MediaIoBuf buffer;
  OpResult r = movie.vsRead(where, buffer);
  failure = why(r);
  return failure.empty() ? std::string(reinterpret_cast<char const*>(buffer.getMem()), buffer.size()) : "";
}

// The bytes of the file at the chunks of a place, read by pread.
inline std::string preadPlaced(int fd, MediaSampleDesc const& where) {
  std::string out;
  for (unsigned i = 0; i < where.numChunks && i < 2; ++i) {
    std::string part(where.chunks[i].size, '\0');
    ssize_t got = pread(fd, part.data(), part.size(), static_cast<off_t>(where.chunks[i].offset));
    part.resize(got > 0 ? static_cast<size_t>(got) : 0);
    out += part;
  }
  return out;
}

// ---- Writing ----

// Copies the first clip of track 0 of the movie at inPath into a new file
// at outPath of the type through the public writer operations
// (MediaObj::openWriter, morphing or not, createTrack and createClip from
// the source's, endMorph when morphing, addSamples of what the source
// places at once, up to perRead samples, vsWrite of the bytes read), then
// stops recording and lets both go. "" on success, else what failed.
inline std::string copyMovie(std::string const& inPath, std::string const& outPath, MediaFileType type,
                             unsigned perRead, bool morph = true) {
  Opened in(inPath);
  if (!in.get()) return "openReader: " + in.why();
  OpResult r;
  MediaObj* out = MediaObj::openWriter(outPath.c_str(), morph, r, containmentEmbedded, type, nullptr,
                                       BasicIOTypes::noStripe);
  if (!out) return "openWriter: " + why(r);
  std::string failure;
  MediaTrackDesc const* source = in->getTrack(0u);
  MediaTrackDesc* track = out->createTrack(*source, r);
  MediaClipDesc* clip = track ? track->createClip(*source->getClip(0), containmentEmbedded, r) : nullptr;
  if (morph) out->endMorph();
  if (!clip) failure = "createTrack/createClip: " + why(r);
  MediaClipDesc const& from = *source->getClip(0);
  for (unsigned long long n = 0; failure.empty();) {
    unsigned long long const left = n < from.getLength() ? from.getLength() - n : perRead;
    Placed p = place(from, n, left < perRead ? static_cast<unsigned>(left) : perRead);
    if (!p.ok) {
      // Past the end (a request is refused there, with a note naming it)
      // is where the copy ends; a refusal before it is a failure.
      if (n < from.getLength()) failure = "getMediaOffset: " + (p.why.empty() ? "not placed" : p.why);
      break;
    }
    std::string bytes = readPlaced(*in, p.where, failure);
    if (!failure.empty()) break;
    SampleInfo info = p.where.info;
    info.setSize(static_cast<unsigned>(bytes.size()));
    MediaSampleInMovie to;
    if (!track->addSamples(MediaRecordReq(n, p.where.sampleCount, info), to, r)) {
      failure = "addSamples: " + why(r);
      break;
    }
    MediaIoBuf buffer(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    r = out->vsWrite(to, buffer);
    if (!r) {
      failure = "vsWrite: " + why(r);
      break;
    }
    n += p.where.sampleCount ? p.where.sampleCount : 1;
  }
  r = out->setRecording(false);
  if (failure.empty() && !r) failure = "setRecording: " + why(r);
  r.discard();
  out->release(MediaAgent(), true);
  return failure;
}

// ---- Readers sharing one movie ----

// threads threads each open path through MediaObj::openReader (the cache
// of open objects hands them one object) and place reads random samples
// below samples of the clip of track, one at a time, each read through the
// movie and compared with pread of the bytes it was placed at; check, when
// given, judges each place ("" when right). "" when every read was right,
// else the first thing that went wrong.
inline std::string sharedReads(std::string const& path, unsigned track, unsigned long long samples, unsigned threads,
                               unsigned reads,
                               std::function<std::string(unsigned long long, MediaSampleDesc const&)> const& check) {
  int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return "cannot open " + path;
  std::vector<std::string> failures(threads);
  std::atomic<unsigned> ready{0};
  std::vector<std::thread> running;
  for (unsigned t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      std::string& failure = failures[t];
      // All open at once: the first opener and the cache meet the others.
      ++ready;
      while (ready.load() < threads) std::this_thread::yield();
      Opened movie(path);
      MediaClipDesc const* clip = movie.clip(track);
      if (!clip) {
        failure = "thread " + std::to_string(t) + ": no clip: " + movie.why();
        return;
      }
      std::mt19937_64 random(977 + t);
      for (unsigned i = 0; i < reads && failure.empty(); ++i) {
        unsigned long long n = random() % samples;
        Placed p = place(*clip, n);
        std::string at = "thread " + std::to_string(t) + ", sample " + std::to_string(n) + ": ";
        if (!p.ok) {
          failure = at + "not placed " + p.why;
          break;
        }
        std::string judged = check ? check(n, p.where) : "";
        if (!judged.empty()) {
          failure = at + judged;
          break;
        }
        std::string readFailure;
        std::string got = readPlaced(*movie, p.where, readFailure);
        if (!readFailure.empty()) failure = at + "vsRead: " + readFailure;
        else if (got.empty() || got != preadPlaced(fd, p.where))
          failure = at + "the bytes read differ from the file's (" + std::to_string(got.size()) + " bytes)";
      }
    });
  for (std::thread& th : running) th.join();
  close(fd);
  for (std::string const& f : failures)
    if (!f.empty()) return f;
  return "";
}

}  // namespace codecrw
