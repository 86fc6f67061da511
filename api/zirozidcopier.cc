// The media copier and its C functions: each method's local action, or
// its request to the server once the copier is remote.
#include "zirozidcopier.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/liveobjects.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "api/vxmovieerror.h"
#include "api/zirozidcopierimpl.h"
#include "api/zirozidqueryimpl.h"
#include "foundation/debugger.h"
#include "foundation/messages.h"
#include "media/mediapersist.h"
#include "mediaobj.h"
#include "vxwidechar.h"

namespace {

char const* copierYesNo(bool b) { return b ? "true" : "false"; }

// Frees what the runtime allocated for a reply the stub handed over.
template <class Rec> void copierFreeReply(bool_t (*routine)(XDR*, Rec*), Rec* reply) {
  // The way through void (*)() avoids the compiler's warning on casts between unlike function
  // types. xdr_free() frees what the record points to, not the record itself, so reply may be on
  // the stack.
  xdr_free(reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(routine)), reinterpret_cast<char*>(reply));
}

// Ends the log line that the calling method has opened with its name and arguments, and passes the
// result through.
bool copierLogged(bool ok) {
  DebugLog("%s\n", copierYesNo(ok));
  return ok;
}

// The conversion returns -1 for a terminated text that fits, so the test is for not 0. A null
// text, invalid characters or a text too long for dst gives false; nothing is passed on cut short.
bool copierNarrow(wchar_t const* src, char* dst, unsigned size) {
  return src && WideCharToMultiByte(0, 0, src, -1, dst, static_cast<int>(size), nullptr, nullptr) != 0;
}

// The opposite way. src has to be valid UTF-8; other bytes make it fail.
bool copierWide(char const* src, wchar_t* dst, unsigned size) {
  return src && MultiByteToWideChar(0, 0, src, -1, dst, static_cast<int>(size)) != 0;
}

// The build date as month-day-year in digits from the compiler's
// "Mmm dd yyyy".
void copierBuildDate(char* out, size_t size) {
  static char const kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  char const* date = __DATE__;
  int month = 0;
  // The names stand three letters apart: "Mar" matches at offset 6, where m is 2, so month becomes
  // 3.
  for (int m = 0; m < 12; ++m)
    if (std::strncmp(kMonths + 3 * m, date, 3) == 0) month = m + 1;
  int day = 0, year = 0;
  // %d skips blanks, so the space that __DATE__ puts before a one-digit day does no harm.
  std::sscanf(date + 3, "%d %d", &day, &year);
  std::snprintf(out, size, "%02d-%02d-%04d %s", month, day, year, __TIME__);
}

// Static storage, because ZiRozidCopierImpl::swVersion keeps pointing here for the life of the
// process.
char gCopierClientText[100];

// Built on the first call and then shared; call_once keeps copiers made on several threads from
// writing the text at the same time.
char const* copierClientText() {
  static std::once_flag once;
  std::call_once(once, [] {
    SwVersion const v = MediaObj::getThisSwVersion();
    char date[40];
    copierBuildDate(date, sizeof date);
    char text[160];
    std::snprintf(text, sizeof text, "libvxmedia %u,%u,%u,%u %s", v.getMajor(), v.getMinor(), v.getService(),
                  v.getHotfix(), date);
    // strncpy() writes no terminator when the text fills the 99 characters, hence the 0 in the
    // last place.
    std::strncpy(gCopierClientText, text, 99);
    gCopierClientText[99] = 0;
    ZiRozidCopierImpl::swVersion = gCopierClientText;
  });
  return gCopierClientText;
}

}  // namespace

// Null until the first copier is made, whose constructor fills it through copierClientText().
char const* ZiRozidCopierImpl::swVersion = nullptr;

// The base is built before namer exists, so the name callback is set in the body and not through
// the base's constructor.
ZiRozidCopierImpl::ZiRozidCopierImpl(ZiRozidCopier* owner, MediaAPIVersion version)
    : MediaCopier(nullptr, true), owner(owner), version(version), namer("media.dir", &suffixMap, 50) {
  setNameCb(namer.getCbInfo());
  setClient(copierClientText());
}

// 1 and 2 have their own types; 0 and unknown values give flattenedDiscrete, so no value is
// refused.
MediaCopier::CopyType ZiRozidCopierImpl::convert(ZiRozidCopyType type) {
  switch (type) {
    case 1: return MediaCopier::flattenedEmbedded;
    case 2: return MediaCopier::reference;
    default: return MediaCopier::flattenedDiscrete;
  }
}

