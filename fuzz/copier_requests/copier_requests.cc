// Copier requests as the server has decoded them from a peer, run by the
// server's own procedures against a served folder of the fuzzer's own. The
// input is a run of requests: a byte whose low seven bits pick the
// procedure (1 to 28) and whose top bit puts the newest copier handle into
// the request's handle field, a two-byte length, then the request's XDR
// record. A record that does not decode is refused as the server refuses
// it; one that does runs its procedure, and a copy it starts is waited for.
// The served folder holds a small WAV file at "//h/s/src.wav" and a link
// "//h/s/out" to a folder beside it. Whatever the requests:
// - a request that names a file answers true only for a served name;
// - nothing is made, changed or removed outside the served folder (the
//   folder holding it and the folder the link leads to), and no name is
//   made or removed in the working folder;
// - every copier a request made is destroyed at the end.
// The served folder is made again for every input.
#include <dirent.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "api/vxmediasvc.h"
#include "fuzzmedia.h"
#include "remote/convertfilename.h"
#include "remote/remotehost.h"
#include "remote/remotetask.h"
#include "remote/servedpath.h"
#include "remote/svcresult.h"

namespace {

using vxfuzz::fault;

// The fuzzer's folders: base/root is served, base/outside is where the
// link leads; base holds nothing else.
struct Folders {
  std::string base, root, share, outside;
};

void writeFile(std::string const& path, std::string const& bytes) {
  FILE* f = fopen(path.c_str(), "wb");
  if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0)
    fault("cannot write", path.c_str());
}

// 20 ms of a 16-bit, 48 kHz mono tone as a WAV file.
std::string wavFile() {
  unsigned const samples = 960;
  auto le = [](std::string& s, uint32_t v, int n) {
    for (int i = 0; i < n; ++i) s += static_cast<char>(v >> (8 * i));
  };
  std::string w = "RIFF";
  le(w, 36 + samples * 2, 4);
  w += "WAVEfmt ";
  le(w, 16, 4), le(w, 1, 2), le(w, 1, 2), le(w, 48000, 4), le(w, 96000, 4), le(w, 2, 2), le(w, 16, 2);
  w += "data";
  le(w, samples * 2, 4);
  for (unsigned i = 0; i < samples; ++i) le(w, static_cast<uint32_t>(static_cast<int16_t>((i % 48) * 600 - 14400)), 2);
  return w;
}

int removeOne(char const* path, struct stat const*, int, struct FTW*) { return remove(path); }

// The folder's name for the exit handler.
char baseName[PATH_MAX];
void removeBase() { nftw(baseName, removeOne, 16, FTW_DEPTH | FTW_PHYS); }

Folders const& folders() {
  static Folders const f = [] {
    char const* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/vxfuzz-copier.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) fault("cannot make a folder", pattern.c_str());
    char real[PATH_MAX];
    if (!realpath(buffer.data(), real)) fault("cannot resolve", buffer.data());
    Folders d;
    d.base = real;
    snprintf(baseName, sizeof baseName, "%s", real);
    atexit(removeBase);
    d.root = d.base + "/root";
    d.share = d.root + "/h/s";
    d.outside = d.base + "/outside";
    mkdir(d.outside.c_str(), 0700);
    writeFile(d.outside + "/kept.wav", wavFile());
    return d;
  }();
  return f;
}

// The served folder as every input finds it.
void makeServedFolder(Folders const& f) {
  nftw(f.root.c_str(), removeOne, 16, FTW_DEPTH | FTW_PHYS);
  mkdir(f.root.c_str(), 0700);
  mkdir((f.root + "/h").c_str(), 0700);
  mkdir(f.share.c_str(), 0700);
  writeFile(f.share + "/src.wav", wavFile());
  if (symlink(f.outside.c_str(), (f.share + "/out").c_str()) != 0) fault("cannot link", f.share.c_str());
}

// Name, kind and size of every entry below a folder (the served folder
// passed over), links not followed.
std::map<std::string, long long> listing(std::string const& dir, std::string const& skip) {
  std::map<std::string, long long> out;
  std::vector<std::string> todo{dir};
  while (!todo.empty()) {
    std::string const d = todo.back();
    todo.pop_back();
    DIR* h = opendir(d.c_str());
    if (!h) continue;
    while (dirent* e = readdir(h)) {
      std::string const name = e->d_name;
      if (name == "." || name == "..") continue;
      std::string const path = d + "/" + name;
      if (path == skip) continue;
      struct stat st;
      if (lstat(path.c_str(), &st) != 0) continue;
      out[path] = S_ISDIR(st.st_mode) ? -1 : S_ISLNK(st.st_mode) ? -2 : static_cast<long long>(st.st_size);
      if (S_ISDIR(st.st_mode)) todo.push_back(path);
    }
    closedir(h);
  }
  return out;
}

