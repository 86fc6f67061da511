#include "copier/derived/translationmedia.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <span>

#include "copier/derived/anctranslations.h"
#include "copier/derived/avcstartcodes.h"
#include "copier/derived/gxfancto436.h"
#include "copier/derived/essencename.h"
#include "copier/derived/translationerror.h"
#include "fileio/basicfileio.h"
#include "fileio/pathparser.h"
#include "media/mediaoffsetlookup.h"
#include "gxf/media/gxfancreader.h"
#include "media/mediaregistrarutil.h"
#include "mediarecords.h"
#include "userdata/unreadessence.h"

namespace {

OpResult internal(char const* function, unsigned line, char const* text = nullptr) {
  return translationNote(OpResult::WarningType, MediaCoreOpSubsystem::internalError, function, line, text);
}

// The most audio sample frames a DV frame holds (48 kHz, 625 lines,
// unlocked audio).
constexpr unsigned kMaxDvAudioFrames = 1944;

// A frame of GXF ancillary data is two fields, each at most an HD field
// chunk: a located sample larger than that is not one.
constexpr unsigned kMaxAncFrame = 2 * GxfAncReader::kHdFieldSize;

bool isAncConverter(EssenceTranslation fn) {
  return fn == EssenceTranslations::GxfAncToMxf436mAnc || fn == EssenceTranslations::GxfAncToMxf436mVbi;
}

// The read converters that make 16-bit samples of 8-bit ones.
bool widens8(EssenceTranslation fn) {
  return fn == EssenceTranslations::unsigned8ToAiff16 || fn == EssenceTranslations::signed8ToAiff16;
}

// The bytes of one located sample of an ancillary clip, its chunks in
// order (marked offsets taken back), from the clip's own media file.
bool readAncSample(MediaObj const& obj, MediaIdRec* id, MediaSampleDesc const& sample,
                   std::vector<unsigned char>& bytes, OpResult& result, char const* function) {
  unsigned long long total = 0;
  unsigned const chunks = sample.numChunks < 2 ? sample.numChunks : 2;
  for (unsigned i = 0; i < chunks; ++i) total += sample.chunks[i].size;
  if (total == 0 || total > kMaxAncFrame) {
    char text[96];
    snprintf(text, sizeof text, "ancillary sample of %llu bytes (at most %u)", total, kMaxAncFrame);
    result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, function, __LINE__, text);
    return false;
  }
  AutoRefPtr<BasicFileIO> fp = obj.getFp(result, id, MediaAgent());
  if (result.failure()) return false;
  if (!fp.get()) {
    result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, function, __LINE__,
                             "no media file for the ancillary clip");
    return false;
  }
  bytes.assign(static_cast<size_t>(total), 0);
  size_t at = 0;
  for (unsigned i = 0; i < chunks; ++i) {
    unsigned long long offset = sample.chunks[i].offset;
    if (static_cast<int64_t>(offset) < 0) offset = ~offset;
    int const size = static_cast<int>(sample.chunks[i].size);
    if (fp->read(offset, bytes.data() + at, size) != size) {
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, function, __LINE__,
                               "short read of an ancillary sample");
      return false;
    }
    at += static_cast<size_t>(size);
  }
  return true;
}

// The destination types a translation object is made for.
bool translates(MediaFileType type) { return type == fileTypeAiff || type == fileTypeWav || type == fileTypeAes; }

}  // namespace

// ---- The framework's makers, installed as this file loads ----

namespace {

MediaObj* makeTranslation(MediaFileType type) { return TranslationMediaObj::Object::make(type); }

MediaObj* makeTranslationWriter() { return new TranslationMediaObj::Object(FilterMediaObj::asWriter); }

TranslationMediaObj::Makers const kTranslationMakers = {makeTranslation, makeTranslationWriter};

struct TranslationMakersInstall {
  TranslationMakersInstall() { TranslationMediaObj::installMakers(&kTranslationMakers); }
} const translationMakersInstall;

}  // namespace

// ---- TranslationMediaObj::Object ----

TranslationMediaObj::Object::Object(OpenAsWriter w) : FilterMediaObj(w) {}

TranslationMediaObj::Object::~Object() {}

TranslationMediaObj::Object* TranslationMediaObj::Object::make(MediaFileType dest) {
  if (!translates(dest)) return nullptr;
  Object* obj = new Object(asWriter);
  obj->dest_ = dest;
  return obj;
}

MediaObj* TranslationMediaObj::Object::openMemWriter(MediaFileType, OpResult& result) {
  result = OpResult();
  return new Object(asWriter);
}

MediaTrackDesc* TranslationMediaObj::Object::createTrack(MediaClipParam const&, OpResult& result) {
  result = internal("createTrack", __LINE__);
  return nullptr;
}

MediaTrackDesc* TranslationMediaObj::Object::createTrack(MediaTrackDesc const& source, OpResult& result) {
  if (!ensureMorphing("createTrack")) {
    result = internal("createTrack", __LINE__);
    return nullptr;
  }
  MediaClipDesc const* first = source.getNumClips() ? source.getClip(0) : nullptr;
  MediaObj const* sourceObj = source.getObj();
  if (!first || !sourceObj) {
    result = internal("createTrack", __LINE__, "source track has no clips");
    return nullptr;
  }
  if (getFilterDesc().standard == videoRateUnknown && source.getVideoRate() != videoRateUnknown) {
    getFilterDesc().timeScale = sourceObj->getDesc().timeScale;
    updateLength(true);
  }
  auto* track = new TranslationMediaTrackDesc(*this, const_cast<MediaTrackDesc&>(source), getNumTracks());
  track->setDestSampleInfo(first->getChannels(), first->getBitsPerUnit());
  addTrack(track);
  notifyLength(*track);
  result = OpResult();
  return track;
}

