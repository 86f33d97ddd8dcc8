// The account service's reply bodies, read strictly as a `Reply` and as a character listing. Round
// trip: what reads is written again as JSON and reads back the same; a session that reads is a token.

#include "account/protocol.h"
#include "fuzz/fuzz.h"

#include <nlohmann/json.hpp>

namespace korvale {

namespace {

std::string written(const Reply& r) {
    nlohmann::ordered_json j;
    for (const auto& [key, value] :
         {std::pair{"session", &r.session}, std::pair{"pass", &r.pass}, std::pair{"ask", &r.ask},
          std::pair{"secret", &r.secret}, std::pair{"code", &r.code}, std::pair{"error", &r.error},
          std::pair{"message", &r.message}})
        j[key] = *value;
    if (r.web)
        j["web"] = *r.web;
    else
        j["web"] = nullptr;
    return j.dump();
}

std::string written(const Characters& c) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Character& one : c.list)
        list.push_back({{"id", static_cast<std::int64_t>(one.id)}, {"name", one.name}, {"look", one.look}});
    return nlohmann::ordered_json{{"characters", list}, {"most", c.most}}.dump();
}

}  // namespace

std::vector<fuzz::Bytes> fuzz::seeds() {
    return {
        bytes_of(
            R"({"session": "tok", "pass": "00ff", "web": null, "ask": "a", "secret": "s", "code": "c"})"),
        bytes_of(R"({"error": "logged_out", "message": "Log in again.", "extra": [1, {"x": [true, 2.5]}]})"),
        bytes_of(
            R"({"characters": [{"id": -3, "name": "Ann", "look": "Walker"}, {"id": 9, "name": "Bo"}], "most": 4})"),
        bytes_of("{}")};
}

}  // namespace korvale

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace korvale;
    const std::string_view text = fuzz::text_of(std::span(data, size));
    if (const Result<Reply> reply = account::read_reply_json(text); reply.ok()) {
        fuzz::check(account::is_token(reply->session), "a session that is no token");
        const Result<Reply> again = account::read_reply_json(written(reply.value()));
        fuzz::check(again.ok() && again.value() == reply.value(), "a written reply reads back otherwise");
    }
    if (const Result<Characters> listing = account::read_characters_json(text); listing.ok()) {
        const Result<Characters> again = account::read_characters_json(written(listing.value()));
        fuzz::check(again.ok() && again.value() == listing.value(), "a written listing reads back otherwise");
    }
    return 0;
}
