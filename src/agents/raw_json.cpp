#include "agents/raw_json.hpp"

namespace agents {
namespace {

// Walks valid JSON text. Nesting is followed with a counter, never by recursion, so any depth
// that the parser accepted is fine here too.
class RawScanner {
public:
    explicit RawScanner(std::string_view text) : text_(text) {}

    bool AtEnd() const { return pos_ >= text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    std::size_t Position() const { return pos_; }
    void Advance() { ++pos_; }

    void SkipWhitespace() {
        while (!AtEnd() && IsWhitespace(text_[pos_])) ++pos_;
    }

    // At an opening quote: moves past the closing one.
    void SkipString() {
        ++pos_;
        while (!AtEnd()) {
            char c = text_[pos_++];
            if (c == '\\') {
                ++pos_;  // the escaped character; \uXXXX digits need no special care
            } else if (c == '"') {
                return;
            }
        }
    }

    // At the first character of a value: moves just past its last character.
    void SkipValue() {
        char c = Peek();
        if (c == '"') {
            SkipString();
        } else if (c == '{' || c == '[') {
            SkipContainer();
        } else {
            while (!AtEnd() && !IsWhitespace(text_[pos_]) && text_[pos_] != ',' &&
                   text_[pos_] != ']' && text_[pos_] != '}') {
                ++pos_;
            }
        }
    }

private:
    static bool IsWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

    void SkipContainer() {
        std::size_t depth = 0;
        while (!AtEnd()) {
            char c = text_[pos_];
            if (c == '"') {
                SkipString();
                continue;
            }
            ++pos_;
            if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                if (--depth == 0) return;
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

// Leaves the scanner at the value of the wanted member; false when there is no such member.
bool seekMemberValue(RawScanner& scan, std::size_t memberIndex) {
    scan.SkipWhitespace();
    if (scan.Peek() != '{') return false;
    scan.Advance();
    for (std::size_t i = 0;; ++i) {
        scan.SkipWhitespace();
        if (scan.Peek() != '"') return false;  // '}' of the object: no more members
        scan.SkipString();
        scan.SkipWhitespace();
        if (scan.Peek() != ':') return false;
        scan.Advance();
        scan.SkipWhitespace();
        if (i == memberIndex) return true;
        scan.SkipValue();
        scan.SkipWhitespace();
        if (scan.Peek() != ',') return false;
        scan.Advance();
    }
}

}  // namespace

std::vector<std::string_view> RawArrayElementsOfMember(std::string_view text,
                                                       std::size_t memberIndex) {
    std::vector<std::string_view> elements;
    RawScanner scan(text);
    if (!seekMemberValue(scan, memberIndex) || scan.Peek() != '[') return elements;
    scan.Advance();
    scan.SkipWhitespace();
    if (scan.Peek() == ']') return elements;
    while (!scan.AtEnd()) {
        std::size_t start = scan.Position();
        scan.SkipValue();
        elements.push_back(text.substr(start, scan.Position() - start));
        scan.SkipWhitespace();
        if (scan.Peek() != ',') break;
        scan.Advance();
        scan.SkipWhitespace();
    }
    return elements;
}

}  // namespace agents
