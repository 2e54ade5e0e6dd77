#pragma once
// Owners of libcurl's handles, so that every way out of a call releases them.

#include <memory>
#include <string>

#include "ogpt/curl_library.hpp"

namespace ogpt {

// The easy handle of one transfer with its error buffer. Making one loads libcurl (Curl()) if
// it is not loaded yet, and throws CurlLoadError when that fails.
class CurlHolder {
public:
    CurlHolder();
    ~CurlHolder();
    CurlHolder(const CurlHolder&) = delete;
    CurlHolder& operator=(const CurlHolder&) = delete;

    CURL* handle() const { return handle_; }
    // libcurl's detailed text for the last failure, or empty.
    std::string errorText() const { return error_; }

private:
    CURL* handle_ = nullptr;
    char error_[CURL_ERROR_SIZE] = {};
};

// A list of header lines; the list must outlive the transfer that uses it.
class CurlSlist {
public:
    CurlSlist() = default;
    ~CurlSlist();
    CurlSlist(const CurlSlist&) = delete;
    CurlSlist& operator=(const CurlSlist&) = delete;

    void Append(const std::string& line);
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

// The multi handle that drives one easy handle, so a transfer can wait and be woken.
class CurlMultiHolder {
public:
    CurlMultiHolder();
    ~CurlMultiHolder();
    CurlMultiHolder(const CurlMultiHolder&) = delete;
    CurlMultiHolder& operator=(const CurlMultiHolder&) = delete;

    CURLM* handle() const { return handle_; }

private:
    CURLM* handle_ = nullptr;
};

}  // namespace ogpt