MediaTrackDesc* TranslationMediaObj::Object::createTranslationTrack(unsigned index, MediaFileType dest,
                                                                    OpResult& result) {
  TranslationMediaTrackDesc* proxy = translationTrack(index);
  if (!proxy) {
    result = internal("createTranslationTrack", __LINE__, "source track doesn't exist");
    return nullptr;
  }
  if (!ensureMorphing("createTranslationTrack")) {
    result = internal("createTranslationTrack", __LINE__);
    return nullptr;
  }
  MediaTrackDesc const* video = nullptr;
  for (unsigned i = 0; i < getNumTracks() && !video; ++i)
    if (getTrack(i)->getNumClips() && isVideo(getTrack(i)->getClip(0)->getEncoding())) video = getTrack(i);
  MediaTrackDesc& real = *proxy->getRealTrack();
  MediaClipDesc const* first = real.getNumClips() ? real.getClip(0) : nullptr;
  if (!first) {
    result = internal("createTranslationTrack", __LINE__, "source track has no clips");
    return nullptr;
  }
  auto* track = new TranslationMediaTrackDesc(*this, real, getNumTracks());
  // AES3 words carry 24 bits of audio; the destination's sample width is
  // settled by the translating clip below.
  unsigned const bits = first->getEncoding() == encodingAes3 ? 24 : first->getBitsPerUnit();
  track->setDestSampleInfo(first->getChannels(), bits);
  addTrack(track);
  notifyLength(*track);
  for (unsigned i = 0; i < real.getNumClips(); ++i) {
    MediaClipDesc const* clip = real.getClip(i);
    if (!clip || !track->copyClip(*clip, dest, video, result)) return nullptr;
  }
  result = OpResult();
  return track;
}

void TranslationMediaObj::Object::getAllowedFileTypes(MediaDataType type, std::vector<MediaFileType>& types) const {
  types.clear();
  if (type != dataTypeVideo) types.push_back(fileTypeTrans);
}

MediaObj* TranslationMediaObj::Object::getRealObj() const {
  TranslationMediaTrackDesc* first = translationTrack(0);
  return first ? first->getRealObj() : nullptr;
}

UserDataSet const* TranslationMediaObj::Object::getUserDataMovie() const {
  MediaObj const* real = getRealObj();
  return real ? real->getUserDataMovie() : nullptr;
}

UserDataSet* TranslationMediaObj::Object::getUserDataMovie(bool create) {
  MediaObj* real = getRealObj();
  return real ? real->getUserDataMovie(create) : nullptr;
}

bool TranslationMediaObj::Object::isStream() const {
  MediaObj const* real = getRealObj();
  return real ? real->isStream() : FilterMediaObj::isStream();
}

TranslationMediaTrackDesc* TranslationMediaObj::Object::translationTrack(unsigned index) const {
  return static_cast<TranslationMediaTrackDesc*>(filterTrack(index));
}

// ---- TranslationMediaTrackDesc ----

TranslationMediaTrackDesc::TranslationMediaTrackDesc(TranslationMediaObj::Object& obj, MediaTrackDesc& real,
                                                     unsigned index)
    : FilterMediaTrackDesc(index), obj_(obj), real_(&real) {
  if (MediaObj* realObj = real.getObj()) realObj->preserve();
  takeParams(real.getType(), real.getWidth(), real.getHeight(), real.getAspect(), real.getOwnVideoRate(), nullptr,
             "TranslationMediaTrackDesc");
  inheritVideoRate(real.getVideoRate());
  updateLength(false);
}

TranslationMediaTrackDesc::~TranslationMediaTrackDesc() {
  if (MediaObj* realObj = real_->getObj()) realObj->release();
}

MediaObj* TranslationMediaTrackDesc::getObj() { return &obj_; }

MediaObj const* TranslationMediaTrackDesc::getObj() const { return &obj_; }

void TranslationMediaTrackDesc::setDestSampleInfo(unsigned channels, unsigned bits) {
  dstChannels_ = channels;
  dstBytesPerSample_ = bits >> 3;
}

TranslationMediaClipDesc* TranslationMediaTrackDesc::translationClip(unsigned index) const {
  return static_cast<TranslationMediaClipDesc*>(const_cast<TranslationMediaTrackDesc*>(this)->getClip(index));
}

MediaClipDesc* TranslationMediaTrackDesc::copyClip(MediaClipDesc const& clip, OpResult& result) {
  if (!obj_.ensureMorphing("copyClip")) {
    result = internal("copyClip", __LINE__);
    return nullptr;
  }
  result = OpResult();
  return addClip(new TranslationMediaClipDesc(*this, const_cast<MediaClipDesc&>(clip), getNumClips()));
}

