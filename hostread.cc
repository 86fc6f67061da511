/*
 * Measures the processor time needed to read a whole movie. Each of three rounds opens the file
 * named on the command line, asks the first clip of every track where its samples lie, reads them
 * and adds up the bytes. The first failure ends the round's reading. The movie is released before
 * the flush, so that the cache can let go of it before the next round.
 */
#include <cstdio>
#include <time.h>
#include <algorithm>
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
static double cpu() { timespec t; clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t); return t.tv_sec + t.tv_nsec * 1e-9; }
int main(int argc, char** argv) {
  for (int it = 0; it < 3; ++it) {
  double c0 = cpu();
  OpResult result;
  MediaObj* movie = MediaObj::openReader(argv[1], MediaObj::readOnlyMode, result);
  result.discard();
  if (!movie) return 1;
  unsigned long long delivered = 0;
  bool ok = true;
  for (unsigned t = 0; ok && t < movie->getNumTracks(); ++t) {
    double ct = cpu();
    MediaTrackDesc const* track = movie->getTrack(t);
    MediaClipDesc const* clip = track->getClip(0);
    unsigned const step = track->getType() == dataTypeAudio ? 1920 : 1;
    unsigned long long const length = clip->getLength();
    for (unsigned long long n = 0; ok && n < length;) {
      unsigned const count = static_cast<unsigned>(std::min<unsigned long long>(step, length - n));
      MediaSampleInMovie where;
      OpResult r;
      ok = clip->getMediaOffset(MediaPlayReq(static_cast<long long>(n), count, MediaAgent(), false), where, r) && where.sampleCount > 0;
      r.discard();
      if (!ok) break;
      MediaIoBuf buf;
      r = movie->vsRead(where, buf);
      ok = r.success();
      r.discard();
      delivered += buf.size();
      // Advances by what was found, which may be less than asked; the test for a count above zero
      // keeps the loop from standing still.
      n += where.sampleCount;
    }
    printf("track %u cpu %.3f s\n", t, cpu() - ct);
  }
  movie->release();
  MediaObj::flushAll(movie);
  printf("delivered %llu ok %d cpu %.3f\n", delivered, ok, cpu() - c0);
  }
  return 0;
}
