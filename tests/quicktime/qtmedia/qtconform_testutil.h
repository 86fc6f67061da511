// Helpers of the conformance matrix: what ffprobe and a movie's own edit
// lists say each track presents (the samples, their places in the file and
// the clip's first sample and length), a movie opened as a host opens it,
// and the checks of the bytes one placed read delivers.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mediaclipdesc.h"
#include "mediaobj.h"
#include "mediarecords.h"
#include "mediatrackdesc.h"
#include "qtread_testutil.h"
#include "vxtest.h"

namespace qtconformtest {

// ---- What the movie's atoms say ----

struct EditEntry {
  unsigned long long duration;   // movie ticks
  long long mediaTime;           // media ticks; -1: empty
};

struct TrakFacts {
  unsigned mediaScale = 0;
  std::vector<EditEntry> edits;
};

struct MovieFacts {
  unsigned movieScale = 0;
  std::vector<TrakFacts> traks;   // in file order, as ffprobe numbers streams
};

inline unsigned long long bigEndian(std::string const& b, size_t at, unsigned n) {
  unsigned long long v = 0;
  for (unsigned i = 0; i < n && at + i < b.size(); ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The movie and media time scales and the edit lists, walked from the
// file's bytes (only the atoms on the way to them).
inline void walkFacts(std::string const& b, size_t at, size_t end, MovieFacts& facts) {
  while (at + 8 <= end) {
    unsigned long long size = bigEndian(b, at, 4);
    std::string const type = b.substr(at + 4, 4);
    unsigned head = 8;
    if (size == 1) {
      size = bigEndian(b, at + 8, 8);
      head = 16;
    } else if (size == 0) {
      size = end - at;
    }
    if (size < head || size > end - at) return;
    size_t const body = at + head;
    if (type == "moov" || type == "mdia" || type == "edts") walkFacts(b, body, at + size, facts);
    if (type == "trak") {
      facts.traks.emplace_back();
      walkFacts(b, body, at + size, facts);
    }
    bool const v1 = body < b.size() && b[body] == 1;
    if (type == "mvhd") facts.movieScale = static_cast<unsigned>(bigEndian(b, body + (v1 ? 20 : 12), 4));
    if (type == "mdhd" && !facts.traks.empty())
      facts.traks.back().mediaScale = static_cast<unsigned>(bigEndian(b, body + (v1 ? 20 : 12), 4));
    if (type == "elst" && !facts.traks.empty()) {
      unsigned long long const count = bigEndian(b, body + 4, 4);
      unsigned const entry = v1 ? 20 : 12;
      for (unsigned long long i = 0; i < count && body + 8 + (i + 1) * entry <= at + size; ++i) {
        size_t const e = body + 8 + i * entry;
        EditEntry edit;
        edit.duration = bigEndian(b, e, v1 ? 8 : 4);
        unsigned long long const t = bigEndian(b, e + (v1 ? 8 : 4), v1 ? 8 : 4);
        edit.mediaTime = (v1 ? t == ~0ull : t == 0xFFFFFFFFull) ? -1 : static_cast<long long>(t);
        facts.traks.back().edits.push_back(edit);
      }
    }
    at += size;
  }
}

inline MovieFacts factsOf(std::string const& bytes) {
  MovieFacts facts;
  walkFacts(bytes, 0, bytes.size(), facts);
  return facts;
}

// ---- What ffprobe says ----

struct Stream {
  unsigned index = 0;
  std::string type, codec;
};

// A packet in media time, the edit lists left aside.
struct RawPacket {
  long long pts = 0, duration = 0;
  unsigned long long pos = 0;
  unsigned size = 0;
  bool key = false;
};

// What ffprobe says of a movie: its streams, and each stream's packets in
// decode order, all of them and with the media's own times (one list per
// stream index).
struct Probe {
  std::vector<Stream> streams;
  std::vector<std::vector<RawPacket>> packets;
};

inline Probe probeOf(std::string const& path) {
  std::istringstream in(vxtest::run("ffprobe -v error -ignore_editlist 1 -show_entries "
                                    "stream=index,codec_name,codec_type:packet=stream_index,pts,duration,size,pos,"
                                    "flags -of csv '" + path + "'"));
  Probe out;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("stream,", 0) == 0) {
      std::istringstream fields(line.substr(7));
      Stream s;
      std::string index;
      std::getline(fields, index, ',');
      std::getline(fields, s.codec, ',');
      std::getline(fields, s.type, ',');
      s.index = static_cast<unsigned>(atoi(index.c_str()));
      out.streams.push_back(s);
      continue;
    }
    RawPacket p;
    unsigned stream = 0;
    long long size = 0;
    char flags[8] = {};
    if (sscanf(line.c_str(), "packet,%u,%lld,%lld,%lld,%llu,%7s", &stream, &p.pts, &p.duration, &size, &p.pos,
               flags) != 6)
      continue;
    p.size = static_cast<unsigned>(size);
    p.key = flags[0] == 'K';
    if (stream >= out.packets.size()) out.packets.resize(stream + 1);
    out.packets[stream].push_back(p);
  }
  return out;
}

// ---- One track as it must read ----

enum class Kind { plain, pcm, aac, avc };

struct TrackModel {
  Kind kind = Kind::plain;
  std::string codec;
  std::vector<RawPacket> packets;
  unsigned frameBytes = 0;          // PCM: the bytes of one sample, all channels
  std::vector<unsigned long long> firstFrame;   // PCM: each packet's first sample
  unsigned long long mediaSamples = 0;
  unsigned long long first = 0;     // the first media sample the edit presents
  unsigned long long count = 0;     // the samples it presents
  std::string sets;                 // AVC: what is read ahead of a key frame

