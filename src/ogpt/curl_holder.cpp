/*
 * Ties each libcurl handle to an owner object: the constructor acquires it, the destructor frees
 * it, and a null from libcurl becomes std::bad_alloc, so no owner is left holding a null easy or
 * multi handle.
 */
#include "ogpt/curl_holder.hpp"

#include <new>

namespace ogpt {

CurlHolder::CurlHolder() {
    handle_ = Curl().easyInit();
    if (handle_ == nullptr) throw std::bad_alloc();
    Curl().easySetopt(handle_, CURLOPT_ERRORBUFFER, error_);
}

CurlHolder::~CurlHolder() {
    Curl().easyCleanup(handle_);
}

CurlSlist::~CurlSlist() {
    if (list_ != nullptr) Curl().slistFreeAll(list_);
}

void CurlSlist::Append(const std::string& line) {
    curl_slist* appended = Curl().slistAppend(list_, line.c_str());
    // On failure list_ still holds the earlier list, which the destructor then frees.
    if (appended == nullptr) throw std::bad_alloc();
    list_ = appended;
}

CurlMultiHolder::CurlMultiHolder() {
    handle_ = Curl().multiInit();
    if (handle_ == nullptr) throw std::bad_alloc();
}

CurlMultiHolder::~CurlMultiHolder() {
    Curl().multiCleanup(handle_);
}

}  // namespace ogpt
