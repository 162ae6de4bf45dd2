#pragma once

#include <string>

#include "core/json.h"
#include "core/result.h"

namespace ovex::db {

// An answer of the REST API that is not a success: the HTTP status, the
// message shown to the client and, for validation failures, one entry per
// offending field ({"card_id": {"code": ..., "message": ...}}).
struct ApiError {
  int status = 400;
  std::string message;
  Json data = Json::object();
};

template <class T>
using ApiResult = Result<T, ApiError>;

inline std::unexpected<ApiError> api_fail(int status, std::string message,
                                          Json data = Json::object()) {
  return std::unexpected<ApiError>(ApiError{status, std::move(message), std::move(data)});
}

inline std::unexpected<ApiError> not_found() {
  return api_fail(404, "The requested resource wasn't found.");
}

inline Json field_error(std::string_view code, std::string_view message) {
  return Json{{"code", code}, {"message", message}};
}

inline Json error_body(const ApiError& error) {
  return Json{{"status", error.status}, {"message", error.message}, {"data", error.data}};
}

}  // namespace ovex::db