MediaClipDesc* TranslationMediaTrackDesc::copyClip(MediaClipDesc const& clip, MediaFileType dest,
                                                   MediaTrackDesc const* video, OpResult& result) {
  if (!obj_.ensureMorphing("copyClip")) {
    result = internal("copyClip", __LINE__);
    return nullptr;
  }
  MediaFileType const sourceType = clip.getFileType();
  if (clip.getEncoding() == encodingGxfAnc && dest == fileTypeMxf) {
    if (!video) {
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip", __LINE__,
                               "translation of ancillary data requires a video track");
      return nullptr;
    }
    return copyAncClip(clip, *video, result);
  }
  if (clip.getEncoding() == encodingAvc && dest == fileTypeAvc) return copyAvcClip(clip, result);
  struct Converter {
    MediaFileType type;
    EssenceTranslation fn;
  };
  static Converter const kRead[] = {{fileTypeAiff, nullptr},
                                    {fileTypeWav, EssenceTranslations::waveToAiff},
                                    {fileTypeDv, EssenceTranslations::dvToAiff},
                                    {fileTypeAes, EssenceTranslations::aes3ToAiff}};
  static Converter const kWrite[] = {{fileTypeAiff, nullptr},
                                     {fileTypeWav, EssenceTranslations::aiffToWave},
                                     {fileTypeAes, EssenceTranslations::aiffToAes3}};
  // 8-bit PCM is widened to 16 bits on the way: WAV's unsigned samples
  // and AIFF's signed ones are not the same bytes in any other layout, and
  // 8-bit sound in MXF is decoded by no other reader.
  static Converter const kWiden[] = {{fileTypeAiff, EssenceTranslations::signed8ToAiff16},
                                     {fileTypeWav, EssenceTranslations::unsigned8ToAiff16}};
  bool const narrow = clip.getEncoding() == encodingPcm && clip.getBitsPerUnit() == 8;
  Converter const* read = nullptr;
  for (Converter const& c : narrow ? std::span<Converter const>(kWiden) : std::span<Converter const>(kRead))
    if (c.type == sourceType) read = &c;
  char text[1200];
  // The refusals name the source's file and track: the essence there is
  // what the destination does not take.
  MediaObj const* from = clip.getObj();
  char const* fromPath = from ? from->getPath(nullptr) : nullptr;
  AutoPtr<char> const shown = PathParser::masked(fromPath ? fromPath : "");
  int const fromTrack = clip.getTrack() ? static_cast<int>(clip.getTrack()->indexOf()) : -1;
  // An essence or wrapper without a name of the library's is told by what
  // its reader said of it, or as having none, never as "?encoding".
  std::string const unread = clip.getTrack() ? unreadEssenceOf(*clip.getTrack()) : std::string();
  std::string const essence = clip.getEncoding() != encodingUnknown ? MediaNames::get(clip.getEncoding())
                              : !unread.empty()                       ? unread
                                                                      : std::string("an essence its reader does not name");
  // The wrapper is the source movie's (an AAC track of an .m4a is in a
  // mov file), else the essence file's own.
  MediaFileType const movieType = from ? from->getDesc().fileType : fileTypeUnknown;
  MediaFileType const shownType = movieType != fileTypeUnknown ? movieType : sourceType;
  std::string const wrapper = shownType != fileTypeUnknown ? std::string(MediaNames::get(shownType)) + " file"
                                                           : std::string("file of no wrapper the library names");
  std::string const layout = essenceOf(clip);
  if (!read) {
    snprintf(text, sizeof text,
             "%s track %d: no supported translation from source type %s inside a %s to a %s destination: sound is "
             "translated from PCM, DV sound and AES3 only (%s)",
             shown.get(), fromTrack, essence.c_str(), wrapper.c_str(), MediaNames::get(dest), layout.c_str());
    result =
        translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip", __LINE__, text);
    return nullptr;
  }
  Converter const* write = nullptr;
  for (Converter const& c : kWrite)
    if (c.type == dest) write = &c;
  if (!write) {
    snprintf(text, sizeof text,
             "%s track %d: no supported translation %s in a %s to a %s destination: translated sound is written as "
             "wav, aiff or aes sound only (%s)",
             shown.get(), fromTrack, essence.c_str(), wrapper.c_str(), MediaNames::get(dest), layout.c_str());
    result =
        translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip", __LINE__, text);
    return nullptr;
  }
  // DV sound becomes PCM of every pair its frames carry, at its own rate:
  // other layouts are refused before anything of them is written, never
  // relabelled.
  unsigned dvUnit = 0;
  if (clip.getEncoding() == encodingDv) {
    unsigned const ticks = clip.getTicksPerSample() ? clip.getTicksPerSample() : 1;
    unsigned const rate = clip.getSampleRate() / ticks;
    unsigned const channels = clip.getChannels();
    if (channels < 2 || channels > 8 || channels % 2 || (rate != 48000 && rate != 44100 && rate != 32000)) {
      snprintf(text, sizeof text,
               "%s track %d: DV sound of %u channels at %u Hz is not translated (pairs of 2 to 8 channels at "
               "48000, 44100 or 32000 Hz are)",
               shown.get(), fromTrack, channels, rate);
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip",
                               __LINE__, text);
      return nullptr;
    }
    // 720p frames carry their sound by pairs (channels 1-4 in the first,
    // 5-8 in the second), which other tools' files do not follow alike:
    // more than a stereo pair of it is not translated.
    MediaVideoRate const pictures = clip.getVideoRate();
    if (channels > 2 && (pictures == videoRate50 || pictures == videoRate5994)) {
      snprintf(text, sizeof text,
               "%s track %d: DV sound of %u channels beside 720p pictures is not translated (its pairs of frames "
               "carry channels 1-4 and 5-8 apart)",
               shown.get(), fromTrack, channels);
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip",
                               __LINE__, text);
      return nullptr;
    }
    // The bytes of the unit that carries one frame's sound (a DV frame, or
    // a pair of 720p frames): where the first sample is placed.
    MediaSampleDesc first;
    OpResult found;
    MediaOffsetLookup const* lookup = const_cast<MediaClipDesc&>(clip).getLookup();
    if (lookup && lookup->getMediaOffset(MediaPlayReq(0, 1, MediaAgent(), false), first, found) &&
        first.numChunks == 1)
      dvUnit = first.chunks[0].size;
    found.discard();
    if (dvUnit == 0) {
      snprintf(text, sizeof text, "%s track %d: DV sound whose first frame is not found is not translated",
               shown.get(), fromTrack);
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "copyClip", __LINE__,
                               text);
      return nullptr;
    }
    MediaClipParam dv;
    dv.sampleRate = rate;
    dv.channels = channels;
    param_ = FilterParam(dv, dvUnit);
  }
  readConverter_ = read->fn;
  writeConverter_ = write->fn;
  srcChannels_ = clip.getChannels();
  srcBytesPerSample_ = clip.getBitsPerUnit() / 8;
  // The pivot is 24-bit for AES3 and DV sources (3 and 2 bytes a sample);
  // PCM keeps its width, 32 bits included: byte reversal is exact at any
  // width, and a PCM destination states the width it is given.
  unsigned const sourceBits = clip.getEncoding() == encodingAes3 ? 24
                              : clip.getEncoding() == encodingDv || narrow ? 16
                                                                           : clip.getBitsPerUnit();
  unsigned const bits = sourceBits >= 1 && sourceBits <= 32 && sourceBits % 8 == 0 ? sourceBits : 24;
  if (dest == fileTypeAes && sourceBits > 24) {
    // An AES3 word carries 24 bits of audio: wider samples would lose bits.
    snprintf(text, sizeof text,
             "%s track %d: %s is not translated into AES3 words, which hold samples of at most 24 bits",
             shown.get(), fromTrack, layout.c_str());
    result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip", __LINE__,
                             text);
    return nullptr;
  }
  auto* made = new TranslationMediaClipDesc(*this, const_cast<MediaClipDesc&>(clip), getNumClips());
  if (clip.getEncoding() == encodingDv) {
    srcBytesPerSample_ = 2;
    dstChannels_ = clip.getChannels();
  }
  if (dest == fileTypeAes) {
    made->setEncoding(encodingAes3);
    made->setEndian(endianLittle);
    made->setMaxBitsPerSample(32);
    made->setBitsPerUnit(32);
    // The pivot's samples become 4-byte words.
    dstBytesPerSample_ = 4;
    made->getLookup()->sampleSize = 32;
  } else {
    made->setEncoding(encodingPcm);
    made->setEndian(dest == fileTypeWav ? endianLittle : endianBig);
    made->setBitsPerUnit(bits);
    made->setMaxBitsPerSample(bits);
    dstBytesPerSample_ = bits / 8;
  }
  if (clip.getEncoding() == encodingDv) {
    made->setChannels(clip.getChannels());
    made->setSampleRate(clip.getSampleRate());
  }
  // An AES3 element has slots for 8 channels; a PCM destination gets only
  // those the source declares it uses.
  unsigned declared[2] = {0, 0};
  if (clip.getEncoding() == encodingAes3 && dest != fileTypeAes && clip.getExtraParam(declared, 2) &&
      declared[0] >= 1 && declared[0] < srcChannels_) {
    dstChannels_ = declared[0];
    made->setChannels(declared[0]);
  }
  // A PCM destination's sample is one sample of every channel in the
  // destination's width, whatever a sample of the source was (a whole DV
  // frame, an AES3 element): a writer reserves its room from this size.
  if (dest != fileTypeAes) made->getLookup()->sampleSize = dstBytesPerSample_ * dstChannels_;
  result = OpResult();
  return addClip(made);
}

