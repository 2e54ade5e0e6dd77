#pragma once
// libcurl, loaded by the completion worker at its first transfer rather than linked: linking
// it would make the dynamic loader map and relocate its whole dependency tree (TLS, Kerberos,
// LDAP, SSH, ...) before the window can show, in every run, also in runs that never send a
// request.

#include <stdexcept>
#include <string>

#include <curl/curl.h>

namespace ogpt {

// Loading the library or resolving one of its functions failed; what() names the library.
class CurlLoadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One loaded copy of libcurl with the functions the service calls. Types and constants still
// come from <curl/curl.h>; only the calls go through these pointers.
class CurlLibrary {
public:
    static constexpr const char* kDefaultFile = "libcurl.so.4";

    // Loads `file` (a name the dynamic loader searches for, or a path) and resolves every
    // function below; throws CurlLoadError when either fails. Does not run curl_global_init.
    explicit CurlLibrary(const std::string& file = kDefaultFile);
    ~CurlLibrary();
    CurlLibrary(const CurlLibrary&) = delete;
    CurlLibrary& operator=(const CurlLibrary&) = delete;

    decltype(&::curl_global_init) globalInit = nullptr;
    decltype(&::curl_easy_init) easyInit = nullptr;
    decltype(&::curl_easy_cleanup) easyCleanup = nullptr;
    decltype(&::curl_easy_setopt) easySetopt = nullptr;
    decltype(&::curl_easy_getinfo) easyGetinfo = nullptr;
    decltype(&::curl_easy_strerror) easyStrerror = nullptr;
    decltype(&::curl_slist_append) slistAppend = nullptr;
    decltype(&::curl_slist_free_all) slistFreeAll = nullptr;
    decltype(&::curl_multi_init) multiInit = nullptr;
    decltype(&::curl_multi_cleanup) multiCleanup = nullptr;
    decltype(&::curl_multi_add_handle) multiAddHandle = nullptr;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle = nullptr;
    decltype(&::curl_multi_perform) multiPerform = nullptr;
    decltype(&::curl_multi_info_read) multiInfoRead = nullptr;
    decltype(&::curl_multi_poll) multiPoll = nullptr;
    decltype(&::curl_multi_wakeup) multiWakeup = nullptr;
    decltype(&::curl_multi_strerror) multiStrerror = nullptr;

private:
    template <typename Function>
    void resolve(Function& into, const char* name);

    std::string file_;
    void* handle_ = nullptr;
};

// The process's libcurl, loaded and initialised (curl_global_init) by the first call, from
// whichever thread makes it. Throws CurlLoadError when that fails; the next call tries again.
const CurlLibrary& Curl();

}  // namespace ogpt