MediaVideoRate ZiRozidCopierImpl::convert(VxFrameRate rate) {
  // Indexed by the public frame rate 0 to 6; 60 Hz and 23.976 Hz have no
  // video rate here.
  static unsigned const kRates[] = {0, 4, 1, 2, 5, 6, 7};
  // Unsigned, so a negative rate becomes a large number and falls outside the table with the rest:
  // 1 gives 4, 3 gives 2, 7 and above give 0.
  unsigned const r = static_cast<unsigned>(rate);
  return static_cast<MediaVideoRate>(r < sizeof kRates / sizeof kRates[0] ? kRates[r] : 0);
}

// ---- Lifetime and mode

ZiRozidCopier::ZiRozidCopier() : impl_(new ZiRozidCopierImpl(this, 1)) {
  DebugLog("[%p]ZiRozidCopier::ZiRozidCopier constructor: %s %s, version=1\n", static_cast<void*>(this), "", "");
  // Registered last, when impl_ is there: from now on castFrom() accepts the pointer as a handle.
  liveObjectAdd(this, LiveKind::copier);
}

ZiRozidCopier::ZiRozidCopier(MediaAPIVersion version) : impl_(new ZiRozidCopierImpl(this, version)) {
  DebugLog("[%p]ZiRozidCopier::ZiRozidCopier constructor: %s %s, version=%d\n", static_cast<void*>(this), "", "",
           static_cast<int>(version));
  liveObjectAdd(this, LiveKind::copier);
}

// The copier leaves the live table first, so that castFrom() refuses its handle during the
// teardown. release() still needs impl_, which therefore goes last.
ZiRozidCopier::~ZiRozidCopier() {
  liveObjectRemove(this);
  DebugLog("[%p]ZiRozidCopier::~ZiRozidCopier\n", static_cast<void*>(this));
  release();
  MediaObj::flushAll(nullptr);
  delete impl_;
}

// Turns a C handle into a copier if the live table knows it as one. The cast comes after the
// check, so the handle of a deleted copier or of another kind of object gives null.
ZiRozidCopier* ZiRozidCopier::castFrom(ZiRozidCopierRec* handle) {
  return liveObjectIs(handle, LiveKind::copier) ? reinterpret_cast<ZiRozidCopier*>(handle) : nullptr;
}

bool ZiRozidCopier::setRemoteHost(char const* host) {
  DebugLog("[%p]ZiRozidCopier::setRemoteHost(%s)...", static_cast<void*>(this), host ? host : "(null)");
  return copierLogged(impl_->setRemoteHost(host));
}

bool ZiRozidCopier::initializeRemoteHost() {
  DebugLog("[%p]ZiRozidCopier::initializeRemoteHost()...", static_cast<void*>(this));
  // Without a remote host there is nothing to prepare, and the answer is false.
  if (!impl_->isRemote()) return copierLogged(false);
  bool_t reply = FALSE;
  // The request takes no argument; the lambda gives the stub the shape rpcCall() expects.
  return impl_->rpcCall([](CLIENT* c) -> void* { return vxmediahostinit_1(nullptr, c); }, &reply, sizeof reply, 0);
}

// Lets go on the side where the copying is done, the server for a remote copier. The destructor
// calls it as well, so it can run twice on one copier.
void ZiRozidCopier::release() {
  DebugLog("[%p]ZiRozidCopier::release()\n", static_cast<void*>(this));
  if (impl_->isRemote())
    impl_->send(&vxmediacopyrelease_1, copyRelease_data{0, impl_->copierHandle});
  else
    impl_->MediaCopier::release();
}

// ---- Configuring

bool ZiRozidCopier::setDestination(wchar_t const* path, bool replace) {
  // The pattern of the wide-path methods below: narrow the path, log, then either ask the server
  // or act here. Narrowing comes before the log line is opened, so a refused path leaves no half
  // line. A path too long for the buffer is refused, not cut.
  Path<char, 260> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::setDestination(wchar %s,%d)...", static_cast<void*>(this), narrow.ptr(),
           replace ? 1 : 0);
  if (impl_->isRemote())
    return impl_->ask(&vxmediasetdestination_1,
                      setDestination_data{0, impl_->copierHandle, narrow.ptr(), replace ? TRUE : FALSE});
  // The qualified name calls the base class directly, past any override in the impl.
  bool const ok = impl_->MediaCopier::setDestination(narrow.ptr(), replace).success();
  // Set by a local success here and in the methods that append or add sources; setRange() and the
  // others that adjust settings leave it alone. Nothing in these methods clears it.
  if (ok) impl_->configured = true;
  return copierLogged(ok);
}

