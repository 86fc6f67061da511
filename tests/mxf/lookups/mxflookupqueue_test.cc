// The write-request queue of the essence lookups, driven through a real MXF
// media object, its stream indexer and container writer: a sound sample
// added before the picture of its edit unit gets a provisional offset, and
// its bytes and its final offset then meet in the queue in either order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mxflookupqueue_testutil.h"
#include "vxtest.h"

namespace mxflookupqueue_test {

using M = MxfTypes;
using mxflookupqueuetest::bytesFor;
using mxflookupqueuetest::bytesOf;
using mxflookupqueuetest::QueueRecording;

constexpr unsigned kPicSize = 1000;
// The prewrapped test spells this size out by hand as the length bytes 83 00 00 64 (0x64 = 100),
// so a change here has to be made there too.
constexpr unsigned kSndSize = 100;

// Names which half of a sound request arrives first: the bytes, handed over by writeThrough, or
// the final offset, which becomes known when the picture of the same edit unit is added.
enum class Order { bufferFirst, eventFirst };
enum class Buffer { descriptor, heap };

// The media object's write of a sample's bytes, as a descriptor or as a
// synchronous buffer.
OpResult writeThrough(QueueRecording& rec, MediaSampleInMovie const& s, std::string const& bytes, Buffer kind) {
  if (kind == Buffer::descriptor) return rec.obj->vaWrite(s, rec.buffers.obuf(bytes));
  // This copy dies when the function returns. A request that has to wait for its place therefore
  // cannot keep pointing into it, and the buffer-first heap cases check that the right bytes still
  // reach the file later.
  std::string copy = bytes;
  // An empty string works as well: &copy[0] then refers to the terminator and the size is 0. The
  // stray writes of the trace test rely on this.
  MediaIoBuf buf(reinterpret_cast<unsigned char*>(&copy[0]), static_cast<unsigned>(copy.size()));
  return rec.obj->vsWrite(s, buf);
}

// Records n edit units, the sound's halves meeting in the given order; the
// sound bytes found at each event's value offset, in edit-unit order.
std::vector<std::string> recordSound(QueueRecording& rec, unsigned n, Order order, Buffer kind) {
  std::vector<std::string> found;
  for (unsigned eu = 0; eu < n; ++eu) {
    std::string const snd = bytesFor('s', eu, kSndSize), pic = bytesFor('p', eu, kPicSize);
    // The sound has to be added before its picture. Once the picture is in, the place of the sound
    // is known at once, and no request would be queued.
    SizeAndOff const s = rec.add(rec.sound, eu, kSndSize);
    // Offsets are unsigned, and a provisional one is a negative number stored in that type. It has
    // to be read as signed to be told apart: -4096, for instance, is a huge value when read
    // unsigned.
    EXPECT_LT(static_cast<long long>(s.offset), 0) << "eu " << eu << ": the sound's place is provisional";
    if (order == Order::bufferFirst) {
      EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, s, kSndSize), snd, kind));
    }
    // Adding the picture settles the layout of the edit unit and sends the sound its final offset.
    // With the buffer first, this call also writes the sound; with the event first, the request
    // stays pending until the bytes come.
    SizeAndOff const p = rec.add(rec.picture, eu, kPicSize);
    EXPECT_GT(static_cast<long long>(p.offset), 0) << "eu " << eu;
    // Placed for good at once: no request, and its event finds none.
    EXPECT_EQ(0u, rec.pic().getPendingWriteCount()) << "eu " << eu;
    // The picture goes through a descriptor whatever the kind under test is, so that only the
    // handling of the sound varies between the rows.
    EXPECT_TRUE(writeThrough(rec, rec.sample(rec.picture, p, kPicSize), pic, Buffer::descriptor));
    if (order == Order::eventFirst) {
      EXPECT_EQ(1u, rec.snd().getPendingWriteCount()) << "eu " << eu << ": waiting for its bytes";
      EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, s, kSndSize), snd, kind));
    }
    EXPECT_EQ(0u, rec.snd().getPendingWriteCount()) << "eu " << eu;
    // The value offset can be asked only now: before the picture was added the sound had no final
    // place. The checks below read the file at this position, where 0 would mean that no place is
    // known.
    unsigned long long const at = rec.snd().valueOffset(eu);
    EXPECT_NE(0u, at) << "eu " << eu;
    found.push_back(rec.file->bytesAt(at, kSndSize));
    EXPECT_EQ(snd, found.back()) << "eu " << eu;
    // Two halves meet in the queue, and either may trigger the write. Exactly one write at this
    // position shows that they did not both do so.
    EXPECT_EQ(1u, rec.file->writesAt(at)) << "eu " << eu;
    EXPECT_EQ(pic, rec.file->bytesAt(p.offset, kPicSize)) << "eu " << eu;
  }
  return found;
}

}  // namespace mxflookupqueue_test

