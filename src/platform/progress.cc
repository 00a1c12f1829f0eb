#include "platform/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/text.h"

namespace tovrin {

namespace {

constexpr int kDefaultColumns = 80;
constexpr std::string_view kEllipsis = "…";

struct Range {
  char32_t first;
  char32_t last;
};

constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF}, {0x200B, 0x200F},
    {0x20D0, 0x20FF}, {0x3099, 0x309A}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F},
};

constexpr Range kWide[] = {
    {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
    {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
    {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x3FFFD},
};

template <size_t N>
bool inRanges(char32_t c, const Range (&ranges)[N]) {
  for (const Range& range : ranges) {
    if (c >= range.first && c <= range.last) return true;
  }
  return false;
}

int charWidth(char32_t c) {
  if (inRanges(c, kZeroWidth)) return 0;
  return inRanges(c, kWide) ? 2 : 1;
}

// Decodes the code point at `pos` of valid UTF-8 and advances `pos` past it.
char32_t nextChar(std::string_view text, size_t& pos) {
  unsigned char lead = static_cast<unsigned char>(text[pos]);
  int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length && pos + i < text.size(); ++i) {
    c = (c << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
  }
  pos += length;
  return c;
}

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// A name from a URL must not reach the terminal as escape sequences.
std::string printable(std::string_view text) {
  std::string valid = replaceInvalidUtf8(text);
  std::string out;
  for (size_t pos = 0; pos < valid.size();) {
    size_t start = pos;
    if (isControl(nextChar(valid, pos))) {
      out += '?';
    } else {
      out.append(valid, start, pos - start);
    }
  }
  return out;
}

// The longest head of `text` that fits in `width` columns, with the
// zero-width marks that belong to its last character.
std::string cutToWidth(std::string_view text, int width) {
  int used = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    int w = charWidth(nextChar(text, next));
    if (used + w > width) break;
    used += w;
    pos = next;
  }
  return std::string(text.substr(0, pos));
}

}  // namespace

int displayWidth(std::string_view text) {
  int width = 0;
  for (size_t pos = 0; pos < text.size();) width += charWidth(nextChar(text, pos));
  return width;
}

std::string progressLineText(const SeriesProgress& progress, int columns) {
  const int limit = columns - 1;
  if (limit <= 0) return "";
  std::string counts =
      (progress.converting ? std::string("変換中") : "番号 " + std::to_string(progress.num)) +
      "  保存 " + std::to_string(progress.savedQty) + "  失敗 " +
      std::to_string(progress.failedQty);
  std::string series = printable(progress.series);
  const int room = limit - displayWidth(counts) - 2;  // two spaces before the counts
  if (displayWidth(series) <= room) return series + "  " + counts;
  if (room >= 2) return cutToWidth(series, room - 1) + std::string(kEllipsis) + "  " + counts;
  return cutToWidth(counts, limit);
}

std::unique_ptr<ProgressReporter> ProgressReporter::forTerminal(int fd) {
  if (!isatty(fd)) return nullptr;
  return std::make_unique<ProgressReporter>(fd);
}

ProgressReporter::~ProgressReporter() { seriesEnd(); }

void ProgressReporter::seriesUpdate(const SeriesProgress& progress) {
  write("\r" + progressLineText(progress, columns()) + "\x1b[K");
  shown_ = true;
}

void ProgressReporter::seriesEnd() {
  if (!shown_) return;
  write("\r\x1b[K");
  shown_ = false;
}

int ProgressReporter::columns() const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// The line is only a courtesy: a failed write is dropped.
void ProgressReporter::write(std::string_view text) const {
  while (!text.empty()) {
    ssize_t written = ::write(fd_, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<size_t>(written));
  }
}

}  // namespace tovrin
