// The set of ANC packet types (DID and SDID pairs) that a reader or writer
// keeps. A new filter allows every type.
//
// Filters are exchanged as lists of 3-byte entries: DID, first SDID, last
// SDID (inclusive). An empty list stands for "everything allowed".
#pragma once

class AncFilter {
public:
  static const unsigned kNumTypes = 65536;
  static const unsigned kEntrySize = 3;

  AncFilter() { Initialize(0, nullptr); }

  // count 0 allows everything; otherwise only the listed ranges (a count
  // above 65536 is reported and cut). False for null entries.
  bool Initialize(unsigned count, const unsigned char* entries);
  // A copy of another filter; false for null.
  bool Initialize(const AncFilter* other);
  bool Update(unsigned char did, unsigned char sdid, bool allowed) {
    flags_[index(did, sdid)] = allowed ? 1 : 0;
    return true;
  }
  bool IsAllowed(unsigned char did, unsigned char sdid) const {
    return flags_[index(did, sdid)] != 0;
  }
  // Writes the minimal entry list (runs of allowed SDIDs, by DID and SDID)
  // into out, at most room entries, and returns the number written; 0 when
  // every type is allowed.
  unsigned ExtractEntries(unsigned room, unsigned char* out) const;
  // Logs the allowed types ("Recording") when they are fewer than the
  // disallowed ones, else the disallowed types ("Dropping").
  bool Print() const;

private:
  static unsigned index(unsigned char did, unsigned char sdid) { return did * 256u + sdid; }
  unsigned countAllowed() const;

  unsigned char flags_[kNumTypes];
};
