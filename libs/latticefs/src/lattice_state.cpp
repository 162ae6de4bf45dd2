/*
 * Builds the starting state of a register, testing the size before any memory is taken.
 */
#include "latticefs/lattice_state.h"

#include <string>

namespace ovex::latticefs {

Result<LatticeState> LatticeState::create(std::uint32_t qubits) {
  if (qubits > kMaxQubits)
    return fail("Register too large: " + std::to_string(qubits) + " qubits, at most " +
                std::to_string(kMaxQubits));
  LatticeState state;
  // Three qubits give 8 amplitudes; zero qubits still give one, so index 0 exists below.
  state.amplitudes.assign(std::size_t{1} << qubits, std::complex<double>(0.0, 0.0));
  state.amplitudes[0] = std::complex<double>(1.0, 0.0);
  state.qubits = qubits;
  return state;
}

}  // namespace ovex::latticefs
