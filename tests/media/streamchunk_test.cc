// Per-frame stream headers: conversion from frame buffers (hostile ones
// included), the chunk walks, the per-type accessors, copying between
// layouts, the type tables and the printer; and the movie description.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/media_doubles.h"
#include "vxtest.h"
#include "media/streamchunk.h"

namespace {

// Clears the whole header first, so flags the callers don't set, such as secondary and padded KL,
// read as zero. The header length of 16 is the size of one header, so a walk moves to the very
// next slot unless a test overrides it.
StreamChunkInfo chunk(VxStreamType t, unsigned size, unsigned offset, uint32_t w0 = 0, uint32_t w1 = 0) {
  StreamChunkInfo c;
  std::memset(static_cast<void*>(&c), 0, sizeof c);
  c.setType(t);
  c.setSize(size);
  c.setOffset(offset);
  c.setHdrLen(16);
  c.setWord(0, w0);
  c.setWord(1, w1);
  return c;
}

// A frame buffer: the frame header announcing `announced` chunks, followed
// by the given chunk headers.
std::vector<uint8_t> frame(uint32_t frameSize, unsigned announced, std::vector<StreamChunkInfo> const& chunks) {
  // The buffer is sized by the headers actually given, not by the announced count. A test can
  // therefore announce 6 chunks and supply 2, which is how the truncated input below is made.
  std::vector<uint8_t> buf(16 + 16 * chunks.size());
  vexmarCipFrameHeader_t hdr;
  std::memset(&hdr, 0, sizeof hdr);
  hdr.setFrameSize(frameSize);
  hdr.setNumChunks(announced);
  std::memcpy(buf.data(), &hdr, 16);
  for (size_t i = 0; i < chunks.size(); ++i) std::memcpy(buf.data() + 16 + 16 * i, &chunks[i], 16);
  return buf;
}

// Borrows the vector's storage, so the pointer is good only until the buffer is resized or
// destroyed. Tests that resize a frame call this again afterwards.
vexmarCipFrameHeader_t const* header(std::vector<uint8_t> const& buf) {
  return reinterpret_cast<vexmarCipFrameHeader_t const*>(buf.data());
}

TEST(StreamChunk, FrameHeaderConversionIsBounded) {
  std::vector<StreamChunkInfo> many;
  // Each offset is ten times the slot number, so slot 18, the last one that fits, must show 180.
  // That proves the first 19 were kept, in order.
  for (unsigned i = 0; i < 25; ++i) many.push_back(chunk(vxStrTypeAudio, 10, 10 * i));
  std::vector<uint8_t> buf = frame(1000, 25, many);
  FrameStreamInfo info;
  // All 25 headers are really present in the buffer. Cutting the count to the 19 slots of the
  // array is not reported as a failure, unlike the short buffer below.
  EXPECT_TRUE(info.assign(header(buf), buf.size()));
  EXPECT_EQ(info.numChunks, 19u);
  EXPECT_EQ(info.frameSize, 1000u);
  EXPECT_EQ(info.chunks[18].getOffset(), 180u);

  // The header announces more chunk headers than the buffer holds: only
  // whole headers inside the buffer are taken.
  std::vector<uint8_t> truncated = frame(1000, 6, {chunk(vxStrTypeMpeg, 1, 0), chunk(vxStrTypeAudio, 2, 1)});
  // The buffer is now 16 + 32 + 8 = 56 bytes. After the frame header 40 bytes remain, which is two
  // whole chunk headers and 8 bytes that must not be read as a third.
  truncated.resize(truncated.size() + 8);  // half a third header
  // A false return does not mean nothing was converted: the two whole headers are stored and
  // counted all the same.
  EXPECT_FALSE(info.assign(header(truncated), truncated.size()));
  EXPECT_EQ(info.numChunks, 2u);
  // One byte short of the 16-byte frame header. The call fails and the count of 2 from the
  // previous conversion is still there.
  EXPECT_FALSE(info.assign(header(truncated), 15));  // not even a frame header
  EXPECT_EQ(info.numChunks, 2u);
  EXPECT_FALSE(info.assign(nullptr, 100));

  // Copying from info here also shows that the refused null buffer left the earlier two chunks in
  // place.
  FrameStreamInfo copy;
  copy.copy(info);
  EXPECT_EQ(copy.numChunks, 2u);
  EXPECT_EQ(copy.chunks[1].getSize(), 2u);
}

TEST(StreamChunk, WalksFollowHdrLenAndStayInTheArray) {
  StreamChunkInfo first = chunk(vxStrTypeMpeg, 100, 0);
  // 32 bytes is two headers, so the step from slot 0 lands on slot 2. Lookups that go slot by slot
  // still find the secondary audio in slot 1.
  first.setHdrLen(32);  // skips the second header
  StreamChunkInfo second = chunk(vxStrTypeAudio, 50, 100);
  second.setSecondary(true);
  StreamChunkInfo third = chunk(vxStrTypeAudio, 60, 150);
  std::vector<uint8_t> buf = frame(1000, 3, {first, second, third});
  FrameStreamInfo info;
  ASSERT_TRUE(info.assign(header(buf), buf.size()));

  unsigned index = 0;
  StreamChunkInfo const* c = info.getFirstChunk(&index);
  ASSERT_EQ(c, &info.chunks[0]);
  c = info.getNextChunk(c, &index);
  EXPECT_EQ(c, &info.chunks[2]);  // by hdrLen
  // The index counts steps taken, not the slot reached: it is 1 while the pointer is at slot 2.
  // Code must not use it to subscript the array after a header length other than 16.
  EXPECT_EQ(index, 1u);
  c = info.getNextChunk(c, &index);  // the count is not reached yet
  EXPECT_EQ(c, &info.chunks[3]);
  EXPECT_EQ(c->getType(), vxStrTypeNone);  // cleared by the conversion
  // This third step would bring the index to 3, the announced count, so the walk ends here.
  EXPECT_EQ(info.getNextChunk(c, &index), nullptr);
  EXPECT_EQ(info.getNextChunk(nullptr, &index), nullptr);

  // 16-byte steps.
  EXPECT_EQ(info.getChunkInfo(vxStrTypeAudio, true), &info.chunks[1]);
  // The flag selects between secondary and ordinary chunks. Slot 1 holds the secondary audio and
  // slot 2 the ordinary one, so the two calls must give different slots.
  EXPECT_EQ(info.getChunkInfo(vxStrTypeAudio, false), &info.chunks[2]);
  EXPECT_EQ(info.getVideoChunkIndex(), 0u);
  EXPECT_EQ(info.getVideoChunk(), &info.chunks[0]);
  // A null index pointer is accepted when the caller wants only the chunk. The answer is the audio
  // in slot 2, not the secondary one in slot 1.
  EXPECT_EQ(info.getFirstChunk(vxStrTypeAudio, nullptr), &info.chunks[2]);
  EXPECT_EQ(info.getFirstChunk(vxStrTypeDv, nullptr), nullptr);

  // Hostile header lengths: past the end of the 19 headers, into the last
  // header's bytes, or from a pointer outside the array.
  FrameStreamInfo hostile;
  std::memset(static_cast<void*>(&hostile), 0, sizeof hostile);
  hostile.frameSize = 100000;
  hostile.numChunks = 19;
  for (unsigned i = 0; i < 19; ++i) hostile.chunks[i] = chunk(vxStrTypeAudio, 1, 0);
  // The array is 19 * 16 = 304 bytes. A header starting at byte 255 ends at 271, so this odd step
  // is still inside and is allowed, although it lands in the middle of a slot.
  hostile.chunks[0].setHdrLen(255);
  // Slot 17 starts at byte 272. A step of 17 gives 289, and a header there would end at 305, one
  // past 304.
  hostile.chunks[17].setHdrLen(17);  // would end one byte past the array
  hostile.chunks[18].setHdrLen(16);
  unsigned at = 0;
  StreamChunkInfo const* p = hostile.getFirstChunk(&at);
  p = hostile.getNextChunk(p, &at);
  ASSERT_NE(p, nullptr);
  // Compared in bytes because the pointer does not fall on a slot boundary.
  EXPECT_EQ(reinterpret_cast<uint8_t const*>(p) - reinterpret_cast<uint8_t const*>(&hostile.chunks[0]), 255);
  at = 17;
  EXPECT_EQ(hostile.getNextChunk(&hostile.chunks[17], &at), nullptr);
  // With 19 chunks announced, index 5 leaves plenty of count. The null answer must therefore come
  // from the pointer check, not from reaching the end.
  at = 5;
  StreamChunkInfo outside = chunk(vxStrTypeAudio, 1, 0);
  EXPECT_EQ(hostile.getNextChunk(&outside, &at), nullptr);
  // A full walk always ends inside the array.
  for (unsigned len = 0; len < 256; ++len) {
    for (unsigned i = 0; i < 19; ++i) hostile.chunks[i].setHdrLen(len);
    unsigned k = 0;
    unsigned steps = 0;
    for (StreamChunkInfo const* w = hostile.getFirstChunk(&k); w; w = hostile.getNextChunk(w, &k)) {
      ASSERT_GE(reinterpret_cast<uint8_t const*>(w), reinterpret_cast<uint8_t const*>(&hostile.chunks[0]));
      ASSERT_LE(reinterpret_cast<uint8_t const*>(w + 1), reinterpret_cast<uint8_t const*>(&hostile.chunks[19]));
      // Allows 19 visits and fails on the twentieth, so a walk that would not end stops the test
      // instead of hanging it.
      ASSERT_LT(++steps, 20u);
    }
  }
  hostile.numChunks = 4000;  // a count beyond 19 walks 19 at most
  EXPECT_EQ(hostile.chunkCount(), 19u);
}

TEST(StreamChunk, AccessorsDispatchOnTheType) {
  // MPEG: muted bit 21, black bit 22, repeat bit 20, AFD 9 with ratio bit.
  uint32_t mpegWord = (1u << 21) | (1u << 22) | (1u << 20) | (9u << 16) | (1u << 15) | (3u << 7) | (4u << 11) |
                      (1u << 3) | (1u << 6);
  StreamChunkInfo mpeg = chunk(vxStrTypeMpeg, 0, 0, mpegWord);
  EXPECT_TRUE(mpeg.IsMuted());
  EXPECT_TRUE(mpeg.IsVideoBlack());
  EXPECT_TRUE(mpeg.RepeatPreAnchor());
  EXPECT_EQ(mpeg.GetActiveFmtDesc(), 9);
  EXPECT_EQ(mpeg.GetAfdAspectRatio(), afdAspectRatio16x9);
  // The argument picks one of two conversion fields. The one at bit 7 holds 3, which reads as
  // full, and the one at bit 11 holds 4, which reads as letter.
  EXPECT_EQ(mpeg.GetClipVfc(false), aspectConvertFull);
  EXPECT_EQ(mpeg.GetClipVfc(true), aspectConvertLetter);

  // Bit 20 means repeat in an MPEG word. It is set here to show that the same bit is not taken for
  // repeat when the type is AVC.
  StreamChunkInfo avc = chunk(vxStrTypeAvc, 0, 0, (9u << 16) | (1u << 20));
  EXPECT_TRUE(avc.IsMuted());  // whatever its bits
  EXPECT_FALSE(avc.RepeatPreAnchor());
  EXPECT_EQ(avc.GetActiveFmtDesc(), 9);
  // All but prev start opposite to the values expected, so a getter that returned true without
  // writing them would be caught.
  bool field = false, field2 = true, prev = true, efm = true;
  EXPECT_TRUE(avc.SetVidFieldSequence(true, false, true, false));
  EXPECT_TRUE(avc.GetVidFieldSequence(&field, &field2, &prev, &efm));
  EXPECT_TRUE(field);
  EXPECT_FALSE(field2);
  EXPECT_TRUE(prev);
  EXPECT_FALSE(efm);
  // The mask 0x78 covers bits 3 to 6, which take the four arguments in order. True, false, true,
  // false therefore sets bits 3 and 5.
  EXPECT_EQ(avc.getWord(0) & 0x78u, (1u << 3) | (1u << 5));
  EXPECT_TRUE(avc.SetVfc(aspectConvertPillar));
  // The value written by SetVfc is the one read back with false as the argument.
  EXPECT_EQ(avc.GetClipVfc(false), aspectConvertPillar);

  StreamChunkInfo dv = chunk(vxStrTypeDnxhd, 0, 0, (1u << 18) | (5u << 14) | 1u);
  EXPECT_TRUE(dv.IsMuted());
  EXPECT_TRUE(dv.IsVideoBlack());
  unsigned char afd = 0;
  // Starts at 16x9 so that the 4x3 answer, which follows from the ratio bit being clear, has to be
  // written by the call.
  AfdAspectRatio ar = afdAspectRatio16x9;
  EXPECT_TRUE(dv.GetAfd(&afd, &ar));
  EXPECT_EQ(afd, 5);
  EXPECT_EQ(ar, afdAspectRatio4x3);
  EXPECT_TRUE(dv.SetVidFieldSequence(false, true, false, true));
  // The same four flags sit at bits 1 to 4 in this layout, two lower than in AVC. False, true,
  // false, true gives bits 2 and 4.
  EXPECT_EQ(dv.getWord(0) & 0x1eu, (1u << 2) | (1u << 4));

  StreamChunkInfo aac = chunk(vxStrTypeAac, 0, 0, 1u | (3u << 4) | (4u << 8) | (100u << 14) | (2u << 25));
  EXPECT_FALSE(aac.IsMuted());
  EXPECT_EQ(aac.getAacHeader().GetBr(), 128000u);
  EXPECT_EQ(aac.getAacHeader().GetBps(), 16u);
  // The word was built with 100 at bit 14 and 2 at bit 25. Both come back as stored, with no
  // scaling.
  EXPECT_EQ(aac.getAacHeader().GetFrameOffset(), 100u);
  EXPECT_EQ(aac.getAacHeader().GetFrameCount(), 2u);
  EXPECT_EQ(aac.GetPackedOffset(3), 0u);

  // A type without its own layout counts as muted and not black. It acts as one piece: index 0 is
  // the whole 40 bytes and index 1 is empty.
  StreamChunkInfo other = chunk(vxStrTypeVbi, 40, 0);
  EXPECT_TRUE(other.IsMuted());
  EXPECT_FALSE(other.IsVideoBlack());
  EXPECT_EQ(other.GetPackedSize(0), 40u);
  EXPECT_EQ(other.GetPackedSize(1), 0u);
  EXPECT_EQ(other.GetPackedDataSize(0), 40u);

  VxTcData tc;
  // The timecode travels in the two header words, and a size of 0 is accepted. Setting the size to
  // 4 makes the read fail even though the words are unchanged.
  StreamChunkInfo tcChunk = chunk(vxStrTypeTc, 0, 0, 0x12345678u, 0x9abcdef0u);
  ASSERT_TRUE(tcChunk.getTcData(tc));
  EXPECT_EQ(tc.LowWord(), 0x12345678u);
  EXPECT_EQ(tc.HighWord(), 0x9abcdef0u);
  tcChunk.setSize(4);
  EXPECT_FALSE(tcChunk.getTcData(tc));
}

TEST(StreamChunk, UnsupportedTypesLogAndAnswerDefaults) {
  vxtest::LogCapture log;
  StreamChunkInfo audio = chunk(vxStrTypeAudio, 100, 0);
  // 255 is the answer for no active format, outside the small values such as 9 and 5 read from
  // video chunks above.
  EXPECT_EQ(audio.GetActiveFmtDesc(), 255);
  EXPECT_TRUE(log.has("GetActiveFmtDesc: unsupp type 0x5\n")) << log.text();
  EXPECT_EQ(audio.GetAfdAspectRatio(), afdAspectRatio4x3);
  EXPECT_EQ(audio.GetClipVfc(true), aspectConvertInvalid);
  EXPECT_FALSE(audio.SetVfc(aspectConvertCrop));
  // Null outputs are fine for these calls because an unsupported type is refused before anything
  // is written through them.
  EXPECT_FALSE(audio.GetAfd(nullptr, nullptr));
  EXPECT_FALSE(audio.SetVidFieldSequence(true, true, true, true));
  EXPECT_FALSE(audio.GetVidFieldSequence(nullptr, nullptr, nullptr, nullptr));
  for (char const* op : {"GetAfdAspectRatio", "GetClipVfc", "SetVfc", "GetAfd", "SetVidFieldSequence",
                         "GetVidFieldSequence"})
    EXPECT_TRUE(log.has(std::string(op) + ": unsupp type 0x5\n")) << op;
  // The refused setters must leave the header word as it was.
  EXPECT_EQ(audio.getWord(0), 0u);
}

TEST(StreamChunk, PackedAudio) {
  // channels 2, stride 2, replicate 2, pad 2.
  uint32_t w0 = (1u << 0) | (1u << 12) | (2u << 16);
  uint32_t w1 = (2u << 1) | (2u << 6);
  StreamChunkInfo packed = chunk(vxStrTypeAudio, 3840, 0, w0, w1);
  EXPECT_TRUE(packed.IsPacked());
  EXPECT_EQ(packed.GetPackedCount(), 1u);
  // Two replicas share the 3840 bytes, so each piece is 1920. Taking off the pad of 2 leaves 1918
  // bytes of data, and piece 1 starts where piece 0 ends, at 1920.
  EXPECT_EQ(packed.GetPackedSize(1), 1920u);
  EXPECT_EQ(packed.GetPackedDataSize(1), 1918u);
  EXPECT_EQ(packed.GetPackedOffset(1), 1920u);
  EXPECT_EQ(packed.getNumAudioSamples(), 960u);
  // Starts true so that the false answer below must have been written by GetBps.
  bool flagged = true;
  EXPECT_EQ(packed.getAudioHeader().GetBps(&flagged), 16u);
  EXPECT_FALSE(flagged);

  StreamChunkInfo plain = chunk(vxStrTypeAudio, 3840, 0, (1u << 12) | (7u << 16), 0);
  EXPECT_FALSE(plain.IsPacked());
  EXPECT_EQ(plain.GetPackedCount(), 0u);
  // An unpacked audio chunk answers its full size even for index 7, whereas the VBI chunk above
  // answers 0 past index 0.
  EXPECT_EQ(plain.GetPackedSize(7), 3840u);
  EXPECT_EQ(plain.getAudioHeader().GetBps(&flagged), 0u);  // no such format code
  // Format code 4 is 32 bits and sets the extra flag, where code 2 above is 16 bits and clears it.
  StreamChunkInfo flaggedFmt = chunk(vxStrTypeAudio, 8, 0, 4u << 16);
  EXPECT_EQ(flaggedFmt.getAudioHeader().GetBps(&flagged), 32u);
  EXPECT_TRUE(flagged);

  // A pad larger than the piece leaves nothing rather than wrapping.
  StreamChunkInfo tiny = chunk(vxStrTypeAudio, 2, 0, 0, (2u << 1) | (3u << 6));
  EXPECT_EQ(tiny.GetPackedDataSize(0), 0u);
  EXPECT_EQ(chunk(vxStrTypeALaw, 100, 0).getNumAudioSamples(), 0u);
}

TEST(StreamChunk, CopyFromChunk) {
  vxtest::LogCapture log;
  uint32_t mpegWord = (7u << 16) | (1u << 15) | (2u << 7) | (5u << 11) | (0xfu << 3) | (1u << 21) | (1u << 22);
  StreamChunkInfo mpeg = chunk(vxStrTypeMpeg, 10, 20, mpegWord, 0x55);
  mpeg.setPaddedKL(true);
  mpeg.setHdrLen(48);

  // The destination starts with its own black bit and second word so the checks can tell what a
  // copy keeps from what it replaces.
  StreamChunkInfo dnx = chunk(vxStrTypeDnxhd, 0, 0, 1u << 18, 0x77);  // black
  // Size and offset come from the arguments, not from the source's 10 and 20. Header length and
  // the padded KL flag do come from the source.
  dnx.copyFromChunk(&mpeg, vxStrTypeDnxhd, 300, 400);
  EXPECT_EQ(dnx.getType(), vxStrTypeDnxhd);
  EXPECT_EQ(dnx.getSize(), 300u);
  EXPECT_EQ(dnx.getOffset(), 400u);
  EXPECT_EQ(dnx.getHdrLen(), 48u);
  EXPECT_TRUE(dnx.IsPaddedKL());
  EXPECT_TRUE(dnx.IsVideoBlack());  // kept from the destination
  EXPECT_TRUE(dnx.IsMuted());
  EXPECT_EQ(dnx.GetActiveFmtDesc(), 7);
  EXPECT_EQ(dnx.GetAfdAspectRatio(), afdAspectRatio16x9);
  EXPECT_EQ(dnx.GetClipVfc(false), aspectConvertCrop);
  EXPECT_EQ(dnx.GetClipVfc(true), aspectConvertPillar);
  // The second word stays the destination's 0x77; the source's 0x55 is not carried into this
  // layout.
  EXPECT_EQ(dnx.getWord(1), 0x77u);
  bool f, f2, p, e;
  ASSERT_TRUE(dnx.GetVidFieldSequence(&f, &f2, &p, &e));
  EXPECT_TRUE(f && f2 && p && e);

  StreamChunkInfo avc;
  avc.copyFromChunk(&mpeg, vxStrTypeAvc, 1, 2);
  // Going from MPEG to AVC both words are copied bit for bit, with no field translated.
  EXPECT_EQ(avc.getWord(0), mpegWord);
  EXPECT_EQ(avc.getWord(1), 0x55u);

  // Filled with ones so that the clearing is visible. When no conversion exists the words are
  // zeroed and the two type numbers logged, rather than leaving old bits to be read as audio
  // fields.
  StreamChunkInfo pcm = chunk(vxStrTypeAudio, 0, 0, 0xffffffffu, 0xffffffffu);
  pcm.copyFromChunk(&mpeg, vxStrTypeAudio, 1, 2);
  EXPECT_EQ(pcm.getWord(0), 0u);
  EXPECT_EQ(pcm.getWord(1), 0u);
  EXPECT_TRUE(log.has("StreamChunkInfo::copyFromChunk: cannot convert \"type\" field for 1 to 5")) << log.text();

  // Source and destination are the same object, so the words must survive being overwritten while
  // the size still changes.
  mpeg.copyFromChunk(&mpeg, vxStrTypeMpeg, 5, 6);  // from itself
  EXPECT_EQ(mpeg.getWord(0), mpegWord);
  EXPECT_EQ(mpeg.getSize(), 5u);
  // A null source has no result to check; the call only has to return.
  mpeg.copyFromChunk(nullptr, vxStrTypeMpeg, 5, 6);
}

TEST(StreamChunk, TypeTables) {
  vxtest::LogCapture log;
  EXPECT_STREQ(getName(vxStrTypeAvc), "mpg4.10");
  // getName is overloaded on the enum type, so the same codec has a different name as a stream
  // type and as a media type.
  EXPECT_STREQ(getName(ziRozidTypeAvc), "avc");
  EXPECT_STREQ(getName(ziRozidTypeGxfAnc), "GxfAnc");
  EXPECT_STREQ(streamTypeString(15), "tc");
  EXPECT_STREQ(mediaTypeString(15), "Timecode");
  // Type 25 gives a null pointer, not the "?" that 2 and 26 give, so callers must check before
  // printing the name.
  EXPECT_EQ(getName(static_cast<VxStreamType>(25)), nullptr);
  EXPECT_STREQ(getName(static_cast<VxStreamType>(2)), "?");
  EXPECT_STREQ(getName(static_cast<VxStreamType>(26)), "?");
  EXPECT_TRUE(log.has("getName: bad strType 0x1a\n")) << log.text();
  EXPECT_FALSE(streamHasVideo(26));
  EXPECT_TRUE(log.has("streamHasVideo: bad strType 0x1a\n"));
  // A negative number is reported as a large unsigned one, so it is refused as out of range
  // instead of indexing before the table.
  EXPECT_STREQ(mediaTypeString(-1), "?");
  EXPECT_TRUE(log.has("mediaTypeString: bad strType 0xffffffff\n"));
  EXPECT_EQ(getStreamType(ziRozidTypeDvAudio), vxStrTypeDv);
  EXPECT_EQ(getStreamType(static_cast<ZiRozidType>(13)), vxStrTypeTs);
  EXPECT_EQ(getMediaType(vxStrTypeTs), ziRozidTypeMpeg);
  EXPECT_EQ(getMediaType(vxStrTypeJpeg2000), ziRozidTypeJpeg2000);
  EXPECT_TRUE(streamHasAudio(vxStrTypeDv) && streamHasTimecode(vxStrTypeDv) && streamHasVideo(vxStrTypeDv));
  EXPECT_FALSE(streamHasTimecode(vxStrTypeProRes));

  EXPECT_STREQ(getName(static_cast<MpegPixCoding>(0)), "?");
  EXPECT_STREQ(getName(mpegPixCodingB), "B");
  EXPECT_STREQ(getName(static_cast<MpegPixCoding>(4)), "?");
  EXPECT_STREQ(getName(aspectConvertLetter), "letter");
  EXPECT_STREQ(getName(static_cast<AspectConvert>(6)), "invalid");
  // The two enums number their values differently: 6 is anamorphic as an AvcVideoFrameConvert, yet
  // the AspectConvert 6 just above is named "invalid".
  EXPECT_EQ(avcVideoFrameConvertToAspectConvert(static_cast<AvcVideoFrameConvert>(6)), aspectConvertAnamorphic);
  EXPECT_EQ(avcVideoFrameConvertToAspectConvert(static_cast<AvcVideoFrameConvert>(1)), aspectConvertInvalid);

  struct FileName {
    MediaFileType t;
    char const* want;
  } const files[] = {
      {fileTypeUnknown, "unknown"}, {fileTypeM2v, "mpeg2 video"}, {fileTypeAes, "aes3 audio"},
      {fileTypeAac, "aac"},         {fileTypeTrans, "trans"},     {fileTypeJp2c, "jp2c"},
      {static_cast<MediaFileType>(200), "?"},
  };
  for (FileName const& f : files) EXPECT_STREQ(getName(f.t), f.want) << f.t;
}

TEST(StreamChunk, ValidateAndPrint) {
  vxtest::LogCapture log;
  std::vector<uint8_t> buf =
      frame(100, 2, {chunk(vxStrTypeMpeg, 80, 0, 1u | (1u << 22)), chunk(vxStrTypeAudio, 40, 80, 1u | (2u << 16))});
  FrameStreamInfo info;
  // The conversion does not compare chunk sizes with the frame size. 80 + 40 = 120 in a frame of
  // 100 is accepted here and is found only by validate.
  ASSERT_TRUE(info.assign(header(buf), buf.size()));
  // With no caller name, the message is logged under "validate" instead.
  EXPECT_FALSE(info.validate(nullptr));
  EXPECT_TRUE(log.has("validate: chunkSum 120 > size 100\n")) << log.text();
  info.frameSize = 120;
  EXPECT_TRUE(info.validate("caller"));
  info.numChunks = 20;
  // A count above 19 is logged but does not fail the check. The cleared slots add nothing to the
  // sum, which stays at 120.
  EXPECT_TRUE(info.validate("caller"));
  EXPECT_TRUE(log.has("caller: numChunk 20>19\n"));
  info.numChunks = 2;

  EXPECT_TRUE(printHeader(&info));
  EXPECT_TRUE(log.has("chk:0  mpeg(1)       size:    80  off:     0  coding:I precharge:0")) << log.text();
  EXPECT_TRUE(log.has(" blk\n"));
  // Channels and stride are stored one below their value: the 1 in the low bits prints as 2
  // channels, and the empty stride field as 1.
  EXPECT_TRUE(log.has("chk:1  audio(5)      size:    40  off:    80  baseCh: 0 numCh: 2 bps:16 stride:1 "
                           "little-endian fmt:0 rpl: 0 pad:0 \n"));
  // The cast is needed to choose between the printHeader overloads that take a pointer.
  EXPECT_FALSE(printHeader(static_cast<FrameStreamInfo const*>(nullptr)));
  EXPECT_TRUE(log.has("printHeader: null hdr\n"));
  EXPECT_TRUE(printHeader(header(buf), buf.size()));
  // 47 bytes hold the frame header and only one whole chunk header, while two are announced.
  EXPECT_FALSE(printHeader(header(buf), buf.size() - 1));  // the last header is cut

  StreamChunkInfo tc = chunk(vxStrTypeTc, 0, 0);
  VxTcData rec;
  rec.Zero();
  rec.SetTime(1, 2, 3, 4, false, false);
  tc.setWord(0, rec.LowWord());
  tc.setWord(1, rec.HighWord());
  // The secondary flag shows up in the output as the "_p" after the type name.
  tc.setSecondary(true);
  // The index is only a label for the printed line; this chunk belongs to no array.
  EXPECT_TRUE(printHeader(&tc, 7));
  EXPECT_TRUE(log.has("chk:7  tc_p(15)      size:     0  off:     0  01:02:03.04 (01020304) 00000000\n"))
      << log.text();
}

TEST(MediaMovieDesc, ConvertAndLengths) {
  mediatest::FakeMovieDesc desc(fileTypeMov, 600);
  // Converts a time from the given scale to the movie's 600: 29970 * 600 / 2997 = 6000. An equal
  // scale leaves the value alone, and a scale of 0 gives 0 instead of dividing by it.
  EXPECT_EQ(desc.convertFrom(FixedPoint<16u>(29970), 2997).intValue(), 6000);
  EXPECT_EQ(desc.convertFrom(FixedPoint<16u>(1234), 600).intValue(), 1234);
  EXPECT_EQ(desc.convertFrom(FixedPoint<16u>(1234), 0).intValue(), 0);
  EXPECT_FALSE(desc.recording);
  EXPECT_EQ(desc.numMedia, 0u);

  mediatest::FakeTrack longer, shorter;
  longer.setLength(900);
  shorter.setLength(300);
  // The longer track goes first on purpose. The second call brings length down to 300 while
  // maxLength must hold on to 900.
  desc.setLength(longer);
  desc.setLength(shorter);
  EXPECT_EQ(desc.length, 300u);
  EXPECT_EQ(desc.maxLength, 900u);
  desc.setWritable(true);
  desc.setRecording(true);
  desc.setStandard(videoRate5994);
  desc.setNumMedia(3);
  EXPECT_TRUE(desc.writable && desc.recording);
  EXPECT_EQ(desc.standard, videoRate5994);
  EXPECT_EQ(desc.numMedia, 3u);
}

}  // namespace
