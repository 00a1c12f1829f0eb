// Run at configure time: libwebp must run its threaded encoding and decoding
// through a worker interface set with the declaration in
// webp_worker_interface.h, with the result it gives on its own threads.
// Exits 0 when it does; any other status (or a crash) is a mismatch.
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/webp_worker_interface.h"

namespace {

constexpr int kNotOk = 0;
constexpr int kOk = 1;
constexpr int kWork = 2;
constexpr int kMagic = 0x7e5b;  // kept in impl_ to see it come back intact

int launched = 0;
int ended = 0;
bool incoherent = false;

bool coherent(const WebPWorker* w) {
  return w->impl_ == &kMagic && w->status_ >= kNotOk && w->status_ <= kWork;
}

void init(WebPWorker* w) {
  std::memset(w, 0, sizeof *w);
  w->impl_ = const_cast<int*>(&kMagic);
  w->status_ = kNotOk;
}
void execute(WebPWorker* w) {
  if (w->hook) w->had_error |= !w->hook(w->data1, w->data2);
}
// A launched job runs only when its worker is synced, as late as a thread
// of its own might finish it.
int sync(WebPWorker* w) {
  if (!coherent(w)) incoherent = true;
  if (w->status_ == kWork) {
    execute(w);
    w->status_ = kOk;
  }
  return !w->had_error;
}
int reset(WebPWorker* w) {
  if (!coherent(w)) incoherent = true;
  w->had_error = 0;
  if (w->status_ == kNotOk) {
    w->status_ = kOk;
    return 1;
  }
  return w->status_ == kWork ? sync(w) : 1;
}
void launch(WebPWorker* w) {
  if (!coherent(w) || w->status_ != kOk) incoherent = true;
  ++launched;
  w->status_ = kWork;
}
void end(WebPWorker* w) {
  sync(w);
  ++ended;
  w->status_ = kNotOk;
}

// A picture with alpha, so that both the analysis and the alpha plane run
// on workers.
std::vector<uint8_t> picture(int width, int height) {
  std::vector<uint8_t> rgba(size_t(width) * height * 4);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
      p[0] = uint8_t(x * 3 + y);
      p[1] = uint8_t(y * 5 ^ x);
      p[2] = uint8_t((x * y) >> 3);
      p[3] = uint8_t(x + y < 200 ? 255 : (x * 7) & 0xff);
    }
  return rgba;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& rgba, int width, int height) {
  WebPConfig config;
  WebPPicture pic;
  if (!WebPConfigInit(&config) || !WebPPictureInit(&pic)) std::exit(10);
  config.thread_level = 1;
  config.method = 4;
  pic.width = width;
  pic.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!WebPPictureImportRGBA(&pic, rgba.data(), width * 4) || !WebPEncode(&config, &pic))
    std::exit(11);
  std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return out;
}

std::vector<uint8_t> decode(const std::vector<uint8_t>& webp) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) std::exit(12);
  config.options.use_threads = 1;
  config.output.colorspace = MODE_RGBA;
  if (WebPDecode(webp.data(), webp.size(), &config) != VP8_STATUS_OK) std::exit(13);
  const WebPRGBABuffer& buffer = config.output.u.RGBA;
  std::vector<uint8_t> out(buffer.rgba, buffer.rgba + buffer.size);
  WebPFreeDecBuffer(&config.output);
  return out;
}

}  // namespace

int main() {
  const int width = 320, height = 240;
  const std::vector<uint8_t> rgba = picture(width, height);
  const std::vector<uint8_t> ownEncoded = encode(rgba, width, height);
  const std::vector<uint8_t> ownDecoded = decode(ownEncoded);

  static const WebPWorkerInterface kChecked = {init, reset, sync, launch, execute, end};
  if (!WebPSetWorkerInterface(&kChecked)) return 20;
  const std::vector<uint8_t> encoded = encode(rgba, width, height);
  const std::vector<uint8_t> decoded = decode(encoded);

  if (launched == 0 || ended == 0) return std::puts("libwebp did not use the interface"), 21;
  if (incoherent) return std::puts("libwebp's workers do not match the declaration"), 22;
  if (encoded != ownEncoded || decoded != ownDecoded)
    return std::puts("libwebp gave another result through the interface"), 23;
  return 0;
}
