// Bytes from the module and numbers in JSON, the same in every JSON the host
// writes (the run's report, the check's, the trace): JSON's strings must be
// UTF-8 and it has no NaN, so neither may lose what the module gave.
#pragma once

#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/common/text_escape.h"

namespace host {

using Json = nlohmann::ordered_json;

// A number as JSON's own; JSON has none for NaN and the infinities, which
// would otherwise come out as null, the same as "not answered".
inline Json Number(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
    return value;
}

// The module's bytes as a JSON string: each byte that is not UTF-8 becomes
// U+FFFD there, and key + "_hex" beside it then holds every byte of the
// text, so that nothing is lost.
inline void PutText(Json &object, const std::string &key, std::string_view text) {
    if (IsUtf8(text)) {
        object[key] = text;
        return;
    }
    object[key] = Utf8Replaced(text);
    object[key + "_hex"] = HexBytes(text);
}

// The same for a list: key + "_hex" is a list as long, null where a text is UTF-8.
inline void PutTexts(Json &object, const std::string &key, const std::vector<std::string> &texts) {
    Json shown = Json::array();
    Json hex = Json::array();
    bool anyBad = false;
    for (const std::string &text : texts) {
        const bool good = IsUtf8(text);
        anyBad = anyBad || !good;
        shown.push_back(good ? text : Utf8Replaced(text));
        hex.push_back(good ? Json(nullptr) : Json(HexBytes(text)));
    }
    object[key] = shown;
    if (anyBad) object[key + "_hex"] = hex;
}

// Every text above is UTF-8 by now; should one slip through, a bad byte must
// still not end the document.
inline std::string Dumped(const Json &document) { return document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"; }

}  // namespace host
