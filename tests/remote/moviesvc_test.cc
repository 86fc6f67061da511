// The server's movie procedures called in this process with argument
// records, on movies of ffmpeg-made files: what they answer compared with
// the same calls on a local movie, the answers for the client's buffer
// size, property reads, unknown handles, and frames whose data is shorter
// than their record says.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "api/movieimpl.h"
#include "api/vxmedia.h"
#include "api/vxmediawire.h"
#include "remote/remotelog.h"
#include "moviesvc_testutil.h"
#include "tests/api/apimovierec_testutil.h"
#include "vxmovie.h"
#include "vxtest.h"
#include "zirozidproperty.h"

using namespace vxtest;

namespace {

// Passed as the file type of every local open in this file; the cast is needed because the value
// is written as a number and not as an enumerator.
ZiRozidFileType const kMsvAnyType = static_cast<ZiRozidFileType>(0);

// One second at 25 frames a second makes 25 pictures, so frame 3 exists and frame 100000 is far
// past the end. There is one picture and one sound stream, which leaves track 9 absent.
char const kMsvMxfArgs[] =
    "-f lavfi -i testsrc=size=160x120:rate=25 -f lavfi -i sine=sample_rate=48000 -t 1 -c:v mpeg2video "
    "-pix_fmt yuv422p -b:v 2M -g 12 -bf 2 -c:a pcm_s16le -timecode 10:00:00:00 -threads 1 -f mxf";

// A variable-length answer, taken out of the result record (which is
// released as the dispatcher would).
struct MsvSized {
  // Starts at -1, so an answer whose code was not set cannot pass for a success, which is 0.
  int code = -1;
  std::string value;
  // Filled in only when the buffer was too small; it stays 0 otherwise, so that answers of other
  // kinds compare equal.
  int needed = 0;
  bool operator==(MsvSized const& o) const { return code == o.code && value == o.value && needed == o.needed; }
};

// Frames are large and binary, so a failed comparison prints the length of the value and not its
// bytes. Two values of the same length but different content therefore print alike.
std::ostream& operator<<(std::ostream& os, MsvSized const& s) {
  return os << "{code " << s.code << ", " << s.value.size() << " bytes, needed " << s.needed << "}";
}

// The error code decides which member of the result's union may be read: the data at 0, the needed
// size when the buffer was too small, neither for other codes.
MsvSized msvTake(opaqueAndErrCode_out* r) {
  MsvSized s;
  s.code = r->errCode;
  if (r->errCode == 0)
    s.value.assign(r->opaqueAndErrCode_out_u.data.data_val, r->opaqueAndErrCode_out_u.data.data_len);
  if (r->errCode == vxMovieErrBufferTooSmall) s.needed = r->opaqueAndErrCode_out_u.needed;
  // Comes last because it releases the bytes the record points to; the value has been copied by
  // then. The record itself is not freed.
  xdr_free(msvtest::xdrRoutine(&xdr_opaqueAndErrCode_out), reinterpret_cast<char*>(r));
  return s;
}

// Works as the opaque form does, except that the text ends at its NUL and a null string with code
// 0 is taken as an empty value.
MsvSized msvTake(stringAndErrCode_out* r) {
  MsvSized s;
  s.code = r->errCode;
  if (r->errCode == 0 && r->stringAndErrCode_out_u.str) s.value = r->stringAndErrCode_out_u.str;
  if (r->errCode == vxMovieErrBufferTooSmall) s.needed = r->stringAndErrCode_out_u.needed;
  xdr_free(msvtest::xdrRoutine(&xdr_stringAndErrCode_out), reinterpret_cast<char*>(r));
  return s;
}

// The record is filled by position and takes the frame before the track, the reverse of this
// helper's parameters and of the record in msvFrameData. A size of 0 asks for the whole frame,
// whatever its length.
MsvSized msvReadFrame(uint32_t h, int track, int frame, int size) {
  readFrame_data a = {1, h, frame, track, size};
  return msvTake(vxmoviereadframe_1_svc(&a, nullptr));
}

// Media id 0 asks for the path of the movie itself, other ids for that of a media file.
MsvSized msvPath(uint32_t h, uint32_t mediaId, int size) {
  getPath_data a = {1, h, mediaId, size};
  return msvTake(vxmoviegetpath_1_svc(&a, nullptr));
}

MsvSized msvUmid(uint32_t h, int size, bool source) {
  getUmid_data a = {1, h, size};
  return msvTake(source ? vxmoviegetsourceumid_1_svc(&a, nullptr) : vxmoviegetumid_1_svc(&a, nullptr));
}

MsvSized msvFrameData(uint32_t h, int track, int frame, int count, int type, int size) {
  getFrameData_data a = {1, h, track, frame, count, type, size};
  return msvTake(vxmoviegetframedata_1_svc(&a, nullptr));
}

// What the same request gives on a local movie: a whole value, or the
// movie's last error (1 when it has none; noValue for a path).
MsvSized msvWhole(VxMovie& local, char const* value, int size, int noValue = 1) {
  // The caller makes its request before calling this, so the last error read here belongs to that
  // request. For example, a null path with no last error gives code 20 when noValue is 20, while a
  // last error of 7 would give 7.
  MsvSized s;
  if (!value) {
    int const last = local.getLastErrorCode();
    s.code = last ? last : noValue;
    return s;
  }
  s.code = 0;
  // A negative size marks NUL-terminated text. Frames and records pass their real length, since
  // they may hold zero bytes that would cut them short.
  s.value.assign(value, size < 0 ? std::strlen(value) : static_cast<size_t>(size));
  return s;
}

// The same request with a buffer of the given size on a local movie.
MsvSized msvSizedLocal(int capacity, std::function<VxMovieErr(char*, int*)> const& call, bool text) {
  // The extra byte is zero and the call is not told of it. Text that fills the whole capacity
  // still ends in a NUL, and the pointer is valid even for a capacity of 0.
  std::vector<char> buffer(static_cast<size_t>(capacity) + 1);
  // Goes in as the capacity and comes back as the length written or, when the buffer was too
  // small, the length needed.
  int size = capacity;
  MsvSized s;
  s.code = call(buffer.data(), &size);
  if (s.code == 0) s.value = text ? std::string(buffer.data()) : std::string(buffer.data(), static_cast<size_t>(size));
  if (s.code == vxMovieErrBufferTooSmall) s.needed = size;
  return s;
}

// The server and the local movie open the same file read-only, so a difference between the two
// answers comes from the path of the request and not from the content.
TEST(MovieSvc, AnswersForTheClientsBufferSizeMatchALocalMovie) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  // Declared after the directory and before the movies, so destruction runs in the reverse order:
  // the movies go first, then the root, then the directory they lie in.
  msvtest::ServedRoot root(dir.path());
  std::string const path = apitest::finishedCopy(dir, "msv_sized.mxf", kMsvMxfArgs);
  ASSERT_FALSE(path.empty());
  msvtest::ServedMovie served;
  ASSERT_EQ(served.open(path, vxAccessReadOnly), 0u);
  uint32_t const h = served.handle();
  VxMovie local;
  ASSERT_EQ(local.open(path.c_str(), vxAccessReadOnly, vxWrapPreserve, kMsvAnyType, nullptr), vxMovieErrOk);
  int frameSize = 0;
  // Measures frame 3 once on the local movie; the row with a buffer of exactly that size depends
  // on it.
  ASSERT_NE(local.readFrame(0, 3, &frameSize), nullptr);
  // A null UMID must not reach the string's constructor, so it becomes an empty string, which the
  // next check rejects.
  std::string const umid = local.getUmid() ? local.getUmid() : "";
  ASSERT_FALSE(umid.empty());
  // The id the server gives for the movie's first media file.
  unsigned long long const mediaId = local.getMediaId(0);
  // An id of 0 would ask for the movie's own path, and the row for the first media file would then
  // repeat the row before it.
  ASSERT_NE(mediaId, 0u);
  // Each side is asked with the id it gave out itself, so the test does not require the server's
  // ids to equal the local ones.
  uint32_t const servedMediaId = [&] {
    index_data a = {1, h, 0};
    return *vxmoviegetmediaid_1_svc(&a, nullptr);
  }();
  ZiRozidClipDataType const tcRecord = static_cast<ZiRozidClipDataType>(7);
  // Only one movie is opened through the server in this test, so a handle this far from its own
  // stands for no open movie.
  uint32_t const unknown = h + 1000;