// What lies outside the served folder: everything below the fuzzer's
// folder, and the names in the working folder (only names: other programs
// may write into files there).
std::map<std::string, long long> outsideState(Folders const& f) {
  std::map<std::string, long long> all = listing(f.base, f.root);
  char cwd[PATH_MAX];
  if (getcwd(cwd, sizeof cwd) && f.base.compare(0, strlen(cwd), cwd) != 0)
    if (DIR* h = opendir(cwd)) {
      while (dirent* e = readdir(h)) all[std::string("cwd:") + cwd + "/" + e->d_name] = 0;
      closedir(h);
    }
  return all;
}

// The procedures whose request names a file (the name is the record's third
// field), and those whose request carries a copier handle second.
bool namesFile(unsigned proc) { return proc >= 5 && proc <= 9; }
bool carriesHandle(unsigned proc) { return proc >= 4 && proc <= 27 && proc != 17; }

// The name field of a decoded request that names a file.
char const* nameOf(unsigned proc, void const* args) {
  switch (proc) {
    case 5: return static_cast<addSourceTrack_data const*>(args)->fileName;
    case 6: return static_cast<addSourceTracks_data const*>(args)->fileName;
    case 7: return static_cast<appendTrack_data const*>(args)->fileName;
    case 8: return static_cast<appendTracks_data const*>(args)->fileName;
    default: return static_cast<setDestination_data const*>(args)->fileName;
  }
}

VxMediaServerProc procedure(unsigned proc) {
  for (size_t i = 0; i < kCopierSvcTable.count; ++i)
    if (kCopierSvcTable.entries[i].number == proc) return kCopierSvcTable.entries[i].fn;
  return nullptr;
}

// Runs one decoded request; the copier handles it made go to made.
void run(unsigned proc, void* args, std::vector<uint32_t>& made) {
  VxMediaProcInfo const* info = vxMediaProcInfo(proc);
  void* result = procedure(proc)(args, nullptr);
  if (!result) return;
  if (proc == 3 && *static_cast<uint32_t*>(result)) made.push_back(*static_cast<uint32_t*>(result));
  if (namesFile(proc) && *static_cast<bool_t*>(result)) {
    char const* name = nameOf(proc, args);
    if (!servedPath(name)) fault("a request naming a file that is not served answered true:", name ? name : "(null)");
  }
  if (proc == 22 && *static_cast<bool_t*>(result)) {
    // The copy runs on a copy thread: waited for, as long as it takes
    // within the input's limit.
    uint32_t const handle = static_cast<copy_data const*>(args)->handle;
    bool done = false, ok = false;
    for (int i = 0; i < 20000 && RemoteTask::getCopyState(handle, &done, &ok) && !done; ++i) usleep(1000);
  }
  xdr_free(info->resultRoutine, static_cast<char*>(result));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size > 4096) return 0;
  vxfuzz::InputScope scope;
  setResolveHostnames(false);
  Folders const& f = folders();
  if (!setMountRoot((f.root + "/").c_str())) fault("cannot serve", f.root.c_str());
  makeServedFolder(f);
  std::map<std::string, long long> const before = outsideState(f);

  std::vector<uint32_t> made;
  alignas(std::max_align_t) static unsigned char args[vxMediaLargestRecord(false)];
  std::vector<uint8_t> record;
  size_t at = 0;
  for (unsigned requests = 0; requests < 24 && size - at >= 3; ++requests) {
    unsigned const proc = (data[at] & 0x7F) % 28 + 1;
    bool const newest = (data[at] & 0x80) != 0;
    size_t n = static_cast<size_t>(data[at + 1]) << 8 | data[at + 2];
    at += 3;
    if (n > size - at) n = size - at;
    record.assign(data + at, data + at + n);
    at += n;
    if (newest && carriesHandle(proc) && !made.empty() && record.size() >= 8)
      for (int k = 0; k < 4; ++k) record[4 + k] = static_cast<uint8_t>(made.back() >> (24 - 8 * k));
    VxMediaProcInfo const* info = vxMediaProcInfo(proc);
    if (!info || !procedure(proc)) fault("a copier procedure without entry");
    std::memset(args, 0, sizeof args);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char*>(record.data()), static_cast<u_int>(record.size()), XDR_DECODE);
    bool const decoded = info->argRoutine(&x, args) != 0;
    xdr_destroy(&x);
    if (decoded) run(proc, args, made);
    xdr_free(info->argRoutine, reinterpret_cast<char*>(args));
  }
  for (uint32_t handle : made)
    if (RemoteTask::getCopyHandle(handle)) RemoteTask::destroyCopierTask(handle);
  for (uint32_t handle : made)
    if (RemoteTask::getCopyHandle(handle)) fault("a copier left after its destroy");

  std::map<std::string, long long> const after = outsideState(f);
  if (after != before) {
    for (auto const& [name, size] : after)
      if (!before.count(name) || before.at(name) != size)
        fault("made or changed outside the served folder:", name.c_str());
    for (auto const& [name, size] : before)
      if (!after.count(name)) fault("removed outside the served folder:", name.c_str());
  }
  return 0;
}
