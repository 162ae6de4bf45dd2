// Multipart forms as clients lay them out, and the record a form of text
// fields stands for.
#include "db/form_data.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace ovex::db {
namespace {

TEST(FormData, ReadsThePartsOfAFormAndRefusesBrokenOnes) {
  using Names = std::vector<std::string>;
  struct Case {
    std::string name;
    std::string content_type;
    std::string body;
    std::optional<Names> names;  // of the parts read; none when the form is refused
  };
  const std::string type = "multipart/form-data; boundary=XyZ";
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\n1";
  const Case cases[] = {
      {"two parts", type,
       "--XyZ\r\n" + part +
           "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\n2\r\n--XyZ--\r\n",
       Names{"a", "b"}},
      {"a preamble and an epilogue", type, "ignored\r\n--XyZ\r\n" + part + "\r\n--XyZ--\r\nafter",
       Names{"a"}},
      {"a quoted boundary", "Multipart/Form-Data; boundary=\"XyZ\"; charset=utf-8",
       "--XyZ\r\n" + part + "\r\n--XyZ--", Names{"a"}},
      {"a semicolon in a quoted name", type,
       "--XyZ\r\nContent-Disposition: form-data; name=\"a;b\"\r\n\r\n1\r\n--XyZ--", Names{"a;b"}},
      {"an empty form", type, "--XyZ--\r\n", Names{}},
      {"no boundary", "multipart/form-data", "--XyZ\r\n" + part + "\r\n--XyZ--", std::nullopt},
      {"no closing delimiter", type, "--XyZ\r\n" + part, std::nullopt},
      {"a part without a name", type, "--XyZ\r\nContent-Type: text/plain\r\n\r\n1\r\n--XyZ--",
       std::nullopt},
      {"a part that is no form field", type,
       "--XyZ\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--XyZ--", std::nullopt},
      {"no boundary in the body", type, "just text", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = read_form_data(c.content_type, c.body);
    ASSERT_EQ(parts.has_value(), c.names.has_value());
    if (!parts) continue;
    Names names;
    for (const auto& p : *parts) names.push_back(p.name);
    EXPECT_EQ(names, *c.names);
  }
}

TEST(FormData, TextsAreReadAsTheSdkDocuments) {
  auto form = [](std::vector<std::pair<std::string, std::string>> fields) {
    std::vector<FormPart> parts;
    for (auto& [name, content] : fields) parts.push_back({name, std::nullopt, content});
    return parts;
  };
  auto record = form_record(form({{"t", "true"},
                                  {"f", "false"},
                                  {"n", "12"},
                                  {"neg", "-2.5"},
                                  {"zero_padded", "007"},
                                  {"trailing_zero", "1.50"},
                                  {"exponent", "1e3"},
                                  {"negative_zero", "-0"},
                                  {"empty", ""},
                                  {"text", "hello"},
                                  {"twice", "a"},
                                  {"twice", "b"},
                                  {"@jsonPayload", R"({"meta":{"k":[1,2]},"n":13})"}}));
  ASSERT_TRUE(record) << record.error().message;
  EXPECT_EQ(dump(*record),
            R"({"t":true,"f":false,"n":13,"neg":-2.5,"zero_padded":"007","trailing_zero":"1.50",)"
            R"("exponent":"1e3","negative_zero":"-0","empty":"","text":"hello","twice":["a","b"],)"
            R"("meta":{"k":[1,2]}})");

  std::vector<FormPart> with_file = form({{"title", "x"}});
  with_file.push_back({"icon", std::string("icon.png"), "bytes"});
  auto refused = form_record(with_file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "File uploads are not supported: no field here holds a file.");
  EXPECT_FALSE(form_record(form({{"@jsonPayload", "[1]"}})));
}

}  // namespace
}  // namespace ovex::db
