// The QuickTime user-data set and its atoms: which values live in which
// atom, the read-only refusal, "Vxud" and its slack, the seed codec.
#include <gtest/gtest.h>

#include "qtatoms_testutil.h"
#include "quicktime/qtatoms/qtidname.h"
#include "quicktime/qtframes/qtuserdataset.h"
#include "userdata/userdatastream.h"
#include "vxtest.h"

using namespace qttest;

namespace qtuserdata_test_detail {

struct Notes {
  struct Seen {
    int type;
    int code;
    std::string subsystem;
  };
  Notes() { OpResult::addNoteHook(&anchor); }
  ~Notes() { OpResult::removeNoteHook(&anchor); }
  bool on(OpResult::Delivery const& d) {
    char const* name = OpSubsystemDecl::getDisplayName(d.note.getSubsystem());
    seen.push_back({d.note.getType(), d.note.getCode(), name ? name : ""});
    return true;
  }
  std::vector<Seen> seen;
  BridgeAnchor<Notes, OpResult::Delivery const&, bool> anchor{*this, &Notes::on};
};

// A movie read from bytes whose "moov" holds the given "udta" children.
struct Movie {
  explicit Movie(std::string const& udtaBody, bool withUdta = true) {
    std::string moov = atom("mvhd", std::string(100, '\0'));
    if (withUdta) moov += atom("udta", udtaBody);
    root = readBytes(atom("moov", moov));
    EXPECT_TRUE(root);
    proxy.reset(new QtLocalProxy(root ? root->findAtom("moov") : nullptr));
  }
  BaseQtAtom const* udta() const { return root->findAtom("moov.udta"); }
  std::unique_ptr<QtAtomRoot> root;
  std::unique_ptr<QtLocalProxy> proxy;
};

std::string textOf(UserDataValue const* v) {
  auto const* s = dynamic_cast<UserDataString const*>(v);
  return s ? s->getValue() : "(none)";
}


// A seed of n entries, count of them in use.
QtAtomCompTime::SparseSeed seedOf(unsigned n, unsigned count) {
  QtAtomCompTime::SparseSeed s;
  s.setSize(n);
  s.count = static_cast<uint16_t>(count);
  s.interval = QtAtomCompTime::SparseSeed::defaultInterval;
  for (unsigned i = 0; i < count; ++i) s.entries[i] = QtAtomCompTime::Sparse(i, 1, i * 16384, -1 - int(i));
  return s;
}

}  // namespace qtuserdata_test_detail

using namespace qtuserdata_test_detail;

TEST(QtUserData, AtomsGiveTheirValuesToTheSet) {
  std::string body = atom("\xa9nam", be(5, 2) + be(0, 2) + "hello") + atom("\xa9swr", be(4, 2) + be(0, 2) + "Lavf") +
                     atom("name", "clip") + atom("WLOC", be(3, 2) + be(4, 2)) + atom("nsav", be(7, 4)) +
                     atom("abcd", "xyz") + be(0, 4);
  Movie m(body);
  QtUserDataSet set(*m.proxy, true);
  ASSERT_TRUE(set.merge());
  struct Row {
    char const* key;
    char const* text;
  } const rows[] = {{"@nam", "hello"}, {"name", "clip"}};
  for (Row const& r : rows) EXPECT_EQ(r.text, textOf(set.getValue(r.key))) << r.key;
  EXPECT_EQ("Lavf", textOf(set.getValue(UserDataEnum::swVersionKeyKind)));
  auto const* wloc = dynamic_cast<ComplexUdv<QtAtomWinloc::Coord> const*>(set.getValue("WLOC"));
  ASSERT_TRUE(wloc);
  EXPECT_EQ(3, wloc->getDataRef().x);
  EXPECT_EQ(4, wloc->getDataRef().y);
  EXPECT_TRUE(vxtest::contains(wloc->toString().get(), "WLOC; 3x4"));
  auto const* bin = dynamic_cast<UserDataBinary const*>(set.getValue("abcd"));
  ASSERT_TRUE(bin);
  EXPECT_EQ("xyz", std::string(reinterpret_cast<char const*>(bin->getValue().data), bin->getValue().size));
  EXPECT_TRUE(dynamic_cast<UserDataBinary const*>(set.getValue("nsav")));
  // The atom FourCCs the set maps values to.
  struct IdRow {
    char const* name;
    QtAtomIdType id;
  } const ids[] = {{"name", qtFourCC("name")}, {"WLOC", qtFourCC("WLOC")}, {"Vxud", qtFourCC("Vxud")},
                   {"\xa9" "cmt", 0xA9636D74},  {"@nam", 0},                {"nam", 0},
                   {"abcd", 0},                  {"namex", 0}};
  for (IdRow const& r : ids) EXPECT_EQ(r.id, QtUserDataSet::getQtUserAtomId(r.name)) << r.name;
}

