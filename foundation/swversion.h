// A software version: major.minor.service.hotfix, one byte each.
#pragma once

class SwVersion {
public:
  // The unknown version, every part 255; it is not valid.
  SwVersion() = default;
  // Keeps the low byte of each part.
  SwVersion(unsigned majorPart, unsigned minorPart, unsigned servicePart, unsigned hotfixPart)
      : major_(static_cast<unsigned char>(majorPart)),
        minor_(static_cast<unsigned char>(minorPart)),
        service_(static_cast<unsigned char>(servicePart)),
        hotfix_(static_cast<unsigned char>(hotfixPart)) {}

  // True for the unknown version (all four parts 255).
  bool isNotValid() const { return packed() == 0xFFFFFFFFu; }

  unsigned getMajor() const { return major_; }
  unsigned getMinor() const { return minor_; }
  unsigned getService() const { return service_; }
  unsigned getHotfix() const { return hotfix_; }

  // Part by part, major first.
  bool operator<(SwVersion const& o) const { return packed() < o.packed(); }
  bool operator>=(SwVersion const& o) const { return !(*this < o); }

private:
  unsigned packed() const {
    return (unsigned(major_) << 24) | (unsigned(minor_) << 16) | (unsigned(service_) << 8) | hotfix_;
  }

  unsigned char major_ = 255;
  unsigned char minor_ = 255;
  unsigned char service_ = 255;
  unsigned char hotfix_ = 255;
};
