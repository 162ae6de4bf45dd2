#pragma once

// Everything a user of the OxmIP transport needs.
#include "oxmip/channel.h"
#include "oxmip/client.h"
#include "oxmip/clock.h"
#include "oxmip/compression.h"
#include "oxmip/encryption.h"
#include "oxmip/endpoint.h"
#include "oxmip/frame.h"
#include "oxmip/packet.h"
#include "oxmip/peer_set.h"
#include "oxmip/reassembly.h"
#include "oxmip/session.h"
#include "oxmip/transport.h"
