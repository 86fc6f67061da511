// wavcopy: the worked example of README.md ("Writing a host program").
//
//   wavcopy <in.wav> <out.wav>
//
// Opens a WAV file as a media object, lists its tracks and clips, reads
// every sample of its audio clip with vsRead (and one with vaRead, to show
// the callback), records the same samples into a new WAV file through the
// writer path, and gives both movies back. Exit status 0 when everything
// worked, 1 otherwise; what failed is printed on standard error.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fileio/pathparser.h"
#include "foundation/bridge.h"
#include "foundation/opresult.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaclipparam.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "mediatypes.h"
#include "streams/obuf.h"

namespace {

// Prints a failed result as the library formats it, e.g.
//   "W MediaCore(6) nothere.wav [mediautil:MediaObj::openReader(125)]"
// and marks it handled, so that it is not printed a second time when the
// last copy of the result goes away.
void report(char const* what, OpResult& result) {
  if (result.success()) {
    fprintf(stderr, "wavcopy: %s failed\n", what);
    return;
  }
  AutoPtr<char> line = result.getNote()->toString();
  fprintf(stderr, "wavcopy: %s: %s", what, line.get());
  result.discard();
}

// ---- Reading -------------------------------------------------------------

// The bytes of frames [first, first + count) of a clip, read synchronously.
// False at the end of the clip or on an error (reported).
bool readFrames(MediaObj const& movie, MediaClipDesc const& clip, unsigned long long first, unsigned count,
                MediaIoBuf& buffer, unsigned& got) {
  // 1. Place the samples: the clip's lookup says which media file holds
  //    them and where (at most two chunks of bytes).
  MediaSampleInMovie where;
  OpResult result;
  if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(first), count, MediaAgent(), false), where, result)) {
    report("getMediaOffset", result);
    return false;
  }
  // The lookup may place fewer samples than asked for.
  got = where.sampleCount;
  // 2. Read them: the buffer is resized to the bytes of the placed samples.
  result = movie.vsRead(where, buffer);
  if (!result) {
    report("vsRead", result);
    return false;
  }
  return true;
}

// Receives the completion of an asynchronous read. The anchor binds
// onRead as the callback; it must outlive the read (its destructor waits
// for a callback in flight, and a callback after it is gone is dropped).
class ReadWaiter {
public:
  ReadWaiter() : anchor(*this, &ReadWaiter::onRead) {}

  // Runs on the file layer's completion thread (or on the thread that
  // called vaRead, when the data was already at hand). The descriptor is
  // ours: copy what we need, then free it.
  bool onRead(BasicIOTypes::ReadNotify const& notice) {
    std::string bytes;
    if (notice.obuf) {
      int runs = obufSegmentCount(notice.obuf);
      std::vector<vendrix_obufPair_t> pairs(runs > 0 ? static_cast<size_t>(runs) : 0);
      int n = runs > 0 ? obufNTranslateHost(notice.obuf, pairs.data(), runs) : 0;
      for (int i = 0; i < n; ++i)
        bytes.append(reinterpret_cast<char const*>(static_cast<uintptr_t>(pairs[i].addr)), pairs[i].length);
      obufFree(notice.obuf);
    }
    std::lock_guard<std::mutex> hold(lock_);
    thread_ = std::this_thread::get_id();
    data_ = bytes;
    error_ = notice.obuf ? 0 : (notice.error ? notice.error : -1);
    done_ = true;
    ready_.notify_all();
    return true;
  }

  // Waits for the completion; false on a read error. thread receives the
  // thread that delivered it.
  bool wait(std::string& bytes, std::thread::id& thread) {
    std::unique_lock<std::mutex> hold(lock_);
    ready_.wait(hold, [this] { return done_; });
    bytes = data_;
    thread = thread_;
    return error_ == 0;
  }

  BridgeAnchor<ReadWaiter, BasicIOTypes::ReadNotify const&, bool> anchor;

private:
  std::mutex lock_;
  std::condition_variable ready_;
  bool done_ = false;
  int error_ = 0;
  std::thread::id thread_;
  std::string data_;
};