// Goes through the wide overload, which narrows the path again: one place does the work, and both
// overloads follow the same limits. The text must therefore be valid UTF-8, although it ends up as
// bytes again.
bool ZiRozidCopier::setDestination(char const* path, bool replace) {
  DebugLog("[%p]ZiRozidCopier::setDestination(%s,%d)\n", static_cast<void*>(this), path ? path : "(null)",
           replace ? 1 : 0);
  Path<wchar_t, 260> wide;
  return copierWide(path, wide, wide.size()) && setDestination(wide.ptr(), replace);
}

bool ZiRozidCopier::appendTrack(unsigned int dstTrack, unsigned int srcTrack, wchar_t const* path,
                                unsigned int inSrcFrame, unsigned int outSrcFrame) {
  Path<char, 260> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::appendTrack(%d,%d,%s,%d,%d)...", static_cast<void*>(this),
           static_cast<int>(dstTrack), static_cast<int>(srcTrack), narrow.ptr(), static_cast<int>(inSrcFrame),
           static_cast<int>(outSrcFrame));
  // The request's words follow the method's arguments in order.
  if (impl_->isRemote())
    return impl_->ask(&vxmediaappendtrack_1, appendTrack_data{0, impl_->copierHandle, dstTrack, srcTrack, narrow.ptr(),
                                                             inSrcFrame, outSrcFrame});
  // The last argument asks for the source to be opened for reading only.
  bool const ok = impl_->MediaCopier::appendTrack(dstTrack, srcTrack, narrow.ptr(), inSrcFrame, outSrcFrame,
                                                   MediaObj::readOnlyMode)
                      .success();
  if (ok) impl_->configured = true;
  return copierLogged(ok);
}

bool ZiRozidCopier::appendTrack(unsigned int dstTrack, unsigned int srcTrack, char const* path,
                                unsigned int inSrcFrame, unsigned int outSrcFrame) {
  Path<wchar_t, 260> wide;
  // No log line of its own is written here; the wide overload does that once the path has
  // converted.
  return copierWide(path, wide, wide.size()) && appendTrack(dstTrack, srcTrack, wide.ptr(), inSrcFrame, outSrcFrame);
}

bool ZiRozidCopier::appendTracks(unsigned int dstTrack, wchar_t const* path, unsigned int inSrcFrame,
                                 unsigned int outSrcFrame) {
  Path<char, 260> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::appendTracks(track %d,wchar %s,%d,%d)...", static_cast<void*>(this),
           static_cast<int>(dstTrack), narrow.ptr(), static_cast<int>(inSrcFrame), static_cast<int>(outSrcFrame));
  if (impl_->isRemote())
    return impl_->ask(&vxmediaappendtracks_1,
                      appendTracks_data{0, impl_->copierHandle, dstTrack, narrow.ptr(), inSrcFrame, outSrcFrame});
  bool const ok =
      impl_->MediaCopier::appendTracks(dstTrack, narrow.ptr(), inSrcFrame, outSrcFrame, MediaObj::readOnlyMode)
          .success();
  if (ok) impl_->configured = true;
  return copierLogged(ok);
}

bool ZiRozidCopier::appendTracks(unsigned int dstTrack, char const* path, unsigned int inSrcFrame,
                                 unsigned int outSrcFrame) {
  Path<wchar_t, 260> wide;
  // The && keeps a path that did not convert from reaching the wide overload, whose buffer would
  // hold an unfinished text.
  return copierWide(path, wide, wide.size()) && appendTracks(dstTrack, wide.ptr(), inSrcFrame, outSrcFrame);
}

bool ZiRozidCopier::addSourceTrack(wchar_t const* path, unsigned int track) {
  Path<char, 260> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::addSourceTrack(wchar %s, track %d)...", static_cast<void*>(this), narrow.ptr(),
           static_cast<int>(track));
  if (impl_->isRemote())
    return impl_->ask(&vxmediaaddsourcetrack_1, addSourceTrack_data{0, impl_->copierHandle, narrow.ptr(), track});
  bool const ok = impl_->MediaCopier::addSourceTrack(narrow.ptr(), track, MediaObj::readOnlyMode).success();
  // A source that was refused leaves the flag as it was, so an earlier success still counts.
  if (ok) impl_->configured = true;
  return copierLogged(ok);
}

bool ZiRozidCopier::addSourceTrack(char const* path, unsigned int track) {
  Path<wchar_t, 260> wide;
  return copierWide(path, wide, wide.size()) && addSourceTrack(wide.ptr(), track);
}

bool ZiRozidCopier::addSourceTracks(wchar_t const* path) {
  Path<char, 260> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::addSourceTracks(wchar %s)...", static_cast<void*>(this), narrow.ptr());
  if (impl_->isRemote())
    return impl_->ask(&vxmediaaddsourcetracks_1, addSourceTracks_data{0, impl_->copierHandle, narrow.ptr()});
  bool const ok = impl_->MediaCopier::addSourceTracks(narrow.ptr(), 0xFFFFFFFFu, MediaObj::readOnlyMode).success();
  if (ok) impl_->configured = true;
  return copierLogged(ok);
}

