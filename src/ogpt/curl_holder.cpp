#include "ogpt/curl_holder.hpp"

#include <new>
#include <stdexcept>

namespace ogpt {

void EnsureCurlGlobalInit() {
    // A function-local static is initialised exactly once even when threads race here.
    static const CURLcode initialised = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (initialised != CURLE_OK) {
        throw std::runtime_error(std::string("curl_global_init: ") +
                                 curl_easy_strerror(initialised));
    }
}

CurlHolder::CurlHolder() {
    EnsureCurlGlobalInit();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw std::bad_alloc();
    curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, error_);
}

CurlHolder::~CurlHolder() { curl_easy_cleanup(handle_); }

CurlSlist::~CurlSlist() { curl_slist_free_all(list_); }

void CurlSlist::Append(const std::string& line) {
    curl_slist* appended = curl_slist_append(list_, line.c_str());
    if (appended == nullptr) throw std::bad_alloc();
    list_ = appended;
}

CurlMultiHolder::CurlMultiHolder() {
    EnsureCurlGlobalInit();
    handle_ = curl_multi_init();
    if (handle_ == nullptr) throw std::bad_alloc();
}

CurlMultiHolder::~CurlMultiHolder() { curl_multi_cleanup(handle_); }

}  // namespace ogpt
