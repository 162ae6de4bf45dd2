#pragma once

#include "core/uuid.h"
#include "plinkor/p2p.h"

namespace ovex::plinkor::testing {

// The identity of a user the test chose, in place of the node's own.
class FixedIdentity : public Identity {
 public:
  explicit FixedIdentity(Uuid id) : id_(id) {}
  Uuid user_id() const override { return id_; }

 private:
  Uuid id_;
};

}  // namespace ovex::plinkor::testing
