#pragma once

#include "support/oxmip/async_test.h"
#include "support/oxmip/raw_peer.h"

namespace ovex::oxmip::testing {
using AsyncTest = ovex::test_support::AsyncTest;
}  // namespace ovex::oxmip::testing
