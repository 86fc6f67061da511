// Writing styles: requests by name with their aliases and containment rule,
// the layout each style sets, the default-style watcher, the debug
// variables and known keys made at load time, and the registration of the
// MXF reader and writer with the media object framework.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bufferio/fsfileio.h"
#include "fileio/memfile_testutil.h"
#include "copier/formatanchors.h"
#include "foundation/registrar.h"
#include "media/mediaobjimpl.h"
#include "media/mediaregistrar.h"
#include "mxf/media/mxfmediafile.h"
#include "mxf/media/mxfuserdataset.h"
#include "mxf/tree/smpte377root.h"
#include "vxtest.h"

namespace mxfstyle_test {

// A memory file that remembers whether it was told it is written left to
// right.
class L2RFile : public memfile::MemFileIO {
public:
  L2RFile() : MemFileIO("/media/x.mxf", rw) {}
  bool setWriteL2R(bool b) override {
    l2r = b;
    return true;
  }
  bool l2r = false;
};

// A writer-like object without tracks, as the direct-build constructor
// makes it, over a file that records the left-to-right advice.
struct StyleObj {
  explicit StyleObj(MediaContainment containment = MediaContainment(0), MxfFormatStyle style = mxfStyleGeneric)
      : file(new L2RFile), obj(new MxfMediaObj(AutoRefPtr<BasicFileIO>(file), style, true)) {
    obj->setIntendedContainment(containment);
    obj->setPath("/media/x.mxf");
  }
  ~StyleObj() {
    while (obj->release() > 0) {
    }
  }
  StyleObj(StyleObj const&) = delete;
  StyleObj& operator=(StyleObj const&) = delete;

