// WebP through libwebp's still-image decoder and encoder, and its mux
// library for the ICCP chunk that carries an ICC profile.
#include <webp/decode.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "imaging/codecs.h"
#include "imaging/webp_worker_interface.h"

namespace tovrin {
namespace {

struct DecBufferFree {
  WebPDecBuffer* buffer;
  ~DecBufferFree() { WebPFreeDecBuffer(buffer); }
};

struct PictureFree {
  WebPPicture* picture;
  ~PictureFree() { WebPPictureFree(picture); }
};

struct MemoryWriterClear {
  WebPMemoryWriter* writer;
  ~MemoryWriterClear() { WebPMemoryWriterClear(writer); }
};

struct MuxDelete {
  WebPMux* mux;
  ~MuxDelete() { WebPMuxDelete(mux); }
};

// Only an extended (VP8X) file can hold an ICCP chunk, and its header says
// whether it does; the mux library is asked only then.
bool announcesIccProfile(std::span<const std::uint8_t> data) {
  constexpr std::uint8_t kIccFlag = 0x20;
  return data.size() >= 21 && std::memcmp(data.data() + 12, "VP8X", 4) == 0 &&
         (data[20] & kIccFlag) != 0;
}

Bytes iccProfileOf(std::span<const std::uint8_t> data) {
  if (!announcesIccProfile(data)) return {};
  const WebPData file{data.data(), data.size()};
  MuxDelete mux{WebPMuxCreate(&file, 0)};
  WebPData chunk;
  if (!mux.mux || WebPMuxGetChunk(mux.mux, "ICCP", &chunk) != WEBP_MUX_OK) return {};
  return Bytes(chunk.bytes, chunk.bytes + chunk.size);
}

// The encoded file with the profile added as its ICCP chunk.
Bytes withIccProfile(const WebPMemoryWriter& encoded, const Bytes& profile) {
  const WebPData file{encoded.mem, encoded.size};
  const WebPData chunk{profile.data(), profile.size()};
  MuxDelete mux{WebPMuxCreate(&file, 0)};
  WebPData assembled;
  WebPDataInit(&assembled);
  if (!mux.mux || WebPMuxSetChunk(mux.mux, "ICCP", &chunk, 0) != WEBP_MUX_OK ||
      WebPMuxAssemble(mux.mux, &assembled) != WEBP_MUX_OK) {
    WebPDataClear(&assembled);
    throw webpError(ErrorCase::iccProfileMuxFailure, 0);
  }
  Bytes out(assembled.bytes, assembled.bytes + assembled.size);
  WebPDataClear(&assembled);
  return out;
}

bool anyTransparent(const RgbaImage& image) {
  for (int y = 0; y < image.height; ++y) {
    const std::uint8_t* row = image.row(y);
    for (int x = 0; x < image.width; ++x) {
      if (row[x * 4 + 3] != 0xff) return true;
    }
  }
  return false;
}

std::uintptr_t pageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

// Hands the whole pages from `from` (a page boundary) up to `to` back to
// the system, which gives zeroed pages if they are touched again; returns
// the boundary it stopped at.
std::uintptr_t releasePages(std::uintptr_t from, const std::uint8_t* to) {
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(to) / pageSize() * pageSize();
  if (end <= from) return from;
  madvise(reinterpret_cast<void*>(from), end - from, MADV_DONTNEED);
  return end;
}

// Points the picture's planes (alpha too for WEBP_YUV420A) into a warm
// buffer instead of memory of libwebp's own, laid out as WebPPictureAlloc
// would lay them out.
bool pointAtWarmPlanes(WebPPicture& picture, std::optional<WarmBuffer>& planes) {
  const int uvWidth = (picture.width + 1) / 2;
  const size_t ySize = size_t(picture.width) * picture.height;
  const size_t uvSize = size_t(uvWidth) * ((picture.height + 1) / 2);
  const bool alpha = picture.colorspace == WEBP_YUV420A;
  try {
    planes.emplace(ySize + 2 * uvSize + (alpha ? ySize : 0));
  } catch (const std::bad_alloc&) {
    picture.error_code = VP8_ENC_ERROR_OUT_OF_MEMORY;
    return false;
  }
  picture.y = planes->data();
  picture.u = picture.y + ySize;
  picture.v = picture.u + uvSize;
  picture.a = alpha ? picture.v + uvSize : nullptr;
  picture.y_stride = picture.width;
  picture.uv_stride = uvWidth;
  picture.a_stride = alpha ? picture.width : 0;
  return true;
}

// Fills the picture's YUV (and alpha) planes from the image a band of rows
// at a time, giving back each band's RGBA memory once it is converted, so
// the image and its planes are never both held whole (for 8000 x 8000,
// 256 MB and 96 MB). Chroma comes from pairs of rows and a band of opaque
// pixels converts as in an image with alpha, so with an even band height
// the planes are byte for byte those of one import of the whole image.
// An image known to be opaque skips the search for transparent pixels, its
// own and libwebp's (RGBX import), with the same planes as a result.
// The planes are those of `planes`, kept warm from picture to picture.
bool importRgbaInBands(WebPPicture& picture, RgbaImage& image, std::optional<WarmBuffer>& planes) {
  constexpr int kBandRows = 64;
  const bool hasAlpha = !image.opaque && anyTransparent(image);
  picture.colorspace = hasAlpha ? WEBP_YUV420A : WEBP_YUV420;
  if (!pointAtWarmPlanes(picture, planes)) return false;
  const int width = image.width;
  const int uvWidth = (width + 1) / 2;
  std::uintptr_t released =
      (reinterpret_cast<std::uintptr_t>(image.pixels.data()) + pageSize() - 1) / pageSize() *
      pageSize();
  for (int y = 0; y < image.height; y += kBandRows) {
    const int rows = std::min(kBandRows, image.height - y);
    WebPPicture band;
    if (!WebPPictureInit(&band)) return false;
    PictureFree freeBand{&band};
    band.use_argb = 0;
    band.width = width;
    band.height = rows;
    const auto import = hasAlpha ? WebPPictureImportRGBA : WebPPictureImportRGBX;
    if (!import(&band, image.row(y), static_cast<int>(image.stride))) {
      picture.error_code = band.error_code;
      return false;
    }
    for (int r = 0; r < rows; ++r) {
      std::memcpy(picture.y + (y + r) * picture.y_stride, band.y + r * band.y_stride, width);
      std::uint8_t* alpha = hasAlpha ? picture.a + (y + r) * picture.a_stride : nullptr;
      if (alpha && band.a) std::memcpy(alpha, band.a + r * band.a_stride, width);
      if (alpha && !band.a) std::memset(alpha, 0xff, width);
    }
    for (int r = 0; r < (rows + 1) / 2; ++r) {
      const int uvRow = y / 2 + r;
      std::memcpy(picture.u + uvRow * picture.uv_stride, band.u + r * band.uv_stride, uvWidth);
      std::memcpy(picture.v + uvRow * picture.uv_stride, band.v + r * band.uv_stride, uvWidth);
    }
    released = releasePages(released, image.row(y + rows - 1) + image.stride);
  }
  return true;
}

}  // namespace

struct WebpCodec::Settings {
  WebPDecoderOptions webpDecoderOptions;
  WebPPreset webpEncoderConfigPreset = WEBP_PRESET_PICTURE;
  float webpEncoderQuality;
  WebPConfig webpEncoderConfig;

