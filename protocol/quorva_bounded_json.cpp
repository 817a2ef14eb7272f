/*
 * Provides parseBoundedJson by running nlohmann's SAX parser with a subclass of its document
 * builder that counts open objects and arrays. The subclass refuses one more level than maxDepth,
 * which stops the parse, so the function returns nothing for deep input just as for malformed
 * text; otherwise it returns the built document.
 */
#include "quorva_bounded_json.h"

namespace quorva::protocol {
namespace {

// nlohmann's document builder, stopped at the first object or array nested too deep.
class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
public:
    using Base = nlohmann::detail::json_sax_dom_parser<nlohmann::json>;

    DepthLimitedBuilder(nlohmann::json& result, int maxDepth)
        : Base(result, /*allow_exceptions=*/false), maxDepth_(maxDepth) {}

    bool start_object(std::size_t elements) {
        // Short-circuits: past the limit the base builder is never called, so nothing is built,
        // and returning false ends sax_parse. With maxDepth 2, "[[[]]]" fails at the third
        // bracket.
        return ++depth_ <= maxDepth_ && Base::start_object(elements);
    }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t elements) {
        return ++depth_ <= maxDepth_ && Base::start_array(elements);
    }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

private:
    int maxDepth_;
    int depth_ = 0;
};

}  // namespace

std::optional<nlohmann::json> parseBoundedJson(std::string_view text, int maxDepth) {
    nlohmann::json result;
    DepthLimitedBuilder builder(result, maxDepth);
    if (!nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                                   nlohmann::json::input_format_t::json, /*strict=*/true,
                                   /*ignore_comments=*/false) ||
        builder.is_errored()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace quorva::protocol