bool ZiRozidCopier::addSourceTracks(char const* path) {
  Path<wchar_t, 260> wide;
  return copierWide(path, wide, wide.size()) && addSourceTracks(wide.ptr());
}

// The log shows the frames as signed numbers, so 4294967295 appears as -1; the copier gets the
// unsigned value.
bool ZiRozidCopier::setRange(unsigned int in, unsigned int out) {
  DebugLog("[%p]ZiRozidCopier::setRange(%d,%d)...", static_cast<void*>(this), static_cast<int>(in),
           static_cast<int>(out));
  if (impl_->isRemote()) return impl_->ask(&vxmediasetrange_1, setRange_data{0, impl_->copierHandle, in, out});
  return copierLogged(impl_->MediaCopier::setRange(in, out));
}

// Touches the one track given. As in setRange(), a local call ends its log line through
// copierLogged().
bool ZiRozidCopier::setTrackRange(unsigned int track, unsigned int in, unsigned int out) {
  DebugLog("[%p]ZiRozidCopier::setTrackRange(%d,%d,%d)...", static_cast<void*>(this), static_cast<int>(track),
           static_cast<int>(in), static_cast<int>(out));
  if (impl_->isRemote())
    return impl_->ask(&vxmediasettrackrange_1, setTrackRange_data{0, impl_->copierHandle, track, in, out});
  return copierLogged(impl_->MediaCopier::setTrackRange(track, in, out));
}

void ZiRozidCopier::setCopyType(ZiRozidCopyType type) {
  DebugLog("[%p]ZiRozidCopier::setCopyType(%d)\n", static_cast<void*>(this), static_cast<int>(type));
  // The server converts the public type itself.
  if (impl_->isRemote()) {
    impl_->send(&vxmediasetcopytype_1, setCopyType_data{0, impl_->copierHandle, type});
    return;
  }
  // Locally the public type is turned into the copier's own here: 2 becomes reference.
  impl_->MediaCopier::setCopyType(ZiRozidCopierImpl::convert(type));
}

void ZiRozidCopier::setClipProperties(char const* props) {
  DebugLog("[%p]ZiRozidCopier::setClipProperties(char %s)\n", static_cast<void*>(this), props ? props : "(null)");
  if (impl_->isRemote()) {
    // The request has no null text: none travels as an empty one.
    impl_->send(&vxmediasetclipproperties_1,
                setClipProperties_data{0, impl_->copierHandle, const_cast<char*>(props ? props : "")});
    return;
  }
  // Locally null is passed on as null and stays distinct from an empty text; over the wire the two
  // are the same.
  impl_->MediaCopier::requestClipProperties(props);
}

void ZiRozidCopier::setTrimmedAudio(bool trimmed) {
  DebugLog("[%p]ZiRozidCopier::setTrimmedAudio(%d)\n", static_cast<void*>(this), trimmed ? 1 : 0);
  if (impl_->isRemote()) {
    impl_->send(&vxmediasettrimmedaudio_1, setTrimmedAudio_data{0, impl_->copierHandle, trimmed ? TRUE : FALSE});
    return;
  }
  impl_->MediaCopier::setTrimmedAudio(trimmed);
}

bool ZiRozidCopier::setMaxRecordAge(unsigned int age) {
  DebugLog("[%p]ZiRozidCopier::setMaxRecordAge(%d)...", static_cast<void*>(this), static_cast<int>(age));
  if (impl_->isRemote()) return impl_->ask(&vxmediasetmaxrecordage_1, setMaxRecordAge_data{0, impl_->copierHandle, age});
  return copierLogged(impl_->MediaCopier::setMaxRecordAge(age));
}

// Locally this acts on the source object, so a source has to be set first: without one the method
// returns and nothing is stored.
void ZiRozidCopier::setDefaultFrameRate(VxFrameRate rate) {
  DebugLog("[%p]ZiRozidCopier::setDefaultVideoRate(%d)\n", static_cast<void*>(this), static_cast<int>(rate));
  if (impl_->isRemote()) {
    impl_->send(&vxmediasetdefaultframerate_1,
                setDefaultFrameRate_data{0, impl_->copierHandle, static_cast<unsigned>(rate)});
    return;
  }
  MediaObj::ScopeHold src = impl_->MediaCopier::getSrcObj();
  if (src.null()) return;
  MediaVideoRate const r = ZiRozidCopierImpl::convert(rate);
  src->setDefaultVideoRate(r);
  // A source that already has a standard keeps it; the rate fills in a 0 only.
  if (src->getDesc().standard == 0) src->getDesc().setStandard(r);
}

