// The packet header codec, the packet base and the packet pool: header
// checks, the factory, reference counts, spares kept and reused, and the
// pool's count check.
#include <gtest/gtest.h>

#include <new>
#include <thread>

#include "gxf/packets/gxfflt.h"
#include "gxf/packets/gxfmediapacket.h"
#include "gxf/metadata/mappacket.h"
#include "gxf/metadata/umfpacket.h"
#include "gxf_testutil.h"

namespace gxfpacket_test {

using namespace gxftest;

// Follows packets through their life: 16 header bytes are decoded into a header object, which
// makes a packet of the matching class, and the packet goes back to its pool when the last holder
// lets go. The pool's counts of created, destroyed and spare objects show where each packet went.
// A pool is declared before its holders so that it is destroyed after them, except where a test
// breaks that order on purpose. This helper takes the array by value, so a row can alter one byte
// and leave the shared original as it was.
Bytes withByte(Bytes b, unsigned at, unsigned char v) {
  b[at] = v;
  return b;
}

TEST(GxfPacketHeader, DecodeAndCheck) {
  // Five leader bytes, the type at 5, the length at 6 to 9 with the lowest byte last, reserved
  // zeros at 10 to 13, and the trailer E1 E2. The length 0x20 = 32 includes these 16 bytes, which
  // leaves a payload of 16.
  Bytes const media = {0, 0, 0, 0, 1, 0xBF, 0, 0, 0, 0x20, 0, 0, 0, 0, 0xE1, 0xE2};
  struct Row {
    char const* name;
    Bytes bytes;
    unsigned type;
    unsigned length;
    unsigned payload;
    bool valid;
  };
  Row const rows[] = {
      {"media", media, 0xBF, 32, 16, true},
      {"trailer E3", withByte(media, 15, 0xE3), 0xBF, 32, 16, false},
      {"trailer E0", withByte(media, 14, 0xE0), 0xBF, 32, 16, false},
      {"leader", withByte(media, 3, 1), 0xBF, 32, 16, false},
      {"leader byte", withByte(media, 4, 2), 0xBF, 32, 16, false},
      {"reserved", withByte(media, 12, 1), 0xBF, 32, 16, false},
      {"length 16", withByte(media, 9, 16), 0xBF, 16, 0, true},
      // A length below the header's own has no payload; it never wraps.
      {"length 15", withByte(media, 9, 15), 0xBF, 15, 0, false},
      {"map", withByte(media, 5, 0xBC), 0xBC, 32, 16, true},
      {"reserved type", withByte(media, 5, 0xFA), 0xFA, 32, 16, true},
      {"type FE", withByte(media, 5, 0xFE), 0xFE, 32, 16, true},
      {"type FF", withByte(media, 5, 0xFF), 0xFF, 32, 16, true},
      {"type F9", withByte(media, 5, 0xF9), 0xF9, 32, 16, false},
      {"type BD", withByte(media, 5, 0xBD), 0xBD, 32, 16, false},
  };
  PacketPool pool;
  for (Row const& r : rows) {
    Bytes b = r.bytes;
    GxfBuffer in(b.data(), 16, GxfBuffer::Full);
    // Sets the file offset but also leaves the buffer with nothing occupied, so the 16 bytes have
    // to be declared again before decoding.
    in.reset(GxfBuffer::Full, 4096);
    in.addOccupied(16);
    PacketHeader h(pool);
    // Decoding succeeds for malformed headers too and consumes them. Whether the header makes
    // sense is a separate question for isValid, so callers have to ask both.
    ASSERT_TRUE(h.decode(in)) << r.name;
    EXPECT_EQ(in.nOccupied(), 0u) << r.name;
    EXPECT_EQ(h.getType(), r.type) << r.name;
    EXPECT_EQ(h.getCodedLength(), r.length) << r.name;
    EXPECT_EQ(h.getPayloadLength(), r.payload) << r.name;
    EXPECT_EQ(h.getFileOffset(), 4096u) << r.name;
    EXPECT_EQ(h.getPacketEnd(), 4096u + r.length) << r.name;
    EXPECT_EQ(h.isValid(), r.valid) << r.name;
    std::string text = vxtest::str(h.toString());
    EXPECT_EQ(vxtest::contains(text, ",invalid"), !r.valid) << text;
  }
  PacketHeader h(pool);
  Bytes b = media;
  GxfBuffer in(b.data(), 16, GxfBuffer::Full);
  in.reset(GxfBuffer::Full, 100);
  in.addOccupied(16);
  h.decode(in);
  EXPECT_EQ(vxtest::str(h.toString()), "media:32b@100");
  Bytes e3 = withByte(media, 15, 0xE3);
  GxfBuffer bad(e3.data(), 16, GxfBuffer::Full);
  // Decoding into a used header replaces everything it held: the offset goes from 100 to 0, and
  // the earlier valid state is gone.
  h.decode(bad);
  EXPECT_EQ(vxtest::str(h.toString()), "media:32b@0,invalid");

  GxfBuffer shortIn(b.data(), 15, GxfBuffer::Full);
  OpResult r = h.decode(shortIn);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::badDecodeSize);
  // A short input is left untouched, so decoding can be repeated once the rest has arrived.
  EXPECT_EQ(shortIn.nOccupied(), 15u);
  r.discard();
}

