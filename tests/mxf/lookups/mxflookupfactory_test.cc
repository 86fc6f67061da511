// The lookup factories: every row of the reading table (container label,
// data type, descriptor class and coding), of the writing table (style,
// data type, encoding, sequence coding), and the choice between an
// external and a local writer for a copy. Kinds that are not in the
// library yet answer the null lookup, and the table still names the kind.
#include <gtest/gtest.h>

#include <string>
#include <typeindex>

#include "media/mediaobjimpl.h"
#include "mxf/media/mxf436mclip.h"
#include "mxf/lookups/mxfaacj2klookup.h"
#include "mxf/lookups/mxfavclookup.h"
#include "mxf/lookups/mxfdvlookup.h"
#include "mxf/lookups/mxfexternallookup.h"
#include "mxf/lookups/mxflookupfactory.h"
#include "mxf/lookups/mxfmpeg4lookup.h"
#include "mxf/lookups/mxfmpeglookup.h"
#include "mxf/lookups/mxfpcmlookup.h"
#include "mxflookupfactory_testutil.h"
#include "vxtest.h"

namespace mxflookupfactory_test {

using M = MxfTypes;
using mxflookupfactorytest::DescKind;
using mxflookupfactorytest::DescSpec;

// The lookup class a kind's lookup has once the kind is built.
std::type_index builtType(MxfLookupKind kind) {
  // The kinds listed here are matched to concrete classes by hand, independently of the factory,
  // so a wrong class made by the factory shows up as a mismatch.
  switch (kind) {
    case MxfLookupKind::null: return typeid(MxfNullMediaLookup);
    case MxfLookupKind::mpegVideo: return typeid(MxfMpegVideoLookup);
    case MxfLookupKind::pcmAudio: return typeid(MxfPcmAudioLookup);
    case MxfLookupKind::alawAudio: return typeid(MxfAlawAudioLookup);
    case MxfLookupKind::dvVideo: return typeid(MxfDvVideoLookup);
    case MxfLookupKind::dvAudio: return typeid(MxfDvAudioLookup);
    case MxfLookupKind::dnxhd: return typeid(MxfDnxHDLookup);
    case MxfLookupKind::h264: return typeid(MxfH264Lookup);
    case MxfLookupKind::avcBs: return typeid(MxfAvcBsLookup);
    case MxfLookupKind::aac: return typeid(MxfAacLookup);
    case MxfLookupKind::jpeg2000: return typeid(MxfJpeg2000Lookup);
    case MxfLookupKind::mpeg4Video: return typeid(MxfMpeg4VideoLookup);
    // The three 436M kinds share one class, so a type comparison cannot tell them apart. Only the
    // kind's name does, as in "Mxf436mLookup(vbi)" against "Mxf436mLookup(anc)" in kWriteRows.
    case MxfLookupKind::data436m:
    case MxfLookupKind::data436mVbi:
    case MxfLookupKind::data436mAnc: return typeid(Mxf436mLookup);
    // typeid(void) stands for "no class named here". No object has that type, so it cannot match a
    // real lookup by accident, and madeType tests for it.
    default: return typeid(void);
  }
}

// The class the factories make for the kind: its own, or the null lookup
// while it is not built.
std::type_index madeType(MxfLookupKind kind) {
  // This check comes before builtType, so a kind that is not built expects the null lookup even
  // though the switch already names its class.
  if (!MxfLookupFactory::isBuilt(kind)) return typeid(MxfNullMediaLookup);
  std::type_index t = builtType(kind);
  // Reached when a kind counts as built but builtType has no case for it. ADD_FAILURE does not
  // return, so the void type still goes back to the caller and its type comparison fails as well.
  if (t == typeid(void)) ADD_FAILURE() << MxfLookupFactory::getName(kind) << " is built: name its class here";
  return t;
}

// Codings of the MPEG-4 visual and AVC range (1078 to 1142) and outside
// it, with and without a key in the dictionary. A descriptor can carry
// only a coding the dictionary has a key for; the others are checked
// through the table alone.
M::KnownLabel const kFirstMpeg4Coding = M::KnownLabel(1078);   // "MPEG-4 Video", no key
// The upper end of the range is inclusive: 1142 expects H.264. Together with 1078 it pins both
// ends, while the rows with 1077 and 1143 check the neighbours just outside.
M::KnownLabel const kLastMpeg4Coding = M::KnownLabel(1142);    // "AVC-Intra Class 50 720p/50", no key
// This coding and the next lie inside the range and have a key, so they take the H.264 choice
// through a real descriptor too, which the two end values cannot.
M::KnownLabel const kAvcHigh = M::KnownLabel(1127);            // "Avc High"
M::KnownLabel const kAvcIntra100 = M::KnownLabel(1131);        // "AVC-Intra Class 100 1080i/60"
M::KnownLabel const kMpeg2Hl = M::KnownLabel(1064);            // "MP@HL I-Frame"
// One past the end of the range: under mpegEsMap this coding expects the MPEG video lookup, not
// H.264.
M::KnownLabel const kDv = M::KnownLabel(1143);                 // "DV - all variants"
// It matters only together with a sound descriptor: under aesBwfMap the same coding on a picture
// descriptor expects the null lookup.
M::KnownLabel const kAac = M::kl1175;                          // "MPEG-2AAC", no key

// The first four fields are the factory's input and the last is the expected answer. A new row
// must set onDescriptor to false when its coding has no key, or the descriptor half of the test
// would try to store it.
struct ReadRow {
  M::KnownLabel container;
  MediaDataType type;
  // Kept apart from the data type because the two can disagree. The avcNalMap row with video data
  // and a sound descriptor expects MxfAvcBsLookup, so there the descriptor class decides and not
  // the data type.
  DescKind desc;
  M::KnownLabel coding;
  bool onDescriptor;    // the coding can be stored in a descriptor
  char const* lookup;   // the kind's class name
};

// Rows that share a label differ in as little as one input, to show what decides. Under mpegEsMap
// a picture with coding 1127 gives H.264, one with 1064 gives MPEG video, and a sound descriptor
// gives MxfAvcBsLookup. Under DnxHDMap even audio with a data descriptor stays MxfDnxHDLookup.
ReadRow const kReadRows[] = {
    {M::d10Map, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfMpegVideoLookup"},
    {M::d10Map, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfPcmAudioLookup"},
    {M::d10Map, dataTypeUnknown, DescKind::data, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::dvMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfDvVideoLookup"},
    {M::dvMap, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfDvAudioLookup"},
    {M::dvMap, dataTypeUnknown, DescKind::data, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::DnxHDMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfDnxHDLookup"},
    {M::DnxHDMap, dataTypeAudio, DescKind::data, M::keyUnknown, true, "MxfDnxHDLookup"},
    {M::d11Map, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, kFirstMpeg4Coding, false, "MxfH264Lookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, kLastMpeg4Coding, false, "MxfH264Lookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, kAvcHigh, true, "MxfH264Lookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, M::KnownLabel(1077), false, "MxfMpegVideoLookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, kDv, true, "MxfMpegVideoLookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, kMpeg2Hl, true, "MxfMpegVideoLookup"},
    {M::mpegEsMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfMpegVideoLookup"},
    {M::mpegEsMap, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfAvcBsLookup"},
    {M::mpegEsMapV1, dataTypeVideo, DescKind::picture, kAvcIntra100, true, "MxfH264Lookup"},
    {M::mpegEsMapV1, dataTypeVideo, DescKind::picture, kMpeg2Hl, true, "MxfMpegVideoLookup"},
    {M::mpegEsMapV1, dataTypeVideo, DescKind::data, M::keyUnknown, true, "MxfAvcBsLookup"},
    {M::avcNalMap, dataTypeVideo, DescKind::picture, kAvcHigh, true, "MxfH264Lookup"},
    {M::avcNalMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfMpegVideoLookup"},
    {M::avcNalMap, dataTypeVideo, DescKind::sound, M::keyUnknown, true, "MxfAvcBsLookup"},
    {M::uncompMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::aesBwfMap, dataTypeAudio, DescKind::sound, kAac, false, "MxfAacLookup"},
    {M::aesBwfMap, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfPcmAudioLookup"},
    {M::aesBwfMap, dataTypeAudio, DescKind::sound, kMpeg2Hl, true, "MxfPcmAudioLookup"},
    {M::aesBwfMap, dataTypeAudio, DescKind::picture, kAac, false, "MxfNullMediaLookup"},
    {M::aesBwfMap, dataTypeAudio, DescKind::data, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::kl1193, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfPcmAudioLookup"},
    {M::mpegPesMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::mpegPsMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::mpegTsMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::alawMap, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfAlawAudioLookup"},
    {M::jpeg2000Map, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfJpeg2000Lookup"},
    {M::avcBsMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfAvcBsLookup"},
    {M::genericMap, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::kl1202, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::kl1203, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::aiffContainer, dataTypeAudio, DescKind::sound, M::keyUnknown, true, "MxfPcmAudioLookup"},
    {M::vbiDataMap, dataTypeVideo, DescKind::data, M::keyUnknown, true, "Mxf436mLookup"},
    {M::ancPacketMap, dataTypeVideo, DescKind::data, M::keyUnknown, true, "Mxf436mLookup"},
    {M::keyUnknown, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
    {M::op1a, dataTypeVideo, DescKind::picture, M::keyUnknown, true, "MxfNullMediaLookup"},
};

// Unlike ReadRow this needs no descriptor flag: all four inputs are passed straight to the factory
// calls, so each row can run both checks.
struct WriteRow {
  MxfFormatStyle style;
  MediaDataType type;
  MediaEncodingType encoding;
  SequenceCodingType coding;
  char const* lookup;
};

// For AVC video, sequenceIntra gives MxfAvcBsLookup, and both long GOP and the value 7 give
// MxfH264Lookup, so intra is the special case and other values fall through. The style rows hold
// the type, encoding and coding fixed, so a null answer there is due to the style alone.
WriteRow const kWriteRows[] = {
    {mxfStyleGeneric, dataTypeVideo, encodingDv, sequenceIntra, "MxfDvVideoLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingMpeg, sequenceLongGop, "MxfMpegVideoLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingMpeg4, sequenceLongGop, "MxfMpeg4VideoLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingAvc, sequenceIntra, "MxfAvcBsLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingAvc, sequenceLongGop, "MxfH264Lookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingAvc, SequenceCodingType(7), "MxfH264Lookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingDnxhd, sequenceIntra, "MxfDnxHDLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingS436mVbi, sequenceIntra, "Mxf436mLookup(vbi)"},
    {mxfStyleGeneric, dataTypeVideo, encodingS436mAnc, sequenceIntra, "Mxf436mLookup(anc)"},
    {mxfStyleGeneric, dataTypeVideo, encodingJpeg2000, sequenceIntra, "MxfJpeg2000Lookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingVbi, sequenceIntra, "MxfNullMediaLookup"},
    {mxfStyleGeneric, dataTypeVideo, encodingPcm, sequenceIntra, "MxfNullMediaLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingDv, sequenceIntra, "MxfDvAudioLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingPcm, sequenceIntra, "MxfPcmAudioLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingAes3, sequenceIntra, "MxfPcmAudioLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingALaw, sequenceIntra, "MxfAlawAudioLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingAac, sequenceIntra, "MxfAacLookup"},
    {mxfStyleGeneric, dataTypeAudio, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
    {mxfStyleGeneric, dataTypeUnknown, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
    // Every writing style but "xml", compared as a whole value.
    {mxfStyleEvtr, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleAs02, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleLowLatency, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleLowLatencyEvtr, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleRdd9, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleLowLatencyRdd9, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleAmberfinProxy, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleLowLatencyAmberfinProxy, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleRdd9Legacy, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleAs02_2009, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleAs02_2011, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleAs02Essence, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfMpegVideoLookup"},
    {mxfStyleXml, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
    {MxfFormatStyle(0x3), dataTypeVideo, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
    {MxfFormatStyle(0x18), dataTypeVideo, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
    {mxfStyleNone, dataTypeVideo, encodingMpeg, sequenceIntra, "MxfNullMediaLookup"},
};

// A clip of another format: an MPEG-2 long-GOP source that is no MXF clip.
struct ForeignClip : public MediaClipDesc {
  // Encoding and sequence coding match those given to the MXF source clip in the copy test, so the
  // two sources differ in their class and not in what they say about the essence.
  explicit ForeignClip(MediaTrackDesc& t) : MediaClipDesc(containmentEmbedded), track(t) {
    setEncoding(encodingMpeg);
    setSequenceCoding(sequenceLongGop);
  }
  OpResult setParam(MediaClipParam const& p) override { return MediaClipDesc::setParam(p); }
  void setNumEdits(unsigned) override {}
  // Zero edits agrees with getEdit, which answers null for every index.
  unsigned getNumEdits() const override { return 0; }
  MediaEditDesc* getEdit(unsigned) override { return nullptr; }
  MediaEditDesc const* getEdit(unsigned) const override { return nullptr; }
  unsigned indexOf() const override { return 0; }
  MediaTrackDesc* getTrack() override { return &track; }
  // This source has no lookup to offer, so making a writer from it has to work from the clip's
  // description alone.
  MediaOffsetLookup* getLookup() override { return nullptr; }
  MediaTrackDesc const* getTrack() const override { return &track; }
  MediaOffsetLookup const* getLookup() const override { return nullptr; }
  // Borrowed, not owned: the track must outlive this clip.
  MediaTrackDesc& track;
};

}  // namespace mxflookupfactory_test

// Each row is checked in two steps: first the table with facts filled in by hand, then the whole
// path from a clip's descriptor to the lookup object. The kind found in the first step sets the
// class expected in the second.
TEST(MxfLookupFactoryTest, ReadingLookupByContainerLabel) {
  using namespace mxflookupfactory_test;
  using mxflookupfactorytest::nameOf;
  for (ReadRow const& row : kReadRows) {
    SCOPED_TRACE(std::string(M::getName(row.container)) + " " + MediaNames::get(row.type) + " " + nameOf(row.desc) +
                 " coding " + std::to_string(row.coding));
    MxfDescFacts facts;
    facts.container = row.container;
    // DescKind::data has no class of its own in the facts. It becomes otherDesc, as would anything
    // that is neither picture nor sound.
    facts.descClass = row.desc == DescKind::picture ? MxfDescFacts::pictureDesc
                      : row.desc == DescKind::sound ? MxfDescFacts::soundDesc
                                                    : MxfDescFacts::otherDesc;
    facts.coding = row.coding;
    // readerKind needs just the facts and the data type, no clip or file, which is why codings
    // without a key can still be checked here.
    MxfLookupKind kind = MxfLookupFactory::readerKind(facts, row.type);
    EXPECT_STREQ(row.lookup, MxfLookupFactory::getName(kind));
    if (!row.onDescriptor) continue;

    // The same row through a clip whose descriptor says so.
    AutoReleasePtr<MxfMediaObj> obj = mxflookupfactorytest::newObj("/movies/read.mxf");
    DescSpec spec;
    spec.kind = row.desc;
    spec.container = row.container;
    spec.coding = row.coding;
    mxflookupfactorytest::Attached a = mxflookupfactorytest::addReadingClip(*obj, row.type, spec);
    // The facts read back are compared one by one with those set by hand, so a descriptor that
    // loses a value is told apart from a wrong table. If kAvcHigh came back as keyUnknown, for
    // example, the coding line would fail and not just the lookup's class.
    MxfDescFacts read = MxfDescFacts::of(*a.desc);
    EXPECT_EQ(facts.container, read.container);
    EXPECT_EQ(facts.descClass, read.descClass);
    EXPECT_EQ(facts.coding, read.coding);
    MxfMediaLookup* lookup = mxflookupfactorytest::readLookup(a);
    // This has to stop the test: typeid on a dereferenced null pointer throws, and getClip would
    // be called on null. The remaining rows are then not run.
    ASSERT_NE(nullptr, lookup);
    // typeid of the dereferenced pointer gives the object's exact dynamic class, so a class
    // derived from the expected one would not pass.
    EXPECT_EQ(madeType(kind), std::type_index(typeid(*lookup)));
    EXPECT_EQ(a.clip, lookup->getClip());
    // A D-10 container makes the object "evtr" before the kind is chosen,
    // whatever the data type; no other label changes the style.
    EXPECT_EQ(row.container == M::d10Map ? mxfStyleEvtr : mxfStyleGeneric, obj->getMxfStyle());
  }
}

// The row's inputs go through the table for the kind's name and through createLocalWriter for the
// object, and both answers must agree.
TEST(MxfLookupFactoryTest, WritingLookupByStyleAndEncoding) {
  using namespace mxflookupfactory_test;
  for (WriteRow const& row : kWriteRows) {
    SCOPED_TRACE(std::string("style ") + std::to_string(row.style) + " " + MediaNames::get(row.type) + " " +
                 MediaNames::get(row.encoding) + " " + MediaNames::get(row.coding));
    AutoReleasePtr<MxfMediaObj> obj = mxflookupfactorytest::newObj("/movies/new.mxf", row.style, true);
    // The helper is not given the row's sequence coding. That value reaches the factory only as an
    // argument of the two calls below.
    mxflookupfactorytest::Attached a = mxflookupfactorytest::addClip(*obj, row.type, row.encoding);
    MxfLookupKind kind = MxfLookupFactory::writerKind(row.style, row.type, row.encoding, row.coding);
    EXPECT_STREQ(row.lookup, MxfLookupFactory::getName(kind));
    MxfMediaLookup* lookup = MxfMediaLookup::createLocalWriter(*a.clip, row.style, row.type, row.encoding, row.coding);
    // The clip takes the lookup before the null check, so it is already held if the assertion
    // leaves the test early.
    a.clip->setLookup(lookup);
    ASSERT_NE(nullptr, lookup);
    EXPECT_EQ(madeType(kind), std::type_index(typeid(*lookup)));
  }
}

TEST(MxfLookupFactoryTest, CopyIntoAs02WritesTheEssenceExternally) {
  using namespace mxflookupfactory_test;
  // An external writer is expected only when two things hold: the source is an MXF clip and the
  // style is mxfStyleAs02, its 2009 or its 2011 variant. mxfStyleAs02Essence is expected to write
  // locally, and the last case changes only the source of the first one.
  struct Case {
    MxfFormatStyle style;
    bool mxfSource;
    bool external;
  } const cases[] = {
      {mxfStyleAs02_2009, true, true},   {mxfStyleAs02, true, true},       {mxfStyleAs02_2011, true, true},
      {mxfStyleAs02Essence, true, false}, {mxfStyleGeneric, true, false},   {mxfStyleRdd9, true, false},
      {mxfStyleAs02_2009, false, false},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(std::string("style ") + std::to_string(c.style) + (c.mxfSource ? " from mxf" : " from other"));
    // The essence file being written, with its MPEG-2 clip.
    AutoReleasePtr<MxfMediaObj> essence = mxflookupfactorytest::newObj("/movies/essence.mxf", mxfStyleAs02Essence, true);
    essence->addWriter();   // the writer that creates it
    mxflookupfactorytest::Attached src = mxflookupfactorytest::addClip(*essence, dataTypeVideo, encodingMpeg);
    src.clip->setSequenceCoding(sequenceLongGop);
    // Built on the same track as the MXF clip. It is declared after the essence object and so
    // destroyed before it, which keeps its track reference valid.
    ForeignClip foreign(*src.track);
    // The cast gives both branches of the conditional a common base type, since neither clip class
    // converts to the other. The result refers to the original object, which the target clip
    // comparison below relies on.
    MediaClipDesc const& source = c.mxfSource ? static_cast<MediaClipDesc const&>(*src.clip) : foreign;

    AutoReleasePtr<MxfMediaObj> wrapper = mxflookupfactorytest::newObj("/movies/wrapper.mxf", c.style, true);
    // Only the wrapper is set to recording, before the writer is made. The essence file is left
    // alone, so its recording state later shows whether the external lookup passed the state on.
    wrapper->getDesc().setRecording(true);
    mxflookupfactorytest::Attached a = mxflookupfactorytest::addClip(*wrapper, dataTypeVideo, encodingMpeg);
    // Both counts are taken after all clips are set up and just before createWriter, so any
    // difference comes from the new lookup. The writer added above is already included.
    int const writersBefore = essence->getImpl().getWriterCount();
    int const refsBefore = essence->getReferenceCount();
    // The style is not an argument here, unlike in createLocalWriter: the case's style is carried
    // by the wrapper object that the track and clip belong to.
    MxfMediaLookup* lookup = MxfMediaLookup::createWriter(*a.track, *a.clip, source);
    a.clip->setLookup(lookup);
    ASSERT_NE(nullptr, lookup);
    if (c.external) {
      // A cast rather than a typeid comparison, because the target accessors are needed next. It
      // gives null if a local writer was made.
      auto* ext = dynamic_cast<MxfExternalLookup*>(lookup);
      ASSERT_NE(nullptr, ext) << typeid(*lookup).name();
      EXPECT_EQ(src.clip, ext->getTargetClip());
      EXPECT_EQ(src.track, ext->getTargetTrack());
      // The essence file is held, has one more writer and follows the
      // wrapper's recording state.
      EXPECT_EQ(writersBefore + 1, essence->getImpl().getWriterCount());
      // Only an increase is required, since the number of references the lookup takes is not part
      // of the rule. The check after the release is exact, so every one taken must be given back.
      EXPECT_LT(refsBefore, essence->getReferenceCount());
      EXPECT_TRUE(essence->isRecording());
    } else {
      // A local writer of the source's encoding and sequence coding.
      EXPECT_EQ(std::type_index(typeid(MxfMpegVideoLookup)), std::type_index(typeid(*lookup)));
      EXPECT_EQ(writersBefore, essence->getImpl().getWriterCount());
      EXPECT_FALSE(essence->isRecording());
    }
    // The wrapper's clip lets its lookup go: the essence file gets back
    // the reference and the writer registration.
    a.clip->setLookup(nullptr);
    // Runs for local writers too, where the counts should not have moved at all. For an external
    // one the writer count goes from writersBefore + 1 back to writersBefore.
    EXPECT_EQ(writersBefore, essence->getImpl().getWriterCount());
    EXPECT_EQ(refsBefore, essence->getReferenceCount());
  }
}