bool ZiRozidCopier::setOutputSuffix(ZiRozidFileType type, wchar_t const* suffix) {
  Path<char, 256> narrow;
  if (!copierNarrow(suffix, narrow, narrow.size())) return false;
  DebugLog("[%p]ZiRozidCopier::setOutputSuffix(%d,wchar %s)...", static_cast<void*>(this), static_cast<int>(type),
           narrow.ptr());
  if (impl_->isRemote())
    return impl_->ask(&vxmediasetoutputsuffix_1,
                      setOutputSuffix_data{0, impl_->copierHandle, static_cast<unsigned>(type), narrow.ptr()});
  // The namer was built on the address of this map, so it works with the map as changed here.
  return copierLogged(impl_->suffixMap.setOutputSuffix(type, narrow.ptr()));
}

bool ZiRozidCopier::setOutputSuffix(ZiRozidFileType type, char const* suffix) {
  DebugLog("[%p]ZiRozidCopier::setOutputSuffix(%d,%s)...", static_cast<void*>(this), static_cast<int>(type),
           suffix ? suffix : "(null)");
  // A null suffix is refused before the map sees it.
  return copierLogged(suffix && impl_->suffixMap.setOutputSuffix(type, suffix));
}

// ---- Running and reading

bool ZiRozidCopier::copy() {
  // Runs on the calling thread until the copy has ended, so cancel() and getProgress() are for
  // other threads to call meanwhile.
  DebugLog("[%p]ZiRozidCopier::copy()...", static_cast<void*>(this));
  if (impl_->isRemote()) return impl_->remoteCopy();
  bool const ok = impl_->MediaCopier::copy(nullptr).success();
  // The result gets a full line with the copier's address, since the copying may have logged lines
  // of its own after the first one was opened.
  DebugLog("[%p]Copy result: %s\n", static_cast<void*>(this), copierYesNo(ok));
  return ok;
}

// Only asks for the end: the running copy() returns on its own thread when it has stopped.
void ZiRozidCopier::cancel() {
  DebugLog("[%p]ZiRozidCopier::cancel()\n", static_cast<void*>(this));
  if (impl_->isRemote()) {
    // Stops waiting for a lost server at once; the copy itself ends on the
    // server, which the running poll then reads.
    impl_->cancelRequested = true;
    impl_->send(&vxmediacopycancel_1, copyCancel_data{0, impl_->copierHandle});
    return;
  }
  impl_->MediaCopier::cancel();
}

VxCopyProgress ZiRozidCopier::getProgress() const {
  VxCopyProgress out{0, 0};
  if (impl_->isRemote()) {
    out = impl_->remoteProgress();
  } else {
    MediaCopier::Progress const p = impl_->MediaCopier::getProgress();
    // The public record has the total first; the log line below shows the counts the other way
    // round, as in 120/500.
    out = VxCopyProgress{p.total, p.framesDone};
  }
  DebugLog("[%p]ZiRozidCopier::getProgress()... %d/%d\n", static_cast<void const*>(this),
           static_cast<int>(out.framesDone), static_cast<int>(out.totalFrames));
  return out;
}

// With a null p nothing is asked, neither the copier nor the server.
void ZiRozidCopier::getProgress(VxCopyProgress* p) const {
  if (p) *p = getProgress();
}

namespace {

// A query over the copier's destination, or none.
struct CopierDst {
  explicit CopierDst(ZiRozidCopierImpl& impl) {
    // A missing destination shows as an empty query; the reason in result is not passed on.
    OpResult result;
    hold = impl.MediaCopier::getDstObj(result);
    if (!hold.null()) query.reset(new ZiRozidQuery(hold.get()));
  }
  // Declared before query: members are destroyed in reverse order, so the query goes while the
  // object it reads is still held.
  MediaObj::ScopeHold hold;
  std::unique_ptr<ZiRozidQuery> query;
};

}  // namespace

bool ZiRozidCopier::getDstInfo(ZiRozidInfo& info) const {
  DebugLog("[%p]ZiRozidCopier::getDstInfo()...", static_cast<void const*>(this));
  if (impl_->isRemote()) {
    getDstInfo_out r;
    // Starts with null pointers, so that the test of name and the free below do not meet a stray
    // address.
    std::memset(&r, 0, sizeof r);
    if (!impl_->send(&vxmediagetdstinfo_1, getDstInfo_data{0, impl_->copierHandle}, &r, sizeof r)) return false;
    bool const ok = r.ok;
    // An answer without a destination carries no description.
    if (ok) {
      vxWireGet(r.info, info);
      // Copied before the reply is freed, since clipProperties is a bare pointer. It stays good at
      // most until the next remote getDstInfo() on this copier or the copier's end.
      impl_->remoteClipProperties = r.name ? r.name : "";
      info.clipProperties = impl_->remoteClipProperties.c_str();
    }
    copierFreeReply(&xdr_getDstInfo_out, &r);
    return ok;
  }
  CopierDst dst(*impl_);
  // Without a destination the query is empty, and the answer is false with info untouched.
  return copierLogged(dst.query && dst.query->getMovieInfo(info));
}

