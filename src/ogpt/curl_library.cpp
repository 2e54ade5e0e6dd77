#include "ogpt/curl_library.hpp"

#include <dlfcn.h>

namespace ogpt {
namespace {

std::string loaderError() {
    const char* text = dlerror();
    return text != nullptr ? text : "unknown error";
}

// curl_global_init once for the process, after a successful load.
class InitialisedCurl {
public:
    InitialisedCurl() {
        CURLcode code = library_.globalInit(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            throw CurlLoadError(std::string(CurlLibrary::kDefaultFile) +
                                ": curl_global_init failed: " + library_.easyStrerror(code));
        }
    }
    // No curl_global_cleanup: the process exits while the worker may still be in a transfer.

    const CurlLibrary& library() const { return library_; }

private:
    CurlLibrary library_;
};

}  // namespace

CurlLibrary::CurlLibrary(const std::string& file) : file_(file) {
    // RTLD_NODELETE keeps the code mapped after dlclose. The process ends with exit() while
    // the worker may still be inside a transfer, and the TLS library that libcurl brings in
    // registers handlers that run at exit: unmapping their code before that would make the
    // process crash on its way out.
    handle_ = dlopen(file_.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle_ == nullptr) throw CurlLoadError("cannot load " + file_ + ": " + loaderError());
    try {
        resolve(globalInit, "curl_global_init");
        resolve(easyInit, "curl_easy_init");
        resolve(easyCleanup, "curl_easy_cleanup");
        resolve(easySetopt, "curl_easy_setopt");
        resolve(easyGetinfo, "curl_easy_getinfo");
        resolve(easyStrerror, "curl_easy_strerror");
        resolve(slistAppend, "curl_slist_append");
        resolve(slistFreeAll, "curl_slist_free_all");
        resolve(multiInit, "curl_multi_init");
        resolve(multiCleanup, "curl_multi_cleanup");
        resolve(multiAddHandle, "curl_multi_add_handle");
        resolve(multiRemoveHandle, "curl_multi_remove_handle");
        resolve(multiPerform, "curl_multi_perform");
        resolve(multiInfoRead, "curl_multi_info_read");
        resolve(multiPoll, "curl_multi_poll");
        resolve(multiWakeup, "curl_multi_wakeup");
        resolve(multiStrerror, "curl_multi_strerror");
    } catch (...) {
        dlclose(handle_);
        throw;
    }
}

CurlLibrary::~CurlLibrary() {
    dlclose(handle_);
}

template <typename Function>
void CurlLibrary::resolve(Function& into, const char* name) {
    void* address = dlsym(handle_, name);
    if (address == nullptr) throw CurlLoadError(file_ + " lacks the function " + name);
    into = reinterpret_cast<Function>(address);
}

const CurlLibrary& Curl() {
    // A function-local static is initialised once even when threads race here; when its
    // constructor throws, the next call runs it again.
    static const InitialisedCurl curl;
    return curl.library();
}

}  // namespace ogpt
