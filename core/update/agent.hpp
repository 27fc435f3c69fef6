#pragma once
// The one HTTP agent of both update requests: 10 s to connect, 600 s per request.
#include "core/util/http.hpp"

namespace parvisel::update {

const http::Agent& release_agent();
// The user agent "Parvisel/{version}".
http::Headers release_headers();

}  // namespace parvisel::update
