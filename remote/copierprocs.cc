// The copier procedures of the server (1 to 28): each finds the local
// copier behind the request's handle, logs the call and runs the public C
// function on it.
#include <cstring>
#include <string>

#include "api/vxmediawire.h"
#include "remote/clienthost.h"
#include "remote/copythreads.h"
#include "remote/remotetask.h"
#include "remote/servedpath.h"
#include "remote/svcresult.h"

namespace {

// The text belongs to the returned AutoPtr. The procedures call get() on the temporary inside the
// debugLog call, so it lives until that line is logged.
AutoPtr<char> copierText(uint32_t handle, ZiRozidCopierRec* copier) { return handleToString(handle, copier, false); }

// The last part of a logged call with a bool result: its own line.
bool_t* boolAnswer(bool value) {
  // Ends the line that the procedure opened with "-->", so the procedure logs its arguments first
  // and comes here with the copier function's result.
  debugLog("%s\n", boolText(value));
  bool_t* r = svcResult<bool_t>();
  *r = value ? TRUE : FALSE;
  return r;
}

// The served local path of a file name for a known copier; empty when the
// copier is unknown or the name is refused.
std::string copierPath(ZiRozidCopierRec* copier, char const* name) {
  // Callers test only the path for emptiness: a path that is not empty also proves that the copier
  // is not null.
  if (!copier) return std::string();
  ServedPath const path = servedPath(name);
  return path.path;
}

// The copy type's name in the log.
char const* copyTypeName(unsigned type) {
  if (type == 0) return "flatten/discrete";
  if (type == 1) return "flatten/embed";
  // Every number from 2 up is logged as "reference", though vxmediasetcopytype_1_svc hands the
  // copier the number as it came.
  return "reference";
}

// Highest file type of the public enumeration.
constexpr unsigned kLastFileType = 26;
// Frame rates the log table names; others are passed as 0.
constexpr unsigned kRateCount = 7;

}  // namespace