  // Most rows work out the expected answer with the same request on the local movie. The rows for
  // unknown handles have no local counterpart and spell out code 16, and the UMID into one byte
  // expects code 5 with the UMID's length plus one for the NUL. The lambdas capture by reference,
  // so they may run only while this test's variables live.
  struct Case {
    char const* what;
    std::function<MsvSized()> served;
    std::function<MsvSized()> local;
  } const cases[] = {
      {"whole frame", [&] { return msvReadFrame(h, 0, 3, 0); },
       [&] { int s = 0; char const* v = local.readFrame(0, 3, &s); return msvWhole(local, v, s); }},
      {"frame into a buffer of its size", [&] { return msvReadFrame(h, 0, 3, frameSize); },
       [&] { return msvSizedLocal(frameSize, [&](char* b, int* s) { return local.readFrame(0, 3, b, s); }, false); }},
      {"frame into one byte", [&] { return msvReadFrame(h, 0, 3, 1); },
       [&] { return msvSizedLocal(1, [&](char* b, int* s) { return local.readFrame(0, 3, b, s); }, false); }},
      {"frame past the end, whole", [&] { return msvReadFrame(h, 0, 100000, 0); },
       [&] { int s = 0; char const* v = local.readFrame(0, 100000, &s); return msvWhole(local, v, s); }},
      {"frame past the end, into a buffer", [&] { return msvReadFrame(h, 0, 100000, 64); },
       [&] { return msvSizedLocal(64, [&](char* b, int* s) { return local.readFrame(0, 100000, b, s); }, false); }},
      {"frame of a track the movie lacks", [&] { return msvReadFrame(h, 9, 0, 0); },
       [&] { int s = 0; char const* v = local.readFrame(9, 0, &s); return msvWhole(local, v, s); }},
      {"path of the movie", [&] { return msvPath(h, 0, 0); },
       [&] { return msvWhole(local, local.getPath(0), -1, 20); }},
      {"path of its first media file", [&] { return msvPath(h, servedMediaId, 0); },
       [&] { return msvWhole(local, local.getPath(mediaId), -1, 20); }},
      {"path of a media id it lacks", [&] { return msvPath(h, 0x1234u, 0); },
       [&] { return msvWhole(local, local.getPath(0x1234u), -1, 20); }},
      {"path into one byte", [&] { return msvPath(h, 0, 1); },
       [&] { return msvSizedLocal(1, [&](char* b, int* s) { return local.getPath(0, b, s); }, true); }},
      {"path into a buffer of its size", [&] { return msvPath(h, 0, static_cast<int>(path.size()) + 1); },
       [&] {
         // The one added is for the terminating NUL: a path of 30 characters needs 31 bytes.
         return msvSizedLocal(static_cast<int>(path.size()) + 1,
                              [&](char* b, int* s) { return local.getPath(0, b, s); }, true);
       }},
      {"UMID", [&] { return msvUmid(h, 0, false); }, [&] { return msvWhole(local, local.getUmid(), -1); }},
      {"UMID into one byte", [&] { return msvUmid(h, 1, false); },
       [&] { MsvSized s; s.code = 5; s.needed = static_cast<int>(umid.size()) + 1; return s; }},
      {"source UMID", [&] { return msvUmid(h, 0, true); },
       [&] { return msvWhole(local, local.getSourceUmid(), -1); }},
      {"timecode records of four frames", [&] { return msvFrameData(h, 0, 0, 4, tcRecord, 0); },
       [&] { int s = 0; char const* v = local.getFrameData(0, 0, 4, tcRecord, &s); return msvWhole(local, v, s); }},
      {"timecode records into eight bytes", [&] { return msvFrameData(h, 0, 0, 4, tcRecord, 8); },
       [&] {
         return msvSizedLocal(8, [&](char* b, int* s) { return local.getFrameData(0, 0, 4, tcRecord, b, s); }, false);
       }},
      {"frame of an unknown handle", [&] { return msvReadFrame(unknown, 0, 3, 0); },
       [&] { MsvSized s; s.code = 16; return s; }},
      {"frame of an unknown handle into a buffer", [&] { return msvReadFrame(unknown, 0, 3, 64); },
       [&] { MsvSized s; s.code = 16; return s; }},
      {"path of an unknown handle", [&] { return msvPath(unknown, 0, 0); }, [&] { MsvSized s; s.code = 16; return s; }},
      {"UMID of an unknown handle", [&] { return msvUmid(unknown, 0, false); },
       [&] { MsvSized s; s.code = 16; return s; }},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    MsvSized const got = c.served();
    MsvSized const want = c.local();
    EXPECT_EQ(got, want);
  }
  // The rows above cover each kind of answer.
  EXPECT_EQ(msvReadFrame(h, 0, 3, 0).value.size(), static_cast<size_t>(frameSize));
  // Equal answers alone would also pass if both sides failed alike, so these checks pin on the
  // served side that frame 3 and the media path succeed and the far frame fails.
  EXPECT_NE(msvReadFrame(h, 0, 100000, 0).code, 0);
  EXPECT_EQ(msvPath(h, servedMediaId, 0).code, 0);
}

