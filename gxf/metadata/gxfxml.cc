// The XML movie description: track and segment records, attribute helpers
// and the tree.
#include "gxf/metadata/gxfxml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iconv.h>

#include "bufferio/fsfileio.h"
#include "foundation/messages.h"
#include "gxf/packets/gxfbuffer.h"

namespace GxfTypes {

namespace gxfxml_detail {

template <unsigned N> using Names = char const* const (&)[N];

// Unlike strcmp, xmlStringCmp answers true for a match, so its result is used directly here and in
// the attribute loops below.
bool nameIs(xmlNode const* node, char const* name) { return xmlStringCmp(node->name, name); }

template <unsigned N> bool nameIn(unsigned char const* name, char const* const (&names)[N]) {
  for (char const* n : names)
    if (xmlStringCmp(name, n)) return true;
  return false;
}

// Notes on unknown attributes and children, gathered only while the
// "xml debug" bit is on and logged as one debug message.
class Notes {
public:
  // The debug bit is sampled once, so switching it while an element is being decoded takes effect
  // with the next Notes object.
  Notes() : on_(gxfDebug.on(debugXml)) {}
  ~Notes() {
    // The text holds names and content from the file, so it is passed as an argument and never as
    // the format string.
    if (on_ && !text_.empty()) debugMsg("%s", text_.get());
  }
  void attribute(xmlAttr* a) {
    if (on_) text_.format("Unknown attribute:[%s]\n", xmlNodeToString(a).get());
  }
  // The decoders send whatever they do not recognise here, including text nodes, so the white
  // space between elements shows up in the log as unknown children too.
  void child(xmlNode* n) {
    if (on_) text_.format("Unknown child:[%s]\n", xmlNodeToString(n).get());
  }
  void element(xmlNode* n) {
    if (on_) text_.format("Unknown element:[%s]\n", xmlNodeToString(n).get());
  }

private:
  bool on_;
  FormatStr text_{128};
};

// The common check of an element decoder: the node is there and has one of
// the names.
template <unsigned N> OpResult checkElement(xmlNode* node, char const* const (&names)[N], char const* notText) {
  // notText is used as a format string with the node's description as its one argument, so it must
  // contain exactly one %s. A null node fails without a text.
  if (!node) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (node->type != XML_ELEMENT_NODE || !nameIn(node->name, names)) {
    FormatStr text(notText, xmlNodeToString(node).get());
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  return OpResult();
}

// Walks the attributes: known ones are passed over, others noted.
template <unsigned N> void passAttributes(xmlNode* node, char const* const (&known)[N], Notes& notes) {
  for (xmlAttr* a = node->properties; a; a = a->next)
    if (!nameIn(a->name, known)) notes.attribute(a);
}

// An element without children of its own: its name checked and its
// attributes walked.
template <unsigned N>
OpResult decodeLeaf(xmlNode* node, char const* name, char const* notText, char const* const (&known)[N]) {
  // The single name is wrapped in an array to fit checkElement. Values are not read: a leaf fails
  // on a wrong node, while an unknown attribute only leaves a note.
  char const* const names[] = {name};
  OpResult r = checkElement(node, names, notText);
  if (!r) return r;
  Notes notes;
  passAttributes(node, known, notes);
  return r;
}

// The attribute tables list the names that pass without a note. Being listed does not mean being
// read: of these five, decodeVideoSegment evaluates just the two aspect-ratio ones.
constexpr char const* kVideoAttrs[] = {"AspectRatio", "AspectRatioConversion", "Lines", "Pixels", "Afd"};
constexpr char const* kTrackAttrs[] = {"trackType",   "trackNumber", "trackLabel",
                                       "trackId",     "trackLength", "numSegments", "numExtensions"};
constexpr char const* kSegmentAttrs[] = {"segmentIndex",    "segmentName",   "segmentCode",
                                         "segmentId",       "editId",        "duration",
                                         "naturalDuration", "startPosition", "numExtensions"};
constexpr char const* kMediaSegmentAttrs[] = {"fileType", "mediaIn",        "mediaOut",   "minMediaIn",
                                              "maxMediaOut", "fileName",    "indexFileName", "sampleRate",
                                              "sampleSize",  "videoFormat"};
constexpr char const* kMpegParamAttrs[] = {"Chroma",      "GOPEnd",       "PixType",
                                           "IPixPerGop",  "PPixPerIPix",  "BPixPerIPPix",
                                           "MpegCompressionType"};
constexpr char const* kAudioAttrs[] = {"inputGain", "inputGainDuration", "outputGain", "outputGainDuration",
                                       "audioFormat"};
constexpr char const* kTimecodeAttrs[] = {"FirstMediaTimecodeMask", "LastMediaTimecodeMask", "MediaInStr",
                                          "MediaOutStr", "DropFrame"};
constexpr char const* kHeaderAttrs[] = {"Version"};
constexpr char const* kMovieAttrs[] = {
    "uri",        "machineName", "movieName",         "groupName",         "datasetName",       "movieId",
    "groupId",    "minLength",   "maxLength",         "markIn",            "markOut",           "created",
    "modified",   "videoFormat", "lengthStr",         "markInStr",         "markOutStr",        "firstTimecodeMask",
    "lastTimecodeMask", "startTimecodeMask", "openCount", "accessCount", "totalExtensions", "numExtensions"};
constexpr char const* kTrackCountAttrs[] = {"NumJpeg",     "NumMpeg",  "NumMpegHiDef", "NumDVCPRO25",
                                            "NumDVCPRO50", "NumMpeg1", "NumAudio",     "NumTimecode",
                                            "NumAncData",  "NumVideo"};
constexpr char const* kMovieAttrAttrs[] = {"AttributeMask1", "AttributeMask2",       "OpenMode",
                                           "Locked",         "ReadOnly",             "Structure",
                                           "Extended",       "Construction",         "VideoSampleRate",
                                           "VideoCompressionType", "AudioSampleSize", "DropFrame",
                                           "Repeat"};
// decodeMediaSegment skips these silently, without checking or decoding them.
constexpr char const* kPassedChildren[] = {"AudioSegment", "TimecodeSegment", "AncillaryDataSegment"};
constexpr char const* kMpegNames[] = {"MpegSegment", "MpegHiDefSegment"};
constexpr char const* kDvNames[] = {"DVCPROHDSegment", "DVCPRO25Segment", "DVCPRO50Segment"};
constexpr char const* kAvciNames[] = {"AvciSegment"};
// These merely raise no note in readSubTree; their children are still walked like those of other
// elements.
constexpr char const* kPassedElements[] = {"Extension", "DVParameters", "MpegParameters", "AvciParameters"};
// The root's children are at depth 0, so depths 0 to 5 are read and a call for depth 6 is refused.
constexpr unsigned kMaxDepth = 6;

// Whether iconv could not be opened before; the message is logged once.
bool iconvOpenFailed = false;

}  // namespace gxfxml_detail

using namespace gxfxml_detail;

// ---- Attribute and node helpers --------------------------------------------

char const* getValue(_xmlAttr* attr, OpResult& res) {
  // Never returns null: a failure gives an empty string and sets res. A good value points into the
  // libxml tree, so it must be copied if it is to outlive the document.
  res = OpResult();
  if (!attr) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "bad attribute node");
    return "";
  }
  // Just the first child node is looked at; if libxml split the value into several nodes, the
  // result is the leading part.
  xmlNode* child = attr->children;
  if (!child || !child->content) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE, "bad value node");
    return "";
  }
  if (child->type != XML_TEXT_NODE) {
    FormatStr text("%s is not a Text Node", xmlNodeToString(attr).get());
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
    return "";
  }
  return reinterpret_cast<char const*>(child->content);
}

