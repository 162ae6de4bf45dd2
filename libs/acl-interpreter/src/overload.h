#pragma once

namespace ovex::acl {

// One visitor from several lambdas, for std::visit over the node and value variants.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace ovex::acl