// A property answer taken out of the result record.
struct MsvProp {
  int code = -1;
  std::string name;
  std::string value;
  // Set only on success, so failed answers agree on -1 whatever type the record may carry.
  int type = -1;
  bool operator==(MsvProp const& o) const {
    return code == o.code && name == o.name && value == o.value && type == o.type;
  }
};

std::ostream& operator<<(std::ostream& os, MsvProp const& p) {
  return os << "{code " << p.code << ", \"" << p.name << "\", " << p.value.size() << " bytes, type " << p.type << "}";
}

// Name and value are copied whatever the code is. A property left beside an error thus shows up as
// a difference, because the local form keeps both empty on failure.
MsvProp msvTake(propertyAndErrCode_out* r) {
  MsvProp p;
  p.code = r->errCode;
  __ZiRozidProperty const& w = r->propertyAndErrCode_out_u.prop;
  if (w.name) p.name = w.name;
  // Copied by length, since a binary value may hold zero bytes.
  if (w.value.value_val) p.value.assign(w.value.value_val, w.value.value_len);
  if (r->errCode == 0) p.type = w.type;
  // The reference w points into this record, so nothing may be read through it after this call.
  xdr_free(msvtest::xdrRoutine(&xdr_propertyAndErrCode_out), reinterpret_cast<char*>(r));
  return p;
}

