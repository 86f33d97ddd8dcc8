// ron::Value: builders, accessors and comparison.

#include <cassert>

#include "platform/ron/ron.h"

namespace korvale::ron {

Value::Value() = default;

Value Value::unit() { return Value(); }

Value Value::of(Kind kind, std::string text) {
    Value v;
    v.kind_ = kind;
    v.text_ = std::move(text);
    return v;
}

Value Value::boolean(bool b) {
    Value v = of(Kind::boolean);
    v.scalar_.b = b;
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v = of(Kind::integer);
    v.scalar_.i = i;
    return v;
}

Value Value::unsigned_integer(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(u));
    Value v = of(Kind::unsigned_integer);
    v.scalar_.u = u;
    return v;
}

Value Value::number(float f) {
    Value v = of(Kind::float32);
    v.scalar_.f = f;
    return v;
}

Value Value::number64(double d) {
    return number64(d, static_cast<float>(d));
}

Value Value::number64(double d, float nearest) {
    Value v = of(Kind::float64);
    v.scalar_.d = d;
    v.nearest_f32_ = nearest;
    return v;
}

Value Value::character(char32_t c) {
    Value v = of(Kind::character);
    v.scalar_.c = c;
    return v;
}

Value Value::string(std::string s) { return of(Kind::string, std::move(s)); }
Value Value::word(std::string name) { return of(Kind::word, std::move(name)); }
Value Value::list() { return of(Kind::list); }
Value Value::tuple(std::string name) { return of(Kind::tuple, std::move(name)); }
Value Value::map() { return of(Kind::map); }
Value Value::record(std::string name) { return of(Kind::record, std::move(name)); }
Value Value::none() { return of(Kind::none); }

Value Value::some(Value inner) {
    Value v = of(Kind::some);
    v.items_.push_back(std::move(inner));
    return v;
}

bool Value::is_number() const {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::float32 ||
           kind_ == Kind::float64;
}

double Value::as_f64() const {
    switch (kind_) {
        case Kind::integer:
            return static_cast<double>(scalar_.i);
        case Kind::unsigned_integer:
            return static_cast<double>(scalar_.u);
        case Kind::float32:
            return scalar_.f;
        case Kind::float64:
            return scalar_.d;
        default:
            return 0.0;
    }
}

float Value::as_f32() const {
    // Straight from the stored kind, so a whole number rounds once to the nearest float.
    switch (kind_) {
        case Kind::integer:
            return static_cast<float>(scalar_.i);
        case Kind::unsigned_integer:
            return static_cast<float>(scalar_.u);
        case Kind::float32:
            return scalar_.f;
        case Kind::float64:
            return nearest_f32_;
        default:
            return 0.0f;
    }
}

Value& Value::push(Value v) {
    assert(kind_ == Kind::list || kind_ == Kind::tuple);
    items_.push_back(std::move(v));
    return *this;
}

Value& Value::insert(Value key, Value v) {
    assert(kind_ == Kind::map);
    entries_.push_back(Entry{std::move(key), std::move(v)});
    return *this;
}

Value& Value::set(std::string field, Value v) {
    assert(kind_ == Kind::record);
    entries_.push_back(Entry{word(std::move(field)), std::move(v)});
    return *this;
}

const Value* Value::find(std::string_view key) const {
    for (auto e = entries_.rbegin(); e != entries_.rend(); ++e) {
        if ((e->key.kind_ == Kind::word || e->key.kind_ == Kind::string) && e->key.text_ == key)
            return &e->value;
    }
    return nullptr;
}

bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::boolean:
            return scalar_.b == other.scalar_.b;
        case Kind::integer:
            return scalar_.i == other.scalar_.i;
        case Kind::unsigned_integer:
            return scalar_.u == other.scalar_.u;
        case Kind::float32:
            return scalar_.f == other.scalar_.f;
        case Kind::float64:
            return scalar_.d == other.scalar_.d;
        case Kind::character:
            return scalar_.c == other.scalar_.c;
        default:
            break;
    }
    return text_ == other.text_ && items_ == other.items_ && entries_ == other.entries_;
}

}  // namespace korvale::ron
