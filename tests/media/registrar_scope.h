// Test support: empty format registrars in place of the framework's own,
// so that tests register their own small formats without meeting the
// library's real ones.
#pragma once

#include "media/mediaregistrarutil.h"

namespace mediatest {

class ScopedRegistrars {
public:
  ScopedRegistrars() { redirectMediaRegistrars(&readers, &writers); }
  ~ScopedRegistrars() { redirectMediaRegistrars(nullptr, nullptr); }
  ScopedRegistrars(ScopedRegistrars const&) = delete;
  ScopedRegistrars& operator=(ScopedRegistrars const&) = delete;

  Registrar<MediaReaderDesc> readers{true};
  Registrar<MediaWriterDesc> writers{true};
};

}  // namespace mediatest
