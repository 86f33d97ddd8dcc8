// ron::Value: the 16-byte tagged value, its long texts and compound blocks, builders, comparison.

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <memory>

#include "platform/ron/ron.h"

namespace korvale::ron {

// The elements of a compound, and its name: one allocation of the header and then `capacity` items or
// entries (by the value's kind). A compound without elements and without a name has no block.
struct ValueBlock {
    // Only the first `size` slots after the header hold live objects. The rest is raw storage, so
    // elements are made there with construct_at and never by assignment.
    std::size_t size = 0;      // elements held
    // Fixed for the life of the block, because delete_block works out the byte count to free from
    // it.
    std::size_t capacity = 0;  // elements there is room for
    // Needs the type Value itself, so copying or destroying a block also copies or destroys a name
    // too long to be stored inline.
    Value name;                // a record's or tuple's name, as a word; unit when it has none
};

// release, the copy constructor and the moves handle the 16 bytes by hand, so a new field in Value
// has to be added there too.
static_assert(sizeof(Value) == 16, "a value is 16 bytes");
// Elements start right behind the header, so the header's size must keep an Entry aligned. An
// Entry must be exactly a key and a value, 32 bytes, without padding.
static_assert(sizeof(ValueBlock) % alignof(Entry) == 0 && sizeof(Entry) == 2 * sizeof(Value));

namespace {

// Raw storage from the standard allocator (operator new: aligned for any of our element types).
std::byte* allocate_bytes(std::size_t bytes) {
    return std::allocator<std::byte>().allocate(bytes);
}
// `bytes` has to be the number given to allocate_bytes, which is why long texts and blocks both
// store what is needed to work it out again.
void free_bytes(std::byte* p, std::size_t bytes) {
    std::allocator<std::byte>().deallocate(p, bytes);
}

// A long text: its length, then its bytes.
std::size_t long_text_bytes(std::size_t length) {
    return sizeof(std::size_t) + length;
}
// The view points into the allocation and ends with it. The length is copied out with memcpy,
// since the bytes hold no std::size_t object to refer to.
std::string_view long_text_view(const std::byte* p) {
    std::size_t length = 0;
    std::memcpy(&length, p, sizeof length);
    return {reinterpret_cast<const char*>(p + sizeof length), length};
}

// T must match the kind of the value that owns the block: Entry for maps and records, Value for
// the others. The block itself doesn't record which it is, so callers choose by has_entries().
template <class T>
T* elements_of(ValueBlock* b) {
    return reinterpret_cast<T*>(reinterpret_cast<std::byte*>(b) + sizeof(ValueBlock));
}

template <class T>
std::size_t block_bytes(std::size_t capacity) {
    return sizeof(ValueBlock) + capacity * sizeof(T);
}

// A new block with room for `capacity` elements and none held.
template <class T>
ValueBlock* new_block(std::size_t capacity) {
    return std::construct_at(reinterpret_cast<ValueBlock*>(allocate_bytes(block_bytes<T>(capacity))),
                             ValueBlock{.size = 0, .capacity = capacity, .name = {}});
}

// Destroying the elements frees whatever they own, so a whole tree goes down recursively from
// here.
template <class T>
void delete_block(ValueBlock* b) {
    T* const e = elements_of<T>(b);
    for (std::size_t i = 0; i < b->size; ++i) std::destroy_at(e + i);
    // Read before the header is destroyed, as the capacity is gone afterwards.
    const std::size_t bytes = block_bytes<T>(b->capacity);
    std::destroy_at(b);
    free_bytes(reinterpret_cast<std::byte*>(b), bytes);
}

// A deep copy, since constructing each element from its source runs Value's copy constructor. The
// copy has room for just the elements held: a block with size 5 and capacity 8 is copied to one
// with capacity 5, so the next push on the copy reallocates.
template <class T>
ValueBlock* copy_block(const ValueBlock* from) {
    ValueBlock* b = new_block<T>(from->size);
    b->name = from->name;
    // The cast only serves elements_of, which takes a mutable block; the source is just read.
    const T* src = elements_of<T>(const_cast<ValueBlock*>(from));
    T* dst = elements_of<T>(b);
    for (std::size_t i = 0; i < from->size; ++i) std::construct_at(dst + i, src[i]);
    b->size = from->size;
    return b;
}

// The block with room for `count`, growing by doubling; the elements move over.
template <class T>
ValueBlock* grow_block(ValueBlock* b, std::size_t count) {
    if (b != nullptr && b->capacity >= count) return b;
    // Adding one element at a time gives capacities 1, 2, 4, 8, so a long series of pushes moves
    // each element only a few times on average. A null block starts at exactly `count`.
    const std::size_t capacity = std::max<std::size_t>(count, b ? 2 * b->capacity : 0);
    ValueBlock* grown = new_block<T>(capacity);
    if (b != nullptr) {
        grown->name = std::move(b->name);
        T* src = elements_of<T>(b);
        T* dst = elements_of<T>(grown);
        for (std::size_t i = 0; i < b->size; ++i) std::construct_at(dst + i, std::move(src[i]));
        grown->size = b->size;
        // The old block still counts its moved-from elements, so they are destroyed here along
        // with the header. Pointers, spans and views into it are invalid from now on.
        delete_block<T>(b);
    }
    return grown;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Life cycle
// ---------------------------------------------------------------------------------------------------

Value::Value(const Value& other) : kind_(other.kind_), short_size_(other.short_size_) {
    // Enough for scalars and short texts. For a long text or a block this copies the other value's
    // pointer, which the branches below replace so that the two never share an allocation.
    std::memcpy(bytes_, other.bytes_, sizeof bytes_);
    if (is_text() && short_size_ == long_text) {
        // set_text overwrites the borrowed pointer without freeing it; the text is read from
        // `other`, whose allocation is untouched.
        set_text(other.text());
    } else if (is_compound() && other.block() != nullptr) {
        store(payload_at,
              has_entries() ? copy_block<Entry>(other.block()) : copy_block<Value>(other.block()));
    }
}

// Makes the full copy first and then moves it in, so assigning a value from one of its own
// elements works: the copy is complete before the old block is released.
Value& Value::operator=(const Value& other) {
    if (this != &other) *this = Value(other);
    return *this;
}

Value& Value::operator=(Value&& other) noexcept {
    if (this == &other) return *this;
    // `other` may live inside this value's own block: take it out before the block goes.
    Value taken;
    // The bytes are moved by hand, pointer included, so for a moment two values hold the same
    // pointer. Setting `other` to unit here, and `taken` to unit at the end, leaves a single owner
    // and prevents a double free.
    taken.kind_ = other.kind_;
    taken.short_size_ = other.short_size_;
    std::memcpy(taken.bytes_, other.bytes_, sizeof bytes_);
    other.kind_ = Kind::unit;
    if (owns_memory()) release();
    kind_ = taken.kind_;
    short_size_ = taken.short_size_;
    std::memcpy(bytes_, taken.bytes_, sizeof bytes_);
    taken.kind_ = Kind::unit;
    return *this;
}

// Only for a value that owns memory: the text branch takes the payload for a pointer without
// looking at short_size_, so a short text must not get here.
void Value::release() {
    if (is_text()) {
        std::byte* p = load<std::byte*>(payload_at);
        free_bytes(p, long_text_bytes(long_text_view(p).size()));
    } else if (ValueBlock* b = block()) {
        if (has_entries())
            delete_block<Entry>(b);
        else
            delete_block<Value>(b);
    }
    // Unit owns nothing, so a later destruction or assignment won't free the same memory again.
    kind_ = Kind::unit;
}

// Frees nothing, so it is only for a value that owns no memory yet. The kind is set by the caller.
void Value::set_text(std::string_view text) {
    if (text.size() <= max_short_text) {
        short_size_ = static_cast<std::uint8_t>(text.size());
        // An empty view may have a null data pointer, which memcpy must not be given even for zero
        // bytes.
        if (!text.empty()) std::memcpy(bytes_, text.data(), text.size());
        return;
    }
    // A marker rather than a length; the real length stands at the start of the allocation.
    short_size_ = long_text;
    std::byte* p = allocate_bytes(long_text_bytes(text.size()));
    const std::size_t length = text.size();
    std::memcpy(p, &length, sizeof length);
    std::memcpy(p + sizeof length, text.data(), length);
    store(payload_at, p);
}

// Makes room but leaves `size` alone; the caller constructs the element and then counts it. The
// block may have moved, so a pointer taken before the call must not be used after it.
ValueBlock* Value::reserve(std::size_t count) {
    ValueBlock* b = has_entries() ? grow_block<Entry>(block(), count) : grow_block<Value>(block(), count);
    store(payload_at, b);
    return b;
}

// ---------------------------------------------------------------------------------------------------
// Builders
// ---------------------------------------------------------------------------------------------------

Value Value::boolean(bool b) {
    Value v;
    v.kind_ = Kind::boolean;
    v.store(payload_at, b);
    return v;
}

Value Value::integer(std::int64_t i) {
    Value v;
    v.kind_ = Kind::integer;
    v.store(payload_at, i);
    return v;
}

// Anything that fits is stored as a signed integer, so each number has one kind and operator== can
// compare kinds first. 9223372036854775807 becomes Kind::integer, 9223372036854775808 stays
// Kind::unsigned_integer.
Value Value::unsigned_integer(std::uint64_t u) {
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return integer(static_cast<std::int64_t>(u));
    Value v;
    v.kind_ = Kind::unsigned_integer;
    v.store(payload_at, u);
    return v;
}

Value Value::number(float f) {
    Value v;
    v.kind_ = Kind::float32;
    v.store(payload_at, f);
    return v;
}

Value Value::number64(double d) {
    return number64(d, static_cast<float>(d));
}

// Keeps a float beside the double, and as_f32 returns that float as it is. A caller that has
// rounded the number to float itself can pass the result and avoid rounding a second time through
// the double.
Value Value::number64(double d, float nearest) {
    Value v;
    v.kind_ = Kind::float64;
    v.store(payload_at, d);
    v.store(extra_at, nearest);
    return v;
}

Value Value::character(char32_t c) {
    Value v;
    v.kind_ = Kind::character;
    v.store(payload_at, c);
    return v;
}

Value Value::string(std::string_view s) {
    Value v;
    v.kind_ = Kind::string;
    v.set_text(s);
    return v;
}

Value Value::word(std::string_view name) {
    Value v;
    v.kind_ = Kind::word;
    v.set_text(name);
    return v;
}

Value Value::list() {
    Value v;
    v.kind_ = Kind::list;
    // The payload has to be null before anything asks for block(), which reads it as a pointer.
    v.store<ValueBlock*>(payload_at, nullptr);
    return v;
}

Value Value::tuple(std::string_view name) {
    return compound(Kind::tuple, name, {});
}

Value Value::map() {
    Value v;
    v.kind_ = Kind::map;
    v.store<ValueBlock*>(payload_at, nullptr);
    return v;
}

Value Value::record(std::string_view name) {
    return compound(Kind::record, name, {});
}

Value Value::none() {
    Value v;
    v.kind_ = Kind::none;
    return v;
}

Value Value::some(Value inner) {
    Value v;
    v.kind_ = Kind::some;
    v.store<ValueBlock*>(payload_at, nullptr);
    v.push(std::move(inner));
    return v;
}

// For maps and records, `elements` is a flat run of key, value, key, value, so 6 values make 3
// entries. The values are moved out, leaving the caller's span with moved-from values. The block
// is allocated once at its exact size.
Value Value::compound(Kind kind, std::string_view name, std::span<Value> elements) {
    Value v;
    v.kind_ = kind;
    v.store<ValueBlock*>(payload_at, nullptr);
    const bool entries = v.has_entries();
    const std::size_t count = entries ? elements.size() / 2 : elements.size();
    // Keeps the rule that an empty, unnamed compound has no block. A name alone still needs one,
    // with capacity 0.
    if (count == 0 && name.empty()) return v;
    ValueBlock* b = entries ? new_block<Entry>(count) : new_block<Value>(count);
    if (!name.empty()) b->name = word(name);
    if (entries) {
        Entry* e = elements_of<Entry>(b);
        for (std::size_t i = 0; i < count; ++i)
            std::construct_at(e + i, Entry{std::move(elements[2 * i]), std::move(elements[2 * i + 1])});
    } else {
        Value* e = elements_of<Value>(b);
        for (std::size_t i = 0; i < count; ++i) std::construct_at(e + i, std::move(elements[i]));
    }
    b->size = count;
    v.store(payload_at, b);
    return v;
}

// `v` is taken by value, so it is already separate from this block when reserve moves the
// elements.
Value& Value::push(Value v) {
    assert(kind_ == Kind::list || kind_ == Kind::tuple || kind_ == Kind::some);
    const std::size_t size = block() ? block()->size : 0;
    ValueBlock* b = reserve(size + 1);
    std::construct_at(elements_of<Value>(b) + size, std::move(v));
    ++b->size;
    return *this;
}

// Appends without looking for an equal key. Both entries are kept in order, and find returns the
// later one.
Value& Value::insert(Value key, Value v) {
    assert(kind_ == Kind::map);
    const std::size_t size = block() ? block()->size : 0;
    ValueBlock* b = reserve(size + 1);
    std::construct_at(elements_of<Entry>(b) + size, Entry{std::move(key), std::move(v)});
    ++b->size;
    return *this;
}

// Like insert, appends even when the field exists already; the key is stored as a word.
Value& Value::set(std::string_view field, Value v) {
    assert(kind_ == Kind::record);
    const std::size_t size = block() ? block()->size : 0;
    ValueBlock* b = reserve(size + 1);
    std::construct_at(elements_of<Entry>(b) + size, Entry{word(field), std::move(v)});
    ++b->size;
    return *this;
}

// ---------------------------------------------------------------------------------------------------
// Queries
// ---------------------------------------------------------------------------------------------------

bool Value::is_number() const {
    return kind_ == Kind::integer || kind_ == Kind::unsigned_integer || kind_ == Kind::float32 ||
           kind_ == Kind::float64;
}

// Whole numbers beyond 2^53 are rounded: 9007199254740993 gives 9007199254740992.0. Anything that
// isn't a number gives 0.0, so callers that must tell it from a real zero check is_number() first.
double Value::as_f64() const {
    switch (kind_) {
        case Kind::integer:
            return static_cast<double>(as_i64());
        case Kind::unsigned_integer:
            return static_cast<double>(as_u64());
        case Kind::float32:
            return load<float>(payload_at);
        case Kind::float64:
            return load<double>(payload_at);
        default:
            return 0.0;
    }
}

float Value::as_f32() const {
    // Straight from the stored kind, so a whole number rounds once to the nearest float.
    switch (kind_) {
        case Kind::integer:
            return static_cast<float>(as_i64());
        case Kind::unsigned_integer:
            return static_cast<float>(as_u64());
        case Kind::float32:
            return load<float>(payload_at);
        case Kind::float64:
            return load<float>(extra_at);
        default:
            return 0.0f;
    }
}

// A short text is viewed inside this very value, so the view ends when the value is moved,
// assigned or destroyed. For a record or tuple this is its name, empty when it has none.
std::string_view Value::text() const {
    if (is_text()) {
        if (short_size_ == long_text) return long_text_view(load<const std::byte*>(payload_at));
        return {bytes_, short_size_};
    }
    if ((kind_ == Kind::record || kind_ == Kind::tuple) && block() != nullptr) return block()->name.text();
    return {};
}

std::span<const Value> Value::items() const {
    return const_cast<Value*>(this)->items();
}

// Empty for maps and records, whose blocks hold entries instead, so reading them as Values here
// would split each pair. The span is invalidated by a push that grows the block.
std::span<Value> Value::items() {
    if (!is_compound() || has_entries() || block() == nullptr) return {};
    return {elements_of<Value>(block()), block()->size};
}

std::span<const Entry> Value::entries() const {
    return const_cast<Value*>(this)->entries();
}

std::span<Entry> Value::entries() {
    if (!has_entries() || block() == nullptr) return {};
    return {elements_of<Entry>(block()), block()->size};
}

// Searches from the back, so of several equal keys the last one added wins. String and word keys
// match alike, and other key kinds are passed over. The pointer leads into the block and lasts
// until that grows.
const Value* Value::find(std::string_view key) const {
    const std::span<const Entry> all = entries();
    for (auto e = all.rbegin(); e != all.rend(); ++e) {
        if (e->key.is_text() && e->key.text() == key) return &e->value;
    }
    return nullptr;
}

// Kinds must match exactly, so integer 1 and float 1.0 differ. Floats compare as IEEE numbers: NaN
// is unequal to itself, and 0.0 equals -0.0.
bool Value::operator==(const Value& other) const {
    if (kind_ != other.kind_) return false;
    switch (kind_) {
        case Kind::unit:
        case Kind::none:
            return true;
        case Kind::boolean:
            return as_bool() == other.as_bool();
        case Kind::integer:
        case Kind::unsigned_integer:
            return as_u64() == other.as_u64();
        case Kind::float32:
            return load<float>(payload_at) == other.load<float>(payload_at);
        case Kind::float64:
            return load<double>(payload_at) == other.load<double>(payload_at);
        case Kind::character:
            return as_char() == other.as_char();
        case Kind::string:
        case Kind::word:
            return text() == other.text();
        case Kind::map:
        case Kind::record: {
            // Order counts: two maps with the same entries in a different order are unequal. The
            // four-iterator std::equal also returns false when the lengths differ.
            const std::span<const Entry> a = entries(), b = other.entries();
            return text() == other.text() && std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
        default: {
            const std::span<const Value> a = items(), b = other.items();
            return text() == other.text() && std::equal(a.begin(), a.end(), b.begin(), b.end());
        }
    }
}

}  // namespace korvale::ron
