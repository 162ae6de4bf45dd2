#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/api_error.h"

namespace ovex::db {

// One part of a multipart/form-data body (RFC 7578): its field name, the
// file name when it carries a file, and its content.
struct FormPart {
  std::string name;
  std::optional<std::string> filename;
  std::string content;
};

// True for a Content-Type of multipart/form-data.
bool is_form_data(std::string_view content_type);

// The parts of a multipart/form-data body, in order; a body that is not one
// (no boundary, a part cut short) is refused.
ApiResult<std::vector<FormPart>> read_form_data(std::string_view content_type,
                                                std::string_view body);

// What a form of text fields says as a record body, read as the JavaScript
// SDK documents the server reading it: "true" and "false" are truth values, a
// number written in its shortest form is that number, any other text is
// itself; a name given more than once gives a list; each "@jsonPayload" part
// is a JSON object whose keys are taken as they stand. A part that carries a
// file is refused by name, as no field here holds one.
ApiResult<Json> form_record(const std::vector<FormPart>& parts);

// The refusal of a part that carries a file.
ApiError file_upload_refused();

}  // namespace ovex::db
