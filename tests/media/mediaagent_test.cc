// Agents and their properties, I/O buffers, sample buffers and red zones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "media/media_doubles.h"
#include "mediaagent.h"
#include "mediarecords.h"

namespace {

typedef GenericProperty<MediaAgentPropId> AgentProp;

// Casting raw numbers lets the tests build ids freely. The top four bits hold the value's type: 0
// untyped, 1 bool, 6 int, 7 unsigned and 12 a block.
MediaAgentPropId id(uint32_t v) { return static_cast<MediaAgentPropId>(v); }

// A client that answers the adjusted-offsets flag the way clip files do.
class FakeClient : public IGenericProperties<MediaAgentPropId> {
public:
  explicit FakeClient(bool adjusted) : adjusted(adjusted) {}
  // An id other than the flag gets a property marked invalid, so a caller can tell "not answered"
  // from a flag that is false.
  AgentProp getProperty(MediaAgentPropId which) const override {
    if (which == agentPropNeedsAdjustedOffsets) return AgentProp(which, adjusted);
    AgentProp p;
    p.setInvalid();
    return p;
  }
  bool setProperty(AgentProp const&) override { return false; }
  bool adjusted;
};

// Equality goes by address: two wrappers of &client match, and an agent built from a properties
// object matches a bare token holding that object's address. isToken() is what tells those two
// apart.
TEST(MediaAgent, TokensCompareAcrossAgentKinds) {
  int client = 0;
  NullMediaAgent n1(&client), n2(&client);
  MediaAgent a1(n1), a2(n2);
  EXPECT_TRUE(a1 == a2);
  EXPECT_TRUE(a1 == &client);
  EXPECT_TRUE(a1.isToken());

  FakeClient props(true);
  MediaAgent withProps(&props);
  NullMediaAgent sameToken(&props);
  EXPECT_TRUE(withProps == MediaAgent(sameToken));
  EXPECT_FALSE(withProps.isToken());
  EXPECT_TRUE(withProps != a1);
  EXPECT_EQ(static_cast<FileIoClientRec*>(withProps), reinterpret_cast<FileIoClientRec*>(&props));
  EXPECT_TRUE(withProps.needsAdjustedOffsets());
  FakeClient plain(false);
  EXPECT_FALSE(MediaAgent(&plain).needsAdjustedOffsets());
  EXPECT_TRUE(MediaPlayReq(0, 1, withProps, false).adjustedOffsets);

  MediaAgent none(nullptr);
  EXPECT_TRUE(none.isToken());
  EXPECT_EQ(none.getToken(), nullptr);
  EXPECT_FALSE(none.needsAdjustedOffsets());
  EXPECT_STREQ(none.toString().get(), "{tok=(nil)}");
  EXPECT_EQ(std::string(withProps.toString().get()).find("{tok="), std::string::npos);
  // The arrow on a null agent still leads to an object that can be asked. Its answer counts as
  // valid but carries id 0 instead of the id asked for, and needsAdjustedOffsets() stays false.
  EXPECT_TRUE(none->getProperty(agentPropNeedsAdjustedOffsets).isValid());
  EXPECT_EQ(none->getProperty(agentPropNeedsAdjustedOffsets).propId(), id(0));
}

// A placement takes the request's agent into the sample word by word: both
// the token and the properties object must arrive.
TEST(MediaAgent, PlacedSampleKeepsTheRequestsAgent) {
  int client = 0;
  FakeClient props(true);
  struct Case {
    char const* what;
    MediaAgent agent;
  };
  Case const cases[] = {
      {"null agent", MediaAgent()},
      {"bare token", MediaAgent(NullMediaAgent(&client))},
      {"properties object", MediaAgent(&props)},
  };
  for (Case const& c : cases) {
    MediaPlayReq request(5, 1, c.agent, false);
    MediaSampleInMovie where;
    where.set(request.agent, nullptr, 1, 2, OsPathId(), false);
    EXPECT_TRUE(where.agent == c.agent) << c.what;
    EXPECT_EQ(where.agent.getToken(), c.agent.getToken()) << c.what;
    // Equality would hold even if only the token had arrived, so the object pointers are compared
    // as well.
    EXPECT_EQ(where.agent.operator->(), c.agent.operator->()) << c.what;
    EXPECT_EQ(where.agent.isToken(), c.agent.isToken()) << c.what;
    EXPECT_EQ(where.agent.needsAdjustedOffsets(), request.adjustedOffsets) << c.what;
  }
}

TEST(MediaAgent, GenericPropertyTypes) {
  struct Case {
    char const* what;
    AgentProp p;
    bool valid;
  };
  // A value whose type differs from the id's type is not converted: the int 5 under a bool id
  // makes the whole property invalid. A typed id without a value is invalid too, while an untyped
  // id needs none.
  Case const cases[] = {
      {"bool id, int value", AgentProp(id(0x10000005), 5), false},
      {"bool id, bool value", AgentProp(id(0x10000005), true), true},
      {"unsigned id, unsigned value", AgentProp(id(0x70000001), 7u), true},
      {"int id, int value", AgentProp(id(0x60000002), -4), true},
      {"int id, no value", AgentProp(id(0x60000002)), false},
      {"untyped id, no value", AgentProp(id(0x00000003)), true},
      {"int id from a base id", AgentProp::baseProp<int>(static_cast<BaseProperty::BasePropId>(0x60000009), 3), true},
  };
  for (Case const& c : cases) {
    // Invalid means both marks at once, the invalid id and a value of all ones, so a property with
    // just one of them counts as valid here.
    bool invalid = c.p.propId() == agentPropInvalid && c.p.uintValue() == 0xffffffffu;
    EXPECT_EQ(!invalid, c.valid) << c.what;
  }
  // 0xC0000001 shifted right by 28 bits gives 0xC, which is 12.
  EXPECT_EQ(AgentProp::typeOf(id(0xC0000001)), 12u);
  EXPECT_EQ(AgentProp(id(0x60000002), -4).intValue(), -4);

  // A block id built without a block is invalid.
  AgentProp block(id(0xC0000001));
  EXPECT_EQ(block.propId(), agentPropInvalid);
  AgentProp holder = AgentProp::baseProp<int>(static_cast<BaseProperty::BasePropId>(0x60000001), 1);
  EXPECT_EQ(holder.type(), 6u);
}

TEST(MediaIoBuf, GrowthAndOwnership) {
  MediaIoBuf buf;
  EXPECT_TRUE(buf.resize(200));
  unsigned char* mem = buf.getMem();
  for (unsigned i = 0; i < 200; ++i) mem[i] = static_cast<unsigned char>(i);
  // Shrinking keeps the block where it is and lowers only the size.
  EXPECT_TRUE(buf.resize(100));
  EXPECT_EQ(buf.getMem(), mem);
  EXPECT_EQ(buf.size(), 100u);
  EXPECT_TRUE(buf.resize(300, MediaIoBuf::preserveContents));
  // Byte 199 lies beyond the size of 100 but inside the first 200 bytes allocated. It has to
  // survive, so preserving covers more than the current size.
  EXPECT_EQ(buf.getMem()[199], 199);
  // 8388608 bytes (8 MiB) is the largest size accepted. One byte more is refused and leaves the
  // size as it was.
  EXPECT_TRUE(buf.resize(8388608));
  EXPECT_FALSE(buf.resize(8388609));
  EXPECT_EQ(buf.size(), 8388608u);

  unsigned char borrowed[100];
  std::memset(borrowed, 7, sizeof borrowed);
  MediaIoBuf ext(borrowed, 100);
  // Borrowed memory cannot grow in place: with keepAllocation, 150 bytes do not fit in 100 and the
  // buffer stays unchanged, while 50 bytes fit and keep the pointer.
  EXPECT_FALSE(ext.resize(150, MediaIoBuf::discardContents, MediaIoBuf::keepAllocation));
  EXPECT_EQ(ext.getMem(), borrowed);
  EXPECT_TRUE(ext.resize(50, MediaIoBuf::discardContents, MediaIoBuf::keepAllocation));
  EXPECT_EQ(ext.getMem(), borrowed);
  EXPECT_EQ(ext.size(), 50u);
  // Once the allocation may change, the contents move into owned memory even though 50 bytes would
  // still fit in the borrowed block.
  EXPECT_TRUE(ext.resize(50, MediaIoBuf::preserveContents, MediaIoBuf::allowAllocChange));
  EXPECT_NE(ext.getMem(), borrowed);
  EXPECT_EQ(ext.allocType(), MediaIoBuf::allocOwned);
  EXPECT_EQ(ext.getMem()[49], 7);

  MediaIoBuf lender(borrowed, 100);
  {
    // Copying a borrowing buffer makes an owned deep copy, so the end of this scope frees only the
    // copy.
    MediaIoBuf copy(lender);
    EXPECT_NE(copy.getMem(), borrowed);
    EXPECT_EQ(copy.allocType(), MediaIoBuf::allocOwned);
    EXPECT_EQ(std::memcmp(copy.getMem(), borrowed, 100), 0);
  }
  EXPECT_EQ(borrowed[0], 7);

  // A source beyond the limit: the copy stays empty, an assigned buffer
  // keeps what it had.
  std::vector<unsigned char> huge(8388609);
  MediaIoBuf hugeBuf(huge.data(), 8388609);
  MediaIoBuf emptyCopy(hugeBuf);
  EXPECT_EQ(emptyCopy.size(), 0u);
  MediaIoBuf kept(lender);
  kept = hugeBuf;
  EXPECT_EQ(kept.size(), 100u);
  MediaIoBuf& alias = kept;
  // Self-assignment must not release the memory it is about to copy from.
  kept = alias;
  EXPECT_EQ(kept.size(), 100u);

  unsigned char* own = kept.getMem();
  // Passing the buffer its own block changes just the size. Freeing the old block first would
  // leave a dangling pointer.
  kept.setBuf(own, 20, MediaIoBuf::allocOwned);
  EXPECT_EQ(kept.getMem(), own);
  EXPECT_EQ(kept.size(), 20u);
  kept.setBuf(borrowed, 10, MediaIoBuf::allocExternal);  // frees the owned memory
  EXPECT_EQ(kept.getMem(), borrowed);
  kept.freeBuf();
  EXPECT_EQ(kept.getMem(), nullptr);
  EXPECT_EQ(borrowed[0], 7);
}

TEST(MediaIoBuf, SampleBuffersAndRedZones) {
  // Bits round up to whole bytes: 20 bits need 3.
  EXPECT_EQ(MediaSampleBuf::bytesPerSample(20), 3u);
  EXPECT_EQ(MediaSampleBuf::bytesPerSample(0), 0u);
  mediatest::FakeClip clip;  // 24-bit stereo, 1920 samples at least
  MediaSampleBuf buf(clip);
  // 1920 samples × 2 channels × 3 bytes = 11520.
  EXPECT_EQ(buf.getNumSampleBytes(), 11520u);
  EXPECT_EQ(buf.getParam().channels, 2u);
  mediatest::FakeClip big;
  big.setMinSamples(0x40000000);
  MediaSampleBuf tooBig(big);
  // 0x40000000 samples × 6 bytes is about 6.4 billion, more than 32 bits can hold and far over the
  // buffer limit. The result is an empty buffer, not a wrapped size.
  EXPECT_EQ(tooBig.getNumSampleBytes(), 0u);

  EXPECT_STREQ(MediaRedZone::notReady().toString().get(), "0 whole file");
  EXPECT_STREQ(MediaRedZone::okToCopy().toString().get(), "0 bytes");
  EXPECT_STREQ(MediaRedZone(12345).toString().get(), "12345 bytes");
  // An unknown zone type prints its number, and the byte count is left out.
  EXPECT_STREQ(MediaRedZone(static_cast<MediaRedZone::ZoneType>(7), 1).toString().get(), "?redZone=7");
}

}  // namespace
