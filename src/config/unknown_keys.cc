#include "config/unknown_keys.h"

#include <algorithm>
#include <exception>
#include <nlohmann/json.hpp>
#include <utility>

#include "catalogue/messages.h"
#include "config/config_init.h"
#include "config/config_json.h"
#include "fileio/locked_file.h"
#include "json/json_encoder.h"
#include "text/bytes.h"
#include "text/safe_text.h"
#include "text/text.h"

namespace tovrin {
namespace {

using nlohmann::json;

// A known key: its path, and whether its value is a group of further keys.
struct KnownKey {
  std::vector<std::string> keys;
  bool isGroup = false;
};

// The keys a newly written file lists: every setting there is. A member
// whose default is an object with members is a group; any other value,
// an empty object such as the headers by site included, is one setting.
void collectKnown(const json& object, std::vector<std::string> prefix,
                  std::vector<KnownKey>& known) {
  for (const auto& [key, value] : object.items()) {
    std::vector<std::string> keys = prefix;
    keys.push_back(key);
    const bool isGroup = value.is_object() && !value.empty();
    known.push_back({keys, isGroup});
    if (isGroup) collectKnown(value, keys, known);
  }
}

const std::vector<KnownKey>& knownKeys() {
  static const std::vector<KnownKey> known = [] {
    std::vector<KnownKey> keys;
    collectKnown(json::parse(configToJson(defaultConfig("tovrin"), JsonEncoder())), {}, keys);
    return keys;
  }();
  return known;
}

std::string joined(const std::vector<std::string>& keys) {
  std::string path;
  for (const std::string& key : keys) path += (path.empty() ? "" : ".") + key;
  return path;
}

std::string lowered(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The known key whose name is nearest to the last of `keys`, preferring one
// in the same group; none when even the nearest differs in more than about
// a quarter of its letters.
std::optional<std::string> nearestKnown(const std::vector<std::string>& keys) {
  const std::string name = lowered(keys.back());
  const std::vector<std::string> parent(keys.begin(), keys.end() - 1);
  const std::size_t allowed = std::max<std::size_t>(1, name.size() / 4);
  std::optional<std::pair<std::size_t, bool>> best;
  std::optional<std::string> suggestion;
  for (const KnownKey& known : knownKeys()) {
    const std::size_t distance = editDistance(name, lowered(known.keys.back()));
    if (distance > allowed) continue;
    const bool elsewhere = std::vector<std::string>(known.keys.begin(), known.keys.end() - 1) != parent;
    const std::pair<std::size_t, bool> score{distance, elsewhere};
    if (!best || score < *best) {
      best = score;
      suggestion = joined(known.keys);
    }
  }
  return suggestion;
}

const KnownKey* findKnown(const std::vector<std::string>& keys) {
  for (const KnownKey& known : knownKeys()) {
    if (known.keys == keys) return &known;
  }
  return nullptr;
}

void collectUnknown(const json& object, const std::vector<std::string>& prefix,
                    std::vector<UnknownKey>& unknown) {
  for (const auto& [key, value] : object.items()) {
    std::vector<std::string> keys = prefix;
    keys.push_back(key);
    const KnownKey* known = findKnown(keys);
    if (known == nullptr) {
      unknown.push_back({joined(keys), nearestKnown(keys)});
    } else if (known->isGroup && value.is_object()) {
      collectUnknown(value, keys, unknown);
    }
  }
}

}  // namespace

std::string UnknownKey::plainWords() const {
  std::string words = fillIn(configWords::kNotASetting, {path});
  if (suggestion) words += fillIn(configWords::kDidYouMean, {*suggestion});
  return words;
}

std::vector<UnknownKey> unknownConfigKeys(const std::string& fileText) {
  std::vector<UnknownKey> unknown;
  const json document = json::parse(fileText, nullptr, /*allow_exceptions=*/false);
  if (document.is_object()) collectUnknown(document, {}, unknown);
  return unknown;
}

std::vector<std::string> unknownKeyLines(const std::filesystem::path& configFile) {
  std::vector<std::string> lines;
  try {
    for (const UnknownKey& key : unknownConfigKeys(toString(fileReadWithLock(configFile)))) {
      lines.push_back(displayText(configFile.string() + ": " + key.plainWords(),
                                  /*keepLineFeeds=*/false));
    }
  } catch (const std::exception&) {
    // An unreadable file is reported by the reading itself.
  }
  return lines;
}

std::size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace tovrin
