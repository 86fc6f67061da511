// A writer of small transport streams for the tests: PAT, PMT and PES
// packets of any of the four packet sizes, with payloads the test chooses,
// so that tables, timing and payload bytes are known exactly.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tstest {

struct TsStream {
  uint8_t type;
  uint16_t pid;
  std::vector<uint8_t> descriptors;
};

// The registration descriptor of SMPTE 302M audio.
inline std::vector<uint8_t> bssd() { return {0x05, 0x04, 'B', 'S', 'S', 'D'}; }

class TsWriter {
public:
  // packetSize 188, 192 (4 bytes before each packet), 204 or 208 (16 or
  // 20 bytes after it).
  explicit TsWriter(unsigned packetSize = 188) : size(packetSize) {}

  std::vector<uint8_t> bytes;

  // One packet; payload up to 184 bytes, the rest stuffed through an
  // adaptation field.
  void packet(uint16_t pid, bool unitStart, std::vector<uint8_t> const& payload) {
    uint8_t p[188];
    size_t n = payload.size() > 184 ? 184 : payload.size();
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((unitStart ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    uint8_t& cc = counters[pid];
    if (n == 184) {
      p[3] = static_cast<uint8_t>(0x10 | (cc & 15));
      std::copy(payload.begin(), payload.begin() + 184, p + 4);
    } else {
      p[3] = static_cast<uint8_t>(0x30 | (cc & 15));
      unsigned const field = static_cast<unsigned>(183 - n);
      p[4] = static_cast<uint8_t>(field);
      if (field > 0) {
        p[5] = 0;
        for (unsigned i = 6; i < 5 + field; ++i) p[i] = 0xFF;
      }
      std::copy(payload.begin(), payload.begin() + static_cast<long>(n), p + 5 + field);
    }
    ++cc;
    raw(p);
  }

  // A packet exactly as given (188 bytes).
  void raw(uint8_t const* p) {
    if (size == 192) bytes.insert(bytes.end(), 4, 0x00);
    bytes.insert(bytes.end(), p, p + 188);
    if (size > 192) bytes.insert(bytes.end(), size - 188, 0xFF);
  }

  static std::vector<uint8_t> section(uint8_t tableId, uint16_t idExt, std::vector<uint8_t> const& body) {
    std::vector<uint8_t> s = {0x00, tableId};   // pointer field, table id
    unsigned const length = static_cast<unsigned>(body.size() + 5 + 4);
    s.push_back(static_cast<uint8_t>(0xB0 | (length >> 8)));
    s.push_back(static_cast<uint8_t>(length));
    s.push_back(static_cast<uint8_t>(idExt >> 8));
    s.push_back(static_cast<uint8_t>(idExt));
    s.push_back(0xC1);   // version 0, current
    s.push_back(0);
    s.push_back(0);
    s.insert(s.end(), body.begin(), body.end());
    s.insert(s.end(), {0xDE, 0xAD, 0xBE, 0xEF});   // the CRC is not checked
    return s;
  }

  // programs: (program number, PMT PID).
  void pat(std::vector<std::pair<uint16_t, uint16_t>> const& programs) {
    std::vector<uint8_t> body;
    for (auto const& [number, pid] : programs) {
      body.push_back(static_cast<uint8_t>(number >> 8));
      body.push_back(static_cast<uint8_t>(number));
      body.push_back(static_cast<uint8_t>(0xE0 | (pid >> 8)));
      body.push_back(static_cast<uint8_t>(pid));
    }
    packet(0, true, section(0x00, 1, body));
  }

  void pmt(uint16_t pmtPid, uint16_t programNumber, std::vector<TsStream> const& streams) {
    std::vector<uint8_t> body = {0xE1, 0x00, 0xF0, 0x00};   // PCR PID 0x100, no program info
    for (TsStream const& s : streams) {
      body.push_back(s.type);
      body.push_back(static_cast<uint8_t>(0xE0 | (s.pid >> 8)));
      body.push_back(static_cast<uint8_t>(s.pid));
      body.push_back(static_cast<uint8_t>(0xF0 | (s.descriptors.size() >> 8)));
      body.push_back(static_cast<uint8_t>(s.descriptors.size()));
      body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
    }
    packet(pmtPid, true, section(0x02, programNumber, body));
  }

  static void putTs(std::vector<uint8_t>& h, unsigned marker, uint64_t t) {
    h.push_back(static_cast<uint8_t>((marker << 4) | ((t >> 29) & 0x0E) | 1));
    h.push_back(static_cast<uint8_t>(t >> 22));
    h.push_back(static_cast<uint8_t>(((t >> 14) & 0xFE) | 1));
    h.push_back(static_cast<uint8_t>(t >> 7));
    h.push_back(static_cast<uint8_t>(((t << 1) & 0xFE) | 1));
  }

  // One PES packet over as many transport packets as it needs; dts 0
  // means none. Its PES_packet_length is 0 (not stated, as for most video)
  // unless statedLength.
  void pes(uint16_t pid, uint8_t streamId, uint64_t pts, uint64_t dts, std::vector<uint8_t> const& data,
           bool aligned = true, bool statedLength = false) {
    std::vector<uint8_t> h = {0x00, 0x00, 0x01, streamId, 0x00, 0x00};
    h.push_back(aligned ? 0x84 : 0x80);
    h.push_back(dts ? 0xC0 : 0x80);
    h.push_back(dts ? 10 : 5);
    putTs(h, dts ? 3 : 2, pts);
    if (dts) putTs(h, 1, dts);
    h.insert(h.end(), data.begin(), data.end());
    if (statedLength && h.size() - 6 <= 0xFFFF) {
      h[4] = static_cast<uint8_t>((h.size() - 6) >> 8);
      h[5] = static_cast<uint8_t>(h.size() - 6);
    }
    size_t at = 0;
    bool first = true;
    while (at < h.size() || first) {
      size_t n = std::min<size_t>(184, h.size() - at);
      packet(pid, first, std::vector<uint8_t>(h.begin() + static_cast<long>(at), h.begin() + static_cast<long>(at + n)));
      at += n;
      first = false;
    }
  }

private:
  unsigned size;
  std::map<uint16_t, uint8_t> counters;
};

}  // namespace tstest
