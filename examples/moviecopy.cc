// moviecopy: a host program of the public movie API. It opens a movie,
// prints what it holds, and saves a copy of it to a new file (of another
// wrapper when the new name's suffix says so), printing the progress of the
// background save.
//
//   moviecopy [--host H] SOURCE COPY
//
// With --host the movie is opened and copied by the remote media API
// server on H; the paths are then the server's.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "vxmovie.h"

namespace {

char const* const kRateNames[] = {"invalid", "24", "25", "29.97", "30", "50", "59.94", "60", "23.976"};

int fail(VxMovie& movie, char const* what) {
  std::fprintf(stderr, "moviecopy: %s: %s\n", what, movie.getLastErrorString());
  return 1;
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

  VxMovie movie(host);
  if (movie.getLastErrorCode() != vxMovieErrOk) return fail(movie, "connect");
  if (movie.open(source, vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) != vxMovieErrOk)
    return fail(movie, "open");

  VxMovieInfo info;
  if (movie.getMovieInfo(info) != vxMovieErrOk) return fail(movie, "getMovieInfo");
  unsigned const rate = static_cast<unsigned>(info.frameRate);
  std::printf("%s: %u track(s), %u media file(s), frames %u to %u at %s Hz, video duration %u\n", source,
              info.numTracks, info.numMedia, info.firstFrame, info.endFrame,
              rate < sizeof kRateNames / sizeof kRateNames[0] ? kRateNames[rate] : "?", movie.getDuration(true));

  unsigned const save = movie.saveCopy(copy, false, vxWrapEmbedded, nullptr);
  if (save == 0) return fail(movie, "saveCopy");
  VxMovieErr status;
  unsigned total = 0, done = 0, shown = ~0u;
  while ((status = movie.getSaveProgress(save, &total, &done)) == vxMovieErrInProgress) {
    if (done != shown) std::printf("copying: %u of %u frames\n", shown = done, total);
    usleep(100 * 1000);
  }
  if (status != vxMovieErrOk) return fail(movie, "save");
  std::printf("copied to %s\n", copy);
  return movie.close() == vxMovieErrOk ? 0 : fail(movie, "close");
}