  // The stored bytes of media samples [k, k + n) of the file; "" when they
  // are not all there.
  std::string stored(std::string const& file, unsigned long long k, unsigned long long n) const {
    std::string out;
    if (kind != Kind::pcm) {
      if (k + n > packets.size()) return "";
      for (unsigned long long i = k; i < k + n; ++i) out += file.substr(packets[i].pos, packets[i].size);
      return out;
    }
    if (k + n > mediaSamples) return "";
    size_t p = static_cast<size_t>(std::upper_bound(firstFrame.begin(), firstFrame.end(), k) - firstFrame.begin()) - 1;
    while (n > 0 && p < packets.size()) {
      unsigned long long const in = k - firstFrame[p];
      unsigned long long const here = std::min<unsigned long long>(n, packets[p].size / frameBytes - in);
      out += file.substr(packets[p].pos + in * frameBytes, here * frameBytes);
      k += here;
      n -= here;
      ++p;
    }
    return out;
  }
};

// The samples an edit over [from, to) of media time presents, as a run in
// decode order: first and count. As ffprobe shows them, a sample that
// starts before the edit is not shown (a cut inside a picture starts at the
// next one); one that starts inside it is.
inline void presentedRun(TrackModel& m, long long from, long long to) {
  long long lo = -1, hi = -1;
  for (size_t i = 0; i < m.packets.size(); ++i) {
    RawPacket const& p = m.packets[i];
    if (p.pts >= from && p.pts < to) {
      if (lo < 0) lo = static_cast<long long>(i);
      hi = static_cast<long long>(i);
    }
  }
  m.first = lo < 0 ? 0 : static_cast<unsigned long long>(lo);
  m.count = lo < 0 ? 0 : static_cast<unsigned long long>(hi - lo + 1);
}

// The model of stream `stream` of the movie: its packets (ffprobe's), what its
// edits present (one leading empty edit and one edit of media are the
// layouts ffmpeg writes; no edit list presents the whole media).
inline TrackModel modelOf(std::vector<RawPacket> packets, std::string const& file, MovieFacts const& facts,
                          Stream const& stream) {
  TrackModel m;
  m.codec = stream.codec;
  m.packets = std::move(packets);
  if (stream.codec.rfind("pcm_", 0) == 0) m.kind = Kind::pcm;
  if (stream.codec == "aac") m.kind = Kind::aac;
  if (stream.codec == "h264") m.kind = Kind::avc;
  if (m.kind == Kind::avc) m.sets = qtreadtest::avcParameterSets(file);
  if (m.kind == Kind::pcm) {
    for (RawPacket const& p : m.packets) {
      if (!m.frameBytes && p.duration > 0) m.frameBytes = static_cast<unsigned>(p.size / p.duration);
      m.firstFrame.push_back(m.mediaSamples);
      m.mediaSamples += m.frameBytes ? p.size / m.frameBytes : 0;
    }
  } else {
    m.mediaSamples = m.packets.size();
  }
  TrakFacts const* trak = stream.index < facts.traks.size() ? &facts.traks[stream.index] : nullptr;
  long long from = 0, to = -1;
  for (EditEntry const& e : trak ? trak->edits : std::vector<EditEntry>()) {
    unsigned long long const ticks =
        facts.movieScale ? (e.duration * trak->mediaScale + facts.movieScale / 2) / facts.movieScale : 0;
    // A leading empty edit (a late track) holds no samples of the clip,
    // which starts with the first media sample.
    if (e.mediaTime < 0 && to < 0) continue;
    if (to >= 0) break;   // a second edit of media: not a layout of these rows
    from = e.mediaTime;
    to = from + static_cast<long long>(ticks);
  }
  if (m.kind == Kind::pcm) {
    unsigned long long const end = to < 0 ? m.mediaSamples : std::min<unsigned long long>(to, m.mediaSamples);
    m.first = static_cast<unsigned long long>(from);
    m.count = end > m.first ? end - m.first : 0;
  } else if (to < 0) {
    m.first = 0;
    m.count = m.packets.size();
  } else {
    presentedRun(m, from, to);
  }
  return m;
}

// ---- Opening as a host opens ----

struct ReleaseObj {
  void operator()(MediaObj* obj) const {
    if (!obj) return;
    obj->setCacheId(OsPathId(0));   // leaves the cache of open objects: the next open is a fresh object
    obj->release();
  }
};
using HostMovie = std::unique_ptr<MediaObj, ReleaseObj>;

inline HostMovie openAsHost(std::string const& path, std::string* reason = nullptr) {
  OpResult r;
  MediaObj* obj = MediaObj::openReader(path.c_str(), MediaObj::readOnlyMode, r);
  if (reason) *reason = obj ? "" : vxtest::textOf(r) + (vxtest::textOf(r).empty() && r.failure() ? "(no text)" : "");
  r.discard();
  return HostMovie(obj);
}

// ---- The bytes of one read ----

// The ADTS frames of an AAC read: their payloads, or "" with why when the
// headers are not n frames that fill the read.
inline bool adtsPayloads(std::string const& read, unsigned long long n, std::string& payloads, std::string& why) {
  size_t at = 0;
  unsigned long long frames = 0;
  while (at + 7 <= read.size()) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(read[at + i]); };
    if (byte(0) != 0xFF || (byte(1) & 0xF0) != 0xF0) {
      why = "no ADTS sync at byte " + std::to_string(at);
      return false;
    }
    unsigned const length = (byte(3) & 3u) << 11 | byte(4) << 3 | byte(5) >> 5;
    if (length < 7 || at + length > read.size()) {
      why = "ADTS length " + std::to_string(length) + " at byte " + std::to_string(at);
      return false;
    }
    payloads += read.substr(at + 7, length - 7);
    at += length;
    ++frames;
  }
  if (at != read.size() || frames != n) {
    why = std::to_string(frames) + " ADTS frames for " + std::to_string(n) + " samples";
    return false;
  }
  return true;
}

