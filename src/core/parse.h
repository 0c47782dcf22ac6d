// The number and address syntax of the configuration file, shared by the
// configuration reader, the rule tables and the run coordination.
#ifndef TARNMERE_CORE_PARSE_H_
#define TARNMERE_CORE_PARSE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/fido_address.h"
#include "core/reporter.h"

namespace tarnmere {

// Leading blanks, an optional sign, then decimal digits or "$" and hex
// digits up to the end of the text, as a 32-bit integer. nullopt when the
// text is not such a number (a trailing blank included).
std::optional<int32_t> ConvertNumber(std::string_view text);

// ConvertNumber's low 16 bits; an invalid number warns
// "General.Number: Error in " + text and gives 0.
uint16_t ParseNumber(std::string_view text, Reporter& reporter);

// The same conversion without a warning; an invalid number gives 0.
uint16_t ParseNumberQuiet(std::string_view text);

FidoAddress ParseFidoAddress(std::string_view text, Reporter& reporter);

// The value of a configuration line: from its third character on, leading
// blanks skipped, trailing blanks kept.
std::string ExtractValue(std::string_view line);

// Appends "/" unless the text ends with one; an empty text becomes "/".
std::string AddTrailingSeparator(std::string_view dir);
// The directory without its trailing "/" (a lone "/" stays).
std::string RemoveTrailingSeparator(std::string_view dir);

}  // namespace tarnmere

#endif