// Here a failure and an empty value look the same; callers that must tell them apart need the
// overload with res.
char const* getValue(_xmlAttr* attr) {
  OpResult r;
  return getValue(attr, r);
}

unsigned long long getUint64(_xmlAttr* attr, OpResult& res) {
  char const* text = getValue(attr, res);
  if (!res) return 0;
  // An empty value counts as 0 and as a success, unlike text that is no number.
  if (!*text) return 0;
  // A stale error from an earlier call would otherwise be taken for a failed conversion.
  clearLastError();
  char* end = nullptr;
  unsigned long long v = strToUint64(text, &end, 0);
  int err = getLastError();
  // Text without a leading number may set no error and merely leave end at the start, so that case
  // is turned into EINVAL. Characters after a number are not checked.
  if (err == 0 && end == text) err = EINVAL;
  if (err) {
    clearLastError();
    FormatStr msg("%s (%d)", text, err);
    // A bad number is a warning, not an error, and the value returned with it is 0, so callers
    // have to test res before using it.
    res = OpResult(OpResult::WarningType, GxfOpSubsystem::xmlNotUsable, gxfOpSubsystem, GXF_WHERE, msg.get());
    return 0;
  }
  return v;
}

// Whole words are compared, so a longer or unknown word gives 0, as does null. decodeVideoSegment
// stores that 0 as well, overwriting an earlier conversion.
AspectRatioConversion getArc(char const* text) {
  static constexpr struct {
    char const* word;
    AspectRatioConversion arc;
  } kArcs[] = {{"stretch", conversionStretch}, {"halfbars", conversionHalfbars}, {"crop", conversionCrop},
               {"bars", conversionBars}};
  if (text)
    for (auto const& a : kArcs)
      if (striCmp(text, a.word) == 0) return a.arc;
  return static_cast<AspectRatioConversion>(0);
}

