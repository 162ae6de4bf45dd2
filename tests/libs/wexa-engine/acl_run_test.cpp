/*
 * Runs the ACL command-line tool as a child process and compares what it prints on standard
 * output. A script goes in as a temporary file or through "-", and the captured text has to match
 * in full, with only the elapsed time left open.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "support/child_process.h"

namespace {

using ovex::test::ChildProcess;
using ovex::test::Stream;

// What the tool prints for one script argument; its input is empty and its
// errors are not kept.
std::string run_tool(const std::string& script) {
  ChildProcess tool(
      {ACL_RUN, script},
      {.input = Stream::discard(), .output = Stream::pipe(), .errors = Stream::discard()});
  tool.wait_exit();
  return tool.out();
}

TEST(AclRun, PrintsProgramValueOutputsCardsAndReport) {
  const auto file =
      std::filesystem::temp_directory_path() / ("acl-run-" + std::to_string(::getpid()) + ".acl");
  { std::ofstream(file) << "\u25EC<2> q \u27D3 q"; }
  // The stream above was a temporary, so the text is flushed and the file closed before the tool
  // opens it.
  std::string printed = run_tool(file.string());
  std::filesystem::remove(file);
  const std::regex expected(
      "program: \\[SuperposeOp \\{ name: \"q\", qubits: 2 \\}, MeasureOp \\{ target: \"q\" \\}\\]\n"
      "value: Measured \\{ outcome: 3, probability: 0.25 \\}\n"
      "outputs:\n"
      "  superposition q qubits=2\n"
      "  measure q result=3\n"
      "draw commands:\n"
      "  DrawCard acl-q-0 x=-0.6 y=0.3 color=\\(0.0, 0.8, 1.0\\) resonance=0.9\n"
      "  DrawCard acl-q-1 x=-0.25000003 y=-0.3 color=\\(1.0, 0.8, 0.0\\) resonance=1.0\n"
      "report: ACL OK: 2 ops, 2 draw commands, [0-9]+\\.[0-9]ms \\(UOE pass #1\\)\n");
  EXPECT_TRUE(std::regex_match(printed, expected)) << printed;
}

TEST(AclRun, ReadsStandardInputAndShowsErrors) {
  EXPECT_EQ(run_tool("-"),
            "program: []\nvalue: Null\noutputs:\ndraw commands:\nreport: ACL: Empty program\n");
  // Standard error is discarded, so a script that cannot be read shows up as empty output.
  EXPECT_EQ(run_tool("/nonexistent/script.acl"), "");
}

}  // namespace
