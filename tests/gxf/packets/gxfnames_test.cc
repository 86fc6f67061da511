// The GXF vocabulary: names with their fallbacks, the mappings between
// media types, track types and letters, the error subsystem, the debug
// knobs, track details, GXF time, the string helpers and the message
// limiter.
#include <gtest/gtest.h>

#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <sstream>
#include <iomanip>
#include <thread>

#include "gxf/index/gxfindex.h"
#include "gxf_testutil.h"

namespace gxfnames_test {

using namespace gxftest;

// Checks small lookup and helper functions, mostly by tables: a row holds an input with its
// expected answer, and a loop feeds the rows through the function. Numbers that have no enumerator
// are cast into the enum types to reach the fallback answers. Some checks touch state that
// outlives a single call, such as errno, the fallback texts, the registered knobs and error names,
// and the log. For these the order of the statements inside a test matters.
struct NameRow {
  // A copy, not the pointer that getName returns: a numbered fallback text lasts until the
  // thread's next such call, and all rows are built before the first comparison. With bare
  // pointers the rows for track media types 5 and 0x1E could both read "?(TrackMediaType=0x1e)".
  std::string got;
  std::string want;
};

TEST(GxfNames, EveryTableAndItsFallback) {
  // 65540 is 65536 + 4, so its row also shows that the value is looked up in full and not cut to
  // 16 bits, which would turn it into 4.
  NameRow const rows[] = {
      {getName(static_cast<LinesPerFrame>(3)), "invalid"},
      {getName(static_cast<LinesPerFrame>(65540)), "1440x1080"},
      {getName(linesMissing), "missing"},
      {getName(static_cast<FrameRate>(0)), "invalid"},
      {getName(frameRate5994), "59.94hz"},
      {getName(frameRate2398), "23.98hz"},
      {getName(fieldsInterlaced), "interlaced"},
      {getName(static_cast<FieldsPerFrame>(3)), "invalid"},
      {getName(umfOrderOnly), "Only"},
      {getName(static_cast<UmfPacketOrder>(4)), "Uninit"},
      {getName(mpegPicB), "B"},
      {getName(static_cast<MpegPicType>(0)), "?"},
      {getName(mpegPicFrame), "frame"},
      {getName(static_cast<MpegPicStruct>(0)), "?"},
      {getName(mediaAvcI), "AvcI"},
      {getName(mediaAvcOther), "?"},
      {getName(mediaNone), "?"},
      {getName(trackAncillaryData), "AncillaryData"},
      {getName(static_cast<TrackType>(5)), "?"},
      {getName(encodingDv100), "DV100"},
      {getName(static_cast<TrackTypeEncoding>('B')), "?"},
      {getName(tmtAvcHd), "AvcHd"},
      {getName(tmtAudioPcm16), "AudioPCM_16"},
      {getName(static_cast<TrackMediaType>(5)), "?(TrackMediaType=0x5)"},
      {getName(static_cast<TrackMediaType>(0x1E)), "?(TrackMediaType=0x1e)"},
      {getName(mapTagRsv4B), "rsv48"},
      {getName(mapTagFirstField), "1stField"},
      {getName(static_cast<MapTagType>(0x53)), "?(type=0x53)"},
      {getName(trackTagAvcAux), "avcAux"},
      {getName(static_cast<TrackDescTagType>(0x55)), "?(type=0x55)"},
      {getName(packetUmfChunk), "internalUmfChunk"},
      {getName(packetEos), "EOS"},
      {getName(static_cast<PacketType>(0xFE)), "?(type=0xfe)"},
      {getName(conversionHalfbars), "halfbars"},
      {getName(static_cast<AspectRatioConversion>(0)), "default"},
      {getName(gxfAspect16x9), "16x9"},
      {getName(static_cast<GxfTypes::AspectRatio>(2)), "unknown"},
      {getName(sequenceLongGop), "nonIntra"},
      {getName(static_cast<SequenceCodingType>(2)), "?"},
      {getName(colorSampling422), "4:2:2"},
      {getName(static_cast<UmfColorSampling>(3)), "4:?:?"},
      {getName(gopClosed), "closedGop"},
      {getName(static_cast<UmfGopStructure>(2)), "?gop"},
      {getName(structureBottomFF), "bottomFF"},
      {getName(static_cast<UmfFrameFieldStructure>(0)), "frStruct?"},
      {getName(mpegTypeMpeg2Cbr), "mpeg2Cbr"},
      {getName(static_cast<UmfMpegType>(3)), "mpeg?"},
      {getName(umfAspect16x9), "16x9"},
      {getName(static_cast<UmfAspect>(65)), "?x?"},
      {getName(timecodeNonDrop), "nonDrop"},
      {getName(static_cast<UmfTimecodeType>(2)), "?drop"},
      {getName(umfValue), "value"},
      {getName(static_cast<UmfKeyType>(0)), "unknown"},
      {getName(userDataBinary), "binary"},
      {getName(static_cast<UmfUserDataType>(15)), "unknown"},
  };
  for (NameRow const& r : rows) EXPECT_EQ(r.got, r.want);
}

TEST(GxfNames, MediaTypeMappings) {
  struct Row {
    unsigned code;
    MediaType media;
    TrackType track;
    TrackTypeEncoding letter;
  };
  Row const rows[] = {
      {3, mediaMotionJpeg, trackVideo, encodingMotionJpeg}, {8, mediaTimecode, trackTimecode, encodingTimecode},
      {10, mediaAudio, trackAudio, encodingAudio},          {12, mediaMpeg2Sd, trackVideo, encodingMpeg2Sd},
      {18, mediaAudio, trackAudio, encodingAudio},          {19, mediaNone, trackUnknown, encodingNone},
      {21, mediaAncillaryData, trackAncillaryData, encodingAncData},
      {25, mediaDv100, trackVideo, encodingDv100},          {26, mediaAvcI, trackVideo, encodingAvci},
      {27, mediaAvcOther, trackUnknown, encodingNone},      {29, mediaAvcOther, trackUnknown, encodingNone},
      {5, mediaNone, trackUnknown, encodingNone},           {30, mediaNone, trackUnknown, encodingNone},
  };
  for (Row const& r : rows) {
    // Code 12, for example, must give mediaMpeg2Sd, trackVideo and encodingMpeg2Sd directly. The
    // second group of checks then goes from the media type and from the letter and must arrive at
    // the same answers, so a new type has to be entered in all of these mappings alike.
    TrackMediaType t = static_cast<TrackMediaType>(r.code);
    EXPECT_EQ(getMediaType(t), r.media) << r.code;
    EXPECT_EQ(getTrackType(t), r.track) << r.code;
    EXPECT_EQ(getTypeEncoding(t), r.letter) << r.code;
    // The media type leads to the same letter and track type, except for
    // the AVC types, which have no letter of their own.
    if (r.media != mediaAvcOther) {
      EXPECT_EQ(getTypeEncoding(r.media), r.letter) << r.code;
      EXPECT_EQ(getTrackType(r.media), r.track) << r.code;
      EXPECT_EQ(getTrackType(r.letter), r.track) << r.code;
    }
  }
  EXPECT_EQ(getTrackType(static_cast<TrackTypeEncoding>('F')), trackVideo);
  EXPECT_EQ(getTrackType(static_cast<TrackTypeEncoding>('Z')), trackUnknown);
  EXPECT_EQ(getTypeEncoding(static_cast<MediaType>(14)), encodingNone);

  // The enum type of the argument picks the overload, so a number is looked up in its own tag
  // family alone. A value cast into the wrong family gives tagValueNone, not the data type of its
  // namesake in the other one.
  EXPECT_EQ(getDataType(mapTagRsv47), tagValueUint64);
  EXPECT_EQ(getDataType(mapTagMedia), tagValueText);
  EXPECT_EQ(getDataType(static_cast<MapTagType>(0x4D)), tagValueNone);   // a track tag
  EXPECT_EQ(getDataType(trackTagAux), tagValueAux);
  EXPECT_EQ(getDataType(trackTagFrameRate), tagValueInt32);
  EXPECT_EQ(getDataType(static_cast<TrackDescTagType>(0x41)), tagValueNone);   // a map tag
  EXPECT_EQ(getDataType(static_cast<TrackDescTagType>(0x54)), tagValueNone);

  // An unknown rate and frameRateNA both give 1.0 instead of 0, so dividing by the result stays
  // defined. 59.94 is the exact fraction 60000 / 1001, not the rounded decimal of its name.
  EXPECT_DOUBLE_EQ(getRealFrameRate(static_cast<FrameRate>(0)), 1.0);
  EXPECT_DOUBLE_EQ(getRealFrameRate(frameRate5994), 60000.0 / 1001);
  EXPECT_DOUBLE_EQ(getRealFrameRate(frameRate25), 25.0);
  EXPECT_DOUBLE_EQ(getRealFrameRate(frameRateNA), 1.0);
}

TEST(GxfNames, TrackWordsOfTheXmlDescription) {
  struct Row {
    char const* text;
    MediaType media;
    TrackType track;
  };
  // The words are found anywhere in the text and in either case, as the padded and the all-capital
  // rows show. A text can have a media type and still no track type, as with Dvcpro50Track, so
  // both answers are listed for each row.
  Row const rows[] = {
      {"audiotrack", mediaAudio, trackAudio},
      {"xxAvciVideoTrackyy", mediaAvcI, trackVideo},
      {"AvciVideoTrack", mediaAvcI, trackVideo},
      {"TIMECODETRACK", mediaTimecode, trackTimecode},
      {"AncillaryDataTrack", mediaAncillaryData, trackAncillaryData},
      {"Dvcpro50Track", mediaDv50, trackUnknown},
      {"MpegStdDefVideoTrack", mediaMpeg2Sd, trackVideo},
      {"nothing known", mediaNone, trackUnknown},
  };
  for (Row const& r : rows) {
    EXPECT_EQ(getMediaType(r.text), r.media) << r.text;
    EXPECT_EQ(getTrackType(r.text), r.track) << r.text;
  }
  EXPECT_EQ(getMediaType(static_cast<char const*>(nullptr)), mediaNone);
  // Made after the getMediaType call, so the single note checked below can stem from getTrackType
  // alone.
  NoteSink notes;
  EXPECT_EQ(getTrackType(static_cast<char const*>(nullptr)), trackUnknown);
  // An ASSERT, because the next lines index the first element and must not run on an empty list.
  ASSERT_EQ(notes.seen.size(), 1u);
  EXPECT_EQ(notes.seen[0].code, GxfOpSubsystem::internalError);
  EXPECT_EQ(notes.seen[0].type, OpResult::ErrorType);
}

TEST(GxfNames, ErrorSubsystem) {
  EXPECT_EQ(OpSubsystemDecl::getId("gxf"), static_cast<OpSubsystem>(gxfOpSubsystem));
  struct Row {
    int code;
    std::string want;
  };
  // Codes 0 to 24 are the named range, and the rows for 25 and -1 step just outside it on both
  // sides. There the text is built from the signed number.
  Row const rows[] = {
      {0, "umf partial"},   {6, "eof (info)"},       {7, "internalError"},
      {9, "badDecodeSize"}, {14, "unimplemented"},   {16, "can't converge"},
      {23, "GXF does not currently support modifications to existing clips"},
      {24, "unsupported"},  {25, "error#25"},        {-1, "error#-1"},
  };
  for (Row const& r : rows) {
    EXPECT_EQ(GxfOpSubsystem::getErrorName(r.code), r.want);
    // Looks the same text up through the general registry by subsystem id, which shows that the
    // subsystem was registered with its own name function.
    EXPECT_EQ(OpSubsystemDecl::getCodeName(gxfOpSubsystem, r.code), r.want);
  }
  OpResult r = gxfError(GxfOpSubsystem::badDecodeData, GXF_WHERE, "why");
  EXPECT_TRUE(r.failure());
  EXPECT_EQ(r.getCode(), 10);
  EXPECT_EQ(vxtest::subsystemOf(r), "gxf");
  EXPECT_EQ(vxtest::textOf(r), "why");
  r.discard();
}

TEST(GxfNames, DebugKnobs) {
  DebuggerOn* bits = DebuggerOn::find("gxfDebug");
  ASSERT_EQ(bits, &gxfDebug);
  // Bits count from 0, so 11 bits make 10 the last valid index, and that is the last name checked
  // below.
  EXPECT_EQ(bits->getBitCount(), 11u);
  EXPECT_STREQ(bits->getBitName(0), "errors");
  EXPECT_STREQ(bits->getBitName(7), "scan");
  EXPECT_STREQ(bits->getBitName(10), "dump xml tree (expensive)");
  EXPECT_EQ(DebuggerOn::find("gxfDecodeDetail"), &gxfDecodeDetail);
  EXPECT_EQ(DebuggerOn::find("gxfEncodeDetail"), &gxfEncodeDetail);
  EXPECT_EQ(gxfDecodeDetail.getBitCount(), 0u);
}

// Each thread keeps its own fallback text until its own next call.
TEST(GxfNames, FallbackTextsArePerThread) {
  std::mutex m;
  std::condition_variable cv;
  // Guarded by m. It goes from 0 to 1 once the first thread holds its two texts, and to 2 once the
  // second has made its own. Both waits test the value, so a notification sent before the other
  // thread waits is not lost.
  int stage = 0;
  std::string seenByFirst;
  std::thread first([&] {
    char const* mine = getName(static_cast<TrackMediaType>(5));
    char const* err = GxfOpSubsystem::getErrorName(40);
    {
      std::unique_lock<std::mutex> l(m);
      stage = 1;
      cv.notify_all();
      // Waiting gives up the mutex, which lets the second thread in while this one still holds its
      // two pointers.
      cv.wait(l, [&] { return stage == 2; });
    }
    // The pointers are read after the other thread's calls. A buffer shared by the threads would
    // now hold the texts for 6 and 41 instead of 5 and 40.
    seenByFirst = std::string(mine) + " " + err;
  });
  std::thread second([&] {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return stage == 1; });
    EXPECT_STREQ(getName(static_cast<TrackMediaType>(6)), "?(TrackMediaType=0x6)");
    EXPECT_STREQ(GxfOpSubsystem::getErrorName(41), "error#41");
    stage = 2;
    cv.notify_all();
  });
  first.join();
  second.join();
  // Needs no lock, since both threads have been joined.
  EXPECT_EQ(seenByFirst, "?(TrackMediaType=0x5) error#40");
}