  L2RFile* file;
  MxfMediaObj* obj;
};

// The layout knobs at their defaults for the length of a test.
struct DefaultKnobs {
  vxtest::DebugValue container{mxfContainerSize, 0};
  vxtest::DebugValue index{mxfIndexSize, 0};
  vxtest::DebugValue proxy{mxfProxyIndexSize, 0};
  vxtest::DebugValue pad{mxfHeaderPad, 8192};
  vxtest::DebugValue legacy{mxfLegacyEvtr, 0};
  vxtest::DebugValue debug{mxfDebug, 0};
};

using vxtest::textOf;

struct Layout {
  unsigned style;
  unsigned containment;
  bool padToCbe;
  unsigned containerSize, indexSize;
  bool writeHeader, leftToRight, uniquePartitions;
};

void expectLayout(StyleObj const& s, Layout const& want, std::string const& what) {
  MxfMediaObj const& o = *s.obj;
  EXPECT_EQ(want.style, o.getMxfStyle()) << what;
  EXPECT_EQ(want.containment, static_cast<unsigned>(o.getIntendedContainment())) << what;
  EXPECT_EQ(want.padToCbe, o.getPadToCbe()) << what;
  EXPECT_EQ(want.containerSize, o.getContainerSize()) << what;
  EXPECT_EQ(want.indexSize, o.getIndexSize()) << what;
  EXPECT_EQ(want.writeHeader, o.getWriteHeaderEnabled()) << what;
  EXPECT_EQ(want.leftToRight, o.isLeftToRight()) << what;
  EXPECT_EQ(want.leftToRight, s.file->l2r) << what;
  EXPECT_EQ(want.uniquePartitions, o.getUniquePartitionUse()) << what;
}

int const W = OpResult::WarningType, E = OpResult::ErrorType, OK = OpResult::OkType;

// One request by name on a new object: its answer and the layout it leaves.
TEST(MxfStyle, RequestByNameSetsTheStyleAndItsLayout) {
  struct Case {
    char const* name;
    bool setContainment;
    unsigned containment;  // before the request
    unsigned legacyEvtr;
    int type, code;
    char const* text;
    Layout want;
  } const cases[] = {
      {"d10", true, 0, 0, OK, 0, "", {0x2, 2, true, 60, 600, true, false, false}},
      {"evtr", true, 0, 0, OK, 0, "", {0x12, 2, true, 60, 60, false, true, false}},
      {"lowLatencyEvtr", true, 0, 1, OK, 0, "", {0x2, 2, true, 60, 600, true, false, false}},
      {"rdd9", true, 0, 0, OK, 0, "", {0x30, 2, false, 60, 10, false, true, false}},
      {"rdd9Legacy", true, 0, 0, OK, 0, "", {0xB0, 2, false, 60, 10, false, true, false}},
      {"lowLatency", true, 0, 0, OK, 0, "", {0x10, 2, false, 60, 60, false, true, false}},
      {"amberfinProxy", true, 0, 0, OK, 0, "", {0x50, 2, false, 60, 10, false, true, true}},
      {"opZeroTypeA", true, 0, 0, OK, 0, "", {0x108, 1, false, 60, 600, true, false, true}},
      {"as02_2011", true, 0, 0, OK, 0, "", {0x208, 1, false, 60, 600, true, false, true}},
      {"as02_essence", true, 0, 0, OK, 0, "", {0x408, 2, false, 60, 600, true, false, true}},
      {"xml", true, 0, 0, OK, 0, "", {0x4, 0, false, 60, 600, true, false, false}},
      {"generic", true, 2, 0, OK, 0, "", {0x1, 2, false, 60, 600, true, false, false}},
      {"as02_2011", true, 2, 0, E, 17, "/media/x.mxf: as02_2011 style requires byRef containment but embedded specified",
       {0x1, 2, false, 0, 0, true, false, false}},
      {"dv25", true, 0, 0, W, 9, "unknown style (dv25)", {0x1, 0, false, 0, 0, true, false, false}},
      // Without the containment asked for, low latency has nothing to check
      // against; the sizes read before the refusal stay.
      {"rdd9", false, 0, 0, W, 17, "low latency must use embedded media", {0x1, 0, false, 0, 0, true, false, false}},
      {"rdd9", true, 1, 0, E, 17, "/media/x.mxf: lowLatencyRdd9 style requires embedded containment but byRef specified",
       {0x1, 1, false, 0, 0, true, false, false}},
  };
  DefaultKnobs knobs;
  for (Case const& c : cases) {
    std::string what = std::string(c.name) + (c.setContainment ? "" : " without containment") + " from " +
                       std::to_string(c.containment);
    vxtest::DebugValue legacy(mxfLegacyEvtr, c.legacyEvtr);
    StyleObj s{MediaContainment(c.containment)};
    OpResult r = s.obj->requestStyle(c.name, c.setContainment);
    EXPECT_EQ(c.type, r.getType()) << what;
    EXPECT_EQ(c.code, r.getCode()) << what;
    EXPECT_EQ(c.text, textOf(r)) << what;
    if (r.getNote()) {
      EXPECT_TRUE(OpSubsystemDecl::belongsTo(r.getSubsystem(), "MXF")) << what;
    }
    r.discard();
    EXPECT_TRUE(s.obj->isStyleRequested()) << what;
    expectLayout(s, c.want, what);
  }
}

// The first request fixes the style: a later one succeeds only with the
// table name of the style in force, and nothing after the first track.
TEST(MxfStyle, FirstRequestFixesTheStyle) {
  struct Case {
    char const* first;
    char const* second;
    bool withTrack;
    int type, code;
    char const* text;
    unsigned style;
    unsigned afterValue;  // after a request of "xml" by value
  } const cases[] = {
      {"dv25", "evtr", false, E, 2, "", 0x1, 0x1},
      {"dv25", "generic", false, OK, 0, "", 0x1, 0x1},
      {"d10", "evtr", false, OK, 0, "", 0x2, 0x2},
      {"d10", "d10", false, E, 2, "", 0x2, 0x2},
      {"rdd9", "lowLatencyRdd9", false, OK, 0, "", 0x30, 0x30},
      {"rdd9", "rdd9", false, E, 2, "", 0x30, 0x30},
      {nullptr, "evtr", true, W, 2, "too late to change style", 0x1, 0x1},
      // A null name changes nothing: a request by value still may.
      {nullptr, nullptr, false, W, 2, "too late to change style", 0x1, 0x4},
  };
  DefaultKnobs knobs;
  for (Case const& c : cases) {
    std::string what = std::string(c.first ? c.first : "-") + " then " + (c.second ? c.second : "(null)");
    StyleObj s{containmentEmbedded};
    if (c.first) s.obj->requestStyle(c.first, true).discard();
    if (c.withTrack) s.obj->addTrack(new MxfTrackDesc(*s.obj, MediaClipParam()));
    OpResult r = s.obj->requestStyle(c.second, true);
    EXPECT_EQ(c.type, r.getType()) << what;
    EXPECT_EQ(c.code, r.getCode()) << what;
    EXPECT_EQ(c.text, textOf(r)) << what;
    r.discard();
    EXPECT_EQ(c.style, s.obj->getMxfStyle()) << what;
    // A request by value is refused once a style was asked for or a track
    // exists.
    EXPECT_EQ(c.afterValue != c.style, s.obj->requestStyle(mxfStyleXml)) << what;
    EXPECT_EQ(c.afterValue, s.obj->getMxfStyle()) << what;
  }
  StyleObj fresh{containmentEmbedded};
  EXPECT_TRUE(fresh.obj->requestStyle(mxfStyleLowLatencyRdd9));
  EXPECT_TRUE(fresh.obj->isStyleRequested());
  EXPECT_EQ(mxfStyleLowLatencyRdd9, fresh.obj->getMxfStyle());
  EXPECT_STREQ("lowLatencyRdd9", fresh.obj->getStyle());
}

// setStyle on its own: values outside the table become generic, the knobs
// override the built-in sizes for every style, and a tree gets the sizes.
TEST(MxfStyle, SetStyleAppliesTheKnobs) {
  DefaultKnobs knobs;
  {
    StyleObj s{containmentEmbedded};
    for (unsigned bits : {0x40u, 0x41u, 0x0u}) {
      EXPECT_TRUE(s.obj->setStyle(MxfFormatStyle(bits)).success()) << bits;
      EXPECT_EQ(mxfStyleGeneric, s.obj->getMxfStyle()) << bits;
    }
    StyleObj odd{containmentEmbedded, MxfFormatStyle(0x41)};
    EXPECT_STREQ("generic", odd.obj->getStyle());
  }
  {
    // The same style again: generic reads the knobs again, others do not.
    StyleObj s{containmentEmbedded};
    s.obj->setStyle(mxfStyleGeneric);
    s.obj->setStyle(mxfStyleEvtr);
    vxtest::DebugValue container(mxfContainerSize, 45);
    s.obj->setStyle(mxfStyleEvtr);
    EXPECT_EQ(60u, s.obj->getContainerSize());
    s.obj->setStyle(mxfStyleGeneric);
    EXPECT_EQ(45u, s.obj->getContainerSize());
    s.obj->setStyle(mxfStyleGeneric);
    EXPECT_EQ(45u, s.obj->getContainerSize());
  }
  vxtest::DebugValue container(mxfContainerSize, 30);
  vxtest::DebugValue index(mxfIndexSize, 5);
  vxtest::DebugValue proxy(mxfProxyIndexSize, 7);
  vxtest::DebugValue pad(mxfHeaderPad, 4096);
  vxtest::DebugValue cbe(mxfDebug, 1u << mxfDbgPadToCbe);
  unsigned count = 0;
  char const* const* names = StyleObj().obj->getStyles(count);
  ASSERT_EQ(MxfMediaObj::getStyles(), names);
  ASSERT_EQ(MxfMediaObj::getNumberOfStyles(), count);
  for (unsigned i = 0; i < count; ++i) {
    StyleObj s{containmentEmbedded};
    s.obj->setRoot(AutoPtr<MxfRootNode>(new MxfRootNode(AutoRefPtr<BasicFileIO>(), nullptr, false)), false);
    OpResult r = s.obj->requestStyle(names[i], false);
    EXPECT_TRUE(r.success()) << names[i];
    r.discard();
    bool proxied = s.obj->getMxfStyle() == mxfStyleLowLatencyAmberfinProxy;
    EXPECT_EQ(30u, s.obj->getContainerSize()) << names[i];
    EXPECT_EQ(proxied ? 7u : 5u, s.obj->getIndexSize()) << names[i];
    EXPECT_EQ(4096u, s.obj->getPartPadSize()) << names[i];
    EXPECT_TRUE(s.obj->getPadToCbe()) << names[i];
    EXPECT_EQ(30u, s.obj->getRoot()->getContainerSize()) << names[i];
    EXPECT_EQ(proxied ? 7u : 5u, s.obj->getRoot()->getIndexSize()) << names[i];
  }
}

// The names in table order, and the name each style value reads back as:
// the last row with equal bits, else "generic".
TEST(MxfStyle, NamesOfTheTable) {
  char const* const want[] = {"generic",       "evtr",           "xml",
                              "as02",          "lowLatency",     "lowLatencyEvtr",
                              "rdd9",          "lowLatencyRdd9", "amberfinProxy",
                              "lowLatencyAmberfinProxy",         "rdd9Legacy",
                              "as02_2009",     "as02_2011",      "as02_essence"};
  ASSERT_EQ(14u, MxfMediaObj::getNumberOfStyles());
  for (unsigned i = 0; i < 14; ++i) EXPECT_STREQ(want[i], MxfMediaObj::getStyles()[i]) << i;
  struct Case {
    unsigned bits;
    char const* name;
  } const cases[] = {{0x1, "generic"},    {0x12, "lowLatencyEvtr"}, {0x50, "lowLatencyAmberfinProxy"},
                     {0xB0, "rdd9Legacy"}, {0x408, "as02_essence"},  {0x41, "generic"},
                     {0x0, "generic"}};
  for (Case const& c : cases) EXPECT_STREQ(c.name, StyleObj(containmentEmbedded, MxfFormatStyle(c.bits)).obj->getStyle());
}

// mxfDefaultStyle picks the default style of new writers and reads back
// that style's bits; a change of another variable is not its business.
TEST(MxfStyle, DefaultStyleWatcher) {
  enum : unsigned { gen = 1, evtr = 2, xml = 4, a09 = 8, a11 = 16, ll = 32, rdd9 = 64, proxy = 128 };
  struct Case {
    unsigned set;
    unsigned readBack;
    unsigned style;
  } const cases[] = {
      {gen, gen, 0x1},
      {evtr | rdd9, evtr, 0x2},
      {0, evtr, 0x2},                  // nothing set: the style in force
      {evtr | xml, evtr | xml, 0x2},   // the style in force again: bits kept
      {ll | rdd9, ll | rdd9, 0x30},
      {ll | evtr | rdd9, ll | evtr, 0x12},
      {ll | proxy, ll, 0x10},
      {a11 | gen, a11, 0x208},
      {a09 | rdd9, a09, 0x108},
      {rdd9 | proxy, rdd9, 0x20},
      {proxy, proxy, 0x40},
      {xml | gen, xml, 0x4},
      {gen, gen, 0x1},
  };
  vxtest::DebugValue restore(mxfDefaultStyle, mxfDefaultStyle.get(), vxtest::DebugValue::throughHook);
  for (Case const& c : cases) {
    mxfDefaultStyle.set(c.set);
    EXPECT_EQ(c.readBack, mxfDefaultStyle.get()) << c.set;
    EXPECT_EQ(c.style, static_cast<unsigned>(mxfDebugWatcher.getStyle())) << c.set;
  }
  // A settings line adds its bit to those set.
  ASSERT_TRUE(DebuggerOn::runSettingsLine("debug mxfDefaultStyle rdd9"));
  EXPECT_EQ(rdd9, mxfDefaultStyle.get());
  EXPECT_EQ(mxfStyleRdd9, mxfDebugWatcher.getStyle());
  EXPECT_TRUE(mxfDebugWatcher.debugCb(mxfHeaderPad.getRecord()));
  EXPECT_EQ(rdd9, mxfDefaultStyle.get());
  EXPECT_EQ(mxfStyleRdd9, mxfDebugWatcher.getStyle());
}

// A default style a settings file gave before the watcher existed is kept
// by the watcher, not overwritten with "generic"; with nothing given (or
// bits that pick nothing) it starts "generic".
TEST(MxfStyle, WatcherKeepsTheStyleGivenBeforeIt) {
  enum : unsigned { gen = 1, evtr = 2, ll = 32, rdd9 = 64 };
  struct Case {
    unsigned given;
    unsigned readBack;
    unsigned style;
  } const cases[] = {
      {gen, gen, 0x1},
      {rdd9, rdd9, 0x20},
      {ll | evtr, ll | evtr, 0x12},
      {0, gen, 0x1},
  };
  unsigned const before = mxfDefaultStyle.get();
  for (Case const& c : cases) {
    // As a settings file leaves it: the value stored, no callback.
    mxfDefaultStyle.setValue(c.given);
    MxfDebugWatcher early;
    EXPECT_EQ(c.style, static_cast<unsigned>(early.getStyle())) << c.given;
    EXPECT_EQ(c.readBack, mxfDefaultStyle.get()) << c.given;
  }
  // The process-wide watcher listens again, with the bits it had.
  mxfDebugWatcher.listen();
  mxfDefaultStyle.setValue(before);
  EXPECT_EQ(before, mxfDefaultStyle.get());
  mxfDefaultStyle.set(before);
  EXPECT_EQ(before, mxfDefaultStyle.get());
}

// The variables made at load time: their kinds, defaults and bit names.
TEST(MxfStyle, DebugVariablesAndKnownKeys) {
  struct Case {
    char const* name;
    DebuggerOn* var;
    bool numeric;
    unsigned value;
    unsigned bits;
    char const* firstBit;
    char const* lastBit;
  } const cases[] = {
      {"mxfDebug", &mxfDebug, false, 0, 17, "disable gc timecode", "read intercept"},
      {"mxfPackageMarkerEncode", &mxfPackageMarkerEncode, true, 1, 0, nullptr, nullptr},
      {"mxfHeaderPad", &mxfHeaderPad, true, 8192, 0, nullptr, nullptr},
      {"mxfContainerSize", &mxfContainerSize, false, 0, 0, nullptr, nullptr},
      {"mxfIndexSize", &mxfIndexSize, false, 0, 0, nullptr, nullptr},
      {"mxfProxyIndexSize", &mxfProxyIndexSize, false, 0, 0, nullptr, nullptr},
      {"mxfPreserveSPS", &mxfPreserveSPS, false, 0, 0, nullptr, nullptr},
      {"mxfLegacyEvtr", &mxfLegacyEvtr, true, 0, 0, nullptr, nullptr},
      {"mxfDefaultStyle", &mxfDefaultStyle, false, 1, 8, "generic", "amberfinProxy"},
  };
  for (Case const& c : cases) {
    EXPECT_EQ(c.var, DebuggerOn::find(c.name)) << c.name;
    EXPECT_EQ(c.numeric, c.var->isNumeric()) << c.name;
    EXPECT_EQ(c.value, c.var->get()) << c.name;
    EXPECT_EQ(c.bits, c.var->getBitCount()) << c.name;
    if (c.bits) {
      EXPECT_STREQ(c.firstBit, c.var->getBitName(0)) << c.name;
      EXPECT_STREQ(c.lastBit, c.var->getBitName(c.bits - 1)) << c.name;
    }
  }
  EXPECT_STREQ("pad to cbe", mxfDebug.getBitName(mxfDbgPadToCbe));
  EXPECT_STREQ("aes=pcm", mxfDebug.getBitName(mxfDbgAesIsPcm));
  EXPECT_STREQ("rdd9", mxfDefaultStyle.getBitName(6));

  struct Key {
    KnownKey const* key;
    UserDataEnum::KeyKind kind;
  } const keys[] = {{&MxfUserDataSet::s_prechargeKey, UserDataEnum::prechargeCountKeyKind},
                    {&MxfUserDataSet::s_pPictCountKey, UserDataEnum::pPictCountKeyKind},
                    {&MxfUserDataSet::s_bPictCountKey, UserDataEnum::bPictCountKeyKind}};
  for (Key const& k : keys) {
    EXPECT_EQ(k.kind, k.key->getKind());
    EXPECT_EQ(UserDataEnum::privateValueKind, k.key->getValueKind());
  }
}

// The framework knows the MXF reader and writer: the reader is tried before
// every format of a lower rank, the writer is found by type and by each
// style name, and until the writers exist a creation fails with code 3 and
// leaves no file.
TEST(MxfStyle, ReaderAndWriterAreRegistered) {
  forceLinkMxfMediaObj();
  forceLinkWavMediaObj();
  Registrar<MediaReaderDesc> const& readers = MediaObjImpl::getReaderReg();
  int mxfAt = -1;
  for (int i = 0; i < readers.countElem(); ++i)
    if (readers.getElem(static_cast<unsigned>(i))->type == fileTypeMxf) {
      mxfAt = i;
      break;
    }
  ASSERT_GE(mxfAt, 0);
  EXPECT_EQ(&MxfMediaObj::openReader, readers.getElem(static_cast<unsigned>(mxfAt))->open);
  for (int i = 0; i < mxfAt; ++i) EXPECT_EQ(fileTypeGxf, readers.getElem(static_cast<unsigned>(i))->type) << i;

  MediaWriterDesc writer;
  ASSERT_TRUE(MediaObjImpl::lookup(fileTypeMxf, writer, nullptr).success());
  EXPECT_EQ(&MxfMediaObj::openFileWriter, writer.createFile);
  EXPECT_EQ(&MxfMediaObj::openMemWriter, writer.createMemory);
  EXPECT_EQ(MxfMediaObj::getStyles(), writer.styles);
  EXPECT_EQ(14, writer.styleCount);
  for (unsigned i = 0; i < 14; ++i) {
    MediaWriterDesc byStyle;
    ASSERT_TRUE(MediaObjImpl::lookup(fileTypeUnknown, byStyle, MxfMediaObj::getStyles()[i]).success()) << i;
    EXPECT_EQ(&MxfMediaObj::openFileWriter, byStyle.createFile) << i;
  }

  // The framework reaches both creators through the registration.
  vxtest::TempDir dir;
  std::string path = dir / "take1.mxf";
  OpResult r;
  // The framework hands its morph flag on as the creator's create flag.
  MediaObj* file = MediaObj::openWriter(path.c_str(), true, r, containmentEmbedded, fileTypeMxf, "rdd9",
                                        BasicIOTypes::lgStripe);
  ASSERT_NE(nullptr, file);
  EXPECT_TRUE(r.success());
  EXPECT_STREQ("lowLatencyRdd9", file->getStyle());
  EXPECT_TRUE(FsFileIO::exists(path.c_str()));
  file->endMorph();
  file->release();
  OpResult mem;
  MediaObj* memory = MediaObj::openObj(fileTypeMxf, mem);
  ASSERT_NE(nullptr, memory);
  EXPECT_TRUE(mem.success());
  EXPECT_EQ(0u, memory->getMediaCount());
  memory->release();
}

}  // namespace mxfstyle_test
