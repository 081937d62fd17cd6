// Escaped forms of text: one engine and the few forms the system writes with it. Every form escapes the
// backslash, line feed, carriage return and tab the same way and differs only in the rest (quote marks,
// NUL, DEL, the form of other control characters, whether non-ASCII text is read as characters). Their
// output is relied on byte for byte (error texts, debug renderings, journal lines, JSON on the wire, the
// notification log), so a new use picks the form whose output it needs and no form is ever edited.
#pragma once

#include <string>
#include <string_view>

namespace korva_sf_core::escape {

// The quoted diagnostic form, byte by byte: "a\"b\\c\n\0\u{1b}\u{7f}"; '"' and '\' escaped, NUL as \0,
// other controls and DEL as \u{hex}, every other byte (non-ASCII ones included) as it is.
std::string quoted(std::string_view text);
void quoted_to(std::string& out, std::string_view text);

// The quoted diagnostic form over characters: as quoted(), but an invalid UTF-8 byte shows as U+FFFD and
// a character that does not print (a control, format, unassigned, private-use or separator character
// other than the blank) as \u{hex}, as in "zero\u{200b}width".
void quoted_chars_to(std::string& out, std::string_view text);

// The quoted form of a JSON string value in a body's diagnostic rendering: as quoted(), with NUL as \u{0}.
void quoted_json_value_to(std::string& out, std::string_view text);

// The inside of a JSON string (no quote marks): '"' and '\' escaped, other controls below 0x20 as
// \u00hh; DEL and every other byte as they are.
std::string json_string_body(std::string_view text);
void json_string_body_to(std::string& out, std::string_view text);

// A log-file field on one line (no quote marks): '\' escaped, other controls and DEL as \xhh; '"' and every
// other byte as they are.
void log_field_to(std::string& out, std::string_view text);

// Outside text quoted inside a line of the system's own (the server's words in an error): only the
// controls are escaped, as in a JSON string (\n, \r, \t, other controls and DEL as \u00hh), so the line
// stays one line; '"', '\\' and every other byte as they are.
void controls_to(std::string& out, std::string_view text);

// Base64 in the URL-safe alphabet ('-' and '_'), with '=' padding.
std::string base64_url(std::string_view bytes);

}  // namespace korva_sf_core::escape

namespace korva_sf_core::misc {

// The quoted diagnostic form under the name the readers and their callers know.
using escape::quoted;

}  // namespace korva_sf_core::misc