FormatStr xmlNodeToString(_xmlNode* node) {
  FormatStr s(128);
  if (!node) return s;
  switch (node->type) {
    case XML_ELEMENT_NODE: s.cat("Element:"); break;
    case XML_ATTRIBUTE_NODE: s.cat("Attribute:"); break;
    case XML_TEXT_NODE: s.cat("Text:"); break;
    case XML_CDATA_SECTION_NODE: s.cat("CDATA:"); break;
    default: s.format("Other(%d):", static_cast<int>(node->type)); break;
  }
  s.format("name=%s", node->name ? reinterpret_cast<char const*>(node->name) : "null");
  // libxml keeps an element's text in child nodes, so elements print content=null even when they
  // contain text.
  s.format(",content=%s", node->content ? reinterpret_cast<char const*>(node->content) : "null");
  return s;
}

// An xmlAttr has no content field and differs from xmlNode beyond the common head. It therefore
// gets its own overload with a fixed content=null instead of a cast to xmlNode.
FormatStr xmlNodeToString(_xmlAttr* attr) {
  FormatStr s(128);
  if (!attr) return s;
  s.format("Attribute:name=%s,content=null", attr->name ? reinterpret_cast<char const*>(attr->name) : "null");
  return s;
}

// A null error gives an empty string, which matters because xmlGetLastError returns null when
// nothing was recorded.
FormatStr xmlNodeToString(_xmlError* err) {
  FormatStr s(128);
  if (!err) return s;
  s.format("err=%d:", err->code);
  if (!err->message) {
    s.cat("(null)");
    return s;
  }
  size_t n = strlen(err->message);
  // libxml messages usually end in a newline; it is cut off so that the closing bracket stays on
  // the same line.
  if (n && err->message[n - 1] == '\n') --n;
  s.format("(%.*s)", static_cast<int>(n), err->message);
  return s;
}

// ---- GxfXmlSegment ---------------------------------------------------------

AspectRatio GxfXmlSegment::getAspect(char const* text) {
  // The file's words put height first: "3x4" becomes 4x3 and "9x16" becomes 16x9. Just the prefix
  // is compared, so trailing text is tolerated, while "4x3" matches neither and gives unknown.
  if (text && strniCmp(text, "3x4", 3) == 0) return gxfAspect4x3;
  if (text && strniCmp(text, "9x16", 4) == 0) return gxfAspect16x9;
  return gxfAspectUnknown;
}

OpResult GxfXmlSegment::decode(_xmlNode* node) {
  static constexpr char const* kNames[] = {"segment"};
  OpResult r = checkElement(node, kNames, "%s is not a segment node");
  if (!r) return r;
  Notes notes;
  passAttributes(node, kSegmentAttrs, notes);
  // The loop stops at the first media segment that fails, and valid_ then stays unset. With
  // several media segments, the aspect values of a later one replace those of an earlier one.
  for (xmlNode* c = node->children; c && r; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && nameIs(c, "MediaSegment"))
      r = decodeMediaSegment(c);
    else
      notes.child(c);
  }
  if (r) valid_ = true;
  return r;
}

OpResult GxfXmlSegment::decodeMediaSegment(_xmlNode* node) {
  static constexpr char const* kNames[] = {"mediaSegment"};
  OpResult r = checkElement(node, kNames, "%s is not a media node");
  if (!r) return r;
  Notes notes;
  passAttributes(node, kMediaSegmentAttrs, notes);
  for (xmlNode* c = node->children; c && r; c = c->next) {
    bool element = c->type == XML_ELEMENT_NODE;
    // Must come before the other tests, or these known children would fall through to the note at
    // the end.
    if (element && nameIn(c->name, kPassedChildren)) continue;
    if (element && nameIn(c->name, kAvciNames))
      r = decodeAvciSegment(c);
    else if (element && nameIn(c->name, kDvNames))
      r = decodeDvSegment(c);
    else if (element && nameIn(c->name, kMpegNames))
      r = decodeMpegSegment(c);
    else
      notes.child(c);
  }
  return r;
}

