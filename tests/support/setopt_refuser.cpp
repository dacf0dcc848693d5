// Preloaded into ferry by a test: curl_easy_setopt refuses the one option
// whose number FERRY_TEST_REFUSED_OPTION names, as a libcurl without it
// would, and passes every other call on to the real libcurl.
// Defines curl_easy_setopt itself, so without libcurl's checking macro.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <cstdlib>

// Defined under libcurl's own symbol, with the option as the int it is
// passed as: va_start must start after a parameter that no promotion
// changes, and an enum like CURLoption is promoted.
extern "C" CURLcode refusingSetopt(CURL* curl, int option, ...) __asm__("curl_easy_setopt");

extern "C" CURLcode refusingSetopt(CURL* curl, int option, ...) {
  va_list args;
  va_start(args, option);
  // Every option's value is a long, a curl_off_t or a pointer: on the
  // platforms the tests run on, each travels in one 64-bit slot.
  void* value = va_arg(args, void*);
  va_end(args);
  const char* refused = std::getenv("FERRY_TEST_REFUSED_OPTION");
  if (refused != nullptr && std::atol(refused) == option) {
    return CURLE_UNKNOWN_OPTION;
  }
  using SetOpt = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto real = reinterpret_cast<SetOpt>(::dlsym(RTLD_NEXT, "curl_easy_setopt"));
  return real(curl, static_cast<CURLoption>(option), value);
}
