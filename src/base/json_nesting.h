// A guard for JSON from outside before it is parsed: the parser builds its tree without
// recursion, but the tree is freed with it, so a text nested thousands of levels deep must not
// reach it.
#pragma once

#include <string_view>

namespace snip {

// True when arrays and objects nest deeper than `limit` anywhere in `text`. A linear scan that
// skips strings, so the parser and everything after it only ever see shallow values.
inline bool json_nests_deeper_than(std::string_view text, int limit) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > limit)
                    return true;
                break;
            case ']':
            case '}':
                --depth;
                break;
            default:
                break;
        }
    }
    return false;
}

}  // namespace snip