  // The configuration, with libwebp's threads when cores are spare.
  WebPConfig encoderConfig(bool spareCores) const {
    WebPConfig config = webpEncoderConfig;
    config.thread_level = spareCores ? 1 : 0;
    if (!WebPValidateConfig(&config))
      throw webpError(ErrorCase::validateConfigFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);
    return config;
  }
};

namespace {

// Encodes the picture whose planes are set up; `profile` goes into an ICCP chunk.
Bytes encodePicture(const WebPConfig& config, WebPPicture& picture, const Bytes& profile) {
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  MemoryWriterClear clearWriter{&writer};
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  if (!WebPEncode(&config, &picture))
    throw webpError(ErrorCase::webpEncodeFailure, picture.error_code);
  if (!profile.empty()) return withIccProfile(writer, profile);
  return Bytes(writer.mem, writer.mem + writer.size);
}

}  // namespace

WebpCodec::WebpCodec(float quality) : settings_(std::make_unique<Settings>()) {
  WebPDecoderConfig decoderConfig;
  WebPInitDecoderConfig(&decoderConfig);
  settings_->webpDecoderOptions = decoderConfig.options;
  settings_->webpEncoderQuality = quality;
  // A quality out of range leaves the configuration invalid; the encoder's
  // WebPValidateConfig reports it for every image.
  WebPConfigPreset(&settings_->webpEncoderConfig, settings_->webpEncoderConfigPreset, quality);
}

WebpCodec::~WebpCodec() = default;

RgbaImage WebpCodec::decode(std::span<const std::uint8_t> data) const {
  WebPBitstreamFeatures features;
  VP8StatusCode status = WebPGetFeatures(data.data(), data.size(), &features);
  if (status != VP8_STATUS_OK) throw webpError(ErrorCase::getFeaturesFailure, status);
  if (!imageSizeAcceptable(features.width, features.height))
    throw webpError(ErrorCase::sizeOverLimit, 0);

  // libwebp decodes straight into the image's own buffer.
  RgbaImage image{features.width, features.height, static_cast<size_t>(features.width) * 4, {}, {},
                  false};
  try {
    image.pixels.resize(image.stride * image.height);
  } catch (const std::bad_alloc&) {
    throw webpError(ErrorCase::decodedImageFailure, VP8_STATUS_OUT_OF_MEMORY);
  }
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config))
    throw webpError(ErrorCase::decodeFailure, VP8_STATUS_INVALID_PARAM);
  config.options = settings_->webpDecoderOptions;
  config.output.colorspace = MODE_RGBA;
  config.output.is_external_memory = 1;
  config.output.u.RGBA = {image.pixels.data(), static_cast<int>(image.stride), image.pixels.size()};
  DecBufferFree freeOutput{&config.output};
  status = WebPDecode(data.data(), data.size(), &config);
  if (status != VP8_STATUS_OK) throw webpError(ErrorCase::decodeFailure, status);
  if (config.output.width != image.width || config.output.height != image.height)
    throw webpError(ErrorCase::decodedImageFailure, 0);
  image.iccProfile = iccProfileOf(data);
  return image;
}