// Whether a read of media samples [k, k + n) delivered what the file holds
// there; why not in why.
inline bool readMatches(TrackModel const& m, std::string const& file, unsigned long long k, unsigned long long n,
                        std::string const& got, std::string& why) {
  std::string want;
  std::string delivered = got;
  if (m.kind == Kind::avc) {
    // The parameter sets come ahead of a key frame that starts a read; ahead
    // of one inside a read they may or may not (its decoder has them).
    std::string firstOnly;
    for (unsigned long long i = k; i < k + n && i < m.packets.size(); ++i) {
      std::string const frame = file.substr(m.packets[i].pos, m.packets[i].size);
      want += (m.packets[i].key ? m.sets : "") + frame;
      firstOnly += (m.packets[i].key && i == k ? m.sets : "") + frame;
    }
    if (k + n > m.packets.size()) want.clear();
    if (!want.empty() && delivered == firstOnly) return true;
  } else {
    want = m.stored(file, k, n);
  }
  if (want.empty()) {
    why = "samples " + std::to_string(k) + "+" + std::to_string(n) + " are past the media's " +
          std::to_string(m.mediaSamples);
    return false;
  }
  if (m.kind == Kind::aac) {
    delivered.clear();
    if (!adtsPayloads(got, n, delivered, why)) return false;
  }
  if (delivered == want) return true;
  size_t d = 0;
  while (d < delivered.size() && d < want.size() && delivered[d] == want[d]) ++d;
  why = std::to_string(delivered.size()) + " bytes for samples " + std::to_string(k) + "+" + std::to_string(n) +
        ", want " + std::to_string(want.size()) + ", first difference at byte " + std::to_string(d);
  // Where the bytes delivered lie in the file, when they are there: the
  // place their end puts their start at (past what is put ahead of them).
  size_t const ahead = m.kind == Kind::avc && k < m.packets.size() && m.packets[k].key ? m.sets.size() : 0;
  size_t const tail =
      delivered.size() >= ahead + 16 ? file.find(delivered.substr(delivered.size() - 16)) : std::string::npos;
  if (tail != std::string::npos)
    why += " (the bytes delivered are those at file offset " +
           std::to_string(static_cast<long long>(tail + 16) - static_cast<long long>(delivered.size() - ahead)) + ")";
  return false;
}

}  // namespace qtconformtest