TEST(QtUserData, StoringAndRemovingValues) {
  Movie m(atom("name", "old") + atom("WLOC", be(1, 2) + be(2, 2)) + atom("WLOC", be(5, 2) + be(6, 2)));
  QtUserDataSet set(*m.proxy, true);
  ASSERT_TRUE(set.merge());
  BaseQtAtom const* udta = m.udta();
  auto const* name = dynamic_cast<QtAtomString const*>(udta->findAtom("name"));
  ASSERT_TRUE(name);
  OpResult r;
  // An atom that exists takes the value.
  name->clearDirty();
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("name", "new")), r));
  EXPECT_STREQ("new", name->getText());
  EXPECT_TRUE(name->isDirty());
  EXPECT_EQ(11u, name->getSize());
  // One that does not is made in the "udta".
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("MCPS", "enc")), r));
  auto const* mcps = dynamic_cast<QtAtomString const*>(udta->findAtom("MCPS"));
  ASSERT_TRUE(mcps);
  EXPECT_STREQ("enc", mcps->getText());
  // A value without atom goes to "Vxud".
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("comment", "text")), r));
  auto const* vx = dynamic_cast<QtAtomVexmar const*>(udta->findAtom("Vxud"));
  ASSERT_TRUE(vx);
  EXPECT_EQ(&set, vx->getSet());
  EXPECT_TRUE(vx->isDirty());
  // The key Vxud stays in the set only, with a warning.
  {
    vxtest::LogCapture log;
    EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("Vxud", "v")), r));
    EXPECT_TRUE(log.has("QtUserDataSet: storing a value with key=Vxud\n")) << log.text();
    EXPECT_EQ("v", textOf(set.getValue("Vxud")));
    EXPECT_EQ(1u, udta->countAtom("Vxud"));
  }
  // Removing "WLOC" removes every window atom; removing the key Vxud keeps the atom.
  EXPECT_EQ(2u, udta->countAtom("WLOC"));
  EXPECT_TRUE(set.remove(StringKey("WLOC")).success());
  EXPECT_EQ(0u, udta->countAtom("WLOC"));
  vx->clearDirty();
  EXPECT_TRUE(set.remove(StringKey("Vxud")).success());
  EXPECT_EQ(1u, udta->countAtom("Vxud"));
  EXPECT_TRUE(vx->isDirty());
  vx->clearDirty();
  EXPECT_TRUE(set.remove(StringKey("comment")).success());
  EXPECT_TRUE(vx->isDirty());
  EXPECT_EQ(nullptr, set.getValue("comment"));
  // swVersion goes to the swr atom.
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString(UserDataEnum::swVersionKeyKind, "7.3")), r));
  auto const* swr = dynamic_cast<QtAtomIntlText const*>(udta->findAtom("\xa9swr"));
  ASSERT_TRUE(swr);
  EXPECT_STREQ("7.3", swr->getText());
  // A value of the wrong kind for a text atom is refused by the atom.
  vxtest::LogCapture log;
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataBinary("name", nullptr, 0)), r));
  EXPECT_TRUE(log.has("Root.moov.udta.name: can't update with")) << log.text();
  EXPECT_STREQ("new", name->getText());
}

