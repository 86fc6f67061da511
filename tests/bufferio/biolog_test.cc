// The I/O log: the ring and its references, the knobs that make and size it,
// the classification of written data, dumps to CSV files, and turning the
// log on and off while files are in use.
#include <dirent.h>
#include <unistd.h>

#include <cstring>

#include "biofile_testutil.h"
#include "vxtest.h"

using namespace biotest;

namespace {

BufferedIORegistry& logRegistry() { return BufferedIORegistry::instance(); }

// The log knobs, made on first use.
DebuggerOn& sizeKnob() {
  if (!BufferedIORegistry::logSizeKnob()) {
    BufferedIORegistry::instance().enableLogging();
    BufferedIORegistry::logSizeKnob()->set(0u);
  }
  return *BufferedIORegistry::logSizeKnob();
}

// Turns the log on (2^n entries) for a scope, and off again.
struct LogOn {
  explicit LogOn(unsigned n) { sizeKnob().set(n); }
  ~LogOn() { sizeKnob().set(0u); }
};

// Runs in a folder of its own for a scope (dumps go to the working folder).
struct InFolder {
  InFolder() {
    char* cwd = ::getcwd(nullptr, 0);
    old = cwd ? cwd : ".";
    ::free(cwd);
    EXPECT_EQ(::chdir(dir.path().c_str()), 0);
  }
  ~InFolder() {
    // Dumps still queued are written here, not in the folder left behind.
    EXPECT_TRUE(vxtest::eventually([] { return BufferedIORegistry::instance().getPendingDumps() == 0; }));
    EXPECT_EQ(::chdir(old.c_str()), 0);
  }
  std::vector<std::string> files(std::string const& prefix) const {
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.path().c_str())) {
      while (struct dirent* e = ::readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) out.push_back(dir / e->d_name);
      ::closedir(d);
    }
    return out;
  }
  vxtest::TempDir dir;
  std::string old;
};

}  // namespace

TEST(BioLogStorage, TheRingKeepsTheNewestEntries) {
  TestFile file(10);
  BioRef bio = file.open(BasicIOTypes::ro);
  ASSERT_NE(bio.get(), nullptr);
  LogStorage log(2);
  ASSERT_EQ(log.size(), 4u);
  std::vector<BufferTypes::LogReference> refs;
  for (int i = 0; i < 6; ++i) refs.push_back(log.addClose(*bio));
  EXPECT_EQ(log.getReference0().getNumber(), 2u);
  EXPECT_EQ(log.getEntry(refs[1]), nullptr);
  ASSERT_NE(log.getEntry(refs[2]), nullptr);
  EXPECT_EQ(log.getEntry(refs[5])->getSequence(), 5u);
  EXPECT_EQ(log.getEntry(BufferTypes::LogReference(log.getSerial(), 6)), nullptr);   // not handed out
  EXPECT_EQ(log.getEntry(BufferTypes::LogReference(log.getSerial() + 1, 5)), nullptr);   // another ring
  EXPECT_STREQ(log.getEntry(refs[5])->getName(), "close");
  EXPECT_EQ(log.getEntry(refs[5])->getInstanceId(), bio->getInstanceId() & 0xFFF);
}

TEST(BioLogStorage, EveryStorageResolvesItsReferences) {
  TestFile file(10);
  BioRef bio = file.open(BasicIOTypes::ro);
  for (int i = 0; i < 20; ++i) {
    LogStorage log(1);
    EXPECT_NE(log.getSerial() & 0xF, 0u) << i;
    log.addClose(*bio);
    BufferTypes::LogReference ref = log.addClose(*bio);
    EXPECT_TRUE(ref.isValid()) << i;
    EXPECT_NE(log.getEntry(ref), nullptr) << i;
    LogStorage copy(log);
    EXPECT_EQ(copy.getSerial(), log.getSerial());
    EXPECT_NE(copy.getEntry(ref), nullptr) << i;
  }
}

TEST(BioLogStorage, TheKnobsMakeSizeAndDropTheLog) {
  {
    vxtest::LogCapture out;
    LogOn on(2);
    ASSERT_NE(logRegistry().getLog(), nullptr);
    EXPECT_EQ(logRegistry().getLog()->size(), 4u);
    EXPECT_TRUE(out.has("created bio log: 4*")) << out.text();
    sizeKnob().set(30u);
    EXPECT_EQ(sizeKnob().get(), 24u);
    EXPECT_EQ(logRegistry().getLog()->size(), 1u << 24);
  }
  EXPECT_EQ(logRegistry().getLog(), nullptr);
  std::shared_ptr<LogStorage> kept;
  {
    LogOn on(3);
    kept = logRegistry().getLog();
  }
  // A user keeps the replaced storage alive: it stays usable.
  TestFile file(10);
  BioRef bio = file.open(BasicIOTypes::ro);
  BufferTypes::LogReference ref = kept->addClose(*bio);
  kept->finish(ref, true);
  EXPECT_NE(kept->getEntry(ref), nullptr);
}