TEST(MxfLookupQueueTest, BufferFirstAndEventFirstWriteTheSameBytesAtTheValueOffset) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  struct Row {
    Order order;
    Buffer kind;
  } const rows[] = {{Order::bufferFirst, Buffer::descriptor},
                    {Order::eventFirst, Buffer::descriptor},
                    {Order::bufferFirst, Buffer::heap},
                    {Order::eventFirst, Buffer::heap}};
  std::vector<std::vector<std::string>> results;
  std::vector<std::vector<unsigned long long>> offsets;
  for (unsigned i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    // Each row records into a file of its own from the same start, which makes the offsets of the
    // rows comparable with each other.
    QueueRecording rec(dir / ("order" + std::to_string(i) + ".mxf"));
    ASSERT_TRUE(rec.started);
    results.push_back(recordSound(rec, 6, rows[i].order, rows[i].kind));
    std::vector<unsigned long long> at;
    // The offsets are asked again after all six edit units are recorded, so they describe the
    // finished layout and not the state just after each unit.
    for (unsigned eu = 0; eu < 6; ++eu) at.push_back(rec.snd().valueOffset(eu));
    offsets.push_back(at);
    EXPECT_EQ(0u, rec.obj->relayoutFailures);
    EXPECT_FALSE(rec.obj->isReadOnly());
  }
  // Row 0 is the reference. Neither the order of the halves nor the kind of buffer may change the
  // bytes found or the place they were given.
  for (unsigned i = 1; i < 4; ++i) {
    EXPECT_EQ(results[0], results[i]) << "row " << i;
    EXPECT_EQ(offsets[0], offsets[i]) << "row " << i;
  }
}

namespace mxflookupqueue_test {

// The notes delivered while it is registered.
struct NoteSink {
  // Holds copies of what a delivery carries, so the entries can be checked after the delivered
  // note is gone.
  struct Seen {
    int type;
    int code;
    std::string text;
  };
  // The hook is added in the constructor body, when seen and anchor already exist, and removed in
  // the destructor body, before either is destroyed. A note can thus not arrive at a half-built or
  // half-destroyed sink.
  NoteSink() { OpResult::addNoteHook(anchor); }
  ~NoteSink() { OpResult::removeNoteHook(anchor); }
  bool on(OpResult::Delivery const& d) {
    // A note may come without text; it is stored as an empty string because building a std::string
    // from a null pointer is undefined.
    seen.push_back({d.note.getType(), d.note.getCode(), d.note.getText() ? d.note.getText() : ""});
    return true;
  }
  std::vector<Seen> seen;
  BridgeAnchor<NoteSink, OpResult::Delivery const&, bool> anchor{*this, &NoteSink::on};
};

using vxtest::textOf;

// The name the queue's messages give the sound lookup.
std::string soundName(QueueRecording& rec) {
  // The name contains the address of the media id, so it differs from run to run and has to be
  // built from the live recording. It must match the queue's own format character for character.
  return FormatStr("%s,mid%p,trk1,clp0", rec.obj->getPath(nullptr), static_cast<void*>(rec.obj->getMediaId(0)))
      .get();
}

}  // namespace mxflookupqueue_test