MediaClipDesc* TranslationMediaTrackDesc::copyAncClip(MediaClipDesc const& clip, MediaTrackDesc const& video,
                                                      OpResult& result) {
  // The first frame decides between packets and VBI lines and, for lines,
  // the element size every frame of the clip gets.
  MediaPlayReq first(0, 1, MediaAgent(), false);
  first.setFrameNumber(0);
  MediaSampleInMovie where;
  if (!clip.getMediaOffset(first, where, result)) {
    if (!result.failure()) result = internal("copyClip", __LINE__, "first ancillary sample not found");
    return nullptr;
  }
  MediaObj const* realObj = clip.getObj();
  if (!realObj) {
    result = internal("copyClip", __LINE__, "ancillary clip without a media object");
    return nullptr;
  }
  std::vector<unsigned char> bytes;
  if (!readAncSample(*realObj, clip.getMediaId(), where, bytes, result, "copyClip"))
    return nullptr;
  MediaClipParam const param = video.getParam();
  VxVideoFormat const format = EssenceTranslations::getVideoFormat(param);
  GxfAncReader reader;
  if (!reader.SetSgList(bytes.data(), static_cast<unsigned>(bytes.size())) || !reader.Decode(format)) {
    result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "copyClip", __LINE__,
                             "ancillary data does not decode");
    return nullptr;
  }
  bool const packets = video.isHighDef() || reader.HasAncData() || !reader.HasUvbiLines();
  unsigned size = kAncElementSize;
  if (!packets) {
    GxfAncTo436Convertor scan(GxfAncTo436Convertor::ScanVbiLines(), format);
    if (!reader.GetVbiLines(scan, vxFieldBoth)) {
      result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "copyClip", __LINE__,
                               "vbi lines of the first ancillary sample");
      return nullptr;
    }
    size = scan.getSampleSize();
  }
  readConverter_ = nullptr;
  writeConverter_ = packets ? EssenceTranslations::GxfAncToMxf436mAnc : EssenceTranslations::GxfAncToMxf436mVbi;
  param_ = FilterParam(param, size);
  auto* made = new TranslationMediaClipDesc(*this, const_cast<MediaClipDesc&>(clip), getNumClips());
  made->setEncoding(packets ? encodingS436mAnc : encodingS436mVbi);
  made->setEndian(endianBig);
  made->getLookup()->sampleSize = size;
  result = OpResult();
  return addClip(made);
}

MediaClipDesc* TranslationMediaTrackDesc::copyAvcClip(MediaClipDesc const& clip, OpResult& result) {
  MediaTrackDesc const* realTrack = clip.getTrack();
  unsigned const prefix = realTrack ? EssenceTranslations::nalLengthFieldSize(*realTrack) : 0;
  if (prefix != EssenceTranslations::kAvcLengthFieldSize) {
    char text[160];
    snprintf(text, sizeof text, "avc with NAL length fields of %u bytes is not translated into a byte stream",
             prefix);
    result = translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "copyClip", __LINE__,
                             text);
    return nullptr;
  }
  readConverter_ = nullptr;
  writeConverter_ = EssenceTranslations::avcLengthsToStartCodes;
  if (MediaPropertyList const* real = real_->getProperties()) properties_ = *real;
  properties_.set(MediaProperty(MediaPropertyEnum::propAvcNalUnitPrefix, 0u)).discard();
  ownProperties_ = true;
  auto* made = new TranslationMediaClipDesc(*this, const_cast<MediaClipDesc&>(clip), getNumClips());
  result = OpResult();
  return addClip(made);
}

MediaPropertyList const* TranslationMediaTrackDesc::getProperties() const {
  return ownProperties_ ? &properties_ : real_->getProperties();
}

UserDataSet const* TranslationMediaTrackDesc::getUserData() const { return real_->getUserData(); }

UserDataSet* TranslationMediaTrackDesc::getUserData(bool create) { return real_->getUserData(create); }

void TranslationMediaTrackDesc::inheritVideoRate(MediaVideoRate rate) {
  MediaTrackDesc::inheritVideoRate(rate);
  real_->inheritVideoRate(rate);
}

MediaClipDesc* TranslationMediaTrackDesc::findSlave(MediaClipDesc* clip) {
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (translationClip(i)->getRealClip() == clip) return translationClip(i);
  return nullptr;
}

