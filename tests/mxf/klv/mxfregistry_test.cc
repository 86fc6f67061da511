// Identifier registries and label pairs.
#include <gtest/gtest.h>

#include <string>

#include "mxf/klv/mxfklv.h"
#include "mxf/values/mxflocalset.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxfregistry_test_detail {
using M = MxfTypes;

// Two calls with the same argument give equal but separate objects, so the registry can recognize
// a duplicate only by its value.
GenericUuid uuid(unsigned char last) {
  unsigned char b[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xf0, last};
  return GenericUuid(b);
}
}  // namespace mxfregistry_test_detail

TEST(MxfRegistryTest, DuplicateIdsShareOneInstanceAndAreReportedOnlyWhenAsked) {
  using namespace mxfregistry_test_detail;
  // Declared before the registry that is given its address, so it is destroyed after it.
  M::StreamRegistry streams;
  M::IdRegistry r(&streams);
  vxtest::LogCapture log;
  M::UuidInstance* a = r.registerValue(uuid(1), false);
  // The second registration returns the first instance, not a new one and not null.
  EXPECT_EQ(a, r.registerValue(uuid(1), false));
  EXPECT_FALSE(log.has("non-unique uuid registered"));
  EXPECT_EQ(a, r.registerValue(uuid(1), true));
  // Two duplicates were registered by now, but only the one passed with true is reported, hence a
  // count of one.
  EXPECT_EQ(1u, log.count("non-unique uuid registered: " + std::string(uuid(1).toString().get())));
  // The number is the order of first registration, and duplicates use none up: after three calls
  // uuid(1) is still #1 and uuid(2) becomes #2.
  EXPECT_STREQ("uuid#1", a->toString().get());
  EXPECT_STREQ("uuid#2", r.registerValue(uuid(2), false)->toString().get());

  GenericUmid u1(nullptr, 0), u2(nullptr, 0), u3(nullptr, 0);
  r.registerValue(u1, false);
  r.registerValue(u2, false);
  // UMIDs are numbered apart from UUIDs, so the third UMID is #3 although two UUIDs came before
  // it.
  EXPECT_STREQ("umid#3", r.registerValue(u3, false)->toString().get());
  std::string text = vxtest::str(r.toString());
  EXPECT_TRUE(vxtest::contains(text, "\n  UUIDs:\n    uuid#1: ")) << text;
  EXPECT_TRUE(vxtest::contains(text, "\n  UMIDs:\n    umid#1: ")) << text;
  M::IdRegistry empty(&streams);
  EXPECT_STREQ("", empty.toString().get());
}

TEST(MxfRegistryTest, StreamIds) {
  using namespace mxfregistry_test_detail;
  M::StreamRegistry s;
  // Id 0 is no stream: it can be neither registered nor found.
  EXPECT_EQ(nullptr, s.registerStream(0));
  EXPECT_EQ(nullptr, s.findStream(0));
  M::StreamInstance* one = s.registerStream(1);
  s.registerStream(3);
  EXPECT_EQ(one, s.findStream(1));
  // With 1 and 3 taken, a created stream fills the gap at 2, and the next one gets 4.
  EXPECT_EQ(2u, s.createStream()->getSid());
  EXPECT_EQ(4u, s.createStream()->getSid());
  // The number after the # is the order of registration and not the stream id. The order here was
  // 1, 3, 2, 4, so id 2 is sid#3.
  EXPECT_STREQ("sid#3", s.findStream(2)->toString().get());   // the third registered
  EXPECT_STREQ("sid#4", s.findStream(4)->toString().get());
  M::StreamRegistry only;
  only.registerStream(1);
  EXPECT_STREQ("  SIDs:\n    sid#1: 1\n", only.toString().get());
  // An identifier registry forwards stream ids to its stream registry.
  M::IdRegistry ids(&s);
  EXPECT_EQ(one, ids.findStream(1));
  // The invalid registries answer null to everything.
  EXPECT_EQ(nullptr, M::emptyIdRegistry.registerValue(uuid(1), true));
  EXPECT_EQ(nullptr, M::emptyIdRegistry.registerStream(1));
  EXPECT_EQ(nullptr, M::emptyIdRegistry.createStream());
  EXPECT_EQ(nullptr, M::emptyIdRegistry.findStream(1));
  EXPECT_EQ(nullptr, M::emptyStreamRegistry.registerStream(1));
  EXPECT_EQ(nullptr, M::emptyStreamRegistry.createStream());
  EXPECT_EQ(nullptr, M::emptyStreamRegistry.findStream(1));
}