// Shared by the MPEG, DV and AVC-Intra decoders: it checks the node against the caller's names,
// takes the two aspect attributes into aspect_ and arc_, and then looks for the one parameter
// child the caller names.
OpResult GxfXmlSegment::decodeVideoSegment(_xmlNode* node, char const* const* names, unsigned nNames,
                                           char const* notText, char const* paramsChild, bool decodeParams) {
  if (!node) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  bool known = false;
  // The type test sits in the loop condition, so a node that is not an element matches no name and
  // is refused below.
  for (unsigned i = 0; i < nNames && node->type == XML_ELEMENT_NODE; ++i) known |= nameIs(node, names[i]);
  if (!known) {
    FormatStr text(notText, xmlNodeToString(node).get());
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  Notes notes;
  for (xmlAttr* a = node->properties; a; a = a->next) {
    OpResult ok;
    if (xmlStringCmp(a->name, "AspectRatio")) {
      char const* v = getValue(a, ok);
      if (ok) aspect_ = getAspect(v);
    } else if (xmlStringCmp(a->name, "AspectRatioConversion")) {
      char const* v = getValue(a, ok);
      if (ok) arc_ = getArc(v);
    } else if (!nameIn(a->name, kVideoAttrs)) {
      notes.attribute(a);
    }
    // An unreadable attribute is dropped on purpose: the member keeps its earlier value and the
    // segment still decodes.
    ok.discard();
  }
  OpResult r;
  for (xmlNode* c = node->children; c && r; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && nameIs(c, paramsChild)) {
      // A parameter child is recognised in either case, which avoids a note, but it is decoded
      // only when the caller asks for it.
      if (decodeParams) r = decodeMpegParams(c);
    } else {
      notes.child(c);
    }
  }
  return r;
}

OpResult GxfXmlSegment::decodeMpegSegment(_xmlNode* node) {
  // The 2 is the length of kMpegNames written by hand. Extend the table without it and the new
  // name is never compared; the DV and AVC-Intra calls below have the same tie.
  return decodeVideoSegment(node, kMpegNames, 2, "%s is not a mpeg node", "MpegParameters", true);
}

OpResult GxfXmlSegment::decodeDvSegment(_xmlNode* node) {
  return decodeVideoSegment(node, kDvNames, 3, "%s is not a dv node", "DvParameters", false);
}

OpResult GxfXmlSegment::decodeAvciSegment(_xmlNode* node) {
  return decodeVideoSegment(node, kAvciNames, 1, "%s is not an avci node", "AvciParameters", false);
}

OpResult GxfXmlSegment::decodeMpegParams(_xmlNode* node) {
  return decodeLeaf(node, "MpegParameters", "%s is not a mpeg params node", kMpegParamAttrs);
}

OpResult GxfXmlSegment::decodeAudioSegment(_xmlNode* node) {
  return decodeLeaf(node, "AudioSegment", "%s is not an audio node", kAudioAttrs);
}

OpResult GxfXmlSegment::decodeTimecodeSegment(_xmlNode* node) {
  return decodeLeaf(node, "timeCodeSegment", "%s is not a timecode node", kTimecodeAttrs);
}

FormatStr GxfXmlSegment::toString() const {
  FormatStr s(128);
  s.format("valid=%s,arc=%s,aspect=%s", valid_ ? "t" : "f", getName(arc_), getName(aspect_));
  return s;
}

// ---- GxfXmlTrack -----------------------------------------------------------

OpResult GxfXmlTrack::decode(_xmlNode* node) {
  static constexpr char const* kNames[] = {"track"};
  OpResult r = checkElement(node, kNames, "%s is not a track node");
  if (!r) return r;
  Notes notes;
  for (xmlAttr* a = node->properties; a; a = a->next) {
    OpResult ok;
    if (xmlStringCmp(a->name, "trackType")) {
      char const* v = getValue(a, ok);
      if (ok) type_ = getMediaType(v);
    } else if (xmlStringCmp(a->name, "trackNumber")) {
      unsigned long long n = getUint64(a, ok);
      // The file counts from 1 and number_ from 0: "1" gives 0 and "5" gives 4, while "0" also
      // stays 0. Values of 256 and above are ignored and leave number_ as it was.
      if (ok && n < 256) number_ = static_cast<uint8_t>(n ? n - 1 : 0);
    } else if (xmlStringCmp(a->name, "trackLabel")) {
      char const* v = getValue(a, ok);
      // The label is copied with its terminator because the value belongs to the libxml tree,
      // which is freed on its own schedule. An empty label leaves label_ untouched.
      if (ok && *v) {
        size_t len = strlen(v);
        char* p = new char[len + 1];
        memcpy(p, v, len + 1);
        label_ = p;
      }
    } else if (!nameIn(a->name, kTrackAttrs)) {
      notes.attribute(a);
    }
    ok.discard();
  }
  for (xmlNode* c = node->children; c && r; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && nameIs(c, "Segment")) {
      GxfXmlSegment seg;
      r = seg.decode(c);
      // Only segments that decoded fully are kept. The first failure ends the loop, and the track
      // is then not marked valid.
      if (r) segments_.push_back(seg);
    } else {
      notes.child(c);
    }
  }
  if (r) valid_ = true;
  return r;
}

