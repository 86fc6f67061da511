// Readers and a writer of one track under the media object's lock: the
// answers that readers get while the tables grow equal those of the same
// track read on one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "qtframes_testutil.h"

using namespace qtframestest;

namespace qtframesthreads_test_detail {

unsigned const samples = 3000;
unsigned const tps = 512;
char const gop[] = "IBBPBBPBBPBBPBB";

char typeAt(unsigned s) { return gop[s % 15]; }

struct Track {
  std::unique_ptr<QtAtomRoot> root = trackWith(stszOf(samples) + sttsOf(samples, tps));
  QtAtomSampleSync* stss = new QtAtomSampleSync(stblOf(*root), true, qtFourCC("stss"));
  QtAtomCompTime* ctts = new QtAtomCompTime(stblOf(*root));

  Track() {
    stss->setCapacity(samples, 15);
    ctts->setCapacity(samples);
  }
  void append(unsigned s) {
    // I B B ... in display order arrives as I P B B in decode order.
    char type = typeAt(s) == 'I' ? 'I' : typeAt(s) == 'P' ? 'P' : 'B';
    if (type == 'I') stss->appendKey(s);
    ctts->appendSample(s, infoOf(type), tps, nullptr);
  }
};

}  // namespace qtframesthreads_test_detail

using namespace qtframesthreads_test_detail;

TEST(QtFramesThreads, ReadersWhileTheWriterAppends) {
  Track reference;
  for (unsigned s = 0; s < samples; ++s) reference.append(s);
  std::vector<QtAtomCompTime::Sample> want;
  std::vector<bool> wantKey;
  for (unsigned s = 0; s < samples; ++s) {
    want.push_back(reference.ctts->getSample(s, nullptr));
    wantKey.push_back(reference.stss->isKey(s, nullptr));
  }

  Track live;
  VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex> lock;
  live.stss->setObjectLock(&lock);
  live.ctts->setObjectLock(&lock);
  unsigned written = 0;  // under the lock
  std::atomic<bool> done{false};
  std::atomic<unsigned> asked{0}, wrong{0};
  std::vector<std::thread> readers;
  for (unsigned k = 0; k < 8; ++k) {
    readers.emplace_back([&, k] {
      std::mt19937 rng(k);
      FileIoClientRec* client = qttabletest::client(k);
      auto check = [&](unsigned n) {
        QtAtomCompTime::Sample got = live.ctts->getSample(n, client);
        bool key = live.stss->isKey(n, client);
        ++asked;
        if (got != want[n] || key != wantKey[n]) ++wrong;
      };
      while (!done.load()) {
        VexmarPosix::ScopeLock<VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex>> hold(lock);
        // An anchor's offset is final once the next anchor is written.
        if (written > 4) check(rng() % (written - 3));
      }
      VexmarPosix::ScopeLock<VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex>> hold(lock);
      for (unsigned n = k; n < samples; n += 8) check(n);
    });
  }
  for (unsigned s = 0; s < samples; ++s) {
    VexmarPosix::ScopeLock<VexmarPosix::JMultiTrackLock<VexmarPosix::JMutex>> hold(lock);
    live.append(s);
    written = s + 1;
  }
  done = true;
  for (auto& t : readers) t.join();
  EXPECT_GE(asked.load(), samples);
  EXPECT_EQ(0u, wrong.load());
  EXPECT_EQ(runsOf(*reference.ctts), runsOf(*live.ctts));
}
