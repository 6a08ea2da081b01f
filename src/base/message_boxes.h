// Modal message boxes as the lower layers see them. The window supplies the real ones;
// each call returns only after the user has closed the box.
#pragma once

#include <string>

namespace snip {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    virtual void error_box(const std::string& title, const std::string& text) = 0;
    virtual void warning_box(const std::string& title, const std::string& text) = 0;
    virtual void info_box(const std::string& title, const std::string& text) = 0;
};

}  // namespace snip
