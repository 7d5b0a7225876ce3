// SPDX-License-Identifier: MIT
// libcurl, loaded when recipscan-mail is first given an IMAP URL rather
// than linked: a run over files then starts without loading libcurl and
// the thirty-odd libraries it needs. The library is libcurl.so.4, or the
// file RECIPSCAN_LIBCURL names; each function the connection uses is
// called through this table, filled once by dlsym. The types and
// constants still come from libcurl's header, at build time.
#ifndef RECIPSCAN_IMAP_CURL_API_H
#define RECIPSCAN_IMAP_CURL_API_H

#include <curl/curl.h>

#include <cstddef>
#include <string>

namespace recipscan::imap {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL* curl, CURLoption option, ...);
  CURLcode (*easy_perform)(CURL* curl);
  CURLcode (*easy_getinfo)(CURL* curl, CURLINFO info, ...);
  CURLcode (*easy_send)(CURL* curl, const void* buffer, std::size_t length,
                        std::size_t* sent);
  CURLcode (*easy_recv)(CURL* curl, void* buffer, std::size_t length,
                        std::size_t* received);
  const char* (*easy_strerror)(CURLcode code);
  void (*easy_cleanup)(CURL* curl);
};

// curl_api returns the table, loading libcurl and setting up its global
// state the first time; nullptr, with |error| in one line, if it cannot be
// loaded or lacks a function.
const CurlApi* curl_api(std::string& error);

}  // namespace recipscan::imap

#endif  // RECIPSCAN_IMAP_CURL_API_H