TEST(GxfNames, StrSplit) {
  struct Row {
    std::string text;
    std::string delim;
    std::vector<std::string> parts;
  };
  // A delimiter ends a part, so a leading or doubled one yields an empty part while a trailing one
  // adds nothing. "a::b::" gives "a" and "b", and the empty rest is dropped. An empty text has no
  // parts, and an empty delimiter leaves the text whole.
  Row const rows[] = {
      {"a b ", " ", {"a", "b"}},
      {"a  b", " ", {"a", "", "b"}},
      {" a", " ", {"", "a"}},
      {"", " ", {}},
      {"a::b::", "::", {"a", "b"}},
      {"abc", "", {"abc"}},
  };
  for (Row const& r : rows) {
    // Starts with an entry in place to show that strSplit appends to the list and does not clear
    // it.
    std::vector<std::string> out = {"kept"};
    strSplit(out, r.text, r.delim);
    std::vector<std::string> want = {"kept"};
    want.insert(want.end(), r.parts.begin(), r.parts.end());
    EXPECT_EQ(out, want) << '"' << r.text << '"';
  }
}

TEST(GxfNames, StringHelpers) {
  EXPECT_EQ(upperCase("MpegAux 1a"), "MPEGAUX 1A");
  EXPECT_TRUE(hasSubString("the AudioTrack here", "audiotrack"));
  EXPECT_FALSE(hasSubString("Audio", "audiotrack"));
  // True means equal here, the reverse of striCmp and strniCmp below, which return 0 for equal
  // texts. Null on either side counts as not equal.
  EXPECT_TRUE(xmlStringCmp(reinterpret_cast<unsigned char const*>("Track"), "TRACK"));
  EXPECT_FALSE(xmlStringCmp(nullptr, "x"));
  EXPECT_FALSE(xmlStringCmp(reinterpret_cast<unsigned char const*>("x"), nullptr));
  EXPECT_EQ(striCmp("abc", "ABC"), 0);
  EXPECT_EQ(strniCmp("abcd", "ABCx", 3), 0);
  // The fourth character is the first to differ, d against x, so a limit of 3 finds the texts
  // equal and a limit of 4 does not.
  EXPECT_NE(strniCmp("abcd", "ABCx", 4), 0);
  char* end = nullptr;
  // Base 16 accepts the 0x prefix, and end is left on the first character that is not part of the
  // number.
  EXPECT_EQ(strToUint64("0x1F rest", &end, 16), 0x1Fu);
  EXPECT_STREQ(end, " rest");
  errno = EINVAL;
  EXPECT_EQ(getLastError(), EINVAL);
  clearLastError();
  EXPECT_EQ(getLastError(), 0);
}

