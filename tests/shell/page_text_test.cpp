// A page's message text is looked at before it is copied: one past the bound
// is refused without a byte of it copied out of the script engine.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <fstream>
#include <sstream>
#include <string>

#include "shell/page_text.h"

namespace {

using ovex::shell::bounded_string_property;

// A line of /proc/self/status in kB.
long status_kb(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

struct Message {
  JSCContext* context = jsc_context_new();
  JSCValue* object = nullptr;

  explicit Message(const char* script) { object = jsc_context_evaluate(context, script, -1); }
  ~Message() {
    g_object_unref(object);
    g_object_unref(context);
  }
};

TEST(PageText, ReadsStringsWithinTheBound) {
  Message m("({ text: 'caf\\u00e9', number: 7 })");
  auto text = bounded_string_property(m.object, "text", 5);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ((*text)->view(), "caf\u00e9");
  EXPECT_EQ(bounded_string_property(m.object, "text", 4).error(), "more than 4 bytes");
  auto number = bounded_string_property(m.object, "number", 5);
  ASSERT_TRUE(number);
  EXPECT_FALSE(*number);
  auto missing = bounded_string_property(m.object, "missing", 5);
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
}

TEST(PageText, AnOverlongTextIsRefusedWithoutCopies) {
  constexpr std::size_t kBound = 32 * 1024 * 1024;
  Message m("({ text: 'x'.repeat(33 * 1024 * 1024) })");
  // The peak starts again from what the process holds now.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS");
  auto text = bounded_string_property(m.object, "text", kBound);
  const long peak = status_kb("VmHWM");
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error(), "more than 33554432 bytes");
  // A copy of the text would have raised the peak by 33 MiB.
  EXPECT_LT(peak - before, 8 * 1024) << "kB above the resident size before reading";
}

}  // namespace
