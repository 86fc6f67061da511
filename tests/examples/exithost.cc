// exithost: a host program that forgets MediaObj::shutdown().
//
//   exithost [--keep] <file>...
//
// Opens each file as a media object, reads every sample of every clip,
// gives the objects back (with --keep, never gives them back) and returns
// from main without shutting the library down. The cache of open objects
// keeps the movies after their last release, and its threads still run
// when the process exits: the library must stop them before the static
// objects they use are destroyed. Exit
// status 0 when every file opened and read, 1 otherwise.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "foundation/opresult.h"
#include "mediaagent.h"
#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"

namespace {

// Made in main before the library is used, so that its destructor runs at
// exit like that of any host object made at run time. By then the library
// must have stopped its threads: it lists any other thread still running
// and fails the exit.
class ExitWatch {
public:
  // The threads already there when main starts are the runtime's own: not
  // the library's to stop.
  ExitWatch() : before_(threadIds()), process_(nameOf(std::to_string(gettid()))) {}
  ~ExitWatch() {
    // A joined thread can still be listed for a moment: the join returns
    // once the kernel clears the thread's id, and the thread's task leaves
    // /proc a little later, later still on a loaded machine. So a thread
    // counts as still running only when it stays for a second.
    std::string running = stillRunning();
    for (int i = 0; i < 100 && !running.empty(); ++i) {
      usleep(10000);
      running = stillRunning();
    }
    if (!running.empty()) {
      fprintf(stderr, "exithost: threads still running when host objects are destroyed:%s\n", running.c_str());
      fflush(stderr);
      _exit(3);
    }
  }

private:
  // The threads of the process that were not there when main started, as
  // " id:name" each.
  std::string stillRunning() const {
    std::string running;
    for (std::string const& id : threadIds()) {
      if (before_.count(id)) continue;
      std::string name = nameOf(id);
      if (name.empty()) continue;   // gone between the listing and the look
#if defined(__SANITIZE_THREAD__)
      // ThreadSanitizer starts its background thread with the first thread
      // of the process, unnamed; every thread of the library has a name.
      if (name == process_) continue;
#endif
      running += " " + id + ":" + name;
    }
    return running;
  }

  // The process's threads but the calling one.
  static std::set<std::string> threadIds() {
    std::set<std::string> ids;
    if (DIR* tasks = opendir("/proc/self/task")) {
      std::string self = std::to_string(gettid());
      while (dirent* e = readdir(tasks)) {
        std::string id = e->d_name;
        if (id != "." && id != ".." && id != self) ids.insert(id);
      }
      closedir(tasks);
    }
    return ids;
  }

  static std::string nameOf(std::string const& id) {
    char name[64] = "";
    if (FILE* f = fopen(("/proc/self/task/" + id + "/comm").c_str(), "r")) {
      if (!fgets(name, sizeof name, f)) name[0] = 0;
      name[strcspn(name, "\n")] = 0;
      fclose(f);
    }
    return name;
  }

  std::set<std::string> const before_;
  std::string const process_;
};

bool readAll(MediaObj const& movie, MediaClipDesc const& clip) {
  unsigned long long length = clip.getLength();
  MediaIoBuf buffer;
  for (unsigned long long n = 0; n < length;) {
    MediaSampleInMovie where;
    OpResult result;
    if (!clip.getMediaOffset(MediaPlayReq(static_cast<long long>(n), 1, MediaAgent(), false), where, result)) {
      fprintf(stderr, "exithost: no sample %llu\n", n);
      result.discard();
      return false;
    }
    result = movie.vsRead(where, buffer);
    if (!result) {
      fprintf(stderr, "exithost: sample %llu not read\n", n);
      result.discard();
      return false;
    }
    n += where.sampleCount ? where.sampleCount : 1;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  static ExitWatch watch;
  bool keep = argc > 1 && strcmp(argv[1], "--keep") == 0;
  int first = keep ? 2 : 1;
  bool ok = argc > first;
  for (int i = first; i < argc; ++i) {
    OpResult result;
    MediaObj* movie = MediaObj::openReader(argv[i], MediaObj::readOnlyMode, result);
    if (!movie) {
      fprintf(stderr, "exithost: %s does not open\n", argv[i]);
      result.discard();
      ok = false;
      continue;
    }
    for (unsigned t = 0; t < movie->getNumTracks(); ++t) {
      MediaTrackDesc const* track = movie->getTrack(t);
      for (unsigned c = 0; track && c < track->getNumClips(); ++c)
        if (MediaClipDesc const* clip = track->getClip(c)) ok &= readAll(*movie, *clip);
    }
    if (!keep) movie->release(MediaAgent(), true);
  }
  // No MediaObj::shutdown(): that is the point.
  return ok ? 0 : 1;
}
