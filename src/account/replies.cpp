// The strict readers of the service's replies: one SAX pass over the text, no document built, no
// exception thrown. Unknown values are skipped by counting their nesting (capped).

#include "account/protocol.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <set>
#include <span>

namespace korvale::account {

namespace {

using json = nlohmann::json;

// Counts nesting levels, not bytes: an unknown key may hold 64 arrays or objects inside one
// another, and opening the 65th fails the reply.
constexpr int max_skipped_depth = 64;

// What the value after the current key must be. `skip` stands for an unknown key and also for no
// key waiting, as right after an object opens.
enum class Want : std::uint8_t { skip, text, text_or_null, id, count, character_list };
// The open objects and arrays that have a meaning to the reader. Skipped ones get no frame, they
// are only counted in `skipped_`.
enum class Frame : std::uint8_t { reply, listing, character_list, character };

struct Field {
    std::string_view key;
    Want want;
    // Checked when the object closes, so the fields may come in whatever order.
    bool required;
};

// The order is tied to `targets` in `store_text`, which is paired with this table by index: a
// field added or moved here needs the same change there.
constexpr Field reply_fields[] = {
    {"session", Want::text, false}, {"pass", Want::text, false},    {"web", Want::text_or_null, false},
    {"ask", Want::text, false},     {"secret", Want::text, false},  {"code", Want::text, false},
    {"error", Want::text, false},   {"message", Want::text, false},
};
constexpr Field listing_fields[] = {{"characters", Want::character_list, true}, {"most", Want::count, true}};
constexpr Field character_fields[] = {
    {"id", Want::id, true}, {"name", Want::text, true}, {"look", Want::text, false}};

// A character list has no keys of its own, so it gets an empty span and `leave` finds nothing
// required in it.
std::span<const Field> fields_of(Frame frame) {
    switch (frame) {
        case Frame::reply:
            return reply_fields;
        case Frame::listing:
            return listing_fields;
        case Frame::character:
            return character_fields;
        case Frame::character_list:
            break;
    }
    return {};
}

// Reads one record of `root` kind into `reply` or `listing`.
class Reader {
public:
    // `root` sets the frame of the outermost object and with it which of `reply` and `listing` is
    // filled; the other stays empty.
    explicit Reader(Frame root) : root_(root) {}

    Reply reply = {};
    Characters listing = {};
    std::string error = {};

    // Stores nothing: a null `web` leaves the optional empty, just as a missing one does. For the
    // other known keys null is a wrong type.
    bool null() {
        return scalar(Want::text_or_null, [] {});
    }
    bool boolean(bool) {
        return scalar(Want::skip, [] {});
    }
    // The parser reports numbers with a minus sign here and the rest through `number_unsigned`.
    bool number_integer(json::number_integer_t n) {
        if (n < 0 && pending_ == Want::count) return fail(fmt::format("'{}' is not a count", key_));
        return scalar(pending_ == Want::count ? Want::count : Want::id, [&] { store_number(n); });
    }
    bool number_unsigned(json::number_unsigned_t n) {
        // Keeps an id within what the signed cast below can hold: 9223372036854775807 is the
        // largest that passes.
        if (pending_ == Want::id && n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return fail("'id' is out of range");
        // A count may exceed the signed range, because the detour loses nothing:
        // 18446744073709551615 becomes -1 here and `store_number` casts it back to the same value.
        return scalar(pending_ == Want::id ? Want::id : Want::count,
                      [&] { store_number(static_cast<std::int64_t>(n)); });
    }
    // `Want::skip` matches no known field, so even 2.0 is refused for an id. Integers too large
    // for 64 bits also arrive here as floats and fail the same way.
    bool number_float(json::number_float_t, const json::string_t&) {
        return scalar(Want::skip, [] {});
    }
    bool binary(json::binary_t&) {
        return scalar(Want::skip, [] {});
    }
    // The parser lets its string be moved from, so `store_text` takes the text without a copy.
    bool string(json::string_t& text) {
        return scalar(pending_ == Want::text_or_null ? Want::text_or_null : Want::text,
                      [&] { store_text(text); });
    }

    bool start_object(std::size_t) {
        if (skipped_ > 0) return deeper();
        if (stack_.empty()) return enter(root_);
        if (stack_.back().frame == Frame::character_list) {
            // Begins blank, so that a character without a `look` does not keep anything of the one
            // before it.
            character_ = {};
            return enter(Frame::character);
        }
        if (pending_ == Want::skip) return deeper();
        return wrong_type();
    }
    bool start_array(std::size_t) {
        if (skipped_ > 0) return deeper();
        if (stack_.empty()) return fail("it is not an object");
        // Must come before the `skip` test: inside the list `pending_` is `skip`, so a nested
        // array would otherwise be passed over like an unknown value.
        if (stack_.back().frame == Frame::character_list) return fail("a character is not an object");
        if (pending_ == Want::skip) return deeper();
        if (pending_ == Want::character_list) return enter(Frame::character_list);
        return wrong_type();
    }
    bool end_object() { return leave(); }
    bool end_array() { return leave(); }

    bool key(json::string_t& name) {
        // Keys inside a skipped value are neither recorded nor checked for duplicates, and
        // `pending_` stays `skip` until that value closes.
        if (skipped_ > 0) return true;
        Level& level = stack_.back();
        const std::span<const Field> fields = fields_of(level.frame);
        const auto found =
            std::find_if(fields.begin(), fields.end(), [&](const Field& f) { return f.key == name; });
        // Unknown keys are recorded too, so a repeated one fails as well; its name is text from
        // the body and stays out of the message.
        if (!level.keys.insert(name).second)
            return fail(found != fields.end() ? fmt::format("'{}' is given twice", name)
                                              : "a key is given twice");
        pending_ = found != fields.end() ? found->want : Want::skip;
        // The view points into the constant field table and not at `name`, which is the parser's
        // string and may change after this call.
        key_ = found != fields.end() ? found->key : std::string_view{};
        return true;
    }

    // The parser's own message can quote the input, so only the byte position is passed on.
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) {
        if (error.empty()) error = fmt::format("it is not JSON (byte {})", position);
        return false;
    }

private:
    struct Level {
        Frame frame;
        // The transparent comparison lets `leave` look up a `string_view` without building a
        // string.
        std::set<std::string, std::less<>> keys = {};
    };

