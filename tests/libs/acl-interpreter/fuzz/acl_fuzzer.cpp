// Feeds arbitrary bytes through the tokenizer, the parser, the evaluator and
// the optimiser's rewriting. Limits are smaller than the runtime's so that each
// input stays quick under the sanitizers; their checks are the same code.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "acl/interpreter.h"
#include "acl/parser.h"
#include "acl/tokenizer.h"
#include "wexa/optimizer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view script(reinterpret_cast<const char*>(data), size);

  ovex::acl::Parser parser(ovex::acl::Tokenizer(ovex::acl::decode_utf8(script)).tokenize());
  auto parsed = parser.parse_program();
  (void)parsed;

  ovex::acl::Limits limits;
  limits.max_qubits = 12;
  limits.max_amplitudes = std::size_t{1} << 14;
  limits.max_steps = 20000;
  limits.max_amplitude_work = std::size_t{1} << 18;
  limits.max_pending_outputs = 256;
  ovex::acl::AclInterpreter interpreter(limits);

  auto program = ovex::acl::AclInterpreter::parse(script);
  auto rewritten = ovex::wexa::UniversalOptimizationEngine::rewrite(program);
  (void)ovex::wexa::UniversalOptimizationEngine::analyze(program);
  (void)ovex::acl::dump(rewritten);
  // Twice, so state left by the first run meets the second.
  for (int run = 0; run < 2; ++run) {
    auto value = interpreter.execute(run == 0 ? program : rewritten);
    if (value) (void)ovex::acl::describe(*value);
    (void)interpreter.take_draw_commands();
  }
  return 0;
}