Bytes WebpCodec::encode(RgbaImage image, bool spareCores) const {
  if (image.pixels.empty() || image.width <= 0 || image.height <= 0 ||
      image.stride < static_cast<size_t>(image.width) * 4 ||
      image.pixels.size() < image.stride * image.height)
    throw webpError(ErrorCase::encodeImageNoData, 0);
  const WebPConfig config = settings_->encoderConfig(spareCores);

  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw webpError(ErrorCase::pictureSetupFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  PictureFree freePicture{&picture};
  picture.use_argb = config.lossless != 0;
  picture.width = image.width;
  picture.height = image.height;
  std::optional<WarmBuffer> planes;
  const bool imported = picture.use_argb ? WebPPictureImportRGBA(&picture, image.pixels.data(),
                                                                 static_cast<int>(image.stride))
                                         : importRgbaInBands(picture, image, planes);
  if (!imported) throw webpError(ErrorCase::pictureSetupFailure, picture.error_code);
  PixelBytes().swap(image.pixels);  // the picture holds its own YUV planes now
  return encodePicture(config, picture, image.iccProfile);
}

bool WebpCodec::takesYuv420() const { return settings_->webpEncoderConfig.lossless == 0; }

Bytes WebpCodec::encode(const Yuv420Image& image, bool spareCores) const {
  if (image.y == nullptr || image.width <= 0 || image.height <= 0)
    throw webpError(ErrorCase::encodeImageNoData, 0);
  const WebPConfig config = settings_->encoderConfig(spareCores);
  WebPPicture picture;
  if (!WebPPictureInit(&picture))
    throw webpError(ErrorCase::pictureSetupFailure, VP8_ENC_ERROR_INVALID_CONFIGURATION);
  PictureFree freePicture{&picture};  // frees only what libwebp adds: the planes are not its
  picture.use_argb = 0;
  picture.colorspace = WEBP_YUV420;
  picture.width = image.width;
  picture.height = image.height;
  picture.y = image.y;
  picture.u = image.u;
  picture.v = image.v;
  picture.y_stride = image.yStride;
  picture.uv_stride = image.uvStride;
  return encodePicture(config, picture, image.iccProfile);
}

std::string libwebpVersion() {
  const int version = WebPGetDecoderVersion();  // 0xMMmmpp
  return std::to_string(version >> 16) + "." + std::to_string((version >> 8) & 0xff) + "." +
         std::to_string(version & 0xff);
}

// --- threads --------------------------------------------------------------

namespace {

constexpr int kNotOk = 0;
constexpr int kOk = 1;
constexpr int kWork = 2;

// One of the threads started ahead, running one worker's job at a time.
class PooledThread {
 public:
  PooledThread() : thread_([this] { run(); }) { thread_.detach(); }

  void launch(WebPWorker* job) {
    std::lock_guard lock(mutex_);
    job_ = job;
    changed_.notify_all();
  }
  void sync() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [&] { return job_ != nullptr; });
      WebPWorker* job = job_;
      lock.unlock();
      if (job->hook) job->had_error |= !job->hook(job->data1, job->data2);
      lock.lock();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  WebPWorker* job_ = nullptr;
  std::thread thread_;  // lives as long as the process
};

std::mutex poolMutex;
std::vector<PooledThread*> idleThreads;

void workerInit(WebPWorker* worker) {
  std::memset(worker, 0, sizeof *worker);
  worker->status_ = kNotOk;
}

void workerExecute(WebPWorker* worker) {
  if (worker->hook) worker->had_error |= !worker->hook(worker->data1, worker->data2);
}

int workerSync(WebPWorker* worker) {
  if (worker->impl_ != nullptr) static_cast<PooledThread*>(worker->impl_)->sync();
  if (worker->status_ == kWork) worker->status_ = kOk;
  return !worker->had_error;
}

// Takes an idle pooled thread, if any; without one the worker's jobs run
// on the thread that launches them.
int workerReset(WebPWorker* worker) {
  worker->had_error = 0;
  if (worker->status_ == kNotOk) {
    std::lock_guard lock(poolMutex);
    if (!idleThreads.empty()) {
      worker->impl_ = idleThreads.back();
      idleThreads.pop_back();
    }
    worker->status_ = kOk;
    return 1;
  }
  return worker->status_ == kWork ? workerSync(worker) : 1;
}

void workerLaunch(WebPWorker* worker) {
  if (worker->status_ != kOk) return;
  if (worker->impl_ == nullptr) return workerExecute(worker);
  worker->status_ = kWork;
  static_cast<PooledThread*>(worker->impl_)->launch(worker);
}

void workerEnd(WebPWorker* worker) {
  workerSync(worker);
  if (worker->impl_ != nullptr) {
    std::lock_guard lock(poolMutex);
    idleThreads.push_back(static_cast<PooledThread*>(worker->impl_));
  }
  worker->impl_ = nullptr;
  worker->status_ = kNotOk;
}

}  // namespace

void startWebpThreads(unsigned count) {
  {
    std::lock_guard lock(poolMutex);
    for (unsigned i = 0; i < count; ++i) idleThreads.push_back(new PooledThread);
  }
  static constexpr WebPWorkerInterface kPooled = {workerInit, workerReset,   workerSync,
                                                  workerLaunch, workerExecute, workerEnd};
  WebPSetWorkerInterface(&kPooled);
}

}  // namespace tovrin