TEST(QtUserData, AReadOnlySetRefusesButTakesValuesFromAtoms) {
  Movie m(atom("name", "n"));
  QtUserDataSet set(*m.proxy, false);
  EXPECT_FALSE(set.isWritable());
  OpResult r;
  {
    // The refusal is the caller's result, naming the set's atom, the
    // operation and the value left out; nothing else hears of it.
    Notes notes;
    EXPECT_FALSE(set.replace(AutoPtr<UserDataValue>(new UserDataString("comment", "x")), r));
    ASSERT_TRUE(r.failure());
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(5, r.getCode());
    EXPECT_STREQ("QT", OpSubsystemDecl::getDisplayName(r.getNote()->getSubsystem()));
    EXPECT_STREQ("file not writable", OpSubsystemDecl::getCodeName(qtOpSubsystem, 5));
    EXPECT_STREQ("qtuserdata", r.getNote()->getLocation().getFile());
    EXPECT_STREQ("replace", r.getNote()->getLocation().getFunction());
    EXPECT_EQ(316u, r.getNote()->getLocation().getLine());
    std::string const text = vxtest::textOf(r);
    EXPECT_NE(std::string::npos, text.find("user data of \"moov\" is not writable: stringKey=comment not stored"))
        << text;
    r.discard();
    EXPECT_TRUE(notes.seen.empty());
  }
  EXPECT_EQ(nullptr, set.getValue("comment"));
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new UserDataString("comment", "x")), true, r));
  EXPECT_EQ("x", textOf(set.getValue("comment")));
  OpResult removed = set.remove(StringKey("comment"));
  EXPECT_TRUE(removed.failure());
  EXPECT_EQ(5, removed.getCode());
  EXPECT_EQ("x", textOf(set.getValue("comment")));
  // Soft keys are kept even so, and never written.
  EXPECT_TRUE(set.replace(AutoPtr<UserDataValue>(new ElemUdv<unsigned>(UserDataEnum::decodeDelayKeyKind, 2)), r));
  EXPECT_TRUE(set.hasAttributes(KnownKey(UserDataEnum::decodeDelayKeyKind), UserDataEnum::softAttribute));
  EXPECT_TRUE(set.hasAttributes(KnownKey(UserDataEnum::compressedAudioTypeKeyKind), UserDataEnum::softAttribute));
}

TEST(QtUserData, VxudCapacityAndSlack) {
  OpResult r;
  // The capacity doubles the stream when it outgrows it, and is never below 500.
  for (unsigned payload : {20u, 400u}) {
    SCOPED_TRACE(payload);
    Movie m("");
    QtUserDataSet set(*m.proxy, true);
    std::string data(payload, 'p');
    set.replace(AutoPtr<UserDataValue>(new UserDataBinary("blob", reinterpret_cast<unsigned char const*>(data.data()),
                                                          payload)),
                r);
    auto const* vx = set.getVexmarLocked(true);
    ASSERT_TRUE(vx);
    unsigned n = set.getSerialSize();
    EXPECT_EQ(QtResizeAction::resize, vx->resizeUserData().get());
    EXPECT_EQ(std::max(2 * n, 500u), vx->getCapacity());
    EXPECT_EQ(payload == 20 ? 500u : 2 * n, vx->getCapacity());
    EXPECT_EQ(QtResizeAction::none, vx->resizeUserData().get());
  }
  // More stream than room: zeros, a resize request, still dirty.
  Movie m("");
  QtUserDataSet set(*m.proxy, true);
  std::string data(600, 'q');
  set.replace(AutoPtr<UserDataValue>(new UserDataBinary("blob", reinterpret_cast<unsigned char const*>(data.data()),
                                                        600)),
              r);
  auto const* vx = set.getVexmarLocked(true);
  vx->setSizeToMinimum();
  EXPECT_EQ(500u, vx->getCapacity());
  vx->setSize(8 + 500);
  auto const* moov = QtAtomIO::findMovieAtom(*m.root);
  moov->resetResizeNeeded();
  vx->clearDirty();
  ASSERT_GT(set.getSerialSize(), 500u);
  EXPECT_EQ(be(508, 4) + "Vxud" + std::string(500, '\0'), encoded(*vx));
  EXPECT_TRUE(vx->isDirty());
  EXPECT_EQ(uint32_t(QtResizeReq::ud), moov->getResizeNeeded());
  // With room: the stream, then zeros up to the capacity.
  EXPECT_EQ(QtResizeAction::resize, vx->resizeUserData().get());
  unsigned cap = vx->getCapacity();
  vx->setSize(8 + cap);
  std::string out = encoded(*vx);
  EXPECT_EQ(8 + cap, out.size());
  unsigned n = set.getSerialSize();
  EXPECT_EQ(std::string(cap - n, '\0'), out.substr(8 + n));
  EXPECT_NE(std::string(n, '\0'), out.substr(8, n));
}

