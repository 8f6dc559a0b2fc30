// How values become wire text and back, one concept a header: Base64, JSON escaping, charsets,
// floats with the "D" decimal mark, integers, booleans, dates as whole seconds since 1899-12-30
// and bookmarks. Everything is locale-independent: the same value gives the same bytes on
// every host. This header gathers them for the many callers that use several.
#pragma once

#include "wire/ascii.h"
#include "wire/base64.h"
#include "wire/boolean_text.h"
#include "wire/bookmark.h"
#include "wire/charset.h"
#include "wire/date_value.h"
#include "wire/float_text.h"
#include "wire/integer_text.h"
#include "wire/json_escape.h"