bool TranslationMediaTrackDesc::proxyToReal(MediaSampleInMovie const& in, MediaSampleInMovie& out,
                                            MediaObj*& realObj) const {
  if (in.clip >= getNumClips()) return false;
  MediaClipDesc* real = translationClip(in.clip)->getRealClip();
  realObj = real ? real->getObj() : nullptr;
  MediaTrackDesc const* realTrack = real ? real->getTrack() : nullptr;
  if (!realObj || !realTrack) return false;
  out.set(in.agent, real->getMediaId(), realTrack->indexOf(), real->indexOf(), realObj->getPathId(), false);
  if (out.numChunks && static_cast<int64_t>(out.chunks[0].offset) < 0) {
    // The bytes a placement sets ahead of its chunks (an AVC key frame's
    // parameter sets) are part of the real sample.
    unsigned long long size = out.prefix ? out.prefixSize : 0;
    for (unsigned i = 0; i < out.numChunks && i < 2; ++i) {
      out.chunks[i].offset = ~out.chunks[i].offset;
      size += out.chunks[i].size;
    }
    out.info.setSize(static_cast<unsigned>(size));
  }
  return true;
}

MediaIdRec* TranslationMediaTrackDesc::proxyToRealId(MediaIdRec* id) const {
  for (unsigned i = 0; i < getNumClips(); ++i)
    if (translationClip(i)->getMediaId() == id && translationClip(i)->getRealClip())
      return translationClip(i)->getRealClip()->getMediaId();
  return nullptr;
}

unsigned TranslationMediaTrackDesc::getTranslatedSampleSize(MediaSampleDesc const& sample) const {
  if (!isAncConverter(writeConverter_)) return sample.info.getSize();
  // The failures here reach no caller: each note goes to the handlers as
  // its result is let go, and the real size stands.
  TranslationMediaClipDesc const* first = getNumClips() ? translationClip(0) : nullptr;
  MediaClipDesc const* real = first ? first->getRealClip() : nullptr;
  MediaObj const* realObj = real ? real->getObj() : nullptr;
  if (!realObj) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getTranslatedSampleSize", __LINE__);
    return 0xFFFFFFFFu;
  }
  OpResult r;
  std::vector<unsigned char> bytes;
  if (!readAncSample(*realObj, real->getMediaId(), sample, bytes, r,
                     "getTranslatedSampleSize"))
    return 0xFFFFFFFFu;
  VxVideoFormat const format = EssenceTranslations::getVideoFormat(param_.getParam());
  GxfAncReader reader;
  bool const decoded = reader.SetSgList(bytes.data(), static_cast<unsigned>(bytes.size())) && reader.Decode(format);
  if (writeConverter_ == EssenceTranslations::GxfAncToMxf436mAnc) {
    if (!decoded) {
      translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::internalError, "getTranslatedSampleSize", __LINE__);
      return 0;
    }
    if (!reader.HasAncData()) return 0;
    GxfAncTo436Convertor scan(GxfAncTo436Convertor::ScanAncPackets(), format);
    if (!reader.GetAncPackets(&scan, vxFieldBoth)) {
      translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "getTranslatedSampleSize", __LINE__);
      return 0xFFFFFFFFu;
    }
    return scan.getSampleSize();
  }
  if (!decoded) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "getTranslatedSampleSize", __LINE__);
    return 0xFFFFFFFFu;
  }
  if (!reader.HasUvbiLines()) return 0;
  GxfAncTo436Convertor scan(GxfAncTo436Convertor::ScanVbiLines(), format);
  if (!reader.GetVbiLines(scan, vxFieldBoth)) {
    translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "getTranslatedSampleSize", __LINE__);
    return 0xFFFFFFFFu;
  }
  return scan.getSampleSize();
}

OpResult TranslationMediaTrackDesc::vaRead(MediaReadReq const& request) const {
  MediaReadReq copy(request);
  MediaObj* realObj = nullptr;
  if (!proxyToReal(request.sample, copy.sample, realObj)) return internal("vaRead", __LINE__);
  return realObj->vaRead(copy);
}

OpResult TranslationMediaTrackDesc::vaWrite(MediaSampleInMovie const& sample, vendrix_OBUF* buffer) {
  MediaSampleInMovie real(sample);
  MediaObj* realObj = nullptr;
  if (!proxyToReal(sample, real, realObj)) {
    if (buffer) obufFree(buffer);
    return internal("vaWrite", __LINE__);
  }
  return realObj->vaWrite(real, buffer);
}

OpResult TranslationMediaTrackDesc::vsWrite(MediaSampleInMovie const& sample, MediaIoBuf const& buffer) {
  MediaSampleInMovie real(sample);
  MediaObj* realObj = nullptr;
  if (!proxyToReal(sample, real, realObj)) return internal("vsWrite", __LINE__);
  return realObj->vsWrite(real, buffer);
}