TEST(MxfLookupQueueTest, SecondWriteOfTheSameSampleKeepsTheFirstBufferAndWritesOnce) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  for (Buffer kind : {Buffer::descriptor, Buffer::heap}) {
    SCOPED_TRACE(kind == Buffer::descriptor ? "descriptor" : "heap");
    QueueRecording rec(dir / (kind == Buffer::descriptor ? "twice1.mxf" : "twice2.mxf"));
    ASSERT_TRUE(rec.started);
    std::string const first = bytesFor('a', 0, kSndSize), second = bytesFor('b', 0, kSndSize);
    SizeAndOff const s = rec.add(rec.sound, 0, kSndSize);
    MediaSampleInMovie const sample = rec.sample(rec.sound, s, kSndSize);
    // The first write finds the request without a place and leaves its bytes there. It succeeds
    // although nothing has reached the file yet.
    EXPECT_TRUE(writeThrough(rec, sample, first, kind));
    // The count is remembered instead of compared with a fixed number, so the same check serves
    // both kinds: the refused write may leave no more descriptors in use than there were before
    // it.
    int const held = rec.buffers.used();
    OpResult again = writeThrough(rec, sample, second, kind);
    // Refused: the media object reports the failed write ("write error")
    // and frees the second descriptor.
    EXPECT_EQ(OpResult::WarningType, again.getType());
    EXPECT_EQ(12, again.getCode());
    again.discard();
    EXPECT_EQ(held, rec.buffers.used());
    EXPECT_EQ(1u, rec.snd().getPendingWriteCount());
    // The place arrives only now, after the refusal. What lands in the file shows which of the two
    // buffers the request kept.
    rec.add(rec.picture, 0, kPicSize);
    EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
    unsigned long long const at = rec.snd().valueOffset(0);
    EXPECT_EQ(first, rec.file->bytesAt(at, kSndSize));
    EXPECT_EQ(1u, rec.file->writesAt(at));
  }
}

TEST(MxfLookupQueueTest, TheRequestPast128DropsTheBacklogAndStopsTheRecording) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "full.mxf");
  ASSERT_TRUE(rec.started);
  // 68 edit units laid out: their sound requests know their places and
  // wait for bytes that never come.
  for (unsigned eu = 0; eu < 68; ++eu) {
    // The sound first and the picture second leaves one request per edit unit that has its place
    // and lacks its bytes. The 68 of these and the 60 of the next loop add up to the limit of 128.
    rec.add(rec.sound, eu, kSndSize);
    rec.add(rec.picture, eu, kPicSize);
  }
  EXPECT_EQ(68u, rec.snd().getPendingWriteCount());
  // 60 more hold their bytes and wait for their places.
  for (unsigned eu = 68; eu < 128; ++eu) {
    // No picture follows here, so these requests have the opposite half missing: bytes without a
    // place. The backlog then contains both kinds of waiting request when it is dropped.
    SizeAndOff const s = rec.add(rec.sound, eu, kSndSize);
    ASSERT_TRUE(writeThrough(rec, rec.sample(rec.sound, s, kSndSize), bytesFor('s', eu, kSndSize), Buffer::descriptor));
  }
  EXPECT_EQ(128u, rec.snd().getPendingWriteCount());
  EXPECT_LT(0, rec.buffers.used());
  std::string const path = rec.obj->getPath(nullptr);

  // Registered only after the queue is full, so the single note expected below must come from the
  // request that goes past the limit.
  NoteSink notes;
  bool added = true;
  OpResult result;
  // Edit units 0 to 127 occupy the 128 requests, so edit unit 128 asks for the 129th. The failure
  // is reported twice: as an error in this result, and as a warning note from the allocation,
  // which the sink receives.
  rec.add(rec.sound, 128, kSndSize, &added, &result);
  EXPECT_FALSE(added);
  EXPECT_EQ(OpResult::ErrorType, result.getType());
  EXPECT_EQ(1, result.getCode());
  EXPECT_EQ(path +
                " track(1(audio)).addSamples(128,1,frameWrap) failed: too many writes wait for their place; "
                "canceling further updates",
            textOf(result));
  result.discard();
  ASSERT_EQ(1u, notes.seen.size());
  EXPECT_EQ(OpResult::WarningType, notes.seen[0].type);
  EXPECT_EQ(1, notes.seen[0].code);
  EXPECT_EQ(path + " track(1(audio)).allocWriteReq() failed; too many pending write requests (128)",
            notes.seen[0].text);
  // Nothing of the backlog was written; every buffer is back.
  EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
  EXPECT_EQ(0, rec.buffers.used());
  // Only the first 68 edit units are asked for, since the other 60 never got a picture and so have
  // no value offset to look at.
  for (unsigned eu = 0; eu < 68; ++eu) EXPECT_EQ(0u, rec.file->writesAt(rec.snd().valueOffset(eu))) << eu;
  EXPECT_TRUE(rec.obj->isReadOnly());
}