// The local movie's answer in the same form.
MsvProp msvLocalProp(VxMovieErr code, ZiRozidProperty const& prop) {
  // On an error the property is not looked at, and the answer holds just the code with an empty
  // name and value and type -1.
  MsvProp p;
  p.code = code;
  if (code == 0) {
    p.name = prop.getName() ? prop.getName() : "";
    p.value.assign(static_cast<char const*>(prop.getValue()), prop.getValueLength());
    p.type = static_cast<int>(prop.getType());
  }
  return p;
}

// The record borrows the property's name and value and owns nothing. The property must outlive the
// call, and the record must not go to xdr_free, which would release memory that belongs to the
// property. The const casts are there because the record's pointers are not const.
__ZiRozidProperty msvWire(ZiRozidProperty const& p) {
  __ZiRozidProperty w;
  w.name = const_cast<char*>(p.getName());
  w.value.value_val = static_cast<char*>(const_cast<void*>(p.getValue()));
  w.value.value_len = p.getValueLength();
  w.type = static_cast<int>(p.getType());
  return w;
}

// Both sides write here, so each gets its own file. The same properties are set, read back and
// deleted through the server and locally, and after both are closed the two files are compared.
TEST(MovieSvc, PropertiesWrittenAndReadLikeALocalMovie) {
  if (!haveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  msvtest::ServedRoot root(dir.path());
  std::string const servedPath = apitest::finishedCopy(dir, "msv_props.mxf", kMsvMxfArgs);
  std::string const localPath = dir / "msv_props_local.mxf";
  // Copied before either movie is opened for writing, so both start from the same bytes.
  writeFile(localPath, readFile(servedPath));
  msvtest::ServedMovie served;
  ASSERT_EQ(served.open(servedPath, vxAccessReadWrite), 0u);
  uint32_t const h = served.handle();
  VxMovie local;
  ASSERT_EQ(local.open(localPath.c_str(), vxAccessReadWrite, vxWrapPreserve, kMsvAnyType, nullptr), vxMovieErrOk);

  // The same properties go to both: a text, a number, bytes with 0x80 and
  // above, on the movie and on track 1.
  unsigned char const bytes[] = {0x00, 0x7F, 0x80, 0xFF, 0x41};
  // The binary value starts with a zero byte, which would make it empty if it were handled as
  // text, and its high bytes would show a wrong sign extension.
  ZiRozidProperty const props[] = {ZiRozidProperty("site", "north"), ZiRozidProperty("take", 7),
                                   ZiRozidProperty("blob", bytes, sizeof bytes, ziRozidPropBinary)};
  for (ZiRozidProperty const& p : props) {
    SCOPED_TRACE(p.getName());
    setMovieProperty_data m = {1, h, msvWire(p)};
    // The two codes are compared with each other, not with success; that the properties really
    // arrived is checked by the count and the reads below.
    EXPECT_EQ(*vxmoviesetmovieproperty_1_svc(&m, nullptr), static_cast<unsigned>(local.setMovieProperty(p)));
    setTrackProperty_data t = {1, h, 1, msvWire(p)};
    EXPECT_EQ(*vxmoviesettrackproperty_1_svc(&t, nullptr), static_cast<unsigned>(local.setTrackProperty(1, p)));
  }
  // Counted after the writes, as these numbers set the range of the index rows below. With the
  // three properties just set the movie must have at least three, which also keeps its loop from
  // being empty.
  int const movieCount = local.getMoviePropertyCount();
  int const trackCount = local.getTrackPropertyCount(1);
  ASSERT_GE(movieCount, 3);
  {
    handle_data a = {1, h};
    EXPECT_EQ(*vxmoviegetmoviepropertycount_1_svc(&a, nullptr), movieCount);
    index_data t = {1, h, 1};
    EXPECT_EQ(*vxmoviegettrackpropertycount_1_svc(&t, nullptr), trackCount);
  }
  // The handle is a parameter so that the rows for the unknown handle can use the same helper.
  auto byIndex = [&](uint32_t handle, int index) {
    index_data a = {1, handle, index};
    return msvTake(vxmoviegetmoviepropertybyindex_1_svc(&a, nullptr));
  };
  auto byName = [&](uint32_t handle, char const* name) {
    string_data a = {1, handle, const_cast<char*>(name)};
    return msvTake(vxmoviegetmoviepropertybyname_1_svc(&a, nullptr));
  };
  auto trackByIndex = [&](uint32_t handle, int track, int index) {
    getTrackPropertyByIndex_data a = {1, handle, track, index};
    return msvTake(vxmoviegettrackpropertybyindex_1_svc(&a, nullptr));
  };
  auto trackByName = [&](uint32_t handle, int track, char const* name) {
    getTrackPropertyByName_data a = {1, handle, track, const_cast<char*>(name)};
    return msvTake(vxmoviegettrackpropertybyname_1_svc(&a, nullptr));
  };
  // The code is taken in a statement of its own, so the property has been filled before it is
  // converted. The other local helpers do the same.
  auto localIndex = [&](int index) {
    ZiRozidProperty p;
    VxMovieErr const code = local.getMovieProperty(index, p);
    return msvLocalProp(code, p);
  };
  auto localName = [&](char const* name) {
    ZiRozidProperty p;
    VxMovieErr const code = local.getMovieProperty(name, p);
    return msvLocalProp(code, p);
  };
  auto localTrackIndex = [&](int track, int index) {
    ZiRozidProperty p;
    VxMovieErr const code = local.getTrackProperty(track, index, p);
    return msvLocalProp(code, p);
  };
  auto localTrackName = [&](int track, char const* name) {
    ZiRozidProperty p;
    VxMovieErr const code = local.getTrackProperty(track, name, p);
    return msvLocalProp(code, p);
  };
  uint32_t const unknown = h + 1000;
  // Name and value stay empty and the type -1, the form a failed answer takes.
  MsvProp unknownAnswer;
  unknownAnswer.code = 16;

  struct Case {
    std::string what;
    std::function<MsvProp()> served;
    std::function<MsvProp()> local;
  };
  std::vector<Case> cases;
  // The index is captured by value because the row runs after the loop has ended; a reference to
  // it would dangle by then.
  for (int i = 0; i < movieCount; ++i)
    cases.push_back({"movie index " + std::to_string(i), [&, i] { return byIndex(h, i); }, [&, i] { return localIndex(i); }});
  for (int i = 0; i < trackCount; ++i)
    cases.push_back({"track index " + std::to_string(i), [&, i] { return trackByIndex(h, 1, i); },
                     [&, i] { return localTrackIndex(1, i); }});
  // The count is the first index that is not valid: with 3 properties the indexes are 0 to 2, and
  // 3 is asked for here.
  cases.push_back({"movie index past the end", [&] { return byIndex(h, movieCount); }, [&] { return localIndex(movieCount); }});
  cases.push_back({"track index past the end", [&] { return trackByIndex(h, 1, trackCount); },
                   [&] { return localTrackIndex(1, trackCount); }});
  cases.push_back({"track the movie lacks", [&] { return trackByIndex(h, 9, 0); }, [&] { return localTrackIndex(9, 0); }});
  // The last name is set on neither side and tests a lookup that finds nothing. The names are
  // literals, so the pointers copied into the rows stay valid.
  for (char const* name : {"site", "take", "blob", "absent"}) {
    cases.push_back({std::string("movie name ") + name, [&, name] { return byName(h, name); },
                     [&, name] { return localName(name); }});
    cases.push_back({std::string("track name ") + name, [&, name] { return trackByName(h, 1, name); },
                     [&, name] { return localTrackName(1, name); }});
  }
  cases.push_back({"unknown handle by index", [&] { return byIndex(unknown, 0); }, [&] { return unknownAnswer; }});
  cases.push_back({"unknown handle by name", [&] { return byName(unknown, "site"); }, [&] { return unknownAnswer; }});
  cases.push_back({"unknown handle, track", [&] { return trackByIndex(unknown, 1, 0); }, [&] { return unknownAnswer; }});
  for (Case const& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.served(), c.local());
  }
  // Past the end there is an answer code and no property.
  MsvProp const past = byIndex(h, movieCount);
  // The row above only shows that both sides agree; this makes sure that what they agree on is an
  // error.
  EXPECT_NE(past.code, 0);
  EXPECT_TRUE(past.name.empty());

  // Deletes, then both movies saved: the files hold the same properties.
  string_data del = {1, h, const_cast<char*>("take")};
  // The server gets only the name, while the local call takes a property, here with the value 0
  // where 7 was stored. The movie loses "take" and the track loses "site", so each deletion has a
  // property of the same name left on the other level.
  EXPECT_EQ(*vxmoviedeletemovieproperty_1_svc(&del, nullptr),
            static_cast<unsigned>(local.deleteMovieProperty(ZiRozidProperty("take", 0))));
  // In this record the track comes after the name, unlike in the records that read a track's
  // property.
  deleteTrackProperty_data delTrack = {1, h, const_cast<char*>("site"), 1};
  EXPECT_EQ(*vxmoviedeletetrackproperty_1_svc(&delTrack, nullptr),
            static_cast<unsigned>(local.deleteTrackProperty(1, ZiRozidProperty("site", ""))));
  handle_data close = {1, h};
  EXPECT_EQ(*vxmovieclose_1_svc(&close, nullptr), static_cast<unsigned>(local.close()));
  VxMovie a, b;
  // Both files are read through local movies, so the comparison is about what was written and no
  // longer about the server's answers.
  ASSERT_EQ(a.open(servedPath.c_str(), vxAccessReadOnly, vxWrapPreserve, kMsvAnyType, nullptr), vxMovieErrOk);
  ASSERT_EQ(b.open(localPath.c_str(), vxAccessReadOnly, vxWrapPreserve, kMsvAnyType, nullptr), vxMovieErrOk);
  // Must hold before the loop, which uses the count of the first movie to index the second as
  // well.
  ASSERT_EQ(a.getMoviePropertyCount(), b.getMoviePropertyCount());
  for (int i = 0; i < a.getMoviePropertyCount(); ++i) {
    ZiRozidProperty pa, pb;
    // The property is passed by reference and read inside msvLocalProp, after getMovieProperty has
    // filled it, so the order in which the arguments are evaluated does not matter.
    EXPECT_EQ(msvLocalProp(a.getMovieProperty(i, pa), pa), msvLocalProp(b.getMovieProperty(i, pb), pb)) << i;
  }
  EXPECT_EQ(a.getTrackPropertyCount(1), b.getTrackPropertyCount(1));
}