bool ZiRozidCopier::getDstTrackInfo(unsigned int track, ZiRozidSummary& s) const {
  DebugLog("[%p]ZiRozidCopier::getDstTrackInfo(%d)...", static_cast<void const*>(this), static_cast<int>(track));
  if (impl_->isRemote()) {
    getDstTrackInfo_out r;
    // r holds nothing before send() has succeeded, so r.ok must come second in this test. s is
    // written on success alone.
    if (!impl_->send(&vxmediagetdsttrackinfo_1, getDstTrackInfo_data{0, impl_->copierHandle, track}, &r, sizeof r) ||
        !r.ok)
      return false;
    vxWireGet(r.summary, s);
    return true;
  }
  CopierDst dst(*impl_);
  return copierLogged(dst.query && dst.query->getTrackInfo(track, s));
}

// Works as getDstTrackInfo() does, with the other summary record and a request of its own.
bool ZiRozidCopier::getDstTrackInfo1(unsigned int track, ZiRozidSummary1& s) const {
  DebugLog("[%p]ZiRozidCopier::getDstTrackInfo1(%d)...", static_cast<void const*>(this), static_cast<int>(track));
  if (impl_->isRemote()) {
    getDstTrackInfo1_out r;
    if (!impl_->send(&vxmediagetdsttrackinfo1_1, getDstTrackInfo1_data{0, impl_->copierHandle, track}, &r,
                     sizeof r) ||
        !r.ok)
      return false;
    vxWireGet(r.summary, s);
    return true;
  }
  CopierDst dst(*impl_);
  return copierLogged(dst.query && dst.query->getTrackInfo1(track, s));
}

char const* ZiRozidCopier::getOutputSuffix(ZiRozidFileType type) const {
  DebugLog("[%p]ZiRozidCopier::getOutputSuffix(%d)...", static_cast<void const*>(this), static_cast<int>(type));
  if (impl_->isRemote()) {
    name_str text = nullptr;
    if (!impl_->send(&vxmediagetoutputsuffix_1, getOutputSuffix_data{0, impl_->copierHandle, static_cast<unsigned>(type)},
                     &text, sizeof text))
      return nullptr;
    // The text belongs to the reply, so it is copied before the free and the caller gets a pointer
    // into the copier. The next remote call of this method overwrites it.
    impl_->remoteSuffix = text ? text : "";
    copierFreeReply(&xdr_name_str, &text);
    return impl_->remoteSuffix.c_str();
  }
  char const* s = impl_->suffixMap.getOutputSuffix(type);
  DebugLog("%s\n", s);
  return s;
}

wchar_t const* ZiRozidCopier::getOutputSuffixW(ZiRozidFileType type) const {
  DebugLog("[%p]ZiRozidCopier::getOutputSuffixW(%d)\n", static_cast<void const*>(this), static_cast<int>(type));
  return impl_->suffixMap.getOutputSuffixW(type);
}

ZiRozidFileType ZiRozidCopier::getOutputType(wchar_t const* path) {
  Path<char, 260> narrow;
  // A path that is null or does not convert gives 0 without asking the map.
  if (!copierNarrow(path, narrow, narrow.size())) return static_cast<ZiRozidFileType>(0);
  DebugLog("ZiRozidCopier::getOutputType(wchar %s)\n", narrow.ptr());
  return ZiRozidSuffixMap::getOutputType(narrow.ptr());
}

ZiRozidFileType ZiRozidCopier::getOutputType(char const* path) {
  DebugLog("ZiRozidCopier::getOutputType(%s)\n", path ? path : "(null)");
  // The bytes go to the map as they are, without the way over wide characters that
  // setDestination() takes, so a name that is not valid UTF-8 is looked at too.
  return path ? ZiRozidSuffixMap::getOutputType(path) : static_cast<ZiRozidFileType>(0);
}

// This overload and the next set one named switch and refuse a null name. The one with a single
// text names a log file instead.
bool ZiRozidCopier::setDebug(char const* name, unsigned int value) { return name && DebuggerOn::set(name, value); }

bool ZiRozidCopier::setDebug(char const* name, char const* value) {
  return name && value && DebuggerOn::set(name, value);
}