TEST(MxfLookupQueueTest, AddSamplesWithoutAnIndexerFailsWithCode1) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "noindex.mxf");
  // Taking the indexer away leaves the lookup unable to place samples. The message then shows the
  // wrap type as "uninitialized", where the full-queue test has "frameWrap".
  rec.snd().setIndex(nullptr);
  bool added = true;
  OpResult result;
  rec.add(rec.sound, 7, kSndSize, &added, &result);
  EXPECT_FALSE(added);
  EXPECT_EQ(OpResult::ErrorType, result.getType());
  EXPECT_EQ(1, result.getCode());
  EXPECT_EQ(std::string(rec.obj->getPath(nullptr)) +
                " track(1(audio)).addSamples(7,1,uninitialized) failed: the track has no index; canceling further "
                "updates",
            textOf(result));
  result.discard();
  EXPECT_TRUE(rec.obj->isReadOnly());
  EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
}

TEST(MxfLookupQueueTest, AFinalOffsetOfZeroIsNeverReady) {
  using namespace mxflookupqueue_test;
  // The request on its own: only an offset of 1 or more is a place.
  struct Row {
    // Readiness follows the sum of file offset and kl, read as signed: 0 + 0 = 0 and ~0 - 19 = -20
    // are no places, while 0 + 1 = 1 and 4096 + 20 = 4116 are.
    unsigned long long fileOffset;
    unsigned kl;
    bool ready;
  } const rows[] = {{0, 0, false}, {~0ull - 19, 0, false}, {0, 1, true}, {4096, 20, true}};
  for (Row const& row : rows) {
    SCOPED_TRACE(row.fileOffset + row.kl);
    MxfMediaLookup::WriteReq r;
    r.init(SizeAndOff(5, 1, 1, kSndSize, static_cast<unsigned long long>(-4096), 0));
    MediaSampleInMovie s;
    // The sample repeats the edit unit, element and provisional offset the request was initialized
    // with, which is what makes matches() accept it.
    s.set(1, 5, static_cast<unsigned long long>(-4096), kSndSize, 0, false);
    std::string bytes(kSndSize, 'x');
    EXPECT_TRUE(r.matches(s));
    // False here means "not complete yet": the bytes are stored, but the place is missing. The
    // later set() with the event returns true once both halves are present.
    EXPECT_FALSE(r.set(s, MediaIoBuf(reinterpret_cast<unsigned char*>(&bytes[0]), kSndSize)));
    M::GcOffsetEvent const ev(nullptr, MediaAgent(), 5, 1, 0, row.fileOffset, row.kl, kSndSize, 0,
                              M::S12MTimecode(), 1);
    EXPECT_TRUE(r.matches(ev));
    EXPECT_EQ(row.ready, r.set(ev));
    EXPECT_EQ(row.ready, r.hasOffset());
  }
  // In the queue: an event naming offset 0 leaves the request waiting, and
  // the real event still writes it.
  vxtest::TempDir dir;
  QueueRecording rec(dir / "zero.mxf");
  ASSERT_TRUE(rec.started);
  SizeAndOff const s = rec.add(rec.sound, 0, kSndSize);
  std::string const bytes = bytesFor('z', 0, kSndSize);
  ASSERT_TRUE(writeThrough(rec, rec.sample(rec.sound, s, kSndSize), bytes, Buffer::descriptor));
  // A hand-made event for the waiting request, with file offset and kl both 0. It is passed to the
  // lookup directly because the real layout would not produce such a place.
  M::GcOffsetEvent const zero(nullptr, MediaAgent(), 0, s.elemIndex, 0, 0, 0, kSndSize, 0, M::S12MTimecode(), 1);
  EXPECT_TRUE(rec.snd().offsetCb(zero));
  EXPECT_EQ(1u, rec.snd().getPendingWriteCount());
  EXPECT_EQ(0u, rec.file->writesAt(0));
  rec.add(rec.picture, 0, kPicSize);
  EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
  EXPECT_EQ(bytes, rec.file->bytesAt(rec.snd().valueOffset(0), kSndSize));
}

