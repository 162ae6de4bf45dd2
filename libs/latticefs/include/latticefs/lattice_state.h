#pragma once

#include <array>
#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "core/result.h"

namespace ovex::latticefs {

// The amplitudes of an n-qubit register, starting in the basis state |0...0>.
struct LatticeState {
  // 2^n complex amplitudes take 16 bytes each; past this the vector is refused
  // instead of exhausting memory.
  static constexpr std::uint32_t kMaxQubits = 24;

  std::vector<std::complex<double>> amplitudes;
  std::optional<std::vector<std::uint8_t>> label;
  std::map<std::array<std::uint8_t, 8>, std::vector<std::uint32_t>> links;
  std::uint32_t qubits = 0;

  // Refuses more than kMaxQubits with "Register too large: ".
  static Result<LatticeState> create(std::uint32_t qubits);
};

}  // namespace ovex::latticefs
