// acl-run: runs one glyph script the way a wexa:// request would, on a fresh
// runtime, and prints what it did. The script comes from the file named on the
// command line, or from standard input when there is none (or it is "-").

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "acl/token.h"
#include "core/json.h"
#include "core/log.h"
#include "wexa/runtime.h"

namespace {

std::string describe_command(const ovex::wexa::DrawCommand& command) {
  using ovex::format_f32;
  if (const auto* card = std::get_if<ovex::wexa::DrawCard>(&command)) {
    return fmt::format("DrawCard {} x={} y={} color=({}, {}, {}) resonance={}", card->id,
                       format_f32(card->x), format_f32(card->y), format_f32(card->color[0]),
                       format_f32(card->color[1]), format_f32(card->color[2]),
                       format_f32(card->resonance));
  }
  // The variant has just these two alternatives, so std::get finds an UpdateCard once the test
  // above has failed.
  const auto& update = std::get<ovex::wexa::UpdateCard>(command);
  return fmt::format("UpdateCard {} x={} y={} resonance={}", update.id, format_f32(update.x),
                     format_f32(update.y), format_f32(update.resonance));
}

}  // namespace

int main(int argc, char** argv) {
  // Exit status 2 means wrong usage, 1 an unreadable file or a failed run, and 0 a completed run.
  if (argc > 2 ||
      (argc == 2 && (std::string(argv[1]) == "-h" || std::string(argv[1]) == "--help"))) {
    std::cerr << "usage: acl-run [script-file | -]\n";
    return 2;
  }
  std::string script;
  if (argc == 2 && std::string(argv[1]) != "-") {
    // Binary mode and the stream buffer iterators keep each byte, line ends and blanks included,
    // so the size and hash are those of the file itself.
    std::ifstream file(argv[1], std::ios::binary);
    if (!file) {
      std::cerr << "acl-run: cannot read " << argv[1] << '\n';
      return 1;
    }
    script.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  } else {
    script.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  }

  // The runtime's own log lines show what the optimiser did.
  ovex::log::set_sink([](ovex::log::Level, std::string_view, std::string_view message) {
    // Log lines go to standard error, which leaves standard output to the results.
    std::cerr << "log: " << message << '\n';
  });

  boost::asio::io_context context;
  // A null store will do because run_script does not use it. No lock is wrapped around the runtime
  // either, as only one run takes place.
  ovex::wexa::WexaRuntime runtime(nullptr);
  auto future = boost::asio::co_spawn(context, runtime.run_script(script), boost::asio::use_future);
  // The coroutine makes progress only inside run(), which returns when no work is left. Calling
  // get() first would block this thread forever.
  context.run();
  auto outcome = future.get();
  if (!outcome) {
    std::cout << "error: " << outcome.error() << '\n';
    return 1;
  }
  // Shows the program after optimisation, so fused gates appear under their "_FUSED" names.
  std::cout << "program: " << ovex::acl::dump(outcome->program) << '\n';
  std::cout << "value: " << ovex::acl::describe(outcome->value) << '\n';
  std::cout << "outputs:\n";
  for (const auto& output : outcome->outputs) {
    // Prints one line per parameter, so an output without parameters does not show up here.
    for (const auto& [key, value] : output.params)
      std::cout << "  " << output.kind << ' ' << output.target << ' ' << key << '=' << value
                << '\n';
  }
  std::cout << "draw commands:\n";
  // Lists each card the run made, including those the painter's list had no room for.
  for (const auto& command : outcome->appended)
    std::cout << "  " << describe_command(command) << '\n';
  std::cout << "report: " << outcome->report << '\n';
  return 0;
}
