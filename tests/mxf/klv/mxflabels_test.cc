// The container and coding label builders: every builder's 16 octets for
// its parameters (the table rows and their fall-backs included), the version
// octet taken from the dictionary for the finished label, and the message
// for a finished label the dictionary does not hold.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mxf/klv/klvbuffer.h"
#include "mxf/klv/mxflabels.h"
#include "mxf/klv/smptetypes.h"
#include "mxf_testutil.h"
#include "vxtest.h"

namespace mxflabels_test {

using M = MxfTypes;
using P = MxfDvEsParam;
using Dnx = MxfDnxHDEsCoding;
using J2k = MxfJpeg2000EsCoding;

// The label as lower-case hex octets joined by dots, the same form as the octets column of the
// tables below, so a mismatch shows up in the failure text octet by octet.
std::string octetsOf(M::ULPair const& p) { return mxftest::text(p.getUL()); }

// The text must match the library's message to the character, the newline included, because it is
// counted as a substring of the captured output. It is formed from the finished pair, so the
// octets in it are those the builder ended with, not those it started from.
std::string missingMessage(M::ULPair const& p) {
  return "UL error: Unable to find key " + octetsOf(p) + " in dictionary.\n";
}

// One row is one builder call with the label it must give. The rows are independent of each other,
// so a new parameter combination needs only a new row.
struct Case {
  // Names the row in the failure trace; it is not compared with anything.
  char const* what;
  // Held as a function so that the builder runs inside the output capture of the loop and not
  // while the table is being set up. The lambdas return the concrete builder types, and
  // std::function turns the result into a plain ULPair.
  std::function<M::ULPair()> build;
  // All 16 octets are written out, the version octet (octet 7, counted from 0) among them, so a
  // row also pins the version the builder ends with.
  char const* octets;
  // The dictionary holds the finished label.
  bool registered;
};

// Runs each row once and checks three things: the octets, whether the missing-key message came
// out, and, for rows marked registered, that the dictionary finds the label.
TEST(MxfLabelsTest, EveryBuilderGivesItsLabel) {
  // In the MPEG rows octet 14 carries the stream and octet 15 the wrapping. Stream 0 gives 61
  // through MxfMpegEsMap but 60 through the V1 builder, 0xE0 gives 60, and stream 2 of the
  // clip-wrapped AVC NAL row gives 62.02. A fall-back value does not decide the registered flag:
  // the DV map rows ending in 3f.01 are marked registered, while the DV coding row with 3f in
  // octet 14 is not. For DNxHD all four parameters count: 1080p 8-bit gives 13, 03 or 04 for
  // 188416, 606208 or 917504, but 1080p 10-bit with 606208 has no row and gives 00.
  Case const cases[] = {
      // MPEG mappings: stream 0 counts as 1 except in the version 1 label.
      {"MPEG-ES stream 0", [] { return MxfMpegEsMap(MxfMpegMap::frameWrapped, 0); },
       "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.61.01", true},
      {"MPEG-ES stream 1 clip-wrapped", [] { return MxfMpegEsMap(MxfMpegMap::clipWrapped, 1); },
       "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.61.02", true},
      {"MPEG-ES stream id 0xE0", [] { return MxfMpegEsMap(MxfMpegMap::frameWrapped, 0xE0); },
       "06.0e.2b.34.04.01.01.02.0d.01.03.01.02.04.60.01", true},
      {"MPEG-ES v1 stream 0", [] { return MxfMpegEsMapV1(MxfMpegMap::frameWrapped, 0); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.04.60.01", true},
      {"MPEG-ES v1 stream 1", [] { return MxfMpegEsMapV1(MxfMpegMap::frameWrapped, 1); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.04.61.01", true},
      {"AVC byte stream", [] { return MxfAvcBsMap(MxfMpegMap::frameWrapped, 0); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.10.61.01", true},
      {"AVC NAL units", [] { return MxfAvcNalMap(MxfMpegMap::clipWrapped, 2); },
       "06.0e.2b.34.04.01.01.0a.0d.01.03.01.02.0f.62.02", true},
      {"D-10 50 Mb/s 625", [] { return MxfD10Map(MxfD10Map::rate50_625, MxfD10Map::definedTemplate); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.01.01.01", true},
      {"D-10 30 Mb/s 525", [] { return MxfD10Map(MxfD10Map::rate30_525, MxfD10Map::definedTemplate); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.01.06.01", true},
      {"AVC-Intra 100 1080i 59.94", [] { return MxfAvcBsCoding(MxfAvcBsCoding::class100, MxfAvcBsCoding::v1080i5994); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.32.31.01", true},
      {"AVC-Intra 50 720p 50", [] { return MxfAvcBsCoding(MxfAvcBsCoding::class50, MxfAvcBsCoding::v720p50); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.01.32.21.09", true},
      {"A-law frame-wrapped", [] { return MxfAlawEsMap(false); }, "06.0e.2b.34.04.01.01.03.0d.01.03.01.02.0a.01.00",
       true},
      {"A-law clip-wrapped", [] { return MxfAlawEsMap(true); }, "06.0e.2b.34.04.01.01.03.0d.01.03.01.02.0a.02.00",
       true},
      {"BWF frame-wrapped", [] { return MxfBwfEsMap(false, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.01.00", true},
      {"BWF clip-wrapped", [] { return MxfBwfEsMap(true, false); }, "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.02.00",
       true},
      {"AES3 frame-wrapped", [] { return MxfBwfEsMap(false, true); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.03.00", true},
      {"AES3 clip-wrapped", [] { return MxfBwfEsMap(true, true); }, "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.06.04.00",
       true},
      // DV mapping: by bit rate, standard and frame rate; 0x3F for none.
      {"DV map IEC 525", [] { return MxfDvEsMap(P::fr525i, P::br25, P::iec61834, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.01.01", true},
      {"DV map 314M 625", [] { return MxfDvEsMap(P::fr625i, P::br25, P::smpte314, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.41.01", true},
      {"DV map 25 Mb/s unknown standard", [] { return MxfDvEsMap(P::fr625i, P::br25, P::Standard(3), false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.3f.01", true},
      {"DV map 50 Mb/s any standard", [] { return MxfDvEsMap(P::fr525i, P::br50, P::Standard(7), true); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.50.02", true},
      {"DV map 100 Mb/s 720p 50", [] { return MxfDvEsMap(P::fr720p50, P::br100, P::iec61834, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.63.01", true},
      {"DV map 100 Mb/s at 625 lines", [] { return MxfDvEsMap(P::fr625i, P::br100, P::smpte314, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.3f.01", true},
      {"DV map unknown bit rate", [] { return MxfDvEsMap(P::fr625i, P::Bitrate(9), P::smpte314, false); },
       "06.0e.2b.34.04.01.01.01.0d.01.03.01.02.02.3f.01", true},
      // DV coding: octet 13 the standard, 14 by bit rate and frame rate.
      {"DV coding IEC 625 DV25", [] { return MxfDvEsCoding(P::fr625i, P::br25, P::iec61834); },
       "06.0e.2b.34.04.01.01.01.04.01.02.02.02.01.02.00", true},
      {"DV coding 314M 525 DV50", [] { return MxfDvEsCoding(P::fr525i, P::br50, P::smpte314); },
       "06.0e.2b.34.04.01.01.01.04.01.02.02.02.02.03.00", true},
      {"DV coding 720p 59.94 DV100", [] { return MxfDvEsCoding(P::fr720p5994, P::br100, P::smpte314); },
       "06.0e.2b.34.04.01.01.01.04.01.02.02.02.02.07.00", true},
      {"DV coding without a row", [] { return MxfDvEsCoding(P::fr1080i50, P::br25, P::smpte314); },
       "06.0e.2b.34.04.01.01.01.04.01.02.02.02.02.3f.00", false},
      {"JPEG 2000 frame-wrapped", [] { return MxfJpeg2000EsMap(MxfJpeg2000EsMap::frameWrapped); },
       "06.0e.2b.34.04.01.01.07.0d.01.03.01.02.0c.01.00", true},
      {"JPEG 2000 clip-wrapped", [] { return MxfJpeg2000EsMap(MxfJpeg2000EsMap::clipWrapped); },
       "06.0e.2b.34.04.01.01.07.0d.01.03.01.02.0c.02.00", true},
      // JPEG 2000 coding: octet 14 always 1, octet 15 by profile.
      {"JPEG 2000 plain", [] { return MxfJpeg2000EsCoding(J2k::none, true); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.00", false},
      {"JPEG 2000 early cinema", [] { return MxfJpeg2000EsCoding(J2k::cinemaEarly, false); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.01", false},
      {"JPEG 2000 2K cinema", [] { return MxfJpeg2000EsCoding(J2k::cinema2k, false); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.03", false},
      {"JPEG 2000 4K cinema", [] { return MxfJpeg2000EsCoding(J2k::cinema4k, false); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.04", false},
      {"JPEG 2000 undefined cinema", [] { return MxfJpeg2000EsCoding(J2k::cinemaUndefined, false); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.7f", false},
      {"JPEG 2000 unknown profile", [] { return MxfJpeg2000EsCoding(J2k::Profile(9), false); },
       "06.0e.2b.34.04.01.01.07.04.01.02.02.03.01.01.00", false},
      {"DNxHD frame-wrapped", [] { return MxfDnxHDEsMap(false); }, "06.0e.2b.34.04.01.01.0a.0d.01.03.01.02.11.01.00",
       true},
      {"DNxHD clip-wrapped", [] { return MxfDnxHDEsMap(true); }, "06.0e.2b.34.04.01.01.0a.0d.01.03.01.02.11.02.00",
       true},
      // DNxHD coding: the first matching row; 0x00 for none.
      {"DNxHD 1080p 10-bit 917504", [] { return Dnx(Dnx::progressive, Dnx::res1920x1080, Dnx::depth10, 917504); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.01.00.00", true},
      {"DNxHD 1080p 8-bit 606208", [] { return Dnx(Dnx::progressive, Dnx::res1920x1080, Dnx::depth8, 606208); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.03.00.00", true},
      {"DNxHD 1080p 8-bit 917504", [] { return Dnx(Dnx::progressive, Dnx::res1920x1080, Dnx::depth8, 917504); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.04.00.00", true},
      {"DNxHD 1080i 10-bit 917504", [] { return Dnx(Dnx::interlaced, Dnx::res1920x1080, Dnx::depth10, 917504); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.07.00.00", true},
      {"DNxHD 1080i 8-bit 606208", [] { return Dnx(Dnx::interlaced, Dnx::res1920x1080, Dnx::depth8, 606208); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.08.00.00", true},
      {"DNxHD 1080i 8-bit 917504", [] { return Dnx(Dnx::interlaced, Dnx::res1920x1080, Dnx::depth8, 917504); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.09.00.00", true},
      {"DNxHD 720p 10-bit 458752", [] { return Dnx(Dnx::progressive, Dnx::res1280x720, Dnx::depth10, 458752); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.10.00.00", true},
      {"DNxHD 720p 8-bit 458752", [] { return Dnx(Dnx::progressive, Dnx::res1280x720, Dnx::depth8, 458752); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.11.00.00", true},
      {"DNxHD 720p 8-bit 303104", [] { return Dnx(Dnx::progressive, Dnx::res1280x720, Dnx::depth8, 303104); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.12.00.00", true},
      {"DNxHD 1080p 8-bit 188416", [] { return Dnx(Dnx::progressive, Dnx::res1920x1080, Dnx::depth8, 188416); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.13.00.00", true},
      {"DNxHD 1080p 10-bit 606208", [] { return Dnx(Dnx::progressive, Dnx::res1920x1080, Dnx::depth10, 606208); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.00.00.00", true},
      {"DNxHD other size", [] { return Dnx(Dnx::progressive, Dnx::otherRes, Dnx::depth8, 606208); },
       "06.0e.2b.34.04.01.01.0a.04.01.02.02.71.00.00.00", true},
  };
  // A failed expectation does not stop the loop, so one run reports all rows that are wrong.
  for (Case const& c : cases) {
    // The rows share the same expectations, so without the trace a failure would not tell which
    // row it came from.
    SCOPED_TRACE(c.what);
    // Declared outside the lambda because captured() hands back the output text; the pair itself
    // comes out through the reference capture.
    M::ULPair built;
    // The builder looks its label up while it is being constructed, so a missing-key message can
    // be caught only if the construction happens inside the capture.
    std::string out = vxtest::captured([&] { built = c.build(); });
    // One side is a std::string, so this compares the text and not the pointers.
    EXPECT_EQ(c.octets, octetsOf(built));
    // Parsing a file adds the standard labels it carries to the process-wide
    // dictionary, and the tests of a shard share one process: an unregistered
    // row's label may have been added by an earlier test. The message is
    // expected exactly when the label is still unknown.
    SmpteTypes::UL finished = built.getUL();
    // A row marked registered skips the lookup here and counts as known even if the dictionary
    // lacks its label. That case is caught by the count below, which then expects no message, and
    // by the lookup after it.
    bool const known = c.registered || SmpteTypes::lookupUL(finished) != nullptr;
    // The count is exact: an unknown label must be reported once, so a builder that looked up
    // twice and complained twice would fail just like one that stayed silent.
    EXPECT_EQ(known ? 0u : 1u, vxtest::countOf(out, missingMessage(built))) << out;
    // Nothing is asserted for the other rows, since their labels may or may not be in the
    // dictionary by now.
    if (c.registered) {
      EXPECT_NE(nullptr, SmpteTypes::lookupUL(finished));
    }
  }
}

// The node has to be added before the builder runs, because the version is looked up during
// construction. The added node stays in the process-wide dictionary for tests that run later in
// the same process, which is why the label uses a standard octet that no other row here asks for.
TEST(MxfLabelsTest, TheVersionOctetIsTheOneTheDictionaryHoldsForTheFinishedLabel) {
  // A DV100 1080i 50 coding label of a standard octet the table has no row
  // for (3), registered under version 0x0E only: the builder starts from
  // the version 1 label and ends with 0x0E.
  SmpteTypes::addNode(mxftest::label("06.0e.2b.34.04.01.01.0e.04.01.02.02.02.03.06.00"));
  // Receives the output of the build, to show that a label found under another version is not
  // reported as missing.
  std::string out;
  std::string octets;
  // The temporary coding object is gone at the end of the statement, so its octets are turned into
  // text inside the lambda. Standard 3 lands unchanged in octet 13, and 1080i 50 at 100 Mb/s gives
  // 06 in octet 14.
  out = vxtest::captured([&] { octets = octetsOf(MxfDvEsCoding(P::fr1080i50, P::br100, P::Standard(3))); });
  // Only octet 7 differs from what a version 1 label would hold; the lookup must not alter the
  // octets that encode the parameters.
  EXPECT_EQ("06.0e.2b.34.04.01.01.0e.04.01.02.02.02.03.06.00", octets);
  // Searches for the start of the message and not the full text, so an error about any label fails
  // the test, not just one about the finished label.
  EXPECT_FALSE(vxtest::contains(out, "UL error")) << out;
  // The ul() accessors hand out the label as built.
  MxfDvEsMap map(P::fr625i, P::br50, P::smpte314, false);
  // Equal octets alone would also hold for a copy; the address check that follows rules that out.
  EXPECT_EQ(octetsOf(map), octetsOf(map.ul()));
  // ul() returns a reference to the object's own ULPair part, so it is valid only as long as the
  // map lives. The cast gives the address of that base part for the comparison.
  EXPECT_EQ(&map.ul(), static_cast<M::ULPair const*>(&map));
}

// The DV and AVC-Intra coding labels the builders make are the rows the
// dictionary names by class, raster and rate; a file's label of another
// version octet is read as the same row.
TEST(MxfLabelsTest, CodingLabelsNameTheirRows) {
  using Avc = MxfAvcBsCoding;
  // Ties a builder call to the number of its dictionary row. The AVC-Intra numbers run through the
  // same six rasters twice, first for class 100 and then for class 50, so 1080i/60 is 1131 in the
  // first and 1131 + 6 = 1137 in the second.
  struct Row {
    char const* what;
    std::function<M::ULPair()> build;
    // The number of the MxfTypes::KnownLabel value. It is kept as an int and cast where the name
    // is asked for.
    int id;
  } const rows[] = {
      {"IEC 625 DV25", [] { return MxfDvEsCoding(P::fr625i, P::br25, P::iec61834); }, 1145},
      {"314M 525 DV25", [] { return MxfDvEsCoding(P::fr525i, P::br25, P::smpte314); }, 1148},
      {"314M 625 DV25", [] { return MxfDvEsCoding(P::fr625i, P::br25, P::smpte314); }, 1149},
      {"314M 525 DV50", [] { return MxfDvEsCoding(P::fr525i, P::br50, P::smpte314); }, 1150},
      {"314M 625 DV50", [] { return MxfDvEsCoding(P::fr625i, P::br50, P::smpte314); }, 1151},
      {"1080/60 DV100", [] { return MxfDvEsCoding(P::fr1080i5994, P::br100, P::smpte314); }, 1152},
      {"1080/50 DV100", [] { return MxfDvEsCoding(P::fr1080i50, P::br100, P::smpte314); }, 1153},
      {"720/60 DV100", [] { return MxfDvEsCoding(P::fr720p5994, P::br100, P::smpte314); }, 1154},
      {"720/50 DV100", [] { return MxfDvEsCoding(P::fr720p50, P::br100, P::smpte314); }, 1155},
      {"class 100 1080i/60", [] { return Avc(Avc::class100, Avc::v1080i5994); }, 1131},
      {"class 100 1080i/50", [] { return Avc(Avc::class100, Avc::v1080i50); }, 1132},
      {"class 100 1080p/30", [] { return Avc(Avc::class100, Avc::v1080p2997); }, 1133},
      {"class 100 1080p/25", [] { return Avc(Avc::class100, Avc::v1080p25); }, 1134},
      {"class 100 720p/60", [] { return Avc(Avc::class100, Avc::v720p5994); }, 1135},
      {"class 100 720p/50", [] { return Avc(Avc::class100, Avc::v720p50); }, 1136},
      {"class 50 1080i/60", [] { return Avc(Avc::class50, Avc::v1080i5994); }, 1137},
      {"class 50 1080i/50", [] { return Avc(Avc::class50, Avc::v1080i50); }, 1138},
      {"class 50 1080p/30", [] { return Avc(Avc::class50, Avc::v1080p2997); }, 1139},
      {"class 50 1080p/25", [] { return Avc(Avc::class50, Avc::v1080p25); }, 1140},
      {"class 50 720p/60", [] { return Avc(Avc::class50, Avc::v720p5994); }, 1141},
      {"class 50 720p/50", [] { return Avc(Avc::class50, Avc::v720p50); }, 1142},
  };
  // Each label goes two ways: straight to the dictionary as built, and then as raw bytes with a
  // changed version through decode(). Both must end at the same row.
  for (Row const& r : rows) {
    SCOPED_TRACE(r.what);
    M::ULPair built;
    std::string const out = vxtest::captured([&] { built = r.build(); });
    // These labels are all expected in the dictionary, so any missing-key message is a failure.
    EXPECT_FALSE(vxtest::contains(out, "UL error")) << out;
    SmpteTypes::UL finished = built.getUL();
    SmpteTypes::ULNode const* node = SmpteTypes::lookupUL(finished);
    // The node is dereferenced next, so a missing one has to end the test here; the rows after it
    // are then not run.
    ASSERT_NE(nullptr, node);
    EXPECT_EQ(r.id, node->getId());
    // The name is reached both by number and through the node found by octets. If the numbering
    // and the table drift apart, the two texts differ.
    EXPECT_STREQ(M::getName(static_cast<M::KnownLabel>(r.id)), node->getName());
    // Rebuilds the 16 bytes as they would stand in a file, from the octets of the built label.
    unsigned char bytes[16];
    for (unsigned i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(built.octet(i));
    // Octet 7 is the version. The DV and AVC-Intra rows of the first test end with 0x01 and 0x0A
    // there, so 0x0D stands for a label written under another version.
    bytes[7] = 0x0D;
    KlvBuffer b(bytes, 16, KlvBuffer::filledData, MediaAgent());
    M::ULPair read;
    // Nothing after this means anything if the label was not read, hence the assert.
    ASSERT_TRUE(read.decode(b, 16));
    // Reading keeps the version found in the bytes; it is not replaced by the dictionary's, unlike
    // in the builders.
    EXPECT_EQ(0x0Du, read.octet(7));
    // The same number in spite of the other version shows that the lookup done by decode() does
    // not depend on octet 7.
    EXPECT_EQ(r.id, read.getId());
  }
}

}  // namespace mxflabels_test
