// A scripted server of the remote media API for the tests: it registers
// the library's dispatcher (without the port mapper) on a TCP port of the
// loopback interface, prints "PORT n", and installs one scripted function
// for every procedure. Each call appends "<proc> <argument bytes in hex>"
// to the log file and answers a record filled by xdrfill with the
// procedure's number as seed; a string result is "reply <n>" with n
// counting the calls.
//
//   rpc-test-server --log FILE [--sleep PROC=MS] [--drop PROC] [--no-reply PROC] [--bad-reply PROC]
//                   [--proc-off PROC]
//                   [--fault-after N] [--fault-first N] [--answer PROC[@N]=V[,V...]]
//                   [--exit-at PROC=N] [--seed PROC=S]
//
// --sleep delays a procedure's answer, --drop closes the connection instead
// of answering, --no-reply leaves the call unanswered on an open connection
// (the client waits for its time-out; the server serves on at once),
// --bad-reply answers a record the client cannot decode,
// --proc-off leaves a procedure without server function. --fault-after
// spares the first N calls of each procedure from those faults;
// --fault-first keeps them to the first N calls. --answer makes the first
// words of a procedure's result the values V (codes, numbers or flags) and
// the rest zero; with @N it holds from the procedure's Nth call on, and
// the answer with the highest N that has been reached is given. --exit-at
// ends the server, without an answer, at the procedure's Nth call.
// --seed fills a procedure's result with seed S instead of its number.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "api/vxmediasvc.h"
#include "xdrfill.h"

namespace {

FILE* logFile = nullptr;
std::map<unsigned, unsigned> sleepMs;
std::set<unsigned> dropProcs;
std::set<unsigned> silentProcs;
std::set<unsigned> badReplies;
unsigned calls = 0;
unsigned faultAfter = 0;
unsigned faultFirst = 0;
// By procedure, then by the call from which the words hold.
std::map<unsigned, std::map<unsigned, std::vector<uint32_t>>> answers;
std::map<unsigned, unsigned> exitAt;
std::map<unsigned, unsigned> seeds;
std::map<unsigned, unsigned> callsOf;
alignas(std::max_align_t) unsigned char resultArea[4096];

bool_t noReplyBody(XDR*, void*) { return TRUE; }

void* scripted(void* args, svc_req* req) {
  unsigned const proc = static_cast<unsigned>(req->rq_proc);
  VxMediaProcInfo const* info = vxMediaProcInfo(proc);
  ++calls;
  std::fprintf(logFile, "%u %s\n", proc, xdrfill::hex(xdrfill::encode(info->argRoutine, args, 1 << 20)).c_str());
  std::fflush(logFile);
  unsigned const nth = ++callsOf[proc];
  bool const fault = nth > faultAfter && (faultFirst == 0 || nth <= faultFirst);
  auto e = exitAt.find(proc);
  if (e != exitAt.end() && nth >= e->second) _exit(0);
  auto s = sleepMs.find(proc);
  if (fault && s != sleepMs.end()) usleep(s->second * 1000u);
  if (fault && dropProcs.count(proc)) {
    shutdown(req->rq_xprt->xp_fd, SHUT_RDWR);
    return nullptr;
  }
  if (fault && silentProcs.count(proc)) return nullptr;
  if (fault && badReplies.count(proc)) {
    // An accepted reply without the result the client waits for.
    svc_sendreply(req->rq_xprt, reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(&noReplyBody)), nullptr);
    return nullptr;
  }
  std::memset(resultArea, 0, sizeof resultArea);
  auto a = answers.find(proc);
  if (a != answers.end()) {
    auto w = a->second.upper_bound(nth);
    if (w != a->second.begin()) {
      std::vector<uint32_t> const& words = (--w)->second;
      std::memcpy(resultArea, words.data(), std::min(words.size() * sizeof(uint32_t), sizeof resultArea));
      return resultArea;
    }
  }
  if (info->resultRoutine == reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(&xdr_name_str))) {
    char text[32];
    std::snprintf(text, sizeof text, "reply %u", calls);
    *reinterpret_cast<char**>(resultArea) = strdup(text);
    return resultArea;
  }
  auto seed = seeds.find(proc);
  xdrfill::fill(info->resultRoutine, resultArea, seed != seeds.end() ? seed->second : proc);
  return resultArea;
}

unsigned procOf(char const* text) { return static_cast<unsigned>(std::strtoul(text, nullptr, 10)); }

}  // namespace

int main(int argc, char** argv) {
  std::set<unsigned> off;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string const opt = argv[i];
    char const* val = argv[i + 1];
    if (opt == "--log") {
      logFile = std::fopen(val, "a");
    } else if (opt == "--sleep") {
      char const* eq = std::strchr(val, '=');
      if (eq) sleepMs[procOf(val)] = procOf(eq + 1);
    } else if (opt == "--drop") {
      dropProcs.insert(procOf(val));
    } else if (opt == "--no-reply") {
      silentProcs.insert(procOf(val));
    } else if (opt == "--bad-reply") {
      badReplies.insert(procOf(val));
    } else if (opt == "--fault-after") {
      faultAfter = procOf(val);
    } else if (opt == "--fault-first") {
      faultFirst = procOf(val);
    } else if (opt == "--answer") {
      char const* eq = std::strchr(val, '=');
      char const* at = std::strchr(val, '@');
      if (eq) {
        std::vector<uint32_t> words;
        for (char const* p = eq + 1; p; p = std::strchr(p, ',')) {
          if (*p == ',') ++p;
          words.push_back(static_cast<uint32_t>(std::strtoul(p, nullptr, 10)));
        }
        answers[procOf(val)][at && at < eq ? procOf(at + 1) : 1u] = words;
      }
    } else if (opt == "--exit-at") {
      char const* eq = std::strchr(val, '=');
      if (eq) exitAt[procOf(val)] = procOf(eq + 1);
    } else if (opt == "--seed") {
      char const* eq = std::strchr(val, '=');
      if (eq) seeds[procOf(val)] = procOf(eq + 1);
    } else if (opt == "--proc-off") {
      off.insert(procOf(val));
    }
  }
  if (!logFile) {
    std::fprintf(stderr, "rpc-test-server: --log FILE is needed\n");
    return 2;
  }
  for (unsigned p = 1; p <= 182; ++p)
    if (vxMediaProcInfo(p) && !off.count(p)) vxMediaSetServerProc(p, &scripted);

  int const sock = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (sock < 0 || bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(sock, 16) != 0 ||
      getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::perror("rpc-test-server: socket");
    return 1;
  }
  SVCXPRT* transp = svctcp_create(sock, 0, 0);
  if (!transp || !svc_register(transp, 0x31D1, 1, &vxmediaprog_1, 0)) {
    std::fprintf(stderr, "rpc-test-server: cannot serve\n");
    return 1;
  }
  std::printf("PORT %u\n", static_cast<unsigned>(ntohs(addr.sin_port)));
  std::fflush(stdout);
  svc_run();
  return 0;
}