// Builds the layout of ctime without its newline, in the local time zone, so the comparison holds
// whatever zone the test runs in. The day goes through setw because ctime pads it with a blank
// where %d would write a zero; setw lasts for one output, so it must stand directly before the
// day.
std::string ctimeText(time_t t) {
  std::ostringstream s;
  struct tm tm;
  localtime_r(&t, &tm);
  s << std::put_time(&tm, "%a %b ") << std::setw(2) << tm.tm_mday << std::put_time(&tm, " %H:%M:%S %Y");
  return s.str();
}

TEST(GxfNames, GxfTime) {
  // GXF time counts units of 100 ns and the converted time counts microseconds, hence a division
  // by 10 after the epoch is subtracted. Time 0 therefore gives -116444736000000000 / 10.
  long long const epoch = 116444736000000000LL;   // 1970-01-01 as a GXF time
  EXPECT_EQ(convertGxfTimeToPosixTime(epoch), 0);
  EXPECT_EQ(convertGxfTimeToPosixTime(epoch + 15), 1);   // 1.5 us, truncated
  EXPECT_EQ(convertGxfTimeToPosixTime(0), -11644473600000000LL);
  EXPECT_EQ(vxtest::str(timeToString(epoch)), ctimeText(0));
  // One second is 10000000 units.
  unsigned long long later = epoch + 1234567890ULL * 10000000;
  EXPECT_EQ(vxtest::str(timeToString(later)), ctimeText(1234567890));
}

