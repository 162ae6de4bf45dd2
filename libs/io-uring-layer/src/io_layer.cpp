/*
 * Prints one notice to standard output at each call and returns no layer, whatever the
 * configuration says.
 */
#include "io_layer/io_layer.h"

#include <iostream>

namespace ovex::io {

std::optional<std::shared_ptr<IoLayer>> IoLayer::with_config(const IoConfig&) {
  std::cout << "[IoLayer] io_uring is not available; using the async runtime's standard file "
               "I/O instead\n"
            << std::flush;
  return std::nullopt;
}

}  // namespace ovex::io