extern "C" {

// Keeps no state: the answer is 1 for every client, and handles come only from
// vxmediacopiercreate_1_svc.
uint* vxmediaclientinit_1_svc(void*, struct svc_req*) {
  debugLog("rpc: clientInit()\n");
  uint* r = svcResult<uint>();
  *r = 1;
  return r;
}

void* vxmediaclientdestroy_1_svc(clientDestroy_data*, struct svc_req*) {
  debugLog("rpc: clientDestroy()\n");
  // A procedure without a result still returns a pointer, because by RPC convention a null return
  // means that no reply is sent.
  return svcResult<char>();
}

// The client gets a handle, never the pointer, and 0 when no copier could be made. The task is
// given the caller's host as clientHost writes it, the same text that vxmediahostinit_1_svc passes
// when it drops a host's handles.
uint* vxmediacopiercreate_1_svc(create_data*, struct svc_req* req) {
  ZiRozidCopierRec* copier = ziRozidCopierCreate();
  uint* r = svcResult<uint>();
  *r = copier ? RemoteTask::createTask(copier, nullptr, false, "rpc: copierCreate()", clientHost(req)) : 0;
  return r;
}

void* vxmediacopierdestroy_1_svc(destroy_data* a, struct svc_req*) {
  // Looked up before the task is destroyed, since the log line names the copier. An unknown handle
  // is logged and answered like any other.
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: copierDestroy(%s)\n", copierText(a->handle, copier).get());
  if (copier) RemoteTask::destroyCopierTask(a->handle);
  return svcResult<char>();
}

bool_t* vxmediaaddsourcetrack_1_svc(addSourceTrack_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: addSourceTrack(%s,\"%s\",%u) --> ", copierText(a->handle, copier).get(), a->fileName, a->track);
  std::string const path = copierPath(copier, a->fileName);
  // The && keeps the copier function from running with a refused name or an unknown handle; both
  // are answered FALSE, and the client can't tell them apart.
  return boolAnswer(!path.empty() && ziRozidAddSourceTrack(copier, path.c_str(), a->track));
}

bool_t* vxmediaaddsourcetracks_1_svc(addSourceTracks_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: addSourceTracks(%s,\"%s\") --> ", copierText(a->handle, copier).get(), a->fileName);
  std::string const path = copierPath(copier, a->fileName);
  // Same refusal rule as for a single track, but no track number is passed: which tracks are taken
  // is up to the copier function.
  return boolAnswer(!path.empty() && ziRozidAddSourceTracks(copier, path.c_str()));
}

bool_t* vxmediaappendtrack_1_svc(appendTrack_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  // The fields carry the public arguments in their order: destination
  // track, source track, file, in and out.
  debugLog("rpc: appendTrack(%s,%u,%u,\"%s\",%u,%u) --> ", copierText(a->handle, copier).get(), a->dstTrack,
           a->dstFrame, a->fileName, a->srcTrack, a->srcFrames);
  std::string const path = copierPath(copier, a->fileName);
  // Goes by position, not by field name: dstFrame carries the source track, srcTrack the in point
  // and srcFrames the out point. Reordering the arguments to suit the names would break the call.
  return boolAnswer(!path.empty() && ziRozidAppendTrack(copier, a->dstTrack, a->dstFrame, path.c_str(), a->srcTrack, a->srcFrames));
}

bool_t* vxmediaappendtracks_1_svc(appendTracks_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  // Destination track, file, in and out.
  debugLog("rpc: appendTracks(%s,%u,\"%s\",%u,%u) --> ", copierText(a->handle, copier).get(), a->dstFrame,
           a->fileName, a->srcIn, a->srcOut);
  std::string const path = copierPath(copier, a->fileName);
  // Here dstFrame carries the destination track, so a value of 2 means track 2 and not a frame.
  return boolAnswer(!path.empty() && ziRozidAppendTracks(copier, a->dstFrame, path.c_str(), a->srcIn, a->srcOut));
}

bool_t* vxmediasetdestination_1_svc(setDestination_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setDestination(%s,\"%s\",%s) --> ", copierText(a->handle, copier).get(), a->fileName,
           boolText(a->flag));
  // Not const, because a refused replacement clears it and so takes the same way to FALSE as a
  // refused name. Without the flag the replacement test is skipped.
  std::string path = copierPath(copier, a->fileName);
  // Replacing a movie takes its media files along: only when they are
  // served too.
  if (a->flag && !path.empty() && !replaceableServedPath(path)) path.clear();
  return boolAnswer(!path.empty() && ziRozidSetDestination(copier, path.c_str(), a->flag != 0));
}

void* vxmediasetcopytype_1_svc(setCopyType_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setCopyType(%s,%s)\n", copierText(a->handle, copier).get(), copyTypeName(a->copyType));
  // Nothing is returned, so a client does not learn from the reply that its handle was unknown.
  if (copier) ziRozidSetCopyType(copier, a->copyType);
  return svcResult<char>();
}

bool_t* vxmediasetrange_1_svc(setRange_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setRange(%s,%u,%u) --> ", copierText(a->handle, copier).get(), a->in, a->out);
  // With no file name involved, the copier itself is tested. The range goes on as sent, and the
  // copier function's verdict is the answer.
  return boolAnswer(copier && ziRozidSetRange(copier, a->in, a->out));
}

bool_t* vxmediasettrackrange_1_svc(setTrackRange_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setTrackRange(%s,%u,%u,%u) --> ", copierText(a->handle, copier).get(), a->track, a->in, a->out);
  // The track number is not checked here either; a FALSE can come from the handle or from the
  // copier function.
  return boolAnswer(copier && ziRozidSetTrackRange(copier, a->track, a->in, a->out));
}

void* vxmediasettrimmedaudio_1_svc(setTrimmedAudio_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setTrimmedAudio(%s,%d)\n", copierText(a->handle, copier).get(), a->trimmed ? 1 : 0);
  // The wire's integer becomes a bool here: any value but 0 turns trimming on.
  if (copier) ziRozidSetTrimmedAudio(copier, a->trimmed != 0);
  return svcResult<char>();
}

void* vxmediasetdefaultframerate_1_svc(setDefaultFrameRate_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  // A rate the log table does not name is no rate the copier knows.
  unsigned const rate = a->frameRate < kRateCount ? a->frameRate : 0;
  // The limited rate serves as table index and as argument, so the log shows what the copier gets.
  // A request for 6 stays 6; one for 7 becomes 0.
  debugLog("rpc: setDefaultFrameRate(%s,%s)\n", copierText(a->handle, copier).get(), strRates[rate]);
  if (copier) ziRozidSetDefaultFrameRate(copier, static_cast<VxFrameRate>(rate));
  return svcResult<char>();
}

bool_t* vxmediasetoutputsuffix_1_svc(setOutputSuffix_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  // A type above 26 is treated as type 0 and not refused, which keeps the index into StrFileTypes
  // within the enumeration: 26 stays, 27 becomes 0.
  unsigned const type = a->fileType <= kLastFileType ? a->fileType : 0;
  debugLog("rpc: setOutputSuffix(%s,%s,\"%s\") --> ", copierText(a->handle, copier).get(), StrFileTypes[type],
           a->suffix);
  return boolAnswer(copier && ziRozidSetOutputSuffix(copier, static_cast<ZiRozidFileType>(type), a->suffix));
}

name_str* vxmediagetoutputsuffix_1_svc(getOutputSuffix_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  unsigned const type = a->fileType <= kLastFileType ? a->fileType : 0;
  // Null for an unknown copier, and the log below shows a null reply as an empty text.
  char const* suffix = copier ? ziRozidGetOutputSuffix(copier, static_cast<ZiRozidFileType>(type)) : nullptr;
  name_str* r = svcResult<name_str>();
  *r = svcStrdup(suffix);
  debugLog("rpc: getOutputSuffix(%s,%s) --> \"%s\"\n", copierText(a->handle, copier).get(), StrFileTypes[type],
           *r ? *r : "");
  return r;
}

// Needs no handle, as the type is asked for by file name alone. The call is logged afterwards
// because the line shows the type found.
int* vxmediagetoutputtype_1_svc(getOutputType_data* a, struct svc_req*) {
  int* r = svcResult<int>();
  *r = static_cast<int>(ziRozidGetOutputType(a->fileName));
  debugLog("rpc: getOutputType(\"%s\") --> %s\n", a->fileName ? a->fileName : "",
           StrFileTypes[static_cast<unsigned>(*r)]);
  return r;
}

getDstInfo_out* vxmediagetdstinfo_1_svc(getDstInfo_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: getDstInfo(%s) --> ", copierText(a->handle, copier).get());
  // Zeroed first because the structure is put into the reply even when the call fails; an unknown
  // handle then yields zeros next to ok = FALSE.
  ZiRozidInfo info{};
  bool const ok = copier && ziRozidGetDstInfo(copier, &info);
  getDstInfo_out* r = svcResult<getDstInfo_out>();
  r->ok = ok ? TRUE : FALSE;
  vxWirePut(r->info, info);
  // The reply's text is the server's own copy for this call.
  r->name = svcStrdup(ok ? info.clipProperties : nullptr);
  debugLog("%s\n", boolText(ok));
  return r;
}

getDstTrackInfo_out* vxmediagetdsttrackinfo_1_svc(getDstTrackInfo_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: getDstTrackInfo(%s,%u) --> ", copierText(a->handle, copier).get(), a->track);
  // Starts at zero for the same reason as in vxmediagetdstinfo_1_svc: it is sent whether or not
  // the track was found.
  ZiRozidSummary summary{};
  bool const ok = copier && ziRozidGetDstTrackInfo(copier, a->track, &summary);
  getDstTrackInfo_out* r = svcResult<getDstTrackInfo_out>();
  r->ok = ok ? TRUE : FALSE;
  vxWirePut(r->summary, summary);
  debugLog("%s\n", boolText(ok));
  return r;
}

getDstTrackInfo1_out* vxmediagetdsttrackinfo1_1_svc(getDstTrackInfo1_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: getDstTrackInfo1(%s,%u) --> ", copierText(a->handle, copier).get(), a->track);
  // The same steps as in vxmediagetdsttrackinfo_1_svc with the other summary structure. Each has
  // its own reply type, so a change to one procedure usually belongs in both.
  ZiRozidSummary1 summary{};
  bool const ok = copier && ziRozidGetDstTrackInfo1(copier, a->track, &summary);
  getDstTrackInfo1_out* r = svcResult<getDstTrackInfo1_out>();
  r->ok = ok ? TRUE : FALSE;
  vxWirePut(r->summary, summary);
  debugLog("%s\n", boolText(ok));
  return r;
}

bool_t* vxmediasetmaxrecordage_1_svc(setMaxRecordAge_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setMaxRecordAge(%s,%u) --> ", copierText(a->handle, copier).get(), a->age);
  // The age goes to the copier function unchecked and in the unit the client used.
  return boolAnswer(copier && ziRozidSetMaxRecordAge(copier, a->age));
}

bool_t* vxmediacopy_1_svc(copy_data* a, struct svc_req*) {
  // The answer is that of the handover to the copy thread, not of the copy. The client follows the
  // copy with getProgress and gets its outcome from copyDone. The copier is looked up afterwards
  // only for the log line.
  bool const ok = handToCopyThread(a->handle);
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: copy(%s) --> %s\n", copierText(a->handle, copier).get(), boolText(ok));
  bool_t* r = svcResult<bool_t>();
  *r = ok ? TRUE : FALSE;
  return r;
}

getProgress_out* vxmediagetprogress_1_svc(getProgress_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  // An unknown handle is answered 0/0, which carries no error mark; copyDone is the call that
  // deals with whether a copy is over.
  VxCopyProgress progress = {0, 0};
  if (copier) ziRozidGetProgressPtr(copier, &progress);
  getProgress_out* r = svcResult<getProgress_out>();
  vxWirePut(r->progress, progress);
  debugLog("rpc: getProgress(%s) --> %d/%d\n", copierText(a->handle, copier).get(),
           static_cast<int>(progress.framesDone), static_cast<int>(progress.totalFrames));
  return r;
}

void* vxmediacopyrelease_1_svc(copyRelease_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: copyRelease(%s)\n", copierText(a->handle, copier).get());
  // Called directly on the copier, while cancelling goes through the operations of
  // remoteCopyOps().
  if (copier) ziRozidCopyRelease(copier);
  return svcResult<char>();
}

void* vxmediacopycancel_1_svc(copyCancel_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: copyCancel(%s)\n", copierText(a->handle, copier).get());
  // Cancels through the operations table and replies without waiting here for the copy to end, so
  // a client that needs the end asks copyDone.
  if (copier) remoteCopyOps().cancel(copier);
  return svcResult<char>();
}

copyDone_out* vxmediacopydone_1_svc(copyDone_data* a, struct svc_req*) {
  // The starting values describe a copy that is over and has failed. Where getCopyState leaves
  // them alone for an unknown handle, a polling client stops instead of waiting forever.
  bool done = true;
  bool result = false;
  bool const known = RemoteTask::getCopyState(a->handle, &done, &result);
  // Needed only for the log line; the reply is made from the two flags.
  ZiRozidCopierRec* copier = known ? RemoteTask::getCopyHandle(a->handle) : nullptr;
  copyDone_out* r = svcResult<copyDone_out>();
  r->done = done ? TRUE : FALSE;
  r->result = result ? TRUE : FALSE;
  debugLog("rpc: copyDone(%s) --> %s,%s\n", copierText(a->handle, copier).get(), boolText(done), boolText(result));
  return r;
}

void* vxmediasetclipproperties_1_svc(setClipProperties_data* a, struct svc_req*) {
  ZiRozidCopierRec* copier = RemoteTask::getCopyHandle(a->handle);
  debugLog("rpc: setClipProperties(%s,\"%s\")\n", copierText(a->handle, copier).get(),
           a->properties ? a->properties : "");
  // Null properties reach the copier function as null; the empty text above is for the log only.
  if (copier) ZiRozidSetClipProperties(copier, a->properties);
  return svcResult<char>();
}

// A restarted client host drops the handles it left; other hosts keep
// theirs.
bool_t* vxmediahostinit_1_svc(void*, struct svc_req* req) {
  debugLog("rpc: hostInit()\n");
  // Made by the same function as the host given at creation, so both texts have one form. The port
  // is not part of it, and a client that comes back on a new connection still matches its old
  // handles.
  std::string const host = clientHost(req);
  RemoteTask::cleanOldHandles(true, &host);
  bool_t* r = svcResult<bool_t>();
  *r = TRUE;
  return r;
}

}  // extern "C"