// An empty name counts like null and switches the log off. The answer is true in both cases and
// does not tell whether the file could be opened.
bool ZiRozidCopier::setDebug(char const* file) {
  if (file && *file) {
    (void)setDebugFile(file);
    mediaApiDbg.set(1u);
    infoMsg("ZiRozidCopier::setDebug(\"%s\")\n", file);
    return true;
  }
  // Said before the file is dropped and the flags are cleared, while the calls are still being
  // logged.
  if (mediaApiDbg.on(mediaApiDbgCalls)) infoMsg("ZiRozidCopier::setDebug(NULL)\n");
  (void)setDebugFile(nullptr);
  mediaApiDbg.set(0u);
  return true;
}

// ---- C functions. A handle that is not a live copier gets false, 0 or
// null.

#define VX_COPIER_OR(handle, bad)                         \
  ZiRozidCopier* copier = ZiRozidCopier::castFrom(handle); \
  if (!copier) return bad

extern "C" {

// The caller owns the new copier until ziRozidCopierDestroy(). A C function that takes a handle
// passes it through castFrom() before using it. This one makes a copier of version 0, not of the
// default constructor's 1.
ZiRozidCopierRec* ziRozidCopierCreate() { return (new ZiRozidCopier(0u))->getRec(); }
ZiRozidCopierRec* ziRozidCopierCreateEx(MediaAPIVersion version) { return (new ZiRozidCopier(version))->getRec(); }
// castFrom() gives null for a handle that is not live, and delete does nothing with null.
void ziRozidCopierDestroy(ZiRozidCopierRec* c) { delete ZiRozidCopier::castFrom(c); }
bool ziRozidSetRemoteHost(ZiRozidCopierRec* c, char const* host) {
  VX_COPIER_OR(c, false);
  return copier->setRemoteHost(host);
}
bool ziRozidCopy(ZiRozidCopierRec* c) {
  VX_COPIER_OR(c, false);
  return copier->copy();
}
void ziRozidCopyCancel(ZiRozidCopierRec* c) {
  // The empty argument turns the macro's last line into a plain return, as a void function needs.
  VX_COPIER_OR(c, );
  copier->cancel();
}
void ziRozidCopyRelease(ZiRozidCopierRec* c) {
  VX_COPIER_OR(c, );
  copier->release();
}
VxCopyProgress ziRozidGetProgress(ZiRozidCopierRec* c) {
  // The parentheses keep the comma between the braces from splitting the macro's argument in two.
  VX_COPIER_OR(c, (VxCopyProgress{0, 0}));
  return copier->getProgress();
}
void ziRozidGetProgressPtr(ZiRozidCopierRec* c, VxCopyProgress* p) {
  // With a handle that is not live, *p is left as it was.
  VX_COPIER_OR(c, );
  copier->getProgress(p);
}
bool ziRozidSetDestination(ZiRozidCopierRec* c, char const* path, bool replace) {
  VX_COPIER_OR(c, false);
  Path<wchar_t, 260> wide;
  // The path is converted here and goes straight to the wide overload, so the log line of the char
  // overload is not written.
  return copierWide(path, wide, wide.size()) && copier->setDestination(wide.ptr(), replace);
}
bool ziRozidSetDestinationW(ZiRozidCopierRec* c, wchar_t const* path, bool replace) {
  VX_COPIER_OR(c, false);
  return copier->setDestination(path, replace);
}
bool ziRozidAppendTrack(ZiRozidCopierRec* c, unsigned int dstTrack, unsigned int srcTrack, char const* path,
                        unsigned int inSrcFrame, unsigned int outSrcFrame) {
  VX_COPIER_OR(c, false);
  // The type of path picks the overload, char here and wchar_t in the function with W.
  return copier->appendTrack(dstTrack, srcTrack, path, inSrcFrame, outSrcFrame);
}
bool ziRozidAppendTrackW(ZiRozidCopierRec* c, unsigned int dstTrack, unsigned int srcTrack, wchar_t const* path,
                         unsigned int inSrcFrame, unsigned int outSrcFrame) {
  VX_COPIER_OR(c, false);
  return copier->appendTrack(dstTrack, srcTrack, path, inSrcFrame, outSrcFrame);
}
bool ziRozidAppendTracks(ZiRozidCopierRec* c, unsigned int dstTrack, char const* path, unsigned int inSrcFrame,
                         unsigned int outSrcFrame) {
  VX_COPIER_OR(c, false);
  return copier->appendTracks(dstTrack, path, inSrcFrame, outSrcFrame);
}
bool ziRozidAppendTracksW(ZiRozidCopierRec* c, unsigned int dstTrack, wchar_t const* path,
                          unsigned int inSrcFrame, unsigned int outSrcFrame) {
  VX_COPIER_OR(c, false);
  return copier->appendTracks(dstTrack, path, inSrcFrame, outSrcFrame);
}
bool ziRozidAddSourceTrack(ZiRozidCopierRec* c, char const* path, unsigned int track) {
  VX_COPIER_OR(c, false);
  return copier->addSourceTrack(path, track);
}
bool ziRozidAddSourceTrackW(ZiRozidCopierRec* c, wchar_t const* path, unsigned int track) {
  VX_COPIER_OR(c, false);
  return copier->addSourceTrack(path, track);
}
bool ziRozidAddSourceTracks(ZiRozidCopierRec* c, char const* path) {
  VX_COPIER_OR(c, false);
  return copier->addSourceTracks(path);
}
bool ziRozidAddSourceTracksW(ZiRozidCopierRec* c, wchar_t const* path) {
  VX_COPIER_OR(c, false);
  return copier->addSourceTracks(path);
}
bool ziRozidSetRange(ZiRozidCopierRec* c, unsigned int in, unsigned int out) {
  VX_COPIER_OR(c, false);
  return copier->setRange(in, out);
}
bool ziRozidSetTrackRange(ZiRozidCopierRec* c, unsigned int track, unsigned int in, unsigned int out) {
  VX_COPIER_OR(c, false);
  return copier->setTrackRange(track, in, out);
}
void ziRozidSetCopyType(ZiRozidCopierRec* c, ZiRozidCopyType type) {
  VX_COPIER_OR(c, );
  copier->setCopyType(type);
}
void ZiRozidSetClipProperties(ZiRozidCopierRec* c, char const* props) {
  VX_COPIER_OR(c, );
  // props may be null; the method deals with that for local and remote copiers.
  copier->setClipProperties(props);
}
void ziRozidSetTrimmedAudio(ZiRozidCopierRec* c, bool trimmed) {
  VX_COPIER_OR(c, );
  copier->setTrimmedAudio(trimmed);
}
bool ziRozidSetMaxRecordAge(ZiRozidCopierRec* c, unsigned int age) {
  VX_COPIER_OR(c, false);
  return copier->setMaxRecordAge(age);
}
void ziRozidSetDefaultFrameRate(ZiRozidCopierRec* c, VxFrameRate rate) {
  VX_COPIER_OR(c, );
  copier->setDefaultFrameRate(rate);
}
bool ziRozidSetOutputSuffix(ZiRozidCopierRec* c, ZiRozidFileType type, char const* suffix) {
  VX_COPIER_OR(c, false);
  return copier->setOutputSuffix(type, suffix);
}
bool ziRozidSetOutputSuffixW(ZiRozidCopierRec* c, ZiRozidFileType type, wchar_t const* suffix) {
  VX_COPIER_OR(c, false);
  return copier->setOutputSuffix(type, suffix);
}
char const* ziRozidGetOutputSuffix(ZiRozidCopierRec* c, ZiRozidFileType type) {
  VX_COPIER_OR(c, nullptr);
  // The caller must not free the text, nor use it after the copier has been destroyed.
  return copier->getOutputSuffix(type);
}
wchar_t const* ziRozidGetOutputSuffixW(ZiRozidCopierRec* c, ZiRozidFileType type) {
  VX_COPIER_OR(c, nullptr);
  return copier->getOutputSuffixW(type);
}
// Needs no handle, because the type follows from the name alone.
ZiRozidFileType ziRozidGetOutputType(char const* path) { return ZiRozidCopier::getOutputType(path); }
// Narrows the path into a buffer of 256 and asks the map itself, so it logs no call, unlike
// ziRozidGetOutputType().
ZiRozidFileType ziRozidGetOutputTypeW(wchar_t const* path) {
  Path<char, 256> narrow;
  if (!copierNarrow(path, narrow, narrow.size())) return static_cast<ZiRozidFileType>(0);
  return ZiRozidSuffixMap::getOutputType(narrow.ptr());
}
bool ziRozidGetDstInfo(ZiRozidCopierRec* c, ZiRozidInfo* info) {
  VX_COPIER_OR(c, false);
  // A null record gives false before the copier or the server is asked.
  return info && copier->getDstInfo(*info);
}
bool ziRozidGetDstTrackInfo(ZiRozidCopierRec* c, unsigned int track, ZiRozidSummary* s) {
  VX_COPIER_OR(c, false);
  // The reference is formed after the test of s, so a null pointer is not dereferenced.
  return s && copier->getDstTrackInfo(track, *s);
}
bool ziRozidGetDstTrackInfo1(ZiRozidCopierRec* c, unsigned int track, ZiRozidSummary1* s) {
  VX_COPIER_OR(c, false);
  return s && copier->getDstTrackInfo1(track, *s);
}

}  // extern "C"