UmfTrackNum GxfXmlTrack::getUmfTrackNum() const {
  // number_ is already zero-based here, so the track number from the file must not be reduced
  // again.
  return UmfTrackNum(getTypeEncoding(type_), UmfTrackNum::umfTrackNumToTrackNumEncoding(number_));
}

FormatStr GxfXmlTrack::toString() const {
  FormatStr s(128);
  s.format("valid=%s,type=%s,num=%d,label=%s\n", valid_ ? "t" : "f", getName(type_), number_,
           label_.get() ? label_.get() : "null");
  for (unsigned i = 0; i < segments_.size(); ++i) s.format("  clip[%u]:%s", i, segments_[i].toString().get());
  return s;
}

// ---- Conversion --------------------------------------------------------------

int wideCharToMultiByte(unsigned, unsigned, char const* src, int srcBytes, char* dst, int dstSize, char const*,
                        bool*) {
  // Has the parameter order of the Windows function but runs on iconv: the code page, flags and
  // default-character arguments are ignored, and srcBytes counts bytes, not characters. Returns -1
  // for bad arguments, 0 for a failed conversion, otherwise the number of bytes written.
  if (!src || !dst || srcBytes < 1 || dstSize < 1) {
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE);
    return -1;
  }
  // An odd length is reported but not refused here; iconv then meets half a unit at the end and
  // fails, so the result is 0.
  if (srcBytes & 1) {
    FormatStr text("UTF-16 input is an odd length of %u", static_cast<unsigned>(srcBytes));
    gxfReport(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  // The byte order is named explicitly, so iconv does not look for a byte order mark to choose it.
  iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    if (!iconvOpenFailed) {
      iconvOpenFailed = true;
      errorMsg("iconv_open(unicode => utf8) failure, are iconv libraries installed?\n");
    }
    return 0;
  }
  char* in = const_cast<char*>(src);
  size_t inLeft = static_cast<size_t>(srcBytes);
  char* out = dst;
  size_t outLeft = static_cast<size_t>(dstSize);
  int result;
  if (iconv(cd, &in, &inLeft, &out, &outLeft) == static_cast<size_t>(-1)) {
    // errno is saved first because the logging call may change it.
    int err = errno;
    errorMsg("character conversion WC->MB failed [%d->%s]\n", err, BasicFileIO::getErrorName(err));
    errno = 0;
    // Output written before the failure is disregarded: the caller sees 0, never a partial length.
    result = 0;
  } else {
    // With dstSize 31 and 20 bytes left over, 11 were written. A terminator is counted if the
    // input had one; none is added.
    result = dstSize - static_cast<int>(outLeft);
  }
  iconv_close(cd);
  return result;
}

// ---- GxfXmlTree --------------------------------------------------------------

int GxfXmlTree::parseOptions(bool xmlDebug) {
  // XML_PARSE_NONET keeps libxml from fetching anything over the network in both modes. The other
  // two flags silence libxml's own messages unless XML debugging is on.
  return (xmlDebug ? 0 : XML_PARSE_NOERROR | XML_PARSE_NOWARNING) | XML_PARSE_NONET;
}

GxfXmlTree::~GxfXmlTree() {
  if (doc_) xmlFreeDoc(doc_);
}

// Returns the tree to its initial state so that one object can decode again. The tracks hold
// copies of their labels, so freeing the document does not depend on them.
void GxfXmlTree::reset() {
  if (doc_) xmlFreeDoc(doc_);
  doc_ = nullptr;
  utf8_ = nullptr;
  utf8Len_ = 0;
  sanitized_ = nullptr;
  sanitizedLen_ = sanitizedCap_ = 0;
  tracks_.reset();
  valid_ = false;
}

