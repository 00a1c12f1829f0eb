// ICC colour profiles through lcms2: whether a source's profile can be kept
// with its RGB pixels, and pixels brought into sRGB through a profile.
// Internal to src/imaging.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "text/bytes.h"

namespace tovrin {

struct RgbaImage;

// True when lcms2 opens the profile and it describes RGB pixels, so that it
// may travel with decoded 8-bit RGB(A) pixels. Anything else is dropped.
bool rgbProfileUsable(std::span<const std::uint8_t> profile);

// Replaces the image's pixels by the same colours in sRGB, read through its
// profile, and drops the profile. Alpha is left as it is. Does nothing when
// the image has no profile.
void convertToSrgb(RgbaImage& image);

// CMYK pixels (4 bytes each) turned into sRGB RGBA through a CMYK profile,
// in place; alpha becomes opaque.
class CmykToSrgb {
 public:
  // Nothing (a null pointer) when lcms2 cannot open the profile or it is not
  // a CMYK one. `inverted`: 255 stands for no ink, as Adobe writes CMYK.
  static std::unique_ptr<CmykToSrgb> create(std::span<const std::uint8_t> profile, bool inverted);
  ~CmykToSrgb();
  CmykToSrgb(const CmykToSrgb&) = delete;
  CmykToSrgb& operator=(const CmykToSrgb&) = delete;

  void apply(std::uint8_t* pixels, size_t count) const;

 private:
  explicit CmykToSrgb(void* transform) : transform_(transform) {}
  void* transform_;  // cmsHTRANSFORM
};

}  // namespace tovrin
