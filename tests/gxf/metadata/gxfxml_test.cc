// The XML movie description: its bounds in the UMF region, embedded NUL
// characters, the conversion (labels beyond Latin too), the walk with its
// depth limit, the attribute readers, malformed documents, documents that
// ask for outside files, and the diagnostic saves.
#include <gtest/gtest.h>

#include <libxml/tree.h>

#include "gxfmeta_testutil.h"

namespace gxfxml_test {

using namespace gxfmetatest;

// Runs the XML movie description through GxfXmlTree and checks the tracks, converted texts and
// failures that come out. Each test composes its document as UTF-8 with doc and track and turns it
// into UTF-16LE with utf16. It is then decoded from a buffer, mostly through decodeXml, and the
// tests read what the tree keeps. Several tests patch the UTF-16 bytes by counting back from the
// end, which relies on doc closing with exactly "</Root>", 7 characters or 14 bytes.
std::string doc(std::string const& body) { return "<?xml version=\"1.0\"?>\r\n<Root>" + body + "</Root>"; }

// Hides the map packet helper of the same name that the using directive brings in, so in this
// namespace track yields element text, not packet bytes. The attributes go in as written, so a
// caller must escape them itself.
std::string track(std::string const& attrs, std::string const& inner = "") {
  return "<Track " + attrs + ">" + inner + "</Track>";
}

// A different type from the Decoded that joinUmf gets from decodePacket. The tree is held by
// pointer, so moving a Decoded out of decodeXml leaves the tree at its address.
struct Decoded {
  OpResult result;
  std::unique_ptr<GxfXmlTree> tree = std::make_unique<GxfXmlTree>();
};

// The buffer and its copy of the region are gone once this returns, so whatever a test reads
// afterwards has to be kept by the tree itself.
Decoded decodeXml(Bytes const& region) {
  Decoded d;
  Held h(region);
  d.result = d.tree->decode(h.buf, static_cast<unsigned>(region.size()));
  EXPECT_EQ(h.buf.nOccupied(), region.size());   // nothing consumed
  return d;
}

TEST(GxfXmlTree, BoundsAndSanitisedCopies) {
  // The one region that closes with ">", CR, LF and a two-byte NUL, and the only row expected to
  // be used as it stands, without a sanitised copy.
  Bytes crlfNul = utf16(doc(track("trackNumber=\"1\"")) + "\r\n");
  crlfNul.insert(crlfNul.end(), {0, 0});
  Bytes garbage = {1, 2, 3, 0, 0, 0};
  // The garbage in front is six bytes, an even count, so the characters behind it still begin at
  // even offsets.
  Bytes lead = garbage;
  Bytes plain = utf16(doc(track("trackNumber=\"1\"")));
  lead.insert(lead.end(), plain.begin(), plain.end());
  lead.insert(lead.end(), {0x20, 0, 9, 9});   // after the last ">"
  Bytes embedded = utf16(doc(""));
  Bytes t = utf16(track("trackNumber=\"1\""));
  Bytes nul = {0, 0, 0, 0};
  embedded.insert(embedded.end() - 14, nul.begin(), nul.end());   // before "</Root>"
  // The four zero bytes now sit in front of the 14 bytes of "</Root>", so 18 back from the end is
  // just before them. The result is Root, the track, two NUL characters, then the closing tag;
  // counting 14 again would put the track after the NULs.
  embedded.insert(embedded.end() - 18, t.begin(), t.end());
  struct Row {
    char const* name;
    Bytes bytes;
    bool sanitised;
    unsigned tracks;
  } const rows[] = {
      {"ends with > CR LF NUL", crlfNul, false, 1},
      {"ends with >", plain, true, 1},
      {"bytes around it", lead, true, 1},
      {"NUL characters between elements", embedded, true, 1},
      {"declared as UTF-16", utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Root>" + track("trackNumber=\"1\"") +
                                   "</Root>"), true, 1},
  };
  for (Row const& r : rows) {
    Decoded d = decodeXml(r.bytes);
    EXPECT_TRUE(d.result) << r.name << " " << vxtest::textOf(d.result);
    EXPECT_TRUE(d.tree->isValid()) << r.name;
    EXPECT_EQ(d.tree->hasSantizedData(), r.sanitised) << r.name;
    EXPECT_EQ(d.tree->getXmlTracks().size(), r.tracks) << r.name;
    if (r.sanitised) {
      Bytes copy(d.tree->getSanitized(), d.tree->getSanitized() + d.tree->getSanitizedLength());
      ASSERT_GE(copy.size(), 2u);
      // The two bytes OR to zero only if both are zero, so this demands a whole UTF-16 NUL at the
      // end of the copy.
      EXPECT_EQ(copy[copy.size() - 1] | copy[copy.size() - 2], 0) << r.name;
    }
  }
  // The first region is well-formed XML but has no declaration, and without one no start is found.
  // The second has a start but no ">" to end at. Only the third gets as far as the parser. The
  // text column is matched as a part of the message.
  struct Bad {
    char const* name;
    Bytes bytes;
    int code;
    char const* text;
  } const bad[] = {
      {"no start", utf16("<Root/>"), GxfOpSubsystem::noXmlData, "could not locate xml start"},
      {"no end", utf16("<?xml version"), GxfOpSubsystem::noXmlData, "could not locate xml end"},
      {"malformed", utf16(doc("<Track>")), GxfOpSubsystem::xmlDecodeFailed, "err="},
  };
  for (Bad const& b : bad) {
    Decoded d = decodeXml(b.bytes);
    EXPECT_EQ(d.result.getCode(), b.code) << b.name;
    EXPECT_TRUE(vxtest::contains(vxtest::textOf(d.result), b.text)) << b.name << vxtest::textOf(d.result);
    EXPECT_FALSE(d.tree->isValid());
    d.result.discard();
  }
}

