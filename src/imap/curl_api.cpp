// SPDX-License-Identifier: MIT
#include "imap/curl_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace recipscan::imap {
namespace {

// The name libcurl's soname has had since 2006, on every Linux.
constexpr const char* default_library = "libcurl.so.4";

struct Loaded {
  CurlApi api{};
  bool ok = false;
  std::string error;
};

// symbol sets |slot| to the function |name| of |library|; false if absent.
template <typename Function>
bool symbol(void* library, const char* name, Function& slot) {
  void* address = dlsym(library, name);
  if (address == nullptr) return false;
  // POSIX guarantees that a data pointer from dlsym converts to a function
  // pointer.
  slot = reinterpret_cast<Function>(address);  // NOLINT
  return true;
}

void load(Loaded& loaded) {
  // Read once, before the run starts its threads.
  // NOLINTNEXTLINE(concurrency-mt-unsafe)
  const char* path = std::getenv("RECIPSCAN_LIBCURL");
  if (path == nullptr || path[0] == '\0') path = default_library;
  // Never unloaded: libcurl's global state lives as long as the process.
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    // dlerror's text names the file and why; it can hold a line feed.
    const char* why = dlerror();  // NOLINT(concurrency-mt-unsafe)
    std::string text = why != nullptr ? why : path;
    for (char& c : text) {
      if (c == '\n' || c == '\r') c = ' ';
    }
    loaded.error = "IMAP needs libcurl, which could not be loaded (" + text +
                   "): install libcurl4, or set RECIPSCAN_LIBCURL to its file";
    return;
  }
  CurlApi& api = loaded.api;
  const char* missing = nullptr;
  const auto need = [&](const char* name, auto& slot) {
    if (missing == nullptr && !symbol(library, name, slot)) missing = name;
  };
  need("curl_global_init", api.global_init);
  need("curl_easy_init", api.easy_init);
  need("curl_easy_setopt", api.easy_setopt);
  need("curl_easy_perform", api.easy_perform);
  need("curl_easy_getinfo", api.easy_getinfo);
  need("curl_easy_send", api.easy_send);
  need("curl_easy_recv", api.easy_recv);
  need("curl_easy_strerror", api.easy_strerror);
  need("curl_easy_cleanup", api.easy_cleanup);
  if (missing != nullptr) {
    loaded.error = std::string(path) +
                   " is not a libcurl recipscan-mail can use: it has no " +
                   missing;
    return;
  }
  if (api.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    loaded.error = "libcurl could not start";
    return;
  }
  loaded.ok = true;
}

}  // namespace

const CurlApi* curl_api(std::string& error) {
  static Loaded loaded;
  static std::once_flag once;
  std::call_once(once, [] { load(loaded); });
  if (!loaded.ok) {
    error = loaded.error;
    return nullptr;
  }
  return &loaded.api;
}

}  // namespace recipscan::imap