// No movie is opened, so this test needs no ffmpeg and runs everywhere.
TEST(MovieSvc, UnknownHandlesGetTheInvalidHandleAnswers) {
  uint32_t const h = 0xFFFFFFF0u;  // never a handle of this test's server
  handle_data hd = {1, h};
  index_data idx = {1, h, 0};
  // Procedures that answer with an error code give 16. Those that return a plain value have no
  // place for it and give a fixed one: 0 for isOpen, the duration, the property count and the
  // saved copy, 3 for the dirty mode. The casts bring the various result types to one.
  struct Case {
    char const* what;
    std::function<unsigned()> call;
    unsigned want;
  } const cases[] = {
      {"close", [&] { return *vxmovieclose_1_svc(&hd, nullptr); }, 16},
      {"isOpen", [&] { return static_cast<unsigned>(*vxmovieisopen_1_svc(&hd, nullptr)); }, 0},
      {"dirty mode", [&] { return *vxmoviegetdirtymode_1_svc(&hd, nullptr); }, 3},
      {"last error", [&] { return *vxmoviegetlasterrorcode_1_svc(&hd, nullptr); }, 16},
      {"duration", [&] {
         getDuration_data a = {1, h, TRUE};
         return static_cast<unsigned>(*vxmoviegetduration_1_svc(&a, nullptr));
       }, 0},
      {"default video rate", [&] {
         setDefaultFrameRate_data a = {1, h, 2};
         return *vxmoviesetdefaultvideorate_1_svc(&a, nullptr);
       }, 16},
      {"movie information", [&] { return static_cast<unsigned>(vxmoviegetmovieinfo_1_svc(&hd, nullptr)->errCode); }, 16},
      {"track information", [&] { return static_cast<unsigned>(vxmoviegettrackinfo3_1_svc(&idx, nullptr)->errCode); }, 16},
      {"frame information", [&] {
         getFrameInfo_data a = {1, h, 0, 0};
         return static_cast<unsigned>(vxmoviegetframeinfo_1_svc(&a, nullptr)->errCode);
       }, 16},
      {"start timecode", [&] { return static_cast<unsigned>(vxmoviegetstarttimecode_1_svc(&hd, nullptr)->errCode); }, 16},
      {"AFD", [&] { return static_cast<unsigned>(vxmoviegetvideoafd_1_svc(&idx, nullptr)->errCode); }, 16},
      {"save copy", [&] {
         saveCopy_data a = {1, h, const_cast<char*>("/nowhere.mxf"), FALSE, 0, const_cast<char*>("")};
         return *vxmoviesavecopy_1_svc(&a, nullptr);
       }, 0},
      {"write frame", [&] {
         writeFrame_data a;
         // Clears the fields that are not set below, so the call sees zeros and null pointers in
         // them and not stack garbage.
         std::memset(&a, 0, sizeof a);
         a.handle = h;
         a.data.isNull = TRUE;
         return *vxmoviewriteframe_1_svc(&a, nullptr);
       }, 16},
      {"set frame data", [&] {
         char data[4] = {};
         setFrameData_data a;
         std::memset(&a, 0, sizeof a);
         // The cleared record leaves isNull at FALSE, so the data member of the union is the one
         // in use and has to point to real bytes, here four of them.
         a.handle = h;
         a.data.dataOrNull_u.data.data_val = data;
         a.data.dataOrNull_u.data.data_len = sizeof data;
         return static_cast<unsigned>(vxmoviesetframedata_1_svc(&a, nullptr)->errCode);
       }, 16},
      {"property count", [&] { return static_cast<unsigned>(*vxmoviegetmoviepropertycount_1_svc(&hd, nullptr)); }, 0},
  };
  for (Case const& c : cases) EXPECT_EQ(c.call(), c.want) << c.what;
  // The result points to a string pointer, so the text is one level further down. It is compared
  // before xdr_free releases it.
  name_str* text = vxmoviegetlasterrorstring_1_svc(&hd, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(*text, "invalid movie handle");
  xdr_free(msvtest::xdrRoutine(&xdr_name_str), reinterpret_cast<char*>(text));
}

}  // namespace
