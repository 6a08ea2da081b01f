// How failures travel inside the sandbox: a value, or a description of why there is none.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace sandbox {

struct Failure {
    std::string description;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}
    Result(Failure failure) : error_(std::move(failure.description)) {}

    bool ok() const { return value_.has_value(); }
    const T& value() const& { return *value_; }
    T& value() & { return *value_; }
    T&& value() && { return std::move(*value_); }
    const std::string& error() const { return error_; }

private:
    std::optional<T> value_;
    std::string error_;
};

struct Done {};
using Status = Result<Done>;

}  // namespace sandbox
