// A host that opens one movie, asks what it holds, closes it and ends: what
// a program that only looks at a file costs from start to exit, for
// exit_bench (against mediainfo of the same file). Exits 0 when the movie
// opened and told its tracks.
#include "mediaobj.h"
#include "vxmovie.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  forceMediaUtilLink();
  VxMovie movie(static_cast<char const*>(nullptr));
  if (movie.open(argv[1], vxAccessReadOnly, vxWrapPreserve, static_cast<ZiRozidFileType>(0), nullptr) != vxMovieErrOk)
    return 1;
  VxMovieInfo info;
  bool const told = movie.getMovieInfo(info) == vxMovieErrOk && info.numTracks > 0;
  return movie.close() == vxMovieErrOk && told ? 0 : 1;
}