TEST(GxfXmlTree, TracksAreFoundToSixLevels) {
  std::string nested = track("trackType=\"AudioTrack\" trackNumber=\"3\"");
  // Each turn adds one level, so the audio track ends up beneath six Extension elements inside
  // Root.
  for (int i = 0; i < 6; ++i) nested = "<Extension>" + nested + "</Extension>";
  std::string body = "<Data><Header Version=\"1\" Odd=\"2\"/><Movie movieName=\"m\"><TrackCount NumAudio=\"1\"/>" +
                     track("trackType=\"MpegStdDefVideoTrack\" trackNumber=\"1\" trackLabel=\"Pict%ure\"",
                           "<Segment><MediaSegment><MpegSegment AspectRatio=\"9x16\" AspectRatioConversion=\"CROP\">"
                           "<MpegParameters Chroma=\"1\"/></MpegSegment></MediaSegment></Segment>") +
                     "<Attributes Locked=\"0\"/><Unknown/></Movie></Data>" + nested;
  Decoded d = decodeXml(utf16(doc(body)));
  ASSERT_TRUE(d.result) << vxtest::textOf(d.result);
  auto const& tracks = d.tree->getXmlTracks();
  ASSERT_EQ(tracks.size(), 1u);   // the one six levels deep is ignored
  GxfXmlTrack const& t = tracks[0];
  EXPECT_TRUE(t.isValid());
  EXPECT_EQ(t.getType(), mediaMpeg2Sd);
  // The document counts tracks from 1 and the tree from 0, so trackNumber 1 reads as 0, and the
  // UMF track number below carries the character '0'.
  EXPECT_EQ(t.getTrackNum(), 0u);
  EXPECT_STREQ(t.getTrackLabel(), "Pict%ure");
  ASSERT_EQ(t.numSegments(), 1u);
  // The document writes this ratio as 9x16, the smaller number first, and the conversion name is
  // accepted in capitals.
  EXPECT_EQ(t.getSegment(0).getAspectRatio(), gxfAspect16x9);
  EXPECT_EQ(t.getSegment(0).getAspectRatioConversion(), conversionCrop);
  EXPECT_TRUE(t.getUmfTrackNum() == UmfTrackNum(encodingMpeg2Sd, '0'));
  std::string text = d.tree->toString().get();
  // A search limited to position 0 makes this a test of how the text begins; what follows the type
  // is left open.
  EXPECT_EQ(text.rfind("GxfXml:valid=t,sanitized=t\n track[0]:valid=t,type=", 0), 0u) << text;
}