// Runs the steps in order: find the XML span, repair it, convert it to UTF-8, parse it, collect
// the tracks. valid_ is set only after the last one; after a failure in the walk tracks_ may
// already hold some entries, so check valid_ first.
OpResult GxfXmlTree::decode(GxfBuffer const& in, unsigned len) {
  if (doc_ || utf8_.get() || sanitized_.get() || tracks_.size()) reset();
  valid_ = false;
  if (len > in.nOccupied()) len = in.nOccupied();
  unsigned char const* data = in.ptrBegin();
  unsigned start = 0, end = 0;
  OpResult r = findXmlBounds(data, len, start, end);
  if (!r) return r;
  if (start >= end) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  unsigned char const* span = data + start;
  // end is the index of the last byte, not one past it, hence the + 1.
  unsigned n = end - start + 1;
  if (!sanitizeXmlStream(span, n))
    return OpResult(OpResult::WarningType, GxfOpSubsystem::xmlNotUsable, gxfOpSubsystem, GXF_WHERE);
  // A copy exists only if the span had to be changed; otherwise the conversion reads straight from
  // the input buffer.
  if (sanitized_.get()) {
    span = sanitized_.get();
    n = sanitizedLen_;
    if (gxfDebug.on(debugXml)) debugMsg("xml needed sanitation\n");
  }
  // A UTF-16 unit becomes at most 3 UTF-8 bytes (a surrogate pair, two
  // units, becomes 4).
  unsigned cap = (n / 2) * 3 + 1;
  utf8_ = new unsigned char[cap];
  OpResult conv;
  utf8Len_ = convertToUtf8(span, n, utf8_.get(), cap, conv);
  if (!conv) return conv;
  r = decodeXml(utf8_.get(), utf8Len_);
  if (!r) return r;
  valid_ = true;
  return r;
}

OpResult GxfXmlTree::findXmlBounds(unsigned char const* data, unsigned len, unsigned& start,
                                   unsigned& end) const {
  static constexpr unsigned char kStart[] = {0x3C, 0, 0x3F, 0, 0x78, 0, 0x6D, 0, 0x6C, 0};
  static constexpr unsigned char kEndLine[] = {0x3E, 0, 0x0D, 0, 0x0A, 0, 0, 0};
  start = end = 0;
  bool found = false;
  // i is the last byte of the ten-byte window, so it starts at 9 and i - 9 cannot go below 0. The
  // window moves by single bytes, so the text may begin at an odd offset.
  for (unsigned i = 9; i < len && !found; ++i)
    if (memcmp(data + i - 9, kStart, sizeof kStart) == 0) {
      start = i - 9;
      found = true;
    }
  if (!found)
    return OpResult(OpResult::WarningType, GxfOpSubsystem::noXmlData, gxfOpSubsystem, GXF_WHERE,
                    "could not locate xml start");
  // Searches backwards for the last match. A start was found, so len is at least 10 and len - 1
  // cannot wrap; stopping above start keeps end greater than start.
  for (unsigned j = len - 1; j > start && j > 0; --j) {
    // The eight-byte pattern covers the closing line end and terminator, so they stay inside the
    // span. The two-byte test catches text that ends without them.
    if ((j >= 7 && memcmp(data + j - 7, kEndLine, sizeof kEndLine) == 0) ||
        (data[j - 1] == 0x3E && data[j] == 0)) {
      end = j;
      return OpResult();
    }
  }
  return OpResult(OpResult::WarningType, GxfOpSubsystem::noXmlData, gxfOpSubsystem, GXF_WHERE,
                  "could not locate xml end");
}

// Cuts runs of zero bytes out of the middle of the UTF-16 text and makes sure that it ends in two
// zero bytes. Input that already meets both conditions is not copied, and sanitized_ stays null.
OpResult GxfXmlTree::sanitizeXmlStream(unsigned char const* data, unsigned len) {
  unsigned copyPos = 0, zeroRun = 0, runStart = 0;
  sanitizedLen_ = 0;
  bool fail = false;
  auto append = [&](unsigned from, unsigned to) {
    if (!sanitized_.get()) {
      // The copied stretches never add up to more than len, and the two extra bytes leave room for
      // the terminator.
      sanitizedCap_ = len + 2;
      sanitized_ = new unsigned char[sanitizedCap_];
    }
    if (to <= from) return;
    if (sanitizedLen_ + (to - from) > sanitizedCap_) {
      fail = true;
      return;
    }
    memcpy(sanitized_.get() + sanitizedLen_, data + from, to - from);
    sanitizedLen_ += to - from;
  };
  // The loop looks back two bytes. Starting at 3 misses nothing, because the start pattern of the
  // span has no two zeros side by side.
  for (unsigned i = 3; i < len; ++i) {
    if (data[i] == 0) {
      if (data[i - 1] == 0) {
        ++zeroRun;
        // Marks the second zero of a run. The first is kept as the high byte of the character
        // before it: in 3C 00 41 00 00 00 42 00 it is set to 4.
        if (data[i - 2] != 0) runStart = i;
      }
    } else {
      // Two zeros in a row are valid, as in 41 00 00 01, so a cut needs three or more. In the
      // example above bytes 0 to 3 are copied, 4 and 5 are dropped, and copying resumes at 6.
      if (zeroRun >= 2) {
        append(copyPos, runStart);
        copyPos = i;
      }
      zeroRun = 0;
    }
  }
  // The empty range copies nothing but allocates the buffer, which makes the block below copy the
  // whole text and add the missing terminator.
  if (!sanitized_.get() && !(len >= 2 && data[len - 1] == 0 && data[len - 2] == 0)) append(0, 0);
  if (sanitized_.get()) {
    // A run of zeros at the very end is never cut by the loop, so it is copied here and can serve
    // as the terminator.
    append(copyPos, len);
    if (!(sanitizedLen_ >= 2 && sanitized_[sanitizedLen_ - 1] == 0 && sanitized_[sanitizedLen_ - 2] == 0)) {
      if (sanitizedLen_ + 2 > sanitizedCap_) {
        fail = true;
      } else {
        sanitized_[sanitizedLen_++] = 0;
        sanitized_[sanitizedLen_++] = 0;
      }
    }
  }
  if (fail) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  return OpResult();
}