TEST(MxfLabelPairTest, Names) {
  using namespace mxfregistry_test_detail;
  MxfDataInit::ensureInit();
  M::ULPair none(M::keyUnknown);
  EXPECT_EQ(M::keyUnknown, none.getId());
  EXPECT_EQ(nullptr, none.getDictUL());
  // With no dictionary entry to take a name from, the label's octets serve as the name.
  EXPECT_EQ(std::string(none.getUL().toString().get()), none.getName(0u));

  M::ULPair preface(M::Preface);
  // Index 0 adds nothing, and any other index adds index - 1: index 3 of Preface is "Preface2" and
  // index 1 of the alias is "Front0". A null alias leaves the dictionary's name in use.
  struct Case {
    char const* alias;
    unsigned index;
    M::NameType type;
    char const* want;
  } const cases[] = {
      {nullptr, 0, M::plainName, "Preface"},
      {nullptr, 3, M::plainName, "Preface2"},
      {"Front", 0, M::plainName, "Front"},
      {"Front", 1, M::plainName, "Front0"},
  };
  for (Case const& c : cases) {
    // A fresh copy per row, so no name cached for an earlier row can be returned.
    M::ULPair p(preface);
    p.setAlias(c.alias);
    EXPECT_STREQ(c.want, p.getName(c.type, c.index)) << c.want;
  }
  // The debug name carries the label and, for a version that differs
  // from the dictionary's, the dictionary's version.
  M::ULPair v(preface);
  std::string plain = v.getDebugName();
  EXPECT_EQ("Preface(" + std::string(v.getUL().toString().get()) + ")", plain);
  v.setOctet(7, v.octet(7) + 1);
  std::string changed = v.getDebugName();
  EXPECT_TRUE(vxtest::contains(changed, "Preface(v!=0x")) << changed;
  EXPECT_STREQ("Preface", v.getName(0u));   // the plain name stays
  // A copy starts with an empty cache; assignment copies it.
  M::ULPair alias(preface);
  alias.setAlias("Front");
  // Fills the name cache with the alias, so that the copy and the assignment below have something
  // to carry over or leave behind.
  alias.getName(0u);
  M::ULPair copied(alias);
  EXPECT_STREQ("Preface", copied.getName(0u));
  M::ULPair assigned;
  assigned = alias;
  EXPECT_STREQ("Front", assigned.getName(0u));
}

TEST(MxfLabelPairTest, DecodeAndVersionFromTheDictionary) {
  using namespace mxfregistry_test_detail;
  MxfDataInit::ensureInit();
  // 15 bytes are not a label: nothing read, the pair unchanged.
  M::ULPair p(M::Preface);
  unsigned char bytes[16] = {0x06, 0x0e, 0x2b, 0x34, 0x02, 0x53, 0x01, 0x01, 0x0d, 0x01, 0x01, 0x01, 0x01, 0x01, 0x30, 0x00};
  KlvBuffer b(bytes, 16, KlvBuffer::filledData, MediaAgent());
  EXPECT_FALSE(p.decode(b, 15));
  // A refused decode must not consume bytes, or the second attempt on the same buffer could not
  // succeed.
  EXPECT_EQ(16u, b.nOccupied());
  EXPECT_EQ(M::Preface, p.getId());
  EXPECT_TRUE(p.decode(b, 16));
  EXPECT_EQ(M::Identification, p.getId());
  EXPECT_EQ(M::Identification, p.sortOrder());

  // The MPEG-2 Long GoP label is not in the built-in table: the test
  // registers it, as a later table may.
  SmpteTypes::UL longGop = mxftest::label("06.0e.2b.34.04.01.01.03.04.01.02.02.01.01.11.00");
  SmpteTypes::ULNode* node = SmpteTypes::addNode(longGop);
  ASSERT_NE(nullptr, node);
  node->setName("MP@ML Long GoP");
  M::ULPair coding(M::kl1049);
  ASSERT_STREQ("MP@ML I-Frame", coding.getName(0u));
  // Changing octets 14 and 7 turns the pair into the label registered above, but under version 1
  // and not 3.
  coding.setOctet(14, 0x11);
  coding.setOctet(7, 0x01);
  // The entry is found in spite of the wrong version, and its version is then written into octet
  // 7.
  EXPECT_TRUE(coding.updateVersionFromDictionary());
  EXPECT_EQ(0x03, coding.octet(7));
  SmpteTypes::UL found(coding.getUL());
  EXPECT_STREQ("MP@ML Long GoP", SmpteTypes::lookupUL(found)->getName());
  EXPECT_EQ(M::kl1049, coding.sortOrder());   // the pair still names its label
  // A label the dictionary cannot find.
  M::ULPair stray;
  vxtest::LogCapture log;
  // A default pair matches no entry, so the update fails and reports it.
  EXPECT_FALSE(stray.updateVersionFromDictionary());
  EXPECT_TRUE(log.has("UL error: Unable to find key ")) << log.text();
}

TEST(MxfLabelPairTest, ElementKeys) {
  using namespace mxfregistry_test_detail;
  struct Case {
    char const* key;
    // In the standard rows that are content, system and essence exclude each other. Octet 12
    // decides: 0x14 and 0x04 are system items, 0x15 is essence. The set differs already in octet
    // 10 and is none of the three.
    bool content, system, essence;
  } const cases[] = {
      {"06.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.00", true, false, true},    // GC picture
      {"06.0e.2b.34.02.53.01.01.0d.01.03.01.14.02.01.00", true, true, false},    // GC system item
      {"06.0e.2b.34.02.05.01.01.0d.01.03.01.04.01.01.00", true, true, false},    // CP system pack
      {"06.0e.2b.34.02.53.01.01.0d.01.01.01.01.01.2f.00", false, false, false},  // a set
      {"07.0e.2b.34.01.02.01.01.0d.01.03.01.15.01.05.00", false, false, false},  // not standard
  };
  for (Case const& c : cases) {
    SmpteTypes::UL ul = mxftest::label(c.key);
    M::ULPair p;
    unsigned char b[16];
    for (unsigned i = 0; i < 16; ++i) b[i] = ul.octet(i);
    KlvBuffer buf(b, 16, KlvBuffer::filledData, MediaAgent());
    // The result is left unchecked because the last row is not a standard key; that row is judged
    // below by isContentElem() alone.
    p.decode(buf, 16);
    if (!ul.isStandardKlv()) {
      EXPECT_FALSE(p.isContentElem()) << c.key;
      continue;
    }
    EXPECT_EQ(c.content, p.isContentElem()) << c.key;
    EXPECT_EQ(c.system, p.isSystemElem()) << c.key;
    EXPECT_EQ(c.essence, p.isEssenceElem()) << c.key;
  }
}