TEST(GxfXmlTrack, AttributeValues) {
  // The number column is the attribute less one: "2" gives 1 and "0x10", read as hexadecimal,
  // gives 15. "0", "300" and "abc" all give 0 and the decode still succeeds. The cast zeros stand
  // for a conversion that was not set.
  struct Row {
    char const* attrs;
    unsigned number;
    GxfTypes::AspectRatio aspect;
    AspectRatioConversion arc;
  } const rows[] = {
      {"trackNumber=\"1\"", 0, gxfAspectUnknown, static_cast<AspectRatioConversion>(0)},
      {"trackNumber=\"2\"", 1, gxfAspect4x3, conversionStretch},
      {"trackNumber=\"0\"", 0, gxfAspect16x9, conversionBars},
      {"trackNumber=\"0x10\"", 15, gxfAspectUnknown, static_cast<AspectRatioConversion>(0)},
      {"trackNumber=\"300\"", 0, gxfAspectUnknown, static_cast<AspectRatioConversion>(0)},
      {"trackNumber=\"abc\"", 0, gxfAspectUnknown, static_cast<AspectRatioConversion>(0)},
  };
  // Goes with rows by index, so a new row needs an entry here at the same place. The third entry
  // has two format elements, and the values of the later one count, its stray "z" being tolerated.
  // The fifth shows that "16x9" and "wide" are not recognised and leave both values unset.
  char const* const segs[] = {"", "<AvciSegment AspectRatio=\"3x4\" AspectRatioConversion=\"Stretch\"/>",
                              "<MpegSegment AspectRatio=\"4x3\"/><DVCPRO50Segment AspectRatio=\"9x16z\" "
                              "AspectRatioConversion=\"bars\"><DvParameters/></DVCPRO50Segment>",
                              "<AudioSegment/><TimecodeSegment/><AncillaryDataSegment/>",
                              "<MpegHiDefSegment AspectRatio=\"16x9\" AspectRatioConversion=\"wide\"/>", ""};
  for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    Row const& r = rows[i];
    std::string inner = std::string("<segment><mediasegment>") + segs[i] + "</mediasegment></segment>";
    // TRACK in capitals and the lower-case segment names show that element names match whatever
    // their case.
    std::string element = "<TRACK trackType=\"Dvcpro50Track\" " + std::string(r.attrs) + ">" + inner + "</TRACK>";
    Decoded d = decodeXml(utf16(doc(element)));
    ASSERT_TRUE(d.result) << r.attrs;
    ASSERT_EQ(d.tree->getXmlTracks().size(), 1u) << r.attrs;
    GxfXmlTrack const& t = d.tree->getXmlTracks()[0];
    EXPECT_EQ(t.getTrackNum(), r.number) << r.attrs;
    EXPECT_EQ(t.getType(), mediaDv50);
    // The UMF number is a character, '0' plus the number for small ones and 'F' for 15, as in
    // hexadecimal.
    EXPECT_TRUE(t.getUmfTrackNum() == UmfTrackNum(encodingDv50, r.number == 15 ? 'F' : '0' + r.number));
    ASSERT_EQ(t.numSegments(), 1u);
    EXPECT_EQ(t.getSegment(0).getAspectRatio(), r.aspect) << r.attrs;
    EXPECT_EQ(t.getSegment(0).getAspectRatioConversion(), r.arc) << r.attrs;
  }
}

TEST(GxfXmlTrack, NodeTexts) {
  Decoded d = decodeXml(utf16(doc(track("trackNumber=\"1\""))));
  ASSERT_TRUE(d.result);
  // 14 is the length of the text without its terminating zero.
  xmlDoc* parsed = xmlReadMemory("<a b=\"c\">t</a>", 14, "x", nullptr, GxfXmlTree::parseOptions(false));
  ASSERT_NE(parsed, nullptr);
  xmlNode* root = xmlDocGetRootElement(parsed);
  EXPECT_STREQ(xmlNodeToString(root).get(), "Element:name=a,content=null");
  // libxml2 keeps an attribute's value in a child text node, so the attribute itself shows no
  // content while getValue still finds "c".
  EXPECT_STREQ(xmlNodeToString(root->properties).get(), "Attribute:name=b,content=null");
  EXPECT_STREQ(xmlNodeToString(root->children).get(), "Text:name=text,content=t");
  EXPECT_STREQ(getValue(root->properties), "c");
  OpResult r;
  EXPECT_EQ(getUint64(root->properties, r), 0u);
  EXPECT_EQ(r.getCode(), GxfOpSubsystem::xmlNotUsable);
  // Emptied before the next call, so that the text checked there can only come from the null node.
  r.discard();
  EXPECT_STREQ(getValue(nullptr, r), "");
  EXPECT_EQ(vxtest::textOf(r), "bad attribute node");
  r.discard();
  xmlFreeDoc(parsed);
}

TEST(GxfXmlTree, LabelsBeyondLatinConvert) {
  std::string label = "映像トラック一";   // three UTF-8 bytes a character
  std::string body;
  // With this label a track takes 52 characters but 66 bytes of UTF-8, so over 40 tracks a
  // conversion that reckoned one byte a character would run short. Reading the last track shows
  // the text is whole to its end.
  for (int i = 0; i < 40; ++i) body += track("trackNumber=\"1\" trackLabel=\"" + label + "\"");
  Decoded d = decodeXml(utf16(doc(body)));
  ASSERT_TRUE(d.result) << vxtest::textOf(d.result);
  ASSERT_EQ(d.tree->getXmlTracks().size(), 40u);
  EXPECT_EQ(std::string(d.tree->getXmlTracks()[39].getTrackLabel()), label);
}