    // The false travels back through the handler and stops the parser. The first cause is the one
    // that is kept.
    bool fail(std::string text) {
        if (error.empty()) error = std::move(text);
        return false;
    }
    bool wrong_type() {
        switch (pending_) {
            case Want::text:
                return fail(fmt::format("'{}' is not a text", key_));
            case Want::text_or_null:
                return fail(fmt::format("'{}' is neither a text nor null", key_));
            case Want::id:
                return fail(fmt::format("'{}' is not a whole number", key_));
            case Want::count:
                return fail(fmt::format("'{}' is not a count", key_));
            case Want::character_list:
                return fail(fmt::format("'{}' is not a list", key_));
            case Want::skip:
                break;
        }
        return fail("a value of the wrong type");
    }
    bool deeper() {
        if (++skipped_ > max_skipped_depth) return fail("it nests too deep");
        return true;
    }
    bool enter(Frame frame) {
        stack_.push_back(Level{.frame = frame});
        pending_ = Want::skip;
        return true;
    }
    bool leave() {
        if (skipped_ > 0) {
            // This bracket closes a level counted by `deeper`, which pushed no frame, so the stack
            // must stay as it is.
            --skipped_;
            return true;
        }
        const Level level = std::move(stack_.back());
        stack_.pop_back();
        for (const Field& field : fields_of(level.frame)) {
            // A list entry {"id": 7} fails here with "'name' is missing"; `look` may be absent.
            if (field.required && !level.keys.contains(field.key))
                return fail(fmt::format("'{}' is missing", field.key));
        }
        // Only a character whose required fields were all given gets into the listing.
        if (level.frame == Frame::character) listing.list.push_back(std::move(character_));
        pending_ = Want::skip;
        return true;
    }

    // A scalar value: skipped inside an unknown value or for an unknown key, else it must be what the
    // key wants (`is` names what the value is, as far as the wanted kinds go).
    template <class Store>
    bool scalar(Want is, Store store) {
        if (skipped_ > 0) return true;
        if (stack_.empty()) return fail("it is not an object");
        // Comes before the `skip` test for the same reason as in `start_array`: the 5 in
        // "characters": [5] would otherwise be ignored.
        if (stack_.back().frame == Frame::character_list) return fail("a character is not an object");
        if (pending_ == Want::skip) return true;
        const bool fits = is == pending_ || (pending_ == Want::text_or_null && is == Want::text);
        if (!fits) return wrong_type();
        store();
        return true;
    }

    void store_number(std::int64_t n) {
        // `scalar` has already matched the kind, so a number that is not an id can only be the
        // count.
        if (pending_ == Want::id)
            character_.id = static_cast<std::uint64_t>(n);
        else
            listing.most = static_cast<std::uint64_t>(n);
    }
    void store_text(std::string& text) {
        if (stack_.back().frame == Frame::character) {
            (key_ == "name" ? character_.name : character_.look) = std::move(text);
            return;
        }
        if (key_ == "web") {
            reply.web = std::move(text);
            return;
        }
        // In the order of `reply_fields`. The null holds the place of `web`, stored above, so that
        // the sixth field, `code`, still meets the sixth target.
        std::string* const targets[] = {&reply.session, &reply.pass, nullptr,      &reply.ask,
                                        &reply.secret,  &reply.code, &reply.error, &reply.message};
        for (std::size_t i = 0; i < std::size(reply_fields); ++i) {
            if (reply_fields[i].key == key_ && targets[i] != nullptr) *targets[i] = std::move(text);
        }
    }

    Frame root_;
    std::vector<Level> stack_ = {};
    Want pending_ = Want::skip;
    std::string_view key_ = {};
    // Open arrays and objects of the unknown value being passed over; 0 outside one.
    int skipped_ = 0;
    Character character_ = {};
};

bool run(Reader& reader, std::string_view text) {
    const bool read = json::sax_parse(text.begin(), text.end(), &reader);
    if (!read && reader.error.empty()) reader.error = "it is not JSON";
    return read && reader.error.empty();
}

}  // namespace

// An empty text passes, since many replies carry no session; `take_session` refuses it where one
// is needed. Bytes from 0x80 up fail whether `char` is signed (negative, so below 0x21) or
// unsigned (above 0x7E).
bool is_token(std::string_view text) {
    if (text.size() > max_token_bytes) return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

Result<Reply> read_reply_json(std::string_view text) {
    Reader reader(Frame::reply);
    if (!run(reader, text)) return Error{reader.error};
    // The message is fixed text, so the refused session is never quoted.
    if (!is_token(reader.reply.session)) return Error{"its session isn't a token"};
    return std::move(reader.reply);
}

Result<Characters> read_characters_json(std::string_view text) {
    Reader reader(Frame::listing);
    if (!run(reader, text)) return Error{reader.error};
    return std::move(reader.listing);
}

}  // namespace korvale::account