TEST(QtUserData, VxudRoundTripsItsValuesThroughAFile) {
  Movie m("");
  {
    QtUserDataSet set(*m.proxy, true);
    OpResult r;
    set.replace(AutoPtr<UserDataValue>(new UserDataString("comment", "a text")), r);
    set.replace(AutoPtr<UserDataValue>(new ElemUdv<int>("count", 42)), r);
    set.replace(AutoPtr<UserDataValue>(new SparseSeedUdv(seedOf(4, 2))), r);
    auto const* vx = set.getVexmarLocked(true);
    vx->setSizeToMinimum();
    vx->resetSize();
    m.root->recalcOffset(QtTreeSize(true, 0, 0));
    QtAtomIO io(m.root->getFp());
    ASSERT_TRUE(io.writeTree(m.root.get()));
  }
  std::string file = static_cast<FlushingMemFile*>(m.root->getFp().get())->contents();
  Movie again("", false);
  again.root = readBytes(file);
  ASSERT_TRUE(again.root);
  again.proxy.reset(new QtLocalProxy(again.root->findAtom("moov")));
  auto const* vx = dynamic_cast<QtAtomVexmar const*>(again.root->findAtom("moov.udta.Vxud"));
  ASSERT_TRUE(vx);
  EXPECT_EQ(500u, vx->getCapacity());
  QtUserDataSet set(*again.proxy, true);
  ASSERT_TRUE(set.merge());
  EXPECT_EQ("a text", textOf(set.getValue("comment")));
  auto const* count = dynamic_cast<ElemUdv<int> const*>(set.getValue("count"));
  ASSERT_TRUE(count);
  EXPECT_EQ(42, count->getDataRef());
  auto const* seed = dynamic_cast<SparseSeedUdv const*>(set.getValue(SparseSeedUdv::name));
  ASSERT_TRUE(seed);
  EXPECT_TRUE(seed->getDataRef() == seedOf(4, 2));
  EXPECT_EQ(&set, vx->getSet());
}

// A value released while the process exits, after the static objects made
// before it are gone, still finds the seed codec it holds: the codec is
// never destroyed. Run in a fresh process, where the codec is made after
// the holder below and would be destroyed before it.
TEST(QtUserData, TheSeedCodecOutlivesTheProcessExit) {
  if (vxtest::ranInFreshProcess()) return;
  struct ReleasedAtExit {
    UserDataSerial* codec = nullptr;
    ~ReleasedAtExit() {
      if (codec) codec->release();
    }
  };
  static ReleasedAtExit late;
  late.codec = SCodecCttsSeed::create();
  EXPECT_NE(nullptr, late.codec);
}

