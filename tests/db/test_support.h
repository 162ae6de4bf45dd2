#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json.h"

namespace ovex::db::testing {

// A fresh directory under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "ovex-db-test-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The card collection as the front end defines it: required numbers, a unique
// key, a select, JSON and booleans.
inline Json cards_definition() {
  return Json::parse(R"J({
    "name": "canvas_cards", "type": "base",
    "fields": [
      {"name": "card_id", "type": "text", "required": true},
      {"name": "url", "type": "text", "required": true},
      {"name": "title", "type": "text"},
      {"name": "position_x", "type": "number", "required": true},
      {"name": "position_y", "type": "number", "required": true},
      {"name": "z_index", "type": "number", "required": true},
      {"name": "is_pinned", "type": "bool"},
      {"name": "state", "type": "select", "values": ["thumbnail", "focused", "fullscreen"]},
      {"name": "opened_at", "type": "date"},
      {"name": "metadata", "type": "json"}
    ],
    "indexes": [
      "CREATE UNIQUE INDEX idx_cards_card_id ON canvas_cards (card_id)",
      "CREATE INDEX idx_cards_z_index ON canvas_cards (z_index)"
    ],
    "listRule": "", "viewRule": "", "createRule": "", "updateRule": "", "deleteRule": ""
  })J");
}

inline Json card(std::string card_id, double x = 0) {
  return Json{{"card_id", std::move(card_id)},
              {"url", "https://example.org/"},
              {"position_x", x},
              {"position_y", 0},
              {"z_index", 1}};
}

}  // namespace ovex::db::testing