OpResult TranslationMediaTrackDesc::vsRead(MediaSampleInMovie const& sample, MediaIoBuf& out) const {
  MediaSampleInMovie real(sample);
  MediaObj* realObj = nullptr;
  if (!proxyToReal(sample, real, realObj)) return internal("vsRead", __LINE__);
  if (!hasConverter()) return realObj->vsRead(real, out);
  unsigned const wanted = real.sampleCount;
  unsigned count = wanted;
  unsigned const realSize = real.info.getSize();
  if (input_.size() < realSize) input_.assign(realSize, 0);
  MediaIoBuf in(input_.data(), realSize);
  OpResult r = realObj->vsRead(real, in);
  if (r.failure()) return r;
  // The converters are given the bytes read, never more.
  // The source may hand its bytes back in memory of its own.
  unsigned const got = in.size() < realSize ? in.size() : realSize;
  unsigned char const* const source = in.getMem();
  if (!source) return internal("vsRead", __LINE__);
  // What could not be converted: the source's sample, its layout and the
  // destination's.
  auto refused = [&](unsigned line) {
    char const* path = realObj->getPath(nullptr);
    char text[768];
    snprintf(text, sizeof text,
             "%s track %u sample %lld: %u bytes read of %u %s sample(s) of %u channel(s) of %u bytes could not be "
             "converted to %u channel(s) of %u bytes",
             path && *path ? path : "the source", real.track, static_cast<long long>(real.sample), got, wanted,
             MediaNames::get(real_ && real_->getNumClips() ? real_->getClip(0)->getEncoding() : encodingUnknown), srcChannels_,
             srcBytesPerSample_, dstChannels_, dstBytesPerSample_);
    return translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::operationUnsupported, "vsRead", line, text);
  };
  if (writeConverter_ == EssenceTranslations::avcLengthsToStartCodes) {
    // One access unit, of the size it was read in.
    if (got > out.capacity() || !out.resize(got, MediaIoBuf::preserveContents))
      return refused(__LINE__);
    if (!writeConverter_(source, out.getMem(), got, &count, 0, 0, 0, out.size(), param_))
      return translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "vsRead", __LINE__,
                             "an avc sample whose NAL length fields do not cover it");
    return OpResult();
  }
  if (isAncConverter(writeConverter_)) {
    // One frame element, written in the size the placement gave.
    if (!writeConverter_(source, out.getMem(), got, &count, srcChannels_, dstChannels_, dstBytesPerSample_,
                         out.size(), param_))
      return refused(__LINE__);
    return OpResult();
  }
  unsigned char const* samples = source;
  unsigned samplesSize = got;
  unsigned channels = srcChannels_;
  // The width of the samples the write converter takes.
  unsigned width = srcBytesPerSample_;
  if (readConverter_ == EssenceTranslations::dvToAiff) {
    unsigned lead = 0;
    if (OpResult r = readDvSound(sample.clip, real, *realObj, source, got, lead); r.failure()) return r;
    // Exactly the samples placed, from the one asked for on.
    width = 2;
    channels = dstChannels_;
    size_t const frameBytes = static_cast<size_t>(channels) * width;
    samples = pivot_.data() + lead * frameBytes;
    samplesSize = static_cast<unsigned>(wanted * frameBytes);
    count = wanted;
    if (!writeConverter_) {
      if (samplesSize > out.size()) return refused(__LINE__);
      std::memcpy(out.getMem(), samples, samplesSize);
    }
  } else if (readConverter_) {
    unsigned char* target = out.getMem();
    unsigned targetSize = out.size();
    if (writeConverter_) {
      size_t const pivot = static_cast<size_t>(dstChannels_) * count * 4;
      if (pivot_.size() < pivot) pivot_.assign(pivot, 0);
      target = pivot_.data();
      targetSize = static_cast<unsigned>(pivot_.size());
    }
    if (!readConverter_(source, target, got, &count, srcChannels_, dstChannels_, srcBytesPerSample_,
                        targetSize, param_))
      return refused(__LINE__);
    // The pivot's samples: 3 bytes from AES3 words, 2 from widened 8-bit
    // samples, the source's own width from WAV.
    width = readConverter_ == EssenceTranslations::aes3ToAiff ? 3
            : widens8(readConverter_)                         ? 2
                                                              : srcBytesPerSample_;
    samples = pivot_.data();
    samplesSize = count * dstChannels_ * width;
    channels = dstChannels_;
  }
  if (writeConverter_) {
    // Byte reversal keeps the width: it must be the destination's.
    if (writeConverter_ == EssenceTranslations::aiffToWave && width != dstBytesPerSample_) return refused(__LINE__);
    if (!writeConverter_(samples, out.getMem(), samplesSize, &count, channels, dstChannels_, width, out.size(),
                         param_))
      return refused(__LINE__);
  } else if (width != dstBytesPerSample_) {
    return refused(__LINE__);
  }
  // A destination too small for every sample is lost data, not a read.
  if (count != wanted) return refused(__LINE__);
  unsigned long long const size = static_cast<unsigned long long>(dstBytesPerSample_) * count * dstChannels_;
  if (size > out.capacity() || !out.resize(static_cast<unsigned>(size), MediaIoBuf::preserveContents))
    return refused(__LINE__);
  return OpResult();
}

OpResult TranslationMediaTrackDesc::readDvSound(unsigned clipIndex, MediaSampleInMovie const& real,
                                                MediaObj const& realObj, unsigned char const* source, unsigned got,
                                                unsigned& lead) const {
  char const* path = realObj.getPath(nullptr);
  AutoPtr<char> const shown = PathParser::masked(path && *path ? path : "the source");
  char text[1200];
  auto fails = [&](unsigned line) {
    return translationNote(OpResult::ErrorType, MediaCoreOpSubsystem::readError, "vsRead", line, text);
  };
  unsigned const unit = param_.getSampleSize();
  if (unit == 0 || got == 0 || got % unit != 0) {
    snprintf(text, sizeof text, "%s: the DV sound placed is %u bytes, not whole frames of %u", shown.get(), got,
             unit);
    return fails(__LINE__);
  }
  TranslationMediaClipDesc const* clip = clipIndex < getNumClips() ? translationClip(clipIndex) : nullptr;
  MediaClipDesc const* realClip = clip ? clip->getRealClip() : nullptr;
  MediaOffsetLookup const* lookup = realClip ? realClip->getLookup() : nullptr;
  unsigned const channels = dstChannels_;
  size_t const perFrame = static_cast<size_t>(kMaxDvAudioFrames) * channels * 2;
  unsigned const units = got / unit;
  if (pivot_.size() < units * perFrame) pivot_.assign(units * perFrame, 0);
  unsigned long long const start = real.dataSample;
  unsigned long long at = start;
  for (unsigned i = 0; i < units; ++i) {
    unsigned n = kMaxDvAudioFrames;
    unsigned char* into = pivot_.data() + (at - start) * channels * 2;
    if (!EssenceTranslations::dvToAiff(source + static_cast<size_t>(i) * unit, into, unit, &n, channels, channels, 2,
                                       static_cast<unsigned>(perFrame), param_)) {
      snprintf(text, sizeof text, "%s: the DV frame of sound sample %llu carries no sound of %u channels at %u Hz",
               shown.get(), at, channels, param_.getParam().sampleRate);
      return fails(__LINE__);
    }
    unsigned long long const from = at;
    at += n;
    // The frame's sound ends where the clip's timeline starts the next
    // frame: a frame holding other than the samples placed for it would
    // leave a gap or an overlap where the destination places its samples.
    MediaSampleDesc next;
    OpResult quiet;
    MediaPlayReq const after(static_cast<long long>(at), 1, MediaAgent(), false);
    bool const there = lookup && lookup->getMediaOffset(after, next, quiet);
    quiet.discard();
    if (there && next.dataSample != at) {
      unsigned long long const placed = next.dataSample > from ? next.dataSample - from : 0;
      snprintf(text, sizeof text, "a DV frame of %s holds %u sound samples where %llu are placed", shown.get(), n,
               placed);
      return fails(__LINE__);
    }
  }
  unsigned long long const before = real.sample > start ? real.sample - start : 0;
  if (before + real.sampleCount > at - start) {
    snprintf(text, sizeof text, "the DV frames of %s hold %llu sound samples where %llu are placed", shown.get(),
             at - start, before + real.sampleCount);
    return fails(__LINE__);
  }
  lead = static_cast<unsigned>(before);
  return OpResult();
}

