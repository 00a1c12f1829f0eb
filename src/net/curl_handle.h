// How TransferPool's libcurl handles are set up, and what a libcurl failure
// means to a download.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <string>
#include <vector>

#include "net/download_errors.h"

namespace tovrin {

// curl_global_init, once per process.
void curlGlobalInitOnce();

// A new easy handle for any request of a download: http(s) only, no
// redirects followed by curl, the time-outs and the body limit set, and its
// body and progress passed to the two callbacks (their data pointers are
// set per request). `userAgent` "" sends none. Nothing when curl cannot
// make one.
CURL* newEasyHandle(std::chrono::duration<double> idleTimeout, const std::string& userAgent,
                    curl_write_callback onBody, curl_xferinfo_callback onProgress);

// A header list of `lines` ("Name: value"); the caller frees it.
curl_slist* newHeaderList(const std::vector<std::string>& lines);

// The TransportError for a transfer that ended with `result`.
TransportError transportError(CURLcode result);

}  // namespace tovrin
