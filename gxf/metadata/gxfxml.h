// The XML movie description a UMF may carry: UTF-16LE text after the UMF
// index, found, cleaned of embedded NUL characters, converted to UTF-8 with
// iconv and parsed with libxml2. Of the document the library keeps, per
// track, its type, number, label and per segment the aspect ratio and its
// conversion; the movie-level elements are checked for their vocabulary
// only. Element and attribute names compare whole, ignoring case.
//
// The document comes from the file: the parser is never allowed to load
// external entities, DTDs or anything from the network.
#pragma once

#include <cstdint>

#include "foundation/autoptr.h"
#include "foundation/fixedminvector.h"
#include "foundation/formatstr.h"
#include "foundation/opresult.h"
#include "gxf/metadata/umfdesc.h"

struct _xmlNode;
struct _xmlAttr;
struct _xmlError;
struct _xmlDoc;

namespace GxfTypes {

class GxfBuffer;

class GxfXmlSegment {
public:
  GxfXmlSegment() = default;
  OpResult decode(_xmlNode* node);
  OpResult decodeMediaSegment(_xmlNode* node);
  OpResult decodeMpegSegment(_xmlNode* node);
  OpResult decodeDvSegment(_xmlNode* node);
  OpResult decodeAvciSegment(_xmlNode* node);
  OpResult decodeMpegParams(_xmlNode* node);
  OpResult decodeAudioSegment(_xmlNode* node);
  OpResult decodeTimecodeSegment(_xmlNode* node);
  // 0 for text beginning "3x4", 1 for "9x16" (case ignored), else 2.
  static AspectRatio getAspect(char const* text);
  bool isValid() const { return valid_; }
  AspectRatio getAspectRatio() const { return aspect_; }
  AspectRatioConversion getAspectRatioConversion() const { return arc_; }
  FormatStr toString() const;

private:
  // The aspect values of a video segment of any kind.
  OpResult decodeVideoSegment(_xmlNode* node, char const* const* names, unsigned nNames, char const* notText,
                              char const* paramsChild, bool decodeParams);

  bool valid_ = false;
  AspectRatioConversion arc_ = static_cast<AspectRatioConversion>(0);
  AspectRatio aspect_ = gxfAspectUnknown;
};

class GxfXmlTrack {
public:
  GxfXmlTrack() = default;
  // Copies flag, type, number and segments; takes over the label.
  GxfXmlTrack(GxfXmlTrack const&) = default;
  GxfXmlTrack& operator=(GxfXmlTrack const&) = default;

  OpResult decode(_xmlNode* node);
  bool isValid() const { return valid_; }
  MediaType getType() const { return type_; }
  unsigned getTrackNum() const { return number_; }
  char const* getTrackLabel() const { return label_.get(); }
  unsigned numSegments() const { return segments_.size(); }
  GxfXmlSegment const& getSegment(unsigned i) const { return segments_[i]; }
  UmfTrackNum getUmfTrackNum() const;
  FormatStr toString() const;

private:
  bool valid_ = false;
  MediaType type_ = mediaNone;
  uint8_t number_ = 0;
  AutoArrayPtr<char> label_;
  FixedMinVector<GxfXmlSegment, 1u> segments_;
};

// The text of an attribute (owned by the document); "" with error 7 in res
// for a missing or malformed value.
char const* getValue(_xmlAttr* attr, OpResult& res);
char const* getValue(_xmlAttr* attr);
// The attribute as an unsigned number (strtoull, base 0); 0 and warning 21
// when it does not convert; 0 and success for an empty text.
unsigned long long getUint64(_xmlAttr* attr, OpResult& res);
AspectRatioConversion getArc(char const* text);
FormatStr xmlNodeToString(_xmlNode* node);
FormatStr xmlNodeToString(_xmlAttr* attr);
FormatStr xmlNodeToString(_xmlError* err);

// UTF-16LE to UTF-8 through iconv: the bytes written; 0 on failure
// (reported), -1 for null or empty arguments.
int wideCharToMultiByte(unsigned codePage, unsigned flags, char const* src, int srcBytes, char* dst, int dstSize,
                        char const* defaultChar, bool* usedDefault);

class GxfXmlTree {
public:
  // The parse options without diagnostics: no errors, no warnings, no
  // network; entities and DTDs are never loaded.
  static int parseOptions(bool xmlDebug);

  GxfXmlTree() = default;
  ~GxfXmlTree();
  GxfXmlTree(GxfXmlTree const&) = delete;
  GxfXmlTree& operator=(GxfXmlTree const&) = delete;

  // Back to a new tree: document, texts and tracks dropped.
  void reset();
  // The description in len bytes at the buffer's read position (not
  // consumed). A tree that was decoded before is emptied first.
  OpResult decode(GxfBuffer const& in, unsigned len);
  OpResult findXmlBounds(unsigned char const* data, unsigned len, unsigned& start, unsigned& end) const;
  OpResult sanitizeXmlStream(unsigned char const* data, unsigned len);
  unsigned convertToUtf8(unsigned char const* src, unsigned srcLen, unsigned char* dst, unsigned dstLen,
                         OpResult& res);
  OpResult decodeXml(unsigned char const* text, unsigned len);
  OpResult readSubTree(_xmlNode* node, unsigned depth);
  OpResult decodeHeader(_xmlNode* node);
  OpResult decodeMovie(_xmlNode* node);
  OpResult decodeTrackCount(_xmlNode* node);
  OpResult decodeMovieAttributes(_xmlNode* node);
  bool saveXmlToFile(char const* path) const;
  bool saveUtf16ToFile(char const* path) const;

  bool isValid() const { return valid_; }
  bool hasSantizedData() const { return sanitized_.get() != nullptr; }
  FixedMinVector<GxfXmlTrack, 16u> const& getXmlTracks() const { return tracks_; }
  unsigned char const* getUtf8() const { return utf8_.get(); }
  unsigned getUtf8Length() const { return utf8Len_; }
  unsigned char const* getSanitized() const { return sanitized_.get(); }
  unsigned getSanitizedLength() const { return sanitizedLen_; }
  AutoArrayPtr<char> toString() const;

private:
  bool valid_ = false;
  _xmlDoc* doc_ = nullptr;
  AutoArrayPtr<unsigned char> utf8_;
  uint32_t utf8Len_ = 0;
  AutoArrayPtr<unsigned char> sanitized_;
  uint32_t sanitizedLen_ = 0;
  uint32_t sanitizedCap_ = 0;
  FixedMinVector<GxfXmlTrack, 16u> tracks_;
};

}  // namespace GxfTypes