bool TranslationMediaTrackDesc::updateLength(bool force) {
  if (getNumClips() == 0) return false;
  TranslationMediaClipDesc* last = translationClip(getNumClips() - 1);
  if (!last) return false;
  // The newest reading of the source, which the cache may have put in the
  // real object's place since the track was made.
  MediaObj::ScopeHold source(last->getPersistProxy());
  if (source.null()) return false;
  MediaTrackDesc const* track = source->getTrack(last->getPersistIndex());
  if (!track) return false;
  unsigned long long const length = track->getLength();
  if (!force && length == lastSourceLength_) return false;
  unsigned long long converted = length;
  if (source->getDesc().timeScale != obj_.getDesc().timeScale && source->getDesc().timeScale) {
    converted = static_cast<unsigned long long>(std::llround(static_cast<double>(length) *
                                                             obj_.getDesc().timeScale /
                                                             source->getDesc().timeScale));
  }
  setLength(converted);
  lastSourceLength_ = length;
  return true;
}

bool TranslationMediaTrackDesc::copyMetaData(MediaTrackDesc const& source, unsigned first, unsigned last) {
  if (&source != real_) return false;
  firstClip_ = first;
  lastClip_ = last;
  for (unsigned i = 0; i < real_->getNumClips(); ++i)
    if (MediaClipDesc* clip = real_->getClip(i)) addClip(new TranslationMediaClipDesc(*this, *clip, getNumClips()));
  return true;
}

OpResult TranslationMediaTrackDesc::close(MediaIdRec* id, MediaAgent agent) const {
  MediaObj const* realObj = real_->getObj();
  return realObj ? realObj->close(id, agent) : OpResult();
}

// ---- TranslationMediaLookup ----

TranslationMediaLookup::TranslationMediaLookup(TranslationMediaClipDesc& clip, MediaOffsetLookup* real)
    : FilterMediaLookup(real), clip_(clip), real_(real) {
  if (real_) real_->preserve();
}

TranslationMediaLookup::~TranslationMediaLookup() {
  if (real_) real_->release();
}

MediaClipDesc* TranslationMediaLookup::getClip() { return &clip_; }

MediaClipDesc const* TranslationMediaLookup::getClip() const { return &clip_; }

unsigned long long TranslationMediaLookup::getBaseOffset() const { return real_ ? real_->getBaseOffset() : 0; }

unsigned TranslationMediaLookup::getFixedSize() const { return real_ ? real_->getFixedSize() : 0; }

bool TranslationMediaLookup::getMediaOffset(MediaPlayReq const& request, MediaSampleDesc& sample,
                                            OpResult& result) const {
  result = OpResult();
  MediaPlayReq shifted(request.sample + in_, request.count, request.agent, request.wrapped, request.adjustedOffsets);
  if (clip_.getTranslationTrack().getType() == dataTypeVideo) shifted.setFrameNumber(shifted.sample);
  if (shifted.sample >= static_cast<long long>(out_) || !real_) return false;
  if (!real_->getMediaOffset(shifted, sample, result)) return false;
  TranslationMediaTrackDesc const& track = clip_.getTranslationTrack();
  unsigned const size = track.getTranslatedSampleSize(sample);
  // An ancillary element's counted size stands even where it equals the
  // source's; the clip's own size rule is for samples not counted here.
  if (size != 0xFFFFFFFFu && (size != sample.info.getSize() || isAncConverter(track.getWriteConverter()))) {
    sample.info.setSize(size);
    for (unsigned i = 0; i < sample.numChunks && i < 2; ++i) sample.chunks[i].offset = ~sample.chunks[i].offset;
  }
  return true;
}

SampleAndCount TranslationMediaLookup::getSampleAndCount(MediaClipDesc const& clip, unsigned long long frame) const {
  MediaClipDesc const* real = real_ ? real_->getClip() : nullptr;
  // A frame's sound is what the source stores for that frame: a file whose
  // frames state their own counts (frame-wrapped MXF sound, whose cadence
  // need not be the rounded one) places them, and a copy that took the
  // rounded count would read some samples twice and others not at all.
  // The source's answer also starts the frames at its edit's in-point
  // where its frames start there.
  if (real && real->getType() == dataTypeAudio) return real_->getSampleAndCount(*real, frame);
  return MediaOffsetLookup::getSampleAndCount(clip, frame);
}

// ---- TranslationMediaClipDesc ----