// The parser never reads a file the document names.
TEST(GxfXmlTree, OutsideEntitiesAreNotLoaded) {
  vxtest::TempDir dir;
  std::string secret = dir / "secret.txt";
  vxtest::writeFile(secret, "SECRET");
  std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE Root [<!ENTITY e SYSTEM \"file://" + secret +
                     "\">]>\n<Root><Track trackNumber=\"1\" trackLabel=\"x\">&e;</Track></Root>";
  Decoded d = decodeXml(utf16(text));
  // Whether such a document decodes or fails is left open; only what reaches the tree matters.
  d.result.discard();
  if (d.tree->getUtf8()) {
    std::string all(reinterpret_cast<char const*>(d.tree->getUtf8()), d.tree->getUtf8Length());
    // Finding the declaration in the converted text shows that the entity did get as far as the
    // parser's input.
    EXPECT_TRUE(vxtest::contains(all, "SYSTEM"));
  }
  for (unsigned i = 0; i < d.tree->getXmlTracks().size(); ++i)
    EXPECT_FALSE(vxtest::contains(d.tree->getXmlTracks()[i].toString().get(), "SECRET"));
  EXPECT_EQ(GxfXmlTree::parseOptions(false) & (XML_PARSE_NOENT | XML_PARSE_DTDLOAD), 0);
  EXPECT_NE(GxfXmlTree::parseOptions(true) & XML_PARSE_NONET, 0);
}

TEST(GxfXmlTree, ASecondDecodeStartsEmpty) {
  GxfXmlTree tree;
  Held two(utf16(doc(track("trackNumber=\"1\"") + track("trackNumber=\"2\""))));
  ASSERT_TRUE(tree.decode(two.buf, two.buf.nOccupied()));
  EXPECT_EQ(tree.getXmlTracks().size(), 2u);
  // The first text is 98 characters and this one 581, with fewer tracks. Tracks left over from the
  // first decode would show in the count, and a text buffer kept at the first size would show in
  // the label.
  std::string longer = doc(track("trackNumber=\"1\" trackLabel=\"" + std::string(500, 'L') + "\""));
  Held one(utf16(longer));
  ASSERT_TRUE(tree.decode(one.buf, one.buf.nOccupied()));
  ASSERT_EQ(tree.getXmlTracks().size(), 1u);
  EXPECT_EQ(std::string(tree.getXmlTracks()[0].getTrackLabel()), std::string(500, 'L'));
}

// The saved texts: the UTF-8 without its final zero, and the cleaned
// UTF-16, which iconv turns into the same UTF-8; xmllint accepts both.
TEST(GxfXmlTree, SavedTextsAgreeWithIconvAndXmllint) {
  // The label mixes characters of one, two and three UTF-8 bytes.
  std::string text = doc(track("trackNumber=\"1\" trackLabel=\"Café 映像\""));
  Bytes region = utf16(text);
  region.insert(region.end() - 14, {0, 0, 0, 0});   // a NUL run before "</Root>"
  Decoded d = decodeXml(region);
  ASSERT_TRUE(d.result) << vxtest::textOf(d.result);
  vxtest::TempDir dir;
  std::string s8 = dir / "saved8.xml", s16 = dir / "saved16.xml";
  EXPECT_TRUE(d.tree->saveXmlToFile(s8.c_str()));
  EXPECT_TRUE(d.tree->saveUtf16ToFile(s16.c_str()));
  EXPECT_FALSE(d.tree->saveXmlToFile(nullptr));
  std::string saved8 = vxtest::readFile(s8);
  // Equal to the text from before the NUL run went in, so cleaning removed the run and nothing
  // else.
  EXPECT_EQ(saved8, text);
  std::string viaIconv = vxtest::run("iconv -f UTF-16LE -t UTF-8 '" + s16 + "'");
  while (!viaIconv.empty() && viaIconv.back() == '\0') viaIconv.pop_back();
  EXPECT_EQ(viaIconv, saved8);
  // Since the error output is captured too, this exact match means exit code 0 and not a single
  // message.
  EXPECT_EQ(vxtest::run("xmllint --noout '" + s8 + "' 2>&1; echo rc=$?"), "rc=0\n");
  // Saving again replaces the file.
  EXPECT_TRUE(d.tree->saveXmlToFile(s8.c_str()));
  EXPECT_EQ(vxtest::readFile(s8), text);
  // A tree that has decoded nothing has no text to save, so both calls must fail even with a
  // usable path.
  GxfXmlTree empty;
  EXPECT_FALSE(empty.saveXmlToFile(s8.c_str()));
  EXPECT_FALSE(empty.saveUtf16ToFile(s16.c_str()));
}

}  // namespace gxfxml_test