unsigned GxfXmlTree::convertToUtf8(unsigned char const* src, unsigned srcLen, unsigned char* dst, unsigned dstLen,
                                   OpResult& res) {
  res = OpResult();
  // A character outside the surrogate range needs at least one UTF-8 byte per unit, so a smaller
  // buffer is refused before converting.
  if (srcLen / 2 > dstLen) {
    res = gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
    return 0;
  }
  // The 1 and the 0 are ignored by wideCharToMultiByte; the lengths are in bytes.
  int n = wideCharToMultiByte(1, 0, reinterpret_cast<char const*>(src), static_cast<int>(srcLen),
                              reinterpret_cast<char*>(dst), static_cast<int>(dstLen), nullptr, nullptr);
  if (n > 0) {
    if (gxfDebug.on(debugXml)) debugMsg("Converted %u UTF-16 chars to %u UTF-8 characters\n", srcLen / 2, n);
    return static_cast<unsigned>(n);
  }
  FormatStr text("conversion to utf8 failed [%s]", BasicFileIO::getErrorName(getLastError()));
  res = OpResult(OpResult::WarningType, GxfOpSubsystem::xmlNotUsable, gxfOpSubsystem, GXF_WHERE, text.get());
  return 0;
}

OpResult GxfXmlTree::decodeXml(unsigned char const* text, unsigned len) {
  int options = parseOptions(gxfDebug.on(debugXml));
  if (doc_) {
    xmlFreeDoc(doc_);
    doc_ = nullptr;
    OpResult(OpResult::WarningType, GxfOpSubsystem::internalWarning, gxfOpSubsystem, GXF_WHERE,
             "existing XML tree\n")
        .deliverNote(false);
  }
  // Clears older errors, so that the messages below come from this parse.
  xmlResetLastError();
  // The text is UTF-8 whatever its declaration says: a description
  // written as UTF-16 declares so, and would be refused read as such.
  doc_ = xmlReadMemory(reinterpret_cast<char const*>(text), static_cast<int>(len), "GxfXmlTree", "UTF-8", options);
  if (!doc_)
    return gxfError(GxfOpSubsystem::xmlDecodeFailed, GXF_WHERE, xmlNodeToString(xmlGetLastError()).get());
  if (gxfDebug.on(debugDumpXmlTree)) {
    xmlChar* dump = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc_, &dump, &size, "UTF-8", 1);
    if (dump) debugMsg("%.*s", size, reinterpret_cast<char const*>(dump));
    // The dump was allocated by libxml and has to be released with its own function.
    xmlFree(dump);
  }
  xmlNode* root = xmlDocGetRootElement(doc_);
  if (!root) return gxfError(GxfOpSubsystem::xmlDecodeFailed, GXF_WHERE, xmlNodeToString(xmlGetLastError()).get());
  // Starts at the root's children, so the name of the root element is not checked.
  return readSubTree(root->children, 0);
}

// Walks one level of siblings, hands known elements to their decoders and then descends. The first
// error stops the walk, and only tracks that decoded fully reach tracks_.
OpResult GxfXmlTree::readSubTree(_xmlNode* node, unsigned depth) {
  if (depth >= kMaxDepth) {
    if (gxfDebug.on(debugXml)) debugMsg("reached max xml depth with %s", xmlNodeToString(node).get());
    return OpResult(OpResult::WarningType, GxfOpSubsystem::xmlTreeTooLarge, gxfOpSubsystem, GXF_WHERE);
  }
  Notes notes;
  OpResult r;
  for (xmlNode* n = node; n && r; n = n->next) {
    bool element = n->type == XML_ELEMENT_NODE;
    bool track = element && nameIs(n, "Track");
    // Data is a plain container: it gets no decoder and no note, but its children are still
    // visited below.
    if (element && !nameIs(n, "Data")) {
      if (nameIs(n, "Header")) {
        r = decodeHeader(n);
      } else if (nameIs(n, "Movie")) {
        r = decodeMovie(n);
      } else if (nameIs(n, "TrackCount")) {
        r = decodeTrackCount(n);
      } else if (nameIs(n, "Attributes")) {
        r = decodeMovieAttributes(n);
      } else if (track) {
        GxfXmlTrack t;
        r = t.decode(n);
        if (r) tracks_.push_back(t);
      } else if (!nameIn(n->name, kPassedElements)) {
        notes.element(n);
      }
    }
    // Tracks are left out because GxfXmlTrack::decode has already gone through their children.
    if (r && !track && n->children) {
      r = readSubTree(n->children, depth + 1);
      // Reaching the depth limit just drops the deeper branch; other errors are passed up.
      if (r.getCode() == GxfOpSubsystem::xmlTreeTooLarge && r.getType() == OpResult::WarningType) r.discard();
    }
  }
  return r;
}