TEST(GxfPacketHeader, Encode) {
  PacketPool pool;
  struct Row {
    PacketType type;
    // The byte that goes into the file. It differs from the type for packetUmfChunk, which is
    // written as 0xFD, the type of an ordinary UMF packet.
    unsigned char wire;
  };
  Row const rows[] = {{packetUmfChunk, 0xFD}, {packetEos, 0xFB}, {packetMedia, 0xBF}, {packetFlt, 0xFC}};
  for (Row const& r : rows) {
    AutoRefPtr<Packet> p = pool.alloc(r.type);
    ASSERT_NE(p.get(), nullptr);
    // The filler makes sure that the zeros of the header are really written. The 4 spare bytes let
    // the buffer be larger than the header.
    Bytes out(20, 0xAA);
    GxfBuffer g(out.data(), 20, GxfBuffer::Empty);
    ASSERT_TRUE(p->encode(g));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 16), header(r.wire, 16));
    GxfBuffer tight(out.data(), 15, GxfBuffer::Empty);
    OpResult e = p->encode(tight);
    EXPECT_EQ(e.getCode(), GxfOpSubsystem::badEncodeSize);
    EXPECT_EQ(tight.nOccupied(), 0u);
    e.discard();
  }
  // A decoded header encodes back to its own bytes.
  Bytes in = header(0xFC, 0x12345678);
  GxfBuffer src(in.data(), 16, GxfBuffer::Full);
  PacketHeader h(pool);
  h.decode(src);
  Bytes out(16);
  GxfBuffer dst(out.data(), 16, GxfBuffer::Empty);
  ASSERT_TRUE(h.encode(dst));
  EXPECT_EQ(out, in);
}

TEST(GxfPacketHeader, FactoryMakesTheClassOfTheType) {
  PacketPool pool;
  struct Row {
    unsigned type;
    bool made;
  };
  // 0xFA, 0xFE and 0xFF pass isValid but have no class of their own, so createActual returns an
  // empty holder that the caller must check.
  Row const rows[] = {{0xBC, true},  {0xBF, true},  {0xFB, true},  {0xFC, true},
                      {0xFD, true},  {0xFA, false}, {0xFE, false}, {0xFF, false}};
  for (Row const& r : rows) {
    Bytes b = header(r.type, 40);
    GxfBuffer in(b.data(), 16, GxfBuffer::Full);
    in.reset(GxfBuffer::Full, 512);
    in.addOccupied(16);
    AutoRefPtr<Packet> h = pool.alloc(packetHeaderType);
    ASSERT_TRUE(h->decode(in));
    ASSERT_TRUE(h->isValid());
    AutoRefPtr<Packet> p = h->createActual();
    ASSERT_EQ(p.get() != nullptr, r.made) << r.type;
    if (!p.get()) continue;
    // The returned holder has the one reference; the pool and the header keep none.
    EXPECT_EQ(p->getRefCount(), 1);
    EXPECT_EQ(p->getType(), r.type);
    EXPECT_EQ(p->getCodedLength(), 40u);
    EXPECT_EQ(p->getFileOffset(), 512u);
    EXPECT_EQ(asMapPacket(p.get()).get() != nullptr, r.type == 0xBC);
    EXPECT_EQ(p->getMediaPacket().get() != nullptr, r.type == 0xBF);
    EXPECT_EQ(p->getEosPacket().get() != nullptr, r.type == 0xFB);
    EXPECT_EQ(p->getFltPacket().get() != nullptr, r.type == 0xFC);
    EXPECT_EQ(asUmfPacket(p.get()).get() != nullptr, r.type == 0xFD);
    EXPECT_EQ(p->getRefCount(), 1);   // the typed holders gave theirs back
    EXPECT_EQ(p->getAutoHdrPtr().get(), nullptr);
  }
}