TEST(MxfLookupQueueTest, AWriteWithoutAMatchingRequestIsRefusedAndItsDescriptorFreed) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "noreq.mxf");
  ASSERT_TRUE(rec.started);
  SizeAndOff const first = rec.add(rec.sound, 0, kSndSize);
  SizeAndOff stray = rec.add(rec.sound, 1, kSndSize);
  SizeAndOff const second = stray;
  // The provisional offset is part of what identifies a request. Edit unit and element still agree
  // with the second sound, yet one byte of difference is enough for the write to find no request.
  stray.offset -= 1;   // provisional, but no request has it
  MediaSampleInMovie const sample = rec.sample(rec.sound, stray, kSndSize);
  std::string const bytes = bytesFor('n', 1, kSndSize);
  for (Buffer kind : {Buffer::descriptor, Buffer::heap}) {
    OpResult r = writeThrough(rec, sample, bytes, kind);
    EXPECT_EQ(OpResult::WarningType, r.getType());
    EXPECT_EQ(12, r.getCode());
    r.discard();
  }
  EXPECT_EQ(0, rec.buffers.used());
  // The lookup itself leaves the descriptor with its caller.
  vendrix_OBUF* ob = rec.buffers.obuf(bytes);
  // Ownership differs by level. The media object's vaWrite frees the descriptor when a write is
  // refused, whereas the lookup's own write leaves it intact, so the test must free it itself.
  EXPECT_FALSE(rec.snd().write(sample, ob));
  EXPECT_EQ(bytes, bytesOf(ob));
  obufFree(ob);
  EXPECT_EQ(0, rec.buffers.used());
  // The requests that exist were left as they were.
  EXPECT_EQ(2u, rec.snd().getPendingWriteCount());
  // Both pictures are added before the bytes, so each sound request has its place and the two
  // writes below complete them one by one, now with the correct provisional offsets.
  rec.add(rec.picture, 0, kPicSize);
  rec.add(rec.picture, 1, kPicSize);
  EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, first, kSndSize), bytes, Buffer::descriptor));
  EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, second, kSndSize), bytes, Buffer::heap));
  EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
}

TEST(MxfLookupQueueTest, AFailedWriteFreesTheCallersDescriptorOnce) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  for (Order order : {Order::eventFirst, Order::bufferFirst}) {
    SCOPED_TRACE(order == Order::eventFirst ? "event first" : "buffer first");
    QueueRecording rec(dir / (order == Order::eventFirst ? "fail1.mxf" : "fail2.mxf"));
    ASSERT_TRUE(rec.started);
    SizeAndOff const s = rec.add(rec.sound, 0, kSndSize);
    MediaSampleInMovie const sample = rec.sample(rec.sound, s, kSndSize);
    std::string const bytes = bytesFor('f', 0, kSndSize);
    // From here on the file fails descriptor writes. The sound was added before, so its request is
    // already queued in the normal way.
    rec.file->failDescriptorWrites = true;
    std::string const out = vxtest::captured([&] {
      if (order == Order::eventFirst) {
        rec.add(rec.picture, 0, kPicSize);
        // With the place known, the write happens inside this call and its failure comes back to
        // the caller.
        OpResult r = writeThrough(rec, sample, bytes, Buffer::descriptor);
        EXPECT_TRUE(r.failure());
        r.discard();
      } else {
        // This call only queues the bytes and so succeeds. The failing write happens later, while
        // the picture is added, and shows only in the captured output.
        EXPECT_TRUE(writeThrough(rec, sample, bytes, Buffer::descriptor));
        rec.add(rec.picture, 0, kPicSize);
      }
    });
    EXPECT_TRUE(vxtest::contains(out, rec.path + ": write ==>fail\n")) << out;
    // A failed write still uses up its request: it is not kept for another attempt.
    EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
    // The file freed what it was given and took a descriptor of its own
    // since; nobody freed that one's record again.
    ASSERT_NE(nullptr, rec.file->kept);
    EXPECT_EQ(VX_OBUF_MARKER, rec.file->kept->marker);
    EXPECT_EQ("kept by the file", bytesOf(rec.file->kept));
  }
}