namespace gxfxml_detail {

template <unsigned N>
OpResult checkMovieElement(xmlNode* node, char const* name, char const* notText, char const* const (&known)[N]) {
  // Does for a single name what checkElement and passAttributes do together. No attribute value is
  // stored, so the four decoders below only validate; readSubTree visits the children afterwards.
  if (!node) return gxfError(GxfOpSubsystem::internalError, GXF_WHERE);
  if (node->type != XML_ELEMENT_NODE || !nameIs(node, name)) {
    FormatStr text(notText, xmlNodeToString(node).get());
    return gxfError(GxfOpSubsystem::internalError, GXF_WHERE, text.get());
  }
  Notes notes;
  passAttributes(node, known, notes);
  return OpResult();
}

// Writes n bytes to a new file at path (an existing file is replaced).
bool saveBytes(char const* path, unsigned char const* bytes, unsigned n) {
  if (FsFileIO::exists(path) && !logIfFalse(FsFileIO::remove(path), __func__, __FILE__, __LINE__)) return false;
  AutoRefPtr<BasicFileIO> file(new FsFileIO("GxfXmlTree", path, BasicIOTypes::cr));
  if (!logIfFalse(file->open(), __func__, __FILE__, __LINE__)) return false;
  // An empty buffer creates an empty file without a write call, and a short write makes the
  // function answer false.
  int written = n ? file->write(0ull, bytes, static_cast<int>(n)) : 0;
  file->close();
  return written == static_cast<int>(n);
}

}  // namespace gxfxml_detail

OpResult GxfXmlTree::decodeHeader(_xmlNode* node) {
  return checkMovieElement(node, "Header", "%s is not a header node", kHeaderAttrs);
}

OpResult GxfXmlTree::decodeMovie(_xmlNode* node) {
  return checkMovieElement(node, "movie", "%s is not a movie node", kMovieAttrs);
}

OpResult GxfXmlTree::decodeTrackCount(_xmlNode* node) {
  return checkMovieElement(node, "TrackCount", "%s is not a track count node", kTrackCountAttrs);
}

OpResult GxfXmlTree::decodeMovieAttributes(_xmlNode* node) {
  return checkMovieElement(node, "Attributes", "%s is not a movie attribute node", kMovieAttrAttrs);
}

bool GxfXmlTree::saveXmlToFile(char const* path) const {
  if (!path) return false;
  if (!utf8_.get() || utf8Len_ == 0) {
    debugMsg("no xml data was not saved\n");
    return false;
  }
  unsigned n = utf8Len_;
  // The converted text normally ends with the terminator from the UTF-16 input. It is left out of
  // the file: of 101 bytes, 100 are saved.
  if (utf8_[n - 1] == 0) --n;
  return saveBytes(path, utf8_.get(), n);
}

bool GxfXmlTree::saveUtf16ToFile(char const* path) const {
  if (!path) return false;
  // Works only when decode had to make a repaired copy; text used straight from the input buffer
  // is not kept and cannot be saved here. The two terminating zero bytes are written as well.
  if (!sanitized_.get()) {
    debugMsg("UTF16 data was not saved\n");
    return false;
  }
  return saveBytes(path, sanitized_.get(), sanitizedLen_);
}

AutoArrayPtr<char> GxfXmlTree::toString() const {
  FormatStr s(128);
  s.format("GxfXml:valid=%s,sanitized=%s\n", valid_ ? "t" : "f", hasSantizedData() ? "t" : "f");
  // Lists whatever tracks were collected, even when valid is f, which shows how far a failed walk
  // got.
  for (unsigned i = 0; i < tracks_.size(); ++i) s.format(" track[%u]:%s\n", i, tracks_[i].toString().get());
  return s.releaseArrayString();
}

}  // namespace GxfTypes