TEST(GxfPacketHeader, BaseOperations) {
  PacketPool pool;
  AutoRefPtr<Packet> p = pool.alloc(packetMap);
  Bytes b = header(0xBC, 100);
  GxfBuffer in(b.data(), 16, GxfBuffer::Full);
  PacketHeader h(pool);
  h.decode(in);
  p->reset(h);
  // The map packet keeps these of the base, and needs its whole payload
  // after its 2-byte preamble.
  EXPECT_EQ(p->getPart1Length(), 2u);
  // The coded length of 100 splits into 16 header bytes, 2 of preamble and 82 for the rest.
  EXPECT_EQ(p->getPart2Length(), 82u);
  EXPECT_EQ(p->calcLength(), 100u);
  EXPECT_EQ(p->getPacketOrder(), 0xFFFFFFFFu);
  EXPECT_TRUE(p->needsAllData(in));
  p->recalcOffset(777);
  EXPECT_EQ(p->getFileOffset(), 777u);
  // Resetting by type instead of from a header gives a bare packet: length 16, which is the header
  // alone, and offset 0.
  p->reset(packetMap);
  EXPECT_EQ(p->getCodedLength(), 16u);
  EXPECT_EQ(p->getFileOffset(), 0u);
  EXPECT_TRUE(p->isValid());
}

// Map and UMF payloads are not decoded yet: they say so.
// A map or UMF packet without a payload is refused and consumes nothing;
// the UMF write chunk decodes nothing at all.
TEST(GxfPacketHeader, MetadataPacketsRefuseAnEmptyPayload) {
  NoteSink notes;
  PacketPool pool;
  struct Row {
    PacketType type;
    int code;
    bool equalToItself;
  } const rows[] = {{packetMap, GxfOpSubsystem::badDecodeSize, true},
                    {packetUmf, GxfOpSubsystem::badDecodeSize, true},
                    {packetUmfChunk, GxfOpSubsystem::unimplemented, false}};
  for (Row const& row : rows) {
    AutoRefPtr<Packet> p = pool.alloc(row.type);
    ASSERT_NE(p.get(), nullptr);
    Bytes b(8);
    GxfBuffer in(b.data(), 8, GxfBuffer::Full);
    // A packet fresh from the pool has a coded length of 16 and so no payload, even though the
    // buffer offers 8 bytes. Those 8 must still be there afterwards.
    OpResult r = p->decode(in);
    EXPECT_EQ(r.getCode(), row.code) << row.type;
    EXPECT_EQ(in.nOccupied(), 8u);
    EXPECT_EQ(p->isEqual(*p), row.equalToItself);
    r.discard();
  }
}

TEST(GxfPacketPool, MediaSparesComeBackLastInFirstOut) {
  PacketPool pool;
  AutoRefPtr<Packet> a = pool.alloc(packetMedia), b = pool.alloc(packetMedia);
  Packet *pa = a.get(), *pb = b.get();
  EXPECT_NE(pa, pb);
  // Two of the three are a and b. The third also appears in the destroyed count below, so 3 - 1 =
  // 2 objects remain, which are the two spares.
  EXPECT_EQ(pool.getCreated(), 3);
  a.release();
  b.release();
  EXPECT_EQ(pool.getMediaSpares(), 2u);
  EXPECT_EQ(pool.getDestroyed(), 1);
  AutoRefPtr<Packet> first = pool.alloc(packetMedia), second = pool.alloc(packetMedia);
  EXPECT_EQ(first.get(), pb);
  EXPECT_EQ(second.get(), pa);
  // Still 3, because both packets were reused and nothing new was made.
  EXPECT_EQ(pool.getCreated(), 3);
  EXPECT_EQ(pool.getMediaSpares(), 0u);
}

TEST(GxfPacketPool, OneSparePerKind) {
  PacketPool pool;
  AutoRefPtr<Packet> a = pool.alloc(packetEos), b = pool.alloc(packetEos);
  Packet* pb = b.get();
  a.release();
  // Still the count from before: the first packet became the spare and was not destroyed.
  EXPECT_EQ(pool.getDestroyed(), 1);
  b.release();   // the newer spare replaces the first, which goes
  EXPECT_EQ(pool.getDestroyed(), 2);
  AutoRefPtr<Packet> c = pool.alloc(packetEos);
  EXPECT_EQ(c.get(), pb);

  // A header object comes back as the header spare whatever type it took.
  AutoRefPtr<Packet> h = pool.alloc(packetHeaderType);
  Packet* ph = h.get();
  Bytes bytes = header(0xBF, 40);
  GxfBuffer in(bytes.data(), 16, GxfBuffer::Full);
  h->decode(in);
  EXPECT_EQ(h->getType(), packetMedia);
  h.release();
  // Spares go by the class of the object, not by its current type. Otherwise this header would lie
  // among the media spares, and a later request for a media packet could be given an object of the
  // wrong class.
  EXPECT_EQ(pool.getMediaSpares(), 0u);
  AutoRefPtr<Packet> again = pool.alloc(packetHeaderType);
  EXPECT_EQ(again.get(), ph);
  EXPECT_EQ(again->getType(), packetHeaderType);   // reset when handed out
  EXPECT_EQ(again->getCodedLength(), 16u);
}