TEST(MxfLookupQueueTest, APrewrappedSampleStartsAtItsKeyOnEveryPath) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  // The offset event writes a sample whose bytes came first; a write whose
  // offset came first writes it itself, from a descriptor or from a
  // synchronous buffer.
  struct Row {
    char const* what;
    Order order;
    Buffer kind;
  } const rows[] = {{"event, descriptor", Order::bufferFirst, Buffer::descriptor},
                    {"event, heap copy", Order::bufferFirst, Buffer::heap},
                    {"write, descriptor", Order::eventFirst, Buffer::descriptor},
                    {"write, synchronous", Order::eventFirst, Buffer::heap}};
  unsigned n = 0;
  for (Row const& row : rows) {
    SCOPED_TRACE(row.what);
    QueueRecording rec(dir / ("pre" + std::to_string(n++) + ".mxf"), true);
    ASSERT_TRUE(rec.started);
    // The sample carries its key and 4-byte length in front of the value.
    std::string const klv = std::string(16, '\x06') + std::string("\x83\x00\x00\x64", 4) + bytesFor('w', 0, kSndSize);
    SizeAndOff const s = rec.add(rec.sound, 0, kSndSize);
    // The layout is told the size of the value, 100, but the sample to write has the size of the
    // whole packet, 120.
    MediaSampleInMovie const sample = rec.sample(rec.sound, s, static_cast<unsigned>(klv.size()));
    if (row.order == Order::bufferFirst) {
      EXPECT_TRUE(writeThrough(rec, sample, klv, row.kind));
    }
    rec.add(rec.picture, 0, kPicSize);
    if (row.order == Order::eventFirst) {
      EXPECT_TRUE(writeThrough(rec, sample, klv, row.kind));
    }
    EXPECT_EQ(0u, rec.snd().getPendingWriteCount());
    unsigned long long const value = rec.snd().valueOffset(0);
    // The value offset points behind key and length, so the packet starts 16 + 4 = 20 bytes
    // earlier. The single write must start there, and none may start at the value itself.
    EXPECT_EQ(klv, rec.file->bytesAt(value - 20, static_cast<unsigned>(klv.size())));
    EXPECT_EQ(1u, rec.file->writesAt(value - 20));
    EXPECT_EQ(0u, rec.file->writesAt(value));
  }
}

TEST(MxfLookupQueueTest, DestroyingALookupWithPendingRequestsReportsEachAndFreesTheBuffers) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "gone.mxf");
  ASSERT_TRUE(rec.started);
  std::vector<SizeAndOff> placed;
  // Three requests are left in the three states the report distinguishes: the first gets a
  // descriptor, the second a heap copy, and the third stays without bytes.
  for (unsigned eu = 0; eu < 3; ++eu) placed.push_back(rec.add(rec.sound, eu, kSndSize));
  ASSERT_TRUE(writeThrough(rec, rec.sample(rec.sound, placed[0], kSndSize), bytesFor('d', 0, kSndSize),
                           Buffer::descriptor));
  ASSERT_TRUE(
      writeThrough(rec, rec.sample(rec.sound, placed[1], kSndSize), bytesFor('d', 1, kSndSize), Buffer::heap));
  EXPECT_LT(0, rec.buffers.used());
  std::string const path = rec.obj->getPath(nullptr);
  // The text of the clip is taken while its lookup is still attached, because the next step
  // removes it.
  std::string const clip = vxtest::str(rec.sound->toString());
  std::string const out = vxtest::captured([&] { rec.sound->setLookup(nullptr); });
  std::vector<std::string> const lines = vxtest::linesOf(out);
  // One headline with the count, then one line per pending request in the order they were added.
  ASSERT_EQ(4u, lines.size()) << out;
  EXPECT_EQ(path + ": 3 delayed write for " + clip, lines[0]);
  char const* const kinds[] = {"obuf", "heap", "nobuf"};
  for (unsigned i = 0; i < 3; ++i) {
    // Only the start of each line is compared, up to the opening of the clip part, whose contents
    // are left unchecked.
    std::string const head = FormatStr("  %s,e=%u/%u@%lld,clp={", kinds[i], i, placed[i].elemIndex,
                                       static_cast<long long>(placed[i].offset))
                                 .get();
    EXPECT_EQ(head, lines[i + 1].substr(0, head.size())) << lines[i + 1];
  }
  EXPECT_EQ(0, rec.buffers.used());
}