TranslationMediaClipDesc::TranslationMediaClipDesc(TranslationMediaTrackDesc& track, MediaClipDesc& real,
                                                   unsigned index)
    : FilterMediaClipDesc(new TranslationMediaLookup(*this, real.getLookup()), index),
      track_(track),
      real_(&real),
      realObj_(real.getObj()),
      changeAnchor_(*this, &TranslationMediaClipDesc::changeCb) {
  if (realObj_) {
    realObj_->preserve();
    realObj_->preserve();
    persistProxy_ = realObj_;
    MediaTrackDesc const* realTrack = real.getTrack();
    persistIndex_ = realTrack ? realTrack->indexOf() : 0;
    persistProxy_.set(static_cast<MediaObj::Persist::ChangedHook const*>(changeAnchor_));
  }
  if (MediaTrackDesc* realTrack = real.getTrack()) realTrack->inheritVideoRate(track.getVideoRate());
  if (realObj_) setMediaId(track.getXlationObj().allocMediaId(realObj_->getPath(real.getMediaId())));
  setBitsPerUnit(real.getBitsPerUnit());
  setEndian(real.getEndian());
  setMaxBitsPerSample(real.getMaxBitsPerSample());
  setEncoding(real.getEncoding());
  setChroma(real.getChroma());
  setVscan(real.getVscan());
  setSampleRate(real.getSampleRate());
  setTicksPerSample(real.getTicksPerSample());
  setChannels(real.getChannels());
  setBitrate(real.getBitrate());
  setMinSamples(real.getMinSamples());
  setLength(real.getLength());
}

TranslationMediaClipDesc::~TranslationMediaClipDesc() {
  // The lookup holds the real clip's lookup, which lives in the real
  // object: it goes before the object's reference does.
  releaseLookup();
  persistProxy_.set(static_cast<MediaObj::Persist::ChangedHook const*>(nullptr));
  persistProxy_ = static_cast<MediaObj*>(nullptr);
  if (realObj_) realObj_->release();
}

bool TranslationMediaClipDesc::changeCb(MediaObj::Persist const&) {
  // The cache calls this holding this clip's handle: only the track whose
  // length this handle gives is updated here. Each other track follows its
  // own handle, whose lock is not taken under this one (two clips' hooks
  // taking each other's handles would take the two locks in both orders).
  if (track_.getNumClips() == 0 || track_.translationClip(track_.getNumClips() - 1) != this) return false;
  return track_.getXlationObj().updateLength(track_, false);
}

TranslationMediaLookup* TranslationMediaClipDesc::translationLookup() const {
  return static_cast<TranslationMediaLookup*>(const_cast<TranslationMediaClipDesc*>(this)->getLookup());
}

bool TranslationMediaClipDesc::setRealClip(MediaClipDesc& clip) {
  real_ = &clip;
  return true;
}

unsigned TranslationMediaClipDesc::getNumEdits() const { return real_ ? real_->getNumEdits() : 0; }

MediaEditDesc* TranslationMediaClipDesc::getEdit(unsigned index) {
  static MediaEditDesc none;
  return real_ ? real_->getEdit(index) : &none;
}

MediaEditDesc const* TranslationMediaClipDesc::getEdit(unsigned index) const {
  return const_cast<TranslationMediaClipDesc*>(this)->getEdit(index);
}

void TranslationMediaClipDesc::setNumEdits(unsigned) {}

bool TranslationMediaClipDesc::fillBlack(MediaSampleBuf& buffer, FixedPoint<16u> first, FixedPoint<16u> second,
                                         bool flag) const {
  return real_ ? real_->fillBlack(buffer, first, second, flag) : false;
}

SequenceCodingType TranslationMediaClipDesc::getSequenceCoding() const {
  SequenceCodingType const coding = real_ ? real_->getSequenceCoding() : MediaClipDesc::getSequenceCoding();
  // Length-framed AVC is never of the AVC-Intra classes (byte streams of
  // frames of fixed sizes): an all-intra stream goes to a writer that takes
  // frames of any size, as AVC read from MXF outside those classes does.
  if (coding == sequenceIntra && track_.getWriteConverter() == EssenceTranslations::avcLengthsToStartCodes)
    return sequenceLongGop;
  return coding;
}

MediaClipDesc* TranslationMediaClipDesc::getSlaveClip() {
  if (!slave_ && real_) {
    if (MediaClipDesc* realSlave = real_->getSlaveClip()) slave_ = track_.getXlationObj().findSlave(realSlave);
  }
  return slave_;
}

bool TranslationMediaClipDesc::trim(unsigned in, unsigned out) {
  unsigned const end = out < 0xFFFFFFFFu ? out : static_cast<unsigned>(getLength());
  if (in > end) return false;
  setInPoint(in);
  setLength(end - in);
  translationLookup()->trim(in, end);
  return true;
}

bool TranslationMediaClipDesc::getMediaOffset(MediaPlayReq const& request, MediaSampleInMovie& where,
                                              OpResult& result) const {
  result = OpResult();
  if (!MediaClipDesc::getMediaOffset(request, where, result)) return false;
  if (!track_.hasConverter() || !where.numChunks || static_cast<int64_t>(where.chunks[0].offset) < 0) return true;
  for (unsigned i = 0; i < where.numChunks && i < 2; ++i) where.chunks[i].offset = ~where.chunks[i].offset;
  unsigned long long size = where.info.getSize();
  switch (getEncoding()) {
    case encodingPcm:
    case encodingAes3:
      // The samples the placement names, in the destination's layout: a
      // destination reserves this much for the sample, and the read gives
      // exactly that (out of DV frames too, which it cuts to the samples
      // placed; frames holding other counts are refused there).
      size = static_cast<unsigned long long>(where.sampleCount) * (getBitsPerUnit() / 8) * getChannels();
      break;
    case encodingVbi:
    case encodingS436mVbi: {
      // Room for every line the track's mask names, in both fields.
      unsigned const mask = track_.get(MediaPropertyEnum::vbiMask).value();
      unsigned const lines = 2 * static_cast<unsigned>(std::popcount(mask));
      size = encodingVbi == getEncoding() ? lines * 720ull + 9 : lines * 734ull + 2;
      break;
    }
    default:
      break;
  }
  where.info.setSize(static_cast<unsigned>(size));
  return true;
}

// ---- Registration ----

namespace {

// A translation opens and writes files as filter media does; its own
// object is the one held in memory.
MediaFormatRegistration<TranslationMediaObj::Object, FilterMediaClipDesc> const translationMediaFileInit(
    fileTypeTrans, 1, 0);

}  // namespace

void forceLinkTranslationMediaObj() {}
