/*
 * Makes random identifiers from GLib's random UUID; the short form reads the UUID's 32 hex digits
 * as one 128-bit number and writes it in base 57, lowest digit first, with "2" as padding.
 */
#include "util/ids.hpp"

#include <glib.h>

namespace util {

std::string NewUUID() {
    char* text = g_uuid_string_random();
    std::string uuid = text;
    g_free(text);
    return uuid;
}

std::string NewShortID() {
    static constexpr char kAlphabet[] = "23456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz";
    unsigned __int128 number = 0;
    for (char c : NewUUID()) {
        if (c == '-') continue;
        number = (number << 4) | static_cast<unsigned>(g_ascii_xdigit_value(c));
    }
    std::string id;
    while (number > 0) {
        id += kAlphabet[static_cast<unsigned>(number % 57)];
        number /= 57;
    }
    while (id.size() < 13) id += '2';
    return id;
}

}  // namespace util
