/*
 * Parses a request incrementally: feed() may be called with pieces cut anywhere, and what is
 * unfinished stays in line_, body_ and the chunk state until the next call. Lines go through
 * take_line() to the head or chunk-size handlers, while body bytes are appended directly. The head
 * is rebuilt as it is checked, with framing headers held back until finish() knows the body's
 * size. Refusals go through refuse(), and once the state is Done or Refused, feed() takes nothing
 * more.
 */
#include "request_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace sandbox {
namespace {

bool is_token_char(unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

std::string lower(std::string text) {
    // The cast matters: tolower on a negative char is undefined, and bytes above 0x7f are negative
    // where char is signed.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool methods_with_body(const std::string& method) {
    return method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace

RequestReader::RequestReader(RequestBounds bounds, BodyBound body_bound)
    : bounds_(bounds), bound_of_(std::move(body_bound)) {}

std::size_t RequestReader::feed(const char* data, std::size_t size) {
    const char* at = data;
    const char* const end = data + size;
    if (size > 0)
        started_ = true;
    while (at < end && (state_ == State::Head || state_ == State::Body)) {
        if (state_ == State::Head) {
            // An empty method_ means the request line is still to come, so an overlong line is
            // answered with 414 rather than the 431 for headers.
            const bool request = method_.empty();
            if (take_line(at, end, bounds_.max_line_bytes, request ? 414 : 431))
                head_line();
        } else if (chunked_) {
            chunked_bytes(at, end);
        } else {
            body_bytes(at, end);
        }
    }
    // A head that ends the request has no byte of body to wait for.
    if (state_ == State::Body && !chunked_ && body_.size() == length_)
        finish();
    return static_cast<std::size_t>(at - data);
}

// Gathers one line into line_ (without its line end); true once it is whole.
bool RequestReader::take_line(const char*& at, const char* end, std::size_t bound, int status) {
    // The finished line is cleared only on the next call, so that the handlers can read line_
    // after this returns true. An unfinished one is kept and added to.
    if (line_done_) {
        line_.clear();
        line_done_ = false;
    }
    const char* newline = static_cast<const char*>(std::memchr(at, '\n', end - at));
    const char* stop = newline ? newline : end;
    // Tested before the append and without waiting for the newline, so a line that never ends
    // can't grow line_ past the bound. A CR before the newline counts too.
    if (line_.size() + static_cast<std::size_t>(stop - at) > bound) {
        refuse(status);
        return false;
    }
    line_.append(at, stop);
    at = newline ? newline + 1 : end;
    if (!newline)
        return false;
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    line_done_ = true;
    return true;
}

void RequestReader::head_line() {
    if (method_.empty()) {
        if (!line_.empty())  // blank lines before a request are allowed
            request_line();
        return;
    }
    if (line_.empty())
        return head_complete();
    // The 2 stands for CR LF, even where the client sent a bare LF.
    header_bytes_ += line_.size() + 2;
    if (++headers_ > bounds_.max_headers || header_bytes_ > bounds_.max_header_bytes)
        return refuse(431);
    header_line();
}

void RequestReader::request_line() {
    // Exactly two spaces are accepted. In "GET /a?b HTTP/1.1" they are at 3 and 8, which gives the
    // target "/a?b" and the path "/a".
    const auto first = line_.find(' ');
    const auto second = first == std::string::npos ? first : line_.find(' ', first + 1);
    if (second == std::string::npos || line_.find(' ', second + 1) != std::string::npos)
        return refuse(400);
    const std::string method = line_.substr(0, first);
    const std::string target = line_.substr(first + 1, second - first - 1);
    const std::string version = line_.substr(second + 1);
    if (!is_token(method) || target.empty() ||
        std::any_of(target.begin(), target.end(),
                    [](char c) { return std::iscntrl(static_cast<unsigned char>(c)); }))
        return refuse(400);
    // "HTTP/2.0" gets 505, while a word that doesn't begin with "HTTP/" gets 400.
    if (version != "HTTP/1.1" && version != "HTTP/1.0")
        return refuse(version.rfind("HTTP/", 0) == 0 ? 505 : 400);
    // From here on head_line() treats lines as headers, so method_ is set only after every check
    // has passed.
    method_ = method;
    path_ = target.substr(0, target.find('?'));
    head_ = line_ + "\r\n";
}

void RequestReader::header_line() {
    // front() needs a non-empty line; head_line() has already sent the empty one to
    // head_complete().
    if (line_.front() == ' ' || line_.front() == '\t')  // folded lines are obsolete
        return refuse(400);
    const auto colon = line_.find(':');
    if (colon == std::string::npos || !is_token(line_.substr(0, colon)))
        return refuse(400);
    const std::string name = lower(line_.substr(0, colon));
    const std::string value = trimmed(line_.substr(colon + 1));
    if (name == "content-length") {
        // Eighteen digits always fit in 64 bits, so stoull below can't throw, and the digit test
        // keeps out signs and inner spaces.
        if (value.empty() || value.size() > 18 ||
            !std::all_of(value.begin(), value.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            return refuse(400);
        const std::size_t length = std::stoull(value);
        // A repeated length is accepted if it agrees with the first; two different ones would
        // leave the body's end ambiguous.
        if (has_length_ && length != length_)
            return refuse(400);
        has_length_ = true;
        length_ = length;
        return;
    }
    if (name == "transfer-encoding") {
        // Only the single coding is understood, so "gzip, chunked" is refused as well.
        if (lower(value) != "chunked")
            return refuse(501);
        if (chunked_)
            return refuse(400);
        chunked_ = true;
        return;
    }
    if (name == "expect") {
        if (lower(value) != "100-continue")
            return refuse(417);
        expects_continue_ = true;
        return;
    }
    if (name == "content-encoding" && !value.empty() && lower(value) != "identity")
        return refuse(415);
    // Length, transfer coding and Expect have returned before this line, which keeps them out of
    // the rebuilt head.
    head_ += line_ + "\r\n";
}

void RequestReader::head_complete() {
    if (has_length_ && chunked_)  // two framings: which one a proxy believed is anyone's guess
        return refuse(400);
    if (!has_length_ && !chunked_ && methods_with_body(method_))
        return refuse(411);
    // Without a callback the bound is 0, so any non-empty body is refused. A chunked body has no
    // total yet and is held to the bound chunk by chunk in chunk_size_line().
    body_bound_ = bound_of_ ? bound_of_(method_, path_) : 0;
    if (has_length_ && length_ > body_bound_)
        return refuse(413);
    state_ = State::Body;
}

void RequestReader::body_bytes(const char*& at, const char* end) {
    // Stops at the declared length: with 10 declared, 6 held and 20 at hand, 4 are taken and 16
    // are left for the next request.
    const std::size_t take = std::min(length_ - body_.size(), static_cast<std::size_t>(end - at));
    body_.append(at, take);
    at += take;
    if (body_.size() == length_)
        finish();
}

void RequestReader::chunked_bytes(const char*& at, const char* end) {
    switch (chunk_) {
        case Chunk::Size:
            if (take_line(at, end, bounds_.max_line_bytes, 400))
                chunk_size_line();
            return;
        case Chunk::Data: {
            const std::size_t take = std::min(chunk_left_, static_cast<std::size_t>(end - at));
            body_.append(at, take);
            at += take;
            chunk_left_ -= take;
            if (chunk_left_ == 0)
                chunk_ = Chunk::DataEnd;
            return;
        }
        case Chunk::DataEnd:  // CR LF or LF, nothing else
            // The CR is remembered in after_cr_ because its LF may come in a later feed(). A
            // second CR falls through to the refusal.
            if (*at == '\r' && !after_cr_) {
                after_cr_ = true;
                ++at;
                return;
            }
            if (*at != '\n')
                return refuse(400);
            ++at;
            after_cr_ = false;
            chunk_ = Chunk::Size;
            return;
        case Chunk::Trailer:
            if (!take_line(at, end, bounds_.max_line_bytes, 431))
                return;
            if (line_.empty())
                return finish();
            // Trailers add to the totals begun in the head, but their text is dropped and doesn't
            // reach head_.
            header_bytes_ += line_.size() + 2;
            if (++headers_ > bounds_.max_headers || header_bytes_ > bounds_.max_header_bytes)
                refuse(431);
            return;
    }
}

void RequestReader::chunk_size_line() {
    // Anything from a semicolon on is a chunk extension and is ignored: "1a;x=y" is read as "1a",
    // 26 bytes.
    const std::string digits = trimmed(line_.substr(0, line_.find(';')));
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return refuse(400);
    // Can't wrap below zero, since each earlier chunk was checked against the room left before its
    // data was taken.
    const std::size_t left = body_bound_ - body_.size();
    std::size_t size = 0;
    for (char c : digits) {
        const int digit = std::isdigit(static_cast<unsigned char>(c))
                              ? c - '0'
                              : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        size = size * 16 + static_cast<std::size_t>(digit);
        // Checked at every digit, so a long number is refused early instead of growing: with 100
        // bytes left, "fff" reaches 15, then 255, and stops there.
        if (size > left)
            return refuse(413);
    }
    chunk_left_ = size;
    // A zero size marks the last chunk; what follows is trailer lines up to an empty one.
    chunk_ = size == 0 ? Chunk::Trailer : Chunk::Data;
}

void RequestReader::finish() {
    // A GET that came without framing gets no length line; a chunked body gets the size it had
    // once joined.
    if (has_length_ || chunked_ || methods_with_body(method_))
        head_ += "Content-Length: " + std::to_string(body_.size()) + "\r\n";
    head_ += "\r\n";
    state_ = State::Done;
}

void RequestReader::refuse(int status) {
    refusal_ = status;
    state_ = State::Refused;
    // clear() alone would usually keep the capacity, so shrink_to_fit() asks for the memory of a
    // partly read body back.
    body_.clear();
    body_.shrink_to_fit();
}

}  // namespace sandbox