TEST(GxfPacketPool, CountFaultsAreReported) {
  PacketPool pool;
  NoteSink notes;
  AutoRefPtr<Packet> p = pool.alloc(packetEos);
  // Stays usable after the release below, because the pool keeps the object as its spare.
  Packet* raw = p.get();
  p.release();   // count 0: back in the pool
  EXPECT_TRUE(notes.seen.empty());
  // Taking a reference on a packet that lies in the pool is reported, yet the count still goes up
  // to 1, so the release that follows has to balance it.
  EXPECT_EQ(raw->preserve(), 1);
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 1u);
  EXPECT_EQ(raw->release(), 0);   // back to the same spare
  EXPECT_EQ(pool.getDestroyed(), 1);

  // A type without a class: reported by the allocation and by alloc.
  AutoRefPtr<Packet> none = pool.alloc(static_cast<PacketType>(0xFE));
  EXPECT_EQ(none.get(), nullptr);
  // One note from preserve and two from the failed allocation make 3.
  EXPECT_EQ(notes.count(GxfOpSubsystem::internalError), 3u);
}

TEST(GxfPacketPool, DestroyedWithALivePacketPrintsTheCounts) {
  {
    // Opened before the pool so that it also catches what the pool's destructor prints.
    vxtest::LogCapture log;
    {
      PacketPool pool;
      AutoRefPtr<Packet> a = pool.alloc(packetMedia);
      AutoRefPtr<Packet> b = pool.alloc(packetFlt);
    }
    EXPECT_FALSE(log.has("PacketPool"));
  }
  // Raw storage lets the test end the pool's life by hand while a packet is still out, and then
  // build another pool at the same address, where the packet looks for it.
  alignas(PacketPool) unsigned char place[sizeof(PacketPool)];
  PacketPool* pool = new (place) PacketPool;
  AutoRefPtr<Packet> media = pool->alloc(packetMedia);
  AutoRefPtr<Packet> map = pool->alloc(packetMap);
  map.release();
  // Takes the packet out of its holder without giving up the reference, so the holder's destructor
  // leaves it alone and this pointer now owns it.
  Packet* live = media.forget();
  {
    vxtest::LogCapture log;
    ASSERT_TRUE(log.ok());
    pool->~PacketPool();
    // 3 created less 1 destroyed and 1 map spare leaves the one media packet still in use.
    EXPECT_TRUE(log.has(" D PacketPool: 3 created,1 destroyed,0 media,1 map,0 eos,0 flt,0 umf,0 hdr, 0 umfChunk\n"))
        << log.text();
    // A pool in the same place takes the packet back, so that it can go.
    pool = new (place) PacketPool;
    live->release();
    pool->~PacketPool();
  }
}

TEST(GxfPacketPool, ThreadsShareOnePool) {
  PacketPool pool;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool] {
      for (int i = 0; i < 500; ++i) {
        // A thread has one media packet at a time, since c shares the one in a. Four threads thus
        // need at most 4 at once, which bounds the spares left at the end.
        AutoRefPtr<Packet> a = pool.alloc(packetMedia);
        AutoRefPtr<Packet> b = pool.alloc(i % 2 ? packetEos : packetFlt);
        AutoRefPtr<Packet> c = a;   // a second holder on this thread
        EXPECT_EQ(a->getRefCount(), 2);
      }
    });
  for (std::thread& t : threads) t.join();
  // Every packet made is a spare or destroyed.
  EXPECT_LE(pool.getMediaSpares(), 4u);
  // The 2 are the one EOS spare and the one FLT spare that stay behind, because odd rounds take
  // the first kind and even rounds the second.
  EXPECT_EQ(pool.getCreated() - pool.getDestroyed(), static_cast<int>(pool.getMediaSpares()) + 2);
}

}  // namespace gxfpacket_test