TEST(BioLogStorage, RecordingsOfAFileObject) {
  LogOn on(6);
  TestFile file(2000);
  BioRef bio = file.open(BasicIOTypes::rw);
  ASSERT_NE(bio.get(), nullptr);
  char buf[100];
  ASSERT_EQ(bio->read(0, buf, 100), 100);
  ASSERT_TRUE(bio->write(10, "\x06\x0e\x2b\x34", 4));
  ASSERT_EQ(bio->flush(true), 0);
  std::shared_ptr<LogStorage> log = logRegistry().getLog();
  ASSERT_NE(log, nullptr);
  std::vector<std::string> lines;
  for (BufferTypes::LogReference ref = log->getReference0(); LogEntry* e = log->getEntry(ref); ref++) {
    AutoPtr<char> text = e->toString();
    lines.push_back(text.get());
  }
  auto has = [&](std::string const& what) {
    for (std::string const& l : lines)
      if (l.find(what) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has(",open ,ok ,")) << lines.size();
  EXPECT_TRUE(has(",rdSyn,ok ,")) << lines.size();
  EXPECT_TRUE(has(",wrMem,ok ,")) << lines.size();
  EXPECT_TRUE(has(",osrd ,ok ,")) << lines.size();
  EXPECT_TRUE(has(",oswr ,ok ,")) << lines.size();
  EXPECT_TRUE(has(",osfls,ok ,")) << lines.size();
  EXPECT_TRUE(has(",4,10,rnd,06 0e 2b 34 00 00 00 00 ")) << lines.size();
}

TEST(BioLogEntry, TextsOfEntries) {
  TestFile file(10);
  BioRef bio = file.open(BasicIOTypes::ro);
  LogStorage log(4);
  BufferTypes::LogReference open = log.addOpen(*bio, "ftp://user:pw@host/clip.mxf", BasicIOTypes::rw,
                                               BasicIOTypes::noStripe);
  AutoPtr<char> text = log.getEntry(open)->toString();
  EXPECT_NE(std::string(text.get()).find(",pnd,     0,ftp://user:***@host/clip.mxf,rw"), std::string::npos)
      << text.get();
  BufferTypes::LogReference byId = log.addOpen(*bio, OsPathId(77), BasicIOTypes::ro, BasicIOTypes::noStripe);
  text = log.getEntry(byId)->toString();
  EXPECT_NE(std::string(text.get()).find(",id=77,ro"), std::string::npos) << text.get();
  BufferTypes::Occupancy occ;
  occ.total = 5000;
  occ.dirty = 300;
  BufferTypes::LogReference flush = log.addFlush(*bio, occ);
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  log.finish(flush, false);
  text = log.getEntry(flush)->toString();
  EXPECT_NE(std::string(text.get()).find(",osfls,bad,"), std::string::npos) << text.get();
  EXPECT_NE(std::string(text.get()).find(",5000,300"), std::string::npos) << text.get();
  EXPECT_STREQ(LogEntry::getHeaderString(), "start(us),task,bioInst,op,status,elapsed,arg1,arg2,dataType,data");
}

TEST(BioLogEntry, WrittenDataIsClassified) {
  std::vector<uint8_t> klv(70, 0x20);
  klv[0] = 0x06, klv[1] = 0x0E, klv[2] = 0x2B, klv[3] = 0x34;
  std::vector<uint8_t> atom = {0, 0, 0, 0x14, 'f', 't', 'y', 'p', 'q', 't'};
  std::vector<uint8_t> mpeg = {0, 0, 1, 0xB3, 0};
  std::vector<uint8_t> dv = {0x1F, 0x07, 0x00, 0x3F};
  std::vector<uint8_t> zeros(8, 0);
  std::vector<uint8_t> lateData(200, 0);
  lateData[150] = 9;
  std::vector<uint8_t> other = {1, 2, 3};
  struct Case {
    char const* what;
    std::vector<uint8_t> const* bytes;
    char const* name;
  } const cases[] = {{"universal label", &klv, "KLV"},  {"atom header", &atom, "4cc"},
                     {"start code", &mpeg, "mpg"},      {"DIF header", &dv, "dv"},
                     {"zeros", &zeros, "zro"},          {"zeros as far as examined", &lateData, "zro"},
                     {"anything else", &other, "rnd"}};
  for (Case const& c : cases) {
    LogEntry entry{};
    entry.characterize(c.bytes->data(), static_cast<unsigned>(c.bytes->size()));
    EXPECT_STREQ(BufferTypes::getName(entry.getDataCharacter()), c.name) << c.what;
  }
  LogEntry entry{};
  entry.characterize(static_cast<vendrix_OBUF*>(nullptr));
  EXPECT_STREQ(BufferTypes::getName(entry.getDataCharacter()), "mty");
  vendrix_OBUF* ob = obufWith(mpeg);
  entry.characterize(ob);
  EXPECT_STREQ(BufferTypes::getName(entry.getDataCharacter()), "mpg");
  obufFree(ob);
}

TEST(BioLogDump, ADumpWritesCsvFiles) {
  InFolder folder;
  LogOn on(8);
  {
    TestFile file(5000);
    BioRef bio = file.open(BasicIOTypes::rw);
    char buf[100];
    ASSERT_EQ(bio->read(0, buf, 100), 100);
    ASSERT_TRUE(bio->write(0, "\0\0\x01\xb3\0", 5));
  }
  vxtest::LogCapture log;
  DebuggerOn& dump = *BufferedIORegistry::logDumpKnob();
  dump.set(10u);
  EXPECT_EQ(dump.get(), 0u);   // taken: the knob goes back to 0
  // Both files are whole once the logger has finished the dump (the message
  // comes before their lines are written).
  ASSERT_TRUE(vxtest::eventually([] { return logRegistry().getPendingDumps() == 0; }, 30000));
  ASSERT_EQ(folder.files("bioids_").size(), 1u);
  ASSERT_TRUE(log.has("BIO log,serial="));
  std::vector<std::string> req = folder.files("bioreq_");
  ASSERT_EQ(req.size(), 1u);
  std::string text = vxtest::readFile(req[0]);
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "blg,serial,entry,start(us),task,bioInst,op,status,elapsed,arg1,arg2,dataType,data");
  EXPECT_NE(text.find("\nblg,0,0,"), std::string::npos);
  EXPECT_NE(text.find(",wrMem,"), std::string::npos) << text;
  EXPECT_NE(text.find(",5,0,mpg,00 00 01 b3 00 00 00 00 "), std::string::npos) << text;
  EXPECT_EQ(vxtest::readFile(folder.files("bioids_")[0]), "id#,pathId,path\n");
  // Python's csv module reads the file, every row with the header's 13 fields at most.
  // (python3 found on the path: starting it only to ask costs as much as the check.)
  if (::system("command -v python3 > /dev/null 2>&1") == 0) {
    std::string check = "python3 -c \"import csv,sys; r=list(csv.reader(open(sys.argv[1]))); "
                        "assert r[0]==['blg','serial','entry','start(us)','task','bioInst','op','status','elapsed',"
                        "'arg1','arg2','dataType','data']; assert all(len(x)<=13 for x in r)\" " +
                        req[0];
    EXPECT_EQ(::system(check.c_str()), 0) << text;
  }
  // No log, no dump: the knob keeps its value.
  sizeKnob().set(0u);
  dump.set(5u);
  EXPECT_EQ(dump.get(), 5u);
  dump.setValue(0);
  EXPECT_STREQ(BufferedIORegistry::createLogFile(1, Clock::Calendar{0, 5, 4, 3, 2, 0, 2026}).get(),
               "bioids_2026_01_02_03_04_05.csv");
}

// Turning the log on and off and dumping it while threads read and write
// never touches a freed log.
TEST(BioLogLifetime, TogglingAndDumpingWhileFilesAreInUse) {
  InFolder folder;
  TestFile file(400000);
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  for (int t = 0; t < 8; ++t) {
    workers.emplace_back([&, t] {
      BioRef bio = file.open(t % 2 ? BasicIOTypes::ro : BasicIOTypes::rw);
      std::vector<uint8_t> buf(4096);
      unsigned k = 0;
      while (!stop.load()) {
        uint64_t at = (k * 7919u + t * 4096u) % 390000u;
        if (t % 2)
          bio->read(at, buf.data(), 4096);
        else
          bio->write(at, buf.data(), 1024);
        ++k;
      }
    });
  }
  DebuggerOn& size = sizeKnob();
  for (int i = 0; i < 40; ++i) {
    size.set(i % 3 ? 5u : 0u);
    if (BufferedIORegistry::logDumpKnob()) BufferedIORegistry::logDumpKnob()->set(1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop.store(true);
  for (std::thread& w : workers) w.join();
  size.set(0u);
  EXPECT_EQ(logRegistry().getLog(), nullptr);
}