TEST(QtUserData, SeedCodec) {
  UserDataSerial* codec = SCodecCttsSeed::create();
  SparseSeedUdv value(seedOf(4, 2));
  ASSERT_EQ(76u, codec->getSerialSize(&value));
  unsigned char bytes[76];
  EXPECT_FALSE(codec->serialize(&value, bytes, 75));
  ASSERT_TRUE(codec->serialize(&value, bytes, 76));
  std::string s(reinterpret_cast<char*>(bytes), 76);
  EXPECT_EQ(be(76, 4) + be(4, 2) + be(2, 2) + be(16384, 4), s.substr(0, 12));
  EXPECT_EQ(be(1, 4) + be(1, 4) + be(16384, 4) + be(0xFFFFFFFE, 4), s.substr(28, 16));
  EXPECT_EQ(std::string(32, '\0'), s.substr(44));
  AutoPtr<UserDataValue> back(codec->deserialize(bytes, 76));
  auto const* seed = dynamic_cast<SparseSeedUdv const*>(back.get());
  ASSERT_TRUE(seed);
  EXPECT_TRUE(seed->getDataRef() == value.getDataRef());
  struct Row {
    char const* name;
    std::string bytes;
  } const refused[] = {
      {"total 11", be(11, 4) + be(0, 2) + be(0, 2) + be(0, 4)},
      {"total beyond the bytes", be(28, 4) + be(1, 2) + be(0, 2) + be(0, 4)},
      {"count above nEntries", be(28, 4) + be(1, 2) + be(2, 2) + be(0, 4) + std::string(16, '\0')},
      {"total disagrees", be(30, 4) + be(1, 2) + be(0, 2) + be(0, 4) + std::string(18, '\0')},
      {"too short", be(12, 4)},
  };
  for (Row const& r : refused)
    EXPECT_EQ(nullptr, codec->deserialize(reinterpret_cast<unsigned char const*>(r.bytes.data()),
                                          static_cast<unsigned>(r.bytes.size())))
        << r.name;
  // Text: the first three, "...", the last, unless "all sizes".
  SparseSeedUdv many(seedOf(8, 7));
  std::string text = many.toString().get();
  EXPECT_TRUE(vxtest::contains(text, "n=8,valid=7,freq=16384,{idx,N,smpl,anch}={0,1,0,-1},{1,1,16384,-2},"
                                     "{2,1,32768,-3},...,{6,1,98304,-7}"))
      << text;
  // Copies copy the checkpoints; the clone is a seed value again.
  AutoPtr<UserDataValue> copy(value.clone());
  auto const* c = dynamic_cast<SparseSeedUdv const*>(copy.get());
  ASSERT_TRUE(c);
  EXPECT_NE(c->getDataRef().entries, value.getDataRef().entries);
  EXPECT_TRUE(c->getDataRef() == value.getDataRef());
  QtAtomCompTime::SparseSeed assigned;
  assigned = value.getDataRef();
  EXPECT_TRUE(assigned == value.getDataRef());
  assigned.setSize(2);
  EXPECT_EQ(2u, assigned.nEntries);
  EXPECT_TRUE(assigned != value.getDataRef());
  QtAtomWinloc::Coord at;
  at.x = 5;
  at.y = 6;
  ComplexUdv<QtAtomWinloc::Coord> coord("wl", at);
  AutoPtr<UserDataValue> coordCopy(coord.clone());
  EXPECT_EQ(6, dynamic_cast<ComplexUdv<QtAtomWinloc::Coord>&>(*coordCopy).getDataRef().y);
}

TEST(QtUserData, TextAtomsAreCutToWhatTheyHold) {
  vxtest::LogCapture log;
  Movie m(atom("\xa9nam", be(10, 2) + be(0, 2) + "12345678"));
  auto const* text = dynamic_cast<QtAtomIntlText const*>(m.udta()->getChild());
  ASSERT_TRUE(text);
  EXPECT_STREQ("12345678", text->getText());
  EXPECT_TRUE(log.has("Qt Root.moov.udta.@nam: illegal size: 10, should be 8\n")) << log.text();
  // A text longer than a length field can say is cut when set.
  QtAtomString s(qtFourCC("name"), nullptr);
  s.setText(std::string(70000, 't').c_str());
  EXPECT_EQ(65535u, s.getLength());
  // Texts with more records after the first keep them.
  Movie two(atom("\xa9nam", be(2, 2) + be(0, 2) + "ab" + be(2, 2) + be(1, 2) + "cd"));
  auto const* first = two.udta()->getChild();
  EXPECT_EQ(atom("\xa9nam", be(2, 2) + be(0, 2) + "ab" + be(2, 2) + be(1, 2) + "cd"), encoded(*first));
  // The marker of new movies is 48 bytes, its text ended by one zero byte.
  QtAtomRoot root(AutoRefPtr<BasicFileIO>(), 0);
  auto* marker = new QtAtomVexmarMarker(&root);
  EXPECT_EQ(48u, marker->getSize());
  EXPECT_EQ(48u, root.getSize());
  EXPECT_EQ(be(48, 4) + "skip" + "Vexmar Video Networks - version 2 movie" + std::string(1, '\0'), encoded(*marker));
  vxtest::LogCapture log2;
  marker->updateUserData(nullptr);
  EXPECT_TRUE(log2.has("Root.skip: this should not be a user data atom"));
}
