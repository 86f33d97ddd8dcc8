#pragma once
// Errors as values.
//
// Anything that comes from outside the program (content files, the network, the disk, the GPU driver,
// the account service) can be wrong, and that is routine: such operations return an `Error` carrying
// one short human-readable text instead of throwing. The innermost code says what went wrong
// ("it ends too soon"); each caller adds only what it knows (the file, the line and column, the field).
//
// `Result<T>` holds a value or an `Error`; `Status` is for operations with nothing to return
// (empty = success). Both are [[nodiscard]]: a dropped error is a bug. Ask a `Status` `failed()` (or
// `ok()`, which reads as `Result::ok`): as an optional it converts to true when it holds an error, the
// opposite of a `Result`.

#include <cassert>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvale {

struct Error {
    std::string text;

    bool operator==(const Error&) const = default;
};

// An optional `Error`: empty when the operation succeeded. `return {};` succeeds, `return Error{...};`
// fails; `*status` and `status->text` read the error.
class [[nodiscard]] Status : public std::optional<Error> {
public:
    using std::optional<Error>::optional;
    Status() = default;
    Status(std::optional<Error> error) : std::optional<Error>(std::move(error)) {}

    bool failed() const { return has_value(); }
    bool ok() const { return !has_value(); }

    friend bool operator==(const Status& a, const Status& b) {
        return static_cast<const std::optional<Error>&>(a) == static_cast<const std::optional<Error>&>(b);
    }
    // Exact forms for the comparisons tests write (`status == std::nullopt`, `status == Error{...}`):
    // without them clang finds the optional's own operators and the one above equally good.
    friend bool operator==(const Status& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const Status& a, const Error& b) { return a.has_value() && *a == b; }
};

template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }

    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    const T& operator*() const& { return value(); }
    T& operator*() & { return value(); }
    const T* operator->() const { return &value(); }
    T* operator->() { return &value(); }

    // The error's text; only valid when !ok().
    const std::string& error() const {
        assert(!ok());
        return std::get<1>(v_).text;
    }
    // The error itself, to hand on unchanged: `if (!r) return r.take_error();`.
    Error take_error() {
        assert(!ok());
        return std::move(std::get<1>(v_));
    }

    T value_or(T fallback) const& { return ok() ? std::get<0>(v_) : std::move(fallback); }

private:
    std::variant<T, Error> v_;
};

// Hands an error on with the caller's context in front: "{context}: {inner text}".
inline Error with_context(std::string_view context, const Error& inner) {
    std::string text;
    text.reserve(context.size() + 2 + inner.text.size());
    text.append(context);
    text.append(": ");
    text.append(inner.text);
    return Error{std::move(text)};
}

}  // namespace korvale
