// UTF-8 helpers: decoding with replacement, cutting by characters, making
// outside text safe to put into one line of a log.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brenvik::text {

// `bytes` as valid UTF-8: every invalid sequence becomes U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `count` characters (code points) of valid UTF-8 text.
std::string first_chars(std::string_view utf8, std::size_t count);

// Longest outside text put into one log line, in characters.
inline constexpr std::size_t LOG_TEXT_LIMIT = 2000;

// `utf8` as it may stand in a log line: whole when it has at most `limit`
// characters, otherwise its first `limit` characters followed by
// "… (cut, N characters)", N being the whole text's length. Never cuts
// inside a character.
std::string cut_for_log(std::string_view utf8, std::size_t limit = LOG_TEXT_LIMIT);

// Equal but for the letter case of ASCII letters.
bool iequals_ascii(std::string_view a, std::string_view b);

// Trims white space of any kind (blanks, tabs, line breaks) at both ends.
std::string trim(std::string_view s);

// The pieces of `s` between the separators, each trimmed; empty pieces are
// left out ("a; ;b;" gives "a", "b").
std::vector<std::string> split_trimmed(std::string_view s, char separator);

enum class LineFeeds { escape, keep };

// Valid UTF-8 text with every control character written out visibly, so that
// outside text can neither begin a line of its own nor steer a terminal:
// "\n", "\r" and "\t"; "\x1b" for the other C0 controls and DEL; "\u0085"
// for the C1 controls; "\u2028" and "\u2029" for the Unicode line and
// paragraph separators and "\u202e" for the bidirectional embeddings,
// overrides and isolates, which reorder what a reader sees. With
// LineFeeds::keep a line feed stays one. A backslash is left as it is.
std::string escape_controls(std::string_view utf8, LineFeeds line_feeds = LineFeeds::escape);

// `s` with the user-info part of every URL in it masked: the password of
// "scheme://user:password@host" becomes "***", and a user-info without a
// password (often a token) becomes "***" whole. Applying it twice changes
// nothing more.
std::string redact_url_credentials(std::string_view s);

}  // namespace brenvik::text