// Reads one frame asynchronously and checks it against the synchronous
// read of the same frame.
bool readOneAsync(MediaObj const& movie, MediaClipDesc const& clip, unsigned long long frame) {
  MediaSampleInMovie where;
  OpResult result;
  if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(frame), 1, MediaAgent(), false), where, result)) {
    report("getMediaOffset", result);
    return false;
  }
  ReadWaiter waiter;
  // Allocation id 0: the buffer comes from the generic pool. The tag (here
  // none) comes back in the notice.
  result = movie.vaRead(MediaReadReq(waiter.anchor, 0, nullptr, false, false, where));
  if (!result) {
    // The read did not start: no callback will come.
    report("vaRead", result);
    return false;
  }
  std::string async;
  std::thread::id thread;
  if (!waiter.wait(async, thread)) {
    fprintf(stderr, "wavcopy: vaRead of frame %llu completed with an error\n", frame);
    return false;
  }
  MediaIoBuf buffer;
  unsigned got = 0;
  if (!readFrames(movie, clip, frame, 1, buffer, got)) return false;
  bool same = async == std::string(reinterpret_cast<char const*>(buffer.getMem()), buffer.size());
  printf("vaRead of frame %llu: %zu bytes, %s vsRead, delivered on %s\n", frame, async.size(),
         same ? "same as" : "DIFFERENT FROM",
         thread == std::this_thread::get_id() ? "the calling thread" : "the completion thread");
  return same;
}

// ---- Listing -------------------------------------------------------------

void list(MediaObj const& movie) {
  MediaMovieDesc const& desc = movie.getDesc();
  // A URL path may hold a password: it is shown masked.
  AutoPtr<char> path = PathParser::masked(movie.getPath(nullptr));
  printf("%s: %s, time scale %u, length %llu, %u track(s)\n", path.get(), MediaNames::get(desc.fileType),
         desc.timeScale, static_cast<unsigned long long>(desc.length), movie.getNumTracks());
  for (unsigned t = 0; t < movie.getNumTracks(); ++t) {
    MediaTrackDesc const* track = movie.getTrack(t);
    printf("  track %u: %s, length %llu, %u clip(s)\n", t, MediaNames::get(track->getType()), track->getLength(),
           track->getNumClips());
    for (unsigned c = 0; c < track->getNumClips(); ++c) {
      AutoPtr<char> text = track->getClip(c)->toString();
      printf("    clip %u: %s\n", c, text.get());
    }
  }
}

// ---- Writing -------------------------------------------------------------

// Creates a WAV file with one audio track of the clip's format; null on
// failure (reported).
MediaObj* createCopy(char const* path, MediaClipDesc const& source, MediaTrackDesc*& track) {
  OpResult result;
  // Type 0 (fileTypeUnknown): the writer of the path's suffix. The new
  // object is recording and holds one reference and one writer for us.
  MediaObj* movie = MediaObj::openWriter(path, false, result, containmentEmbedded, fileTypeUnknown, nullptr,
                                         BasicIOTypes::noStripe);
  if (!movie) {
    report("openWriter", result);
    return nullptr;
  }
  MediaClipParam param;
  if (!param.initAudio(fileTypeWav, source.getEncoding(), videoRateUnknown, source.getSampleRate(),
                       source.getMaxBitsPerSample(), source.getChannels())) {
    fprintf(stderr, "wavcopy: a WAV file cannot hold %u Hz, %u bits, %u channels\n", source.getSampleRate(),
            source.getMaxBitsPerSample(), source.getChannels());
    movie->release(MediaAgent(), true);
    return nullptr;
  }
  track = movie->createTrack(param, result);
  if (!track) {
    report("createTrack", result);
    movie->release(MediaAgent(), true);
    return nullptr;
  }
  return movie;
}

