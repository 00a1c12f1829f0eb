// lcms2 is used from this file alone. Its global context is safe to share
// between threads; every call here makes and frees its own profiles and
// transforms.
#include "imaging/color_profile.h"

#include <lcms2.h>

#include "imaging/codecs.h"

namespace tovrin {
namespace {

struct ProfileClose {
  cmsHPROFILE profile;
  ~ProfileClose() {
    if (profile) cmsCloseProfile(profile);
  }
};

cmsHPROFILE openProfile(std::span<const std::uint8_t> profile) {
  if (profile.empty()) return nullptr;
  return cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
}

// A transform from `source` (of the colour space `inputFormat` names) into
// sRGB RGBA, leaving the output's alpha byte alone unless `copyAlpha`. The
// finer precalculated table keeps lookup-table profiles (CMYK ones above
// all) within rounding of an exact transform.
cmsHTRANSFORM transformToSrgb(cmsHPROFILE source, cmsUInt32Number inputFormat, bool copyAlpha) {
  ProfileClose srgb{cmsCreate_sRGBProfile()};
  if (!srgb.profile) return nullptr;
  const cmsUInt32Number flags = cmsFLAGS_HIGHRESPRECALC | (copyAlpha ? cmsFLAGS_COPY_ALPHA : 0);
  return cmsCreateTransform(source, inputFormat, srgb.profile, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                            flags);
}

}  // namespace

bool rgbProfileUsable(std::span<const std::uint8_t> profile) {
  ProfileClose opened{openProfile(profile)};
  return opened.profile && cmsGetColorSpace(opened.profile) == cmsSigRgbData;
}

void convertToSrgb(RgbaImage& image) {
  if (image.iccProfile.empty()) return;
  ProfileClose source{openProfile(image.iccProfile)};
  cmsHTRANSFORM transform = source.profile && cmsGetColorSpace(source.profile) == cmsSigRgbData
                                ? transformToSrgb(source.profile, TYPE_RGBA_8, true)
                                : nullptr;
  if (transform) {
    for (int y = 0; y < image.height; ++y)
      cmsDoTransform(transform, image.row(y), image.row(y),
                     static_cast<cmsUInt32Number>(image.width));
    cmsDeleteTransform(transform);
  }
  Bytes().swap(image.iccProfile);
}

std::unique_ptr<CmykToSrgb> CmykToSrgb::create(std::span<const std::uint8_t> profile,
                                               bool inverted) {
  ProfileClose source{openProfile(profile)};
  if (!source.profile || cmsGetColorSpace(source.profile) != cmsSigCmykData) return nullptr;
  cmsHTRANSFORM transform =
      transformToSrgb(source.profile, inverted ? TYPE_CMYK_8_REV : TYPE_CMYK_8, false);
  if (!transform) return nullptr;
  return std::unique_ptr<CmykToSrgb>(new CmykToSrgb(transform));
}

CmykToSrgb::~CmykToSrgb() { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform_)); }

void CmykToSrgb::apply(std::uint8_t* pixels, size_t count) const {
  cmsDoTransform(static_cast<cmsHTRANSFORM>(transform_), pixels, pixels,
                 static_cast<cmsUInt32Number>(count));
  for (size_t i = 0; i < count; ++i) pixels[i * 4 + 3] = 255;
}

}  // namespace tovrin
