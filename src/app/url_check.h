#pragma once

// The URL parser is core/url_parser.h now, a plain library that needs no
// display. The window manager and the embedded web views still include it by
// this name; they switch at their next change and this file goes.
#include "core/url_parser.h"