TEST(GxfNames, TrackDetails) {
  struct Row {
    TrackDetail td;
    unsigned perField, floor, ceiling;
    // Fields covered by one packet; 0 means that the row does not check it.
    double perPacket;
  };
  // Samples per field come from sample rate over field rate: 48000 / 59.94 = 800.8 gives 801, and
  // 25 / 50 = 0.5 gives 1. Fields per packet are 32768 * 59.94 / 48000 = 40.92, which lies between
  // the strides 40 and 41. With a zero divisor the results stop at 0xFFFFFFFF samples and a stride
  // of 0xFFFF.
  Row const rows[] = {
      {TrackDetail(1, tmtAudioPcm24, 0, 59.94, 48000, 32768, 0, sequenceIntra), 801, 40, 41, 32768 * 59.94 / 48000},
      {TrackDetail(1, tmtTimecode525, 0, 59.94, 59.94, 2, 0, sequenceIntra), 1, 2, 2, 2.0},
      {TrackDetail(0, tmtMpeg2_625, 1, 50, 25, 1, 150000, sequenceLongGop), 1, 2, 2, 2.0},
      // Rates of 0 come from damaged tables: nothing wraps or traps.
      {TrackDetail(2, tmtAudioPcm16, 0, 0, 48000, 32768, 0, sequenceIntra), 0xFFFFFFFFu, 0, 0, 0},
      {TrackDetail(2, tmtAudioPcm16, 0, 59.94, 0, 32768, 0, sequenceIntra), 0, 0xFFFF, 0xFFFF, 0},
  };
  for (Row const& r : rows) {
    EXPECT_EQ(r.td.samplesPerField, r.perField);
    EXPECT_EQ(r.td.fieldStrideFloor, r.floor);
    EXPECT_EQ(r.td.fieldStrideCeiling, r.ceiling);
    if (r.perPacket > 0) {
      EXPECT_DOUBLE_EQ(r.td.fieldsPerPacket, r.perPacket);
    }
  }
  TrackDetail none;
  EXPECT_EQ(none.trackType, trackUnknown);
  // Strides of 1 make each field its own packet, so field 7 further down maps to packet 7 and
  // starts at 7.
  EXPECT_EQ(none.fieldStrideFloor, 1u);
  EXPECT_EQ(none.fieldStrideCeiling, 1u);

  TrackDetail const& audio = rows[0].td;
  EXPECT_EQ(audio.trackType, trackAudio);
  FormatStr s;
  audio.toString(0, s);
  EXPECT_STREQ(s.get(),
               "trackNum=1,trackMediaType=AudioPCM_24,trackType=Audio,umfTrackIndex=0,fldStrideFlr=40,"
               "fldStrideCeiling=41,bytesPerPkt=0,samplesPerPkt=32768,samplesPerFld=801,SeqCoding=intra");

  // Packets of 40.9... fields: field 100 lies in packet 2, which starts at
  // field 82 (81.8 rounded).
  EXPECT_EQ(GxfIndexer::IndexBlock::getPacketNumber(100, audio), 2u);
  EXPECT_EQ(GxfIndexer::IndexBlock::getPacketField(100, audio), 82u);
  // Field 81 is the last of packet 1: 81 / 40.92 = 1.98 is cut to 1, while the start, 40.92, is
  // rounded to 41. Dividing by the whole stride 40 would already give packet 2.
  EXPECT_EQ(GxfIndexer::IndexBlock::getPacketField(81, audio), 41u);
  EXPECT_EQ(GxfIndexer::IndexBlock::getPacketNumber(7, none), 7u);
  EXPECT_EQ(GxfIndexer::IndexBlock::getPacketField(7, none), 7u);
}

TEST(GxfNames, MessageLimiterSendsOnlyItsLimit) {
  vxtest::LogCapture log;
  // Without a working capture the check that "second" is absent would pass for the wrong reason.
  ASSERT_TRUE(log.ok());
  GxfLocalMsgClamp one(1);
  one.sendMessage(FormatStr("first %d\n", 1));
  one.sendMessage(FormatStr("second %d\n", 2));
  // Counts messages that went out, so the one over the limit leaves it at 1.
  EXPECT_EQ(one.getSent(), 1u);
  EXPECT_TRUE(log.has(" E first 1"));
  EXPECT_FALSE(log.has("second"));
}

}  // namespace gxfnames_test