TEST(MxfLookupQueueTest, DelayedWriteBitsTraceTheQueue) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "trace.mxf");
  ASSERT_TRUE(rec.started);
  std::string const name = soundName(rec), path = rec.obj->getPath(nullptr);
  std::vector<SizeAndOff> s;
  SizeAndOff stray;
  std::string const out = vxtest::captured([&] {
    vxtest::DebugValue bits(mxfDebug, 1u << mxfDbgDelayedWrite | 1u << mxfDbgDelayedWriteAlloc);
    s.push_back(rec.add(rec.sound, 0, kSndSize));
    s.push_back(rec.add(rec.sound, 1, kSndSize));
    EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, s[0], kSndSize), bytesFor('t', 0, kSndSize), Buffer::descriptor));
    // The trace of this step should show the event finding its bytes ready and the write that
    // follows; the next picture's event finds a request without bytes.
    rec.add(rec.picture, 0, kPicSize);   // the sound of 0 is written
    rec.add(rec.picture, 1, kPicSize);   // the sound of 1 gets its place before its bytes
    rec.add(rec.picture, 2, kPicSize);
    // Placed for good at once: no request, and its event finds none while
    // the sound of 1 still waits.
    s.push_back(rec.add(rec.sound, 2, kSndSize));
    // The picture of edit unit 2 was added before its sound, the reverse of the other units, so
    // the sound is placed for good when it is added.
    EXPECT_GT(static_cast<long long>(s[2].offset), 0);
    EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, s[1], kSndSize), bytesFor('t', 1, kSndSize), Buffer::heap));
    // The request of edit unit 1 was completed just above, so the altered offset matches nothing
    // in the queue. Both writes are refused, and their contents do not matter.
    stray = s[1];
    stray.offset -= 1;
    writeThrough(rec, rec.sample(rec.sound, stray, kSndSize), "", Buffer::descriptor).discard();
    writeThrough(rec, rec.sample(rec.sound, stray, kSndSize), "", Buffer::heap).discard();
  });
  // Builds the start of a request's description from the kind of its buffer and the sample as it
  // was added, provisional offset included.
  auto req = [&](char const* kind, unsigned eu) -> std::string {
    return FormatStr("%s,e=%u/%u@%lld,clp={", kind, eu, s[eu].elemIndex, static_cast<long long>(s[eu].offset)).get();
  };
  std::string const strayText =
      vxtest::str(rec.sample(rec.sound, stray, kSndSize).toString(MediaSampleInMovie::brief));
  // The texts are looked for one by one, so their order in the output is not checked. Request
  // numbers are positions in the queue: the sound of 1 is allocated as req2 and appears as req1
  // once the sound of 0 is written.
  for (std::string const& want : std::vector<std::string>{
           name + ": alloc wr req1: " + req("nobuf", 0),
           name + ": alloc wr req2: " + req("nobuf", 1),
           name + ": write !rdy: " + req("obuf", 0),
           path + ": write " + req("obuf", 0),
           name + ": cb wr rdy: " + req("obuf", 0),
           name + ": cb wr !rdy: " + req("nobuf", 1),
           name + ": ev ignored: ",
           "\n  req1: " + req("nobuf", 1),
           path + ": write " + req("heap", 1),
           name + ": wr rdy: " + req("heap", 1),
           name + ": write !rdy: " + strayText + ",no req\n",
           name + ": wr !rdy: " + strayText + ",no req\n",
       })
    EXPECT_TRUE(vxtest::contains(out, want)) << want << "\n" << out;
  // Exactly two writes went through the queue, the sounds of 0 and 1. The pictures and the sound
  // of 2 are added without their bytes being written here.
  EXPECT_EQ(2u, vxtest::countOf(out, "==>ok\n")) << out;
  EXPECT_EQ(1u, vxtest::countOf(out, ": ev ignored: ")) << out;
  EXPECT_TRUE(vxtest::contains(out, ", desc=agnt=")) << out;
  // Without the bits the queue says nothing.
  std::string const quiet = vxtest::captured([&] {
    // The same buffer-first sequence as for edit unit 0 runs with no debug bits set and must print
    // nothing at all.
    vxtest::DebugValue none(mxfDebug, 0);
    SizeAndOff const q = rec.add(rec.sound, 3, kSndSize);
    EXPECT_TRUE(writeThrough(rec, rec.sample(rec.sound, q, kSndSize), bytesFor('t', 3, kSndSize), Buffer::descriptor));
    rec.add(rec.picture, 3, kPicSize);
  });
  EXPECT_EQ("", quiet);
}

TEST(MxfLookupQueueTest, TheLookupsNameInMessagesIsCutAt128Bytes) {
  using namespace mxflookupqueue_test;
  vxtest::TempDir dir;
  QueueRecording rec(dir / "long.mxf");
  ASSERT_TRUE(rec.started);
  // The path has 1 + 600 + 4 = 605 characters and fills the name by itself, so nothing of the
  // media id, track or clip part remains.
  std::string const longPath = "/" + std::string(600, 'p') + ".mxf";
  rec.obj->setPath(longPath.c_str());
  std::string const name = vxtest::str(rec.snd().getWriteReqName());
  // 127 characters and the terminator make up the 128 bytes.
  EXPECT_EQ(127u, name.size());
  EXPECT_EQ(longPath.substr(0, 127), name);
}