namespace {

// The numbers are the procedure numbers clients send, so an entry keeps its number for good. A new
// procedure needs a line here as well as its function.
RemoteSvcEntry const kCopierEntries[] = {
    VX_SVC(1, vxmediaclientinit),         VX_SVC(2, vxmediaclientdestroy),
    VX_SVC(3, vxmediacopiercreate),       VX_SVC(4, vxmediacopierdestroy),
    VX_SVC(5, vxmediaaddsourcetrack),     VX_SVC(6, vxmediaaddsourcetracks),
    VX_SVC(7, vxmediaappendtrack),        VX_SVC(8, vxmediaappendtracks),
    VX_SVC(9, vxmediasetdestination),     VX_SVC(10, vxmediasetcopytype),
    VX_SVC(11, vxmediasetrange),          VX_SVC(12, vxmediasettrackrange),
    VX_SVC(13, vxmediasettrimmedaudio),   VX_SVC(14, vxmediasetdefaultframerate),
    VX_SVC(15, vxmediasetoutputsuffix),   VX_SVC(16, vxmediagetoutputsuffix),
    VX_SVC(17, vxmediagetoutputtype),     VX_SVC(18, vxmediagetdstinfo),
    VX_SVC(19, vxmediagetdsttrackinfo),   VX_SVC(20, vxmediagetdsttrackinfo1),
    VX_SVC(21, vxmediasetmaxrecordage),   VX_SVC(22, vxmediacopy),
    VX_SVC(23, vxmediagetprogress),       VX_SVC(24, vxmediacopyrelease),
    VX_SVC(25, vxmediacopycancel),        VX_SVC(26, vxmediacopydone),
    VX_SVC(27, vxmediasetclipproperties), VX_SVC(28, vxmediahostinit),
};

}  // namespace

// The count comes from the array's size and follows when entries are added.
RemoteSvcTable const kCopierSvcTable = {kCopierEntries, sizeof kCopierEntries / sizeof kCopierEntries[0]};
