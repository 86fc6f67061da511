// moviecopy: a host program of the public movie API. It opens a movie,
// prints what it holds, and saves a copy of it to a new file (of another
// wrapper when the new name's suffix says so), printing the progress of the
// background save, and what the open or the save said on the way (the
// streams a reader left out, sound cut at the pictures' end).
//
//   moviecopy [--host H] SOURCE COPY
//
// With --host the movie is opened by the remote media API server on H and
// copied there by a remote media copier; the paths are then the server's.
// The per-track summaries come from the media query for a local movie; the
// query looks at files on this machine only, so for a remote movie they
// come from the copier's description of the copy it made, with the
// picture height from the server's movie of the copy.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "mediaobj.h"
#include "vxmovie.h"
#include "zirozidcopier.h"
#include "zirozidquery.h"

namespace {

char const* const kRateNames[] = {"invalid", "24", "25", "29.97", "30", "50", "59.94", "60", "23.976"};

// The names of the essence kinds a track summary reports.
char const* const kTypeNames[] = {
    "unknown", "mpeg video", "mpeg audio", "ac3",  "aac",  "pcm",       "dv video", "dv audio",
    "rec601",  "hdcam",      "vbi",        "jpeg2000 video", "data", "unused", "unused", "tc",
    "dnxhd",   "prores video", "avc",      "alaw", "436m vbi", "436m anc", "mpeg1 system", "display",
};

// One line per track: kind, then picture size and frame rate, or channels,
// sample rate and sample size. summary fills a track's summary.
void printTracks(unsigned numTracks, std::function<bool(unsigned, ZiRozidSummary1&)> const& summary) {
  for (unsigned t = 0; t < numTracks; ++t) {
    ZiRozidSummary1 s;
    if (!summary(t, s)) continue;
    unsigned const type = static_cast<unsigned>(s.type);
    char const* name = type < sizeof kTypeNames / sizeof kTypeNames[0] ? kTypeNames[type] : "?";
    if (s.width)
      std::printf("track %u: %s, %ux%u at %u.%02u Hz\n", t, name, s.width, s.height, s.rate / 100, s.rate % 100);
    else
      std::printf("track %u: %s, %u channel(s) at %u.%02u Hz, %u bits\n", t, name, s.channels, s.rate / 100,
                  s.rate % 100, s.bitsPerSample);
  }
}

// A call that succeeded with something to say has it in its last error
// text after "OK: ": the streams the open left out, what a save cut. after
// skips what the text always holds (a save's "<done> of <total>").
void printSaid(VxMovie& movie, char const* after = nullptr) {
  char const* said = movie.getLastErrorString();
  if (!said || std::strncmp(said, "OK: ", 4) != 0) return;
  said += 4;
  if (after) {
    said = std::strstr(said, after);
    if (!said) return;
    said += std::strlen(after);
  }
  if (*said) std::fprintf(stderr, "moviecopy: note: %s\n", said);
}

int fail(VxMovie& movie, char const* what) {
  std::fprintf(stderr, "moviecopy: %s: %s\n", what, movie.getLastErrorString());
  return 1;
}

// The copy on the server: every track of the source into the copy, with
// the essence embedded, then the tracks of the copy.
int copyRemote(char const* host, char const* source, char const* copy, unsigned numTracks) {
  ZiRozidCopier copier;
  if (!copier.setRemoteHost(host) || !copier.addSourceTracks(source) || !copier.setDestination(copy, false)) {
    std::fprintf(stderr, "moviecopy: the copier on %s refused the copy of %s to %s\n", host, source, copy);
    return 1;
  }
  copier.setCopyType(1);
  if (!copier.copy()) {
    std::fprintf(stderr, "moviecopy: the copy of %s to %s on %s failed\n", source, copy, host);
    return 1;
  }
  VxCopyProgress const p = copier.getProgress();
  std::printf("copied %u of %u frames\n", p.framesDone, p.totalFrames);
  // The copier's track summary crosses the network without the picture's
  // height; the copy opened by the server's movie API has it in its track
  // information.
  VxMovie made(host);
  bool const opened = made.getLastErrorCode() == vxMovieErrOk &&
                      made.open(copy, vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) ==
                          vxMovieErrOk;
  printTracks(numTracks, [&](unsigned t, ZiRozidSummary1& s) {
    if (!copier.getDstTrackInfo1(t, s)) return false;
    VxTrackInfo info;
    if (s.width && opened && made.getTrackInfo(static_cast<int>(t), info) == vxMovieErrOk) s.height = info.height;
    return true;
  });
  if (opened) made.close();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  char const* host = nullptr;
  int arg = 1;
  if (argc > 2 && std::strcmp(argv[1], "--host") == 0) {
    host = argv[2];
    arg = 3;
  }
  if (argc - arg != 2) {
    std::fprintf(stderr, "usage: moviecopy [--host H] SOURCE COPY\n");
    return 2;
  }
  char const* source = argv[arg];
  char const* copy = argv[arg + 1];
  // A static link keeps only what the program references: this call keeps
  // every format, with the static object that registers its reader and
  // writer, whatever else the program uses.
  forceMediaUtilLink();

  VxMovie movie(host);
  if (movie.getLastErrorCode() != vxMovieErrOk) return fail(movie, "connect");
  if (movie.open(source, vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) != vxMovieErrOk)
    return fail(movie, "open");
  printSaid(movie);

  VxMovieInfo info;
  if (movie.getMovieInfo(info) != vxMovieErrOk) return fail(movie, "getMovieInfo");
  unsigned const rate = static_cast<unsigned>(info.frameRate);
  std::printf("%s: %u track(s), %u media file(s), frames %u to %u at %s Hz, video duration %u\n", source,
              info.numTracks, info.numMedia, info.firstFrame, info.endFrame,
              rate < sizeof kRateNames / sizeof kRateNames[0] ? kRateNames[rate] : "?", movie.getDuration(true));
  if (host) {
    int const copied = copyRemote(host, source, copy, info.numTracks);
    if (copied != 0) return copied;
    std::printf("copied to %s\n", copy);
    return movie.close() == vxMovieErrOk ? 0 : fail(movie, "close");
  }
  {
    ZiRozidQuery query;
    if (query.setFile(source, false))
      printTracks(info.numTracks, [&](unsigned t, ZiRozidSummary1& s) { return query.getTrackInfo1(t, s); });
  }

  unsigned const save = movie.saveCopy(copy, false, vxWrapEmbedded, nullptr);
  if (save == 0) return fail(movie, "saveCopy");
  VxMovieErr status;
  unsigned total = 0, done = 0, shown = 0;
  while ((status = movie.getSaveProgress(save, &total, &done)) == vxMovieErrInProgress) {
    // Before the copy has begun the save knows no total: nothing to show.
    if (total != 0 && done != shown) std::printf("copying: %u of %u frames\n", shown = done, total);
    usleep(100 * 1000);
  }
  if (status != vxMovieErrOk) return fail(movie, "save");
  printSaid(movie, "; ");
  std::printf("copied to %s\n", copy);
  return movie.close() == vxMovieErrOk ? 0 : fail(movie, "close");
}