// Appends frames [first, first + count) to the track: the track places
// them (addSamples), then their bytes are written where it placed them.
bool appendFrames(MediaObj& movie, MediaTrackDesc& track, unsigned long long first, unsigned count,
                  MediaIoBuf const& bytes) {
  // The sample info carries the byte size: a run of one frame is placed
  // with that size (a size of 0 would place, and write, nothing).
  MediaRecordReq request(first, count, SampleInfo(codingI, 0, bytes.size()));
  MediaSampleInMovie where;
  OpResult result;
  if (!track.addSamples(request, where, result)) {
    report("addSamples", result);
    return false;
  }
  result = movie.vsWrite(where, bytes);
  if (!result) {
    report("vsWrite", result);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: wavcopy <in.wav> <out.wav>\n");
    return 2;
  }
  // A static link keeps only what the program references: this call keeps
  // every format, with the static object that registers its reader and
  // writer, whatever else the program uses.
  forceMediaUtilLink();

  OpResult result;
  MediaObj* in = MediaObj::openReader(argv[1], MediaObj::readOnlyMode, result);
  if (!in) {
    report("openReader", result);
    MediaObj::shutdown();
    return 1;
  }
  list(*in);

  bool ok = true;
  MediaTrackDesc const* track = in->getNumTracks() ? in->getTrack(0u) : nullptr;
  MediaClipDesc const* clip = track && track->getNumClips() ? track->getClip(0) : nullptr;
  if (!clip || track->getType() != dataTypeAudio) {
    fprintf(stderr, "wavcopy: %s has no audio clip\n", PathParser::masked(argv[1]).get());
    ok = false;
  }

  MediaTrackDesc* outTrack = nullptr;
  MediaObj* out = ok ? createCopy(argv[2], *clip, outTrack) : nullptr;
  ok = ok && out;

  // A PCM sample is one frame: one value for every channel, so sample n
  // is frame n and its bytes are channels x bytes per value.
  unsigned long long frames = ok ? clip->getLength() : 0;
  unsigned frameBytes = ok ? (clip->getMaxBitsPerSample() + 7) / 8 * clip->getChannels() : 0;
  // Reads of at most 4 MiB: vsRead refuses a sample of more than 8 MiB
  // (MediaIoBuf::kMaxSize), and an asynchronous read (vaRead) of more than
  // 6 MiB (bufferIoMinThrashSz) that is at least twice the file's cache
  // (about 2.8 MiB unless a look-ahead enlarges it) is cancelled.
  unsigned const kReadBytes = 4u << 20;
  unsigned perRead = frameBytes ? kReadBytes / frameBytes : 0;

  MediaIoBuf buffer;
  unsigned long long done = 0;
  unsigned reads = 0;
  while (ok && done < frames) {
    unsigned want = frames - done < perRead ? static_cast<unsigned>(frames - done) : perRead;
    unsigned got = 0;
    ok = readFrames(*in, *clip, done, want, buffer, got) && got > 0 &&
         appendFrames(*out, *outTrack, done, got, buffer);
    done += got;
    ++reads;
  }
  if (ok)
    printf("copied %llu frames of %u bytes in %u read(s) to %s\n", done, frameBytes, reads,
           PathParser::masked(argv[2]).get());
  if (ok && frames) ok = readOneAsync(*in, *clip, frames / 2);

  if (out) {
    // Recording ends; then the writer and our reference go. The last
    // writer's release closes the media files and completes the header.
    result = out->setRecording(false);
    if (!result) {
      report("setRecording", result);
      ok = false;
    }
    // Letting the last writer go closes the file: that completes the
    // header and writes what is still cached. This form of release hands
    // back what the close answered, so bytes that never reached the file
    // make the copy a failure.
    OpResult closed;
    out->release(MediaAgent(), true, closed);
    if (!closed) {
      report("close", closed);
      ok = false;
    }
  }
  in->release();
  // Flushes the cache of open objects (which still holds both movies for a
  // moment) and stops the library's threads.
  MediaObj::shutdown();
  return ok ? 0 : 1;
}
